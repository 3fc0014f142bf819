#include "platform/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class RegistryStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file() const { return dir.filePath(QStringLiteral("registry.reg")); }

    void WriteRaw(const QByteArray &bytes)
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray ReadRaw() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

const QString kRS = QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\RS");

TEST_F(RegistryStoreTest, EveryValueKindSurvivesARoundTrip)
{
    const QString cyr = QStringLiteral("Порт \"3\" C:\\dir\\");
    {
        TRegistry reg(file());
        ASSERT_TRUE(reg.OpenKey(kRS, true));
        EXPECT_TRUE(reg.WriteString(QStringLiteral("WORKTYPE"), QStringLiteral("ObmenEthernet")));
        EXPECT_TRUE(reg.WriteString(QStringLiteral("Quoted"), cyr));
        EXPECT_TRUE(reg.WriteString(QStringLiteral("Lines"), QStringLiteral("one\r\ntwo")));
        EXPECT_TRUE(reg.WriteString(QString(), QStringLiteral("default")));
        EXPECT_TRUE(reg.WriteExpandString(QStringLiteral("Path"), QStringLiteral("%TEMP%\\x")));
        EXPECT_TRUE(reg.WriteInteger(QStringLiteral("SpeedRSS"), 19200));
        EXPECT_TRUE(reg.WriteInteger(QStringLiteral("Negative"), -5));
        EXPECT_TRUE(reg.WriteBool(QStringLiteral("Flag"), true));
    }
    const QByteArray raw = ReadRaw();
    EXPECT_TRUE(raw.startsWith("Windows Registry Editor Version 5.00\r\n"));
    EXPECT_TRUE(raw.contains("\"SpeedRSS\"=dword:00004b00\r\n"));
    EXPECT_TRUE(raw.contains("@=\"default\"\r\n"));

    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(kRS, false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("WORKTYPE")), QStringLiteral("ObmenEthernet"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Quoted")), cyr);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Lines")), QStringLiteral("one\r\ntwo"));
    EXPECT_EQ(reg.ReadString(QString()), QStringLiteral("default"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Path")), QStringLiteral("%TEMP%\\x"));
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Path")), TRegDataType::rdExpandString);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("SpeedRSS")), 19200);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Negative")), -5);
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Flag")));
    EXPECT_EQ(reg.GetValueNames().size(), 8);
}

TEST_F(RegistryStoreTest, MissingValuesAndOtherKindsGiveTheDefault)
{
    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(kRS, true));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("Text"), QStringLiteral("12")));
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("Number"), 7));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Text"), 50), 50);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Number"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Absent"), 600), 600);
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("Absent")));
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Absent")), TRegDataType::rdUnknown);
    reg.CloseKey();
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("Number")));
    EXPECT_FALSE(reg.WriteInteger(QStringLiteral("Number"), 1));
}

TEST_F(RegistryStoreTest, KeysAndNamesIgnoreCaseAndLeadingBackslash)
{
    TRegistry writer(file());
    ASSERT_TRUE(writer.OpenKey(QStringLiteral("\\Software\\KVARTA\\MERIDAN\\RS"), true));
    ASSERT_TRUE(writer.WriteInteger(QStringLiteral("TailInUS"), 400));
    ASSERT_TRUE(writer.OpenKey(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\RS\\PORT3\\\\ETHERNETIP"), true));
    ASSERT_TRUE(writer.WriteString(QStringLiteral("IPETHERNET1"), QStringLiteral("10.0.0.5:4001")));
    ASSERT_TRUE(writer.OpenKey(QStringLiteral("software\\kvarta\\meridan\\rs"), false));
    ASSERT_TRUE(writer.WriteInteger(QStringLiteral("tailinus"), 500));

    TRegistry reg(file());
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("SOFTWARE\\kvarta")));
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\SOFTWARE\\KVARTA\\MERIDAN\\RS\\port3")));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\R")));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\RS"), false));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("TAILINUS")), 500);
    EXPECT_EQ(reg.GetValueNames(), QStringList{QStringLiteral("TailInUS")});
    EXPECT_EQ(reg.GetKeyNames(), QStringList{QStringLiteral("PORT3")});
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\SOFTWARE\\KVARTA\\MERIDAN\\RS\\PORT3\\ETHERNETIP"), false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("ipethernet1")), QStringLiteral("10.0.0.5:4001"));
    EXPECT_FALSE(reg.OpenKey(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\RS\\PORT4"), false));
}

TEST_F(RegistryStoreTest, MissingFileIsAnEmptyRegistryAndReadingCreatesNothing)
{
    TRegistry reg(file());
    EXPECT_FALSE(reg.KeyExists(kRS));
    EXPECT_FALSE(reg.OpenKey(kRS, false));
    EXPECT_FALSE(reg.OpenKeyReadOnly(kRS));
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(RegistryStoreTest, ReadOnlyKeyRefusesWrites)
{
    TRegistry reg(file());
    ASSERT_TRUE(reg.CreateKey(kRS));
    ASSERT_TRUE(reg.OpenKeyReadOnly(kRS));
    EXPECT_FALSE(reg.WriteString(QStringLiteral("A"), QStringLiteral("b")));
    ASSERT_TRUE(reg.OpenKey(kRS, false));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("A")));
}

QByteArray Utf16LE(const QString &text)
{
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

TEST_F(RegistryStoreTest, Utf16FileIsReadAndWrittenBackInUtf16)
{
    WriteRaw(Utf16LE(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KVARTA\\MERIDAN\\RS]\r\n"
                                     "\"Name\"=\"Линия 1\"\r\n"
                                     "\"SpeedRSS\"=dword:00002580\r\n"
                                     "\"Bin\"=hex:01,02,\\\r\n  03,ff\r\n"
                                     "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n\r\n")));
    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(kRS, false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Name")), QStringLiteral("Линия 1"));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("SpeedRSS")), 9600);
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Bin")), TRegDataType::rdBinary);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Exp")), QStringLiteral("%A%"));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("Added"), QStringLiteral("Ещё")));

    const QByteArray raw = ReadRaw();
    ASSERT_TRUE(raw.startsWith("\xFF\xFE"));
    const TRegDocument doc = TRegDocument::Parse(raw);
    EXPECT_EQ(doc.Encoding, TRegDocument::TEncoding::Utf16LE);
    EXPECT_TRUE(raw.contains(Utf16LE(QStringLiteral("\"Bin\"=hex:01,02,03,ff")).mid(2)));
    TRegistry again(file());
    ASSERT_TRUE(again.OpenKey(kRS, false));
    EXPECT_EQ(again.ReadString(QStringLiteral("Name")), QStringLiteral("Линия 1"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Added")), QStringLiteral("Ещё"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Exp")), QStringLiteral("%A%"));
}

TEST_F(RegistryStoreTest, Utf8FileWithByteOrderMarkKeepsIt)
{
    WriteRaw(QByteArray("\xEF\xBB\xBF") + QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n"
                                                         "\"A\"=\"Вход\"\n")
                                              .toUtf8());
    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("SOFTWARE\\X"), false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("A")), QStringLiteral("Вход"));
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("B"), 1));
    EXPECT_TRUE(ReadRaw().startsWith("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"));
}

TEST_F(RegistryStoreTest, Regedit4FileIsReadAsCp1251AndKeepsItsFormat)
{
    // "Привет" and "Ёё№" in Windows-1251.
    WriteRaw("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n"
             "\"Greeting\"=\"\xCF\xF0\xE8\xE2\xE5\xF2\"\r\n\"Signs\"=\"\xA8\xB8\xB9\"\r\n"
             "\"Exp\"=hex(2):25,c0,25,00\r\n");
    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("SOFTWARE\\X"), false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Greeting")), QStringLiteral("Привет"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Signs")), QStringLiteral("Ёё№"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Exp")), QStringLiteral("%А%"));

    ASSERT_TRUE(reg.WriteString(QStringLiteral("Added"), QStringLiteral("Да")));
    QByteArray raw = ReadRaw();
    EXPECT_TRUE(raw.startsWith("REGEDIT4\r\n"));
    EXPECT_TRUE(raw.contains("\"Added\"=\"\xC4\xE0\"\r\n"));
    EXPECT_TRUE(raw.contains("\"Exp\"=hex(2):25,c0,25,00\r\n"));

    // A character the code page lacks: the file turns to Unicode rather than lose it.
    ASSERT_TRUE(reg.WriteString(QStringLiteral("Umlaut"), QStringLiteral("Grüße")));
    raw = ReadRaw();
    EXPECT_TRUE(raw.startsWith("Windows Registry Editor Version 5.00\r\n"));
    TRegistry again(file());
    ASSERT_TRUE(again.OpenKey(QStringLiteral("SOFTWARE\\X"), false));
    EXPECT_EQ(again.ReadString(QStringLiteral("Umlaut")), QStringLiteral("Grüße"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Greeting")), QStringLiteral("Привет"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Exp")), QStringLiteral("%А%"));
}

TEST(Cp1251, EveryByteSurvivesARoundTrip)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = FromCp1251(all);
    EXPECT_EQ(text.at(0xC0), QChar(0x0410));
    EXPECT_EQ(text.at(0xFF), QChar(0x044F));
    EXPECT_EQ(text.at(0xB9), QChar(0x2116));
    EXPECT_EQ(ToCp1251(text), all);
    EXPECT_EQ(ToCp1251(QStringLiteral("a\u00FCb")), QByteArray("a?b"));
}

TEST_F(RegistryStoreTest, DeletionLinesRemoveKeysAndValues)
{
    WriteRaw("Windows Registry Editor Version 5.00\r\n\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"Keep\"=\"1\"\r\n\"Drop\"=\"2\"\r\n\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Sub]\r\n\"V\"=dword:00000001\r\n\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Sub\\Deeper]\r\n\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Other]\r\n\r\n"
             "[-HKEY_LOCAL_MACHINE\\software\\a\\sub]\r\n\"Ignored\"=\"x\"\r\n\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"drop\"=-\r\n");
    TRegistry reg(file());
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("SOFTWARE\\A\\Sub")));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("SOFTWARE\\A\\Sub\\Deeper")));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("SOFTWARE\\A"), false));
    EXPECT_EQ(reg.GetValueNames(), QStringList{QStringLiteral("Keep")});
    EXPECT_EQ(reg.GetKeyNames(), QStringList{QStringLiteral("Other")});

    EXPECT_TRUE(reg.DeleteValue(QStringLiteral("KEEP")));
    EXPECT_FALSE(reg.DeleteValue(QStringLiteral("Keep")));
    EXPECT_TRUE(reg.DeleteKey(QStringLiteral("SOFTWARE\\A\\OTHER")));
    EXPECT_FALSE(reg.DeleteKey(QStringLiteral("SOFTWARE\\A\\OTHER")));
    TRegistry again(file());
    ASSERT_TRUE(again.OpenKey(QStringLiteral("SOFTWARE\\A"), false));
    EXPECT_TRUE(again.GetValueNames().isEmpty());
    EXPECT_TRUE(again.GetKeyNames().isEmpty());
    EXPECT_FALSE(ReadRaw().contains("[-"));
}

TEST_F(RegistryStoreTest, MalformedLinesAreSkipped)
{
    const char *bad[] = {
        "\"NoEquals\" \"x\"",          "\"Unclosed=\"x\"",          "\"Str\"=\"unterminated",
        "\"Trail\"=\"x\" junk",        "\"Dw\"=dword:123456789",    "\"Dw2\"=dword:zz",
        "\"Dw3\"=dword:",              "\"Hex\"=hex:1g,02",         "\"Hex2\"=hex:123",
        "\"Weird\"=qword:1",           "[HKEY_LOCAL_MACHINE\\NoClose", "garbage line",
        "=\"nameless\"",               "\"Word\"=hexadecimal",      "\xFF\xFE\x00garbage",
    };
    QByteArray content = "Windows Registry Editor Version 5.00\r\n\"Orphan\"=\"no key yet\"\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\M]\r\n\"First\"=\"1\"\r\n";
    for (const char *line : bad)
        content += QByteArray(line) + "\r\n";
    content += "[]\r\n\"Lost\"=\"after an empty key\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\M]\r\n\"Last\"=dword:2\r\n";
    WriteRaw(content);

    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("SOFTWARE\\M"), false));
    EXPECT_EQ(reg.GetValueNames(), (QStringList{QStringLiteral("First"), QStringLiteral("Last")}));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Last")), 2);
    // Rewriting keeps the good values and drops the unreadable lines.
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("New"), 3));
    TRegistry again(file());
    ASSERT_TRUE(again.OpenKey(QStringLiteral("SOFTWARE\\M"), false));
    EXPECT_EQ(again.GetValueNames().size(), 3);
}

TEST_F(RegistryStoreTest, ConcurrentWritersInSeveralProcessesKeepEveryValue)
{
    constexpr int kWriters = 6;
    constexpr int kValues = 8;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            TRegistry reg(file());
            bool ok = reg.OpenKey(kRS, true);
            for (int v = 0; v < kValues && ok; ++v)
                ok = reg.WriteInteger(QStringLiteral("W%1V%2").arg(w).arg(v), w * 100 + v);
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(kRS, false));
    EXPECT_EQ(reg.GetValueNames().size(), kWriters * kValues);
    for (int w = 0; w < kWriters; ++w)
        for (int v = 0; v < kValues; ++v)
            EXPECT_EQ(reg.ReadInteger(QStringLiteral("W%1V%2").arg(w).arg(v), -1), w * 100 + v);
}

TEST_F(RegistryStoreTest, WritesReplaceTheFileAndLeaveNoTemporaryFiles)
{
    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(kRS, true));
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("A"), 1));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    const ino_t before = st.st_ino;
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("B"), 2));
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    EXPECT_NE(st.st_ino, before) << "the file must be replaced by a rename, not rewritten in place";
    const QStringList entries = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("registry.reg"), QStringLiteral("registry.reg.lock")}));
}

TEST_F(RegistryStoreTest, WriteFailureIsReportedAndKeepsTheSnapshot)
{
    TRegistry reg(dir.filePath(QStringLiteral("blocker/registry.reg")));
    QFile blocker(dir.filePath(QStringLiteral("blocker")));  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(reg.OpenKey(kRS, true));
    EXPECT_FALSE(reg.CreateKey(kRS));
}

// Whatever a file holds, what we write reads back to the same content.
TEST(RegistryDocument, RewriteOfAnyInputIsStable)
{
    const QByteArray pieces[] = {
        "[HKEY_LOCAL_MACHINE\\S\\K]", "[-HKEY_LOCAL_MACHINE\\S]", "\"n\"=\"v\"", "\"a\\\"b\"=\"c\\\\d\"",
        "@=dword:0000000a", "\"h\"=hex:01,02,\\", "  03", "\"e\"=hex(2):41,00,00,00", "\"x\"=-", "; c",
        "\"u\"=\"\xD0\x96\"", "\"", "=", "[", "]", "\\", "\r", "\n", "\xFF", "REGEDIT4", "\"m\"=hex(1):0a,00,00,00",
    };
    std::mt19937 random(12345);
    int withValues = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray input = round % 2 ? "Windows Registry Editor Version 5.00\n" : "REGEDIT4\n";
        const int count = int(random() % 30);
        for (int i = 0; i < count; ++i) {
            input += pieces[random() % std::size(pieces)];
            if (random() % 3)
                input += '\n';
        }
        const TRegDocument doc = TRegDocument::Parse(input);
        withValues += std::any_of(doc.Keys.begin(), doc.Keys.end(), [](const TRegKeyData &k) { return !k.Values.isEmpty(); });
        const QByteArray once = doc.Serialize();
        EXPECT_EQ(TRegDocument::Parse(once).Serialize(), once) << input.toStdString();
    }
    EXPECT_GT(withValues, 20) << "the inputs must exercise the value lines";
}

TEST(RegistryStorePath, EnvironmentChoosesTheFile)
{
    const QByteArray savedReg = qgetenv("N4100CFG_REGISTRY");
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("N4100CFG_REGISTRY", "/tmp/x/reg.reg");
    EXPECT_EQ(TRegistryStore::DefaultPath(), QStringLiteral("/tmp/x/reg.reg"));
    qunsetenv("N4100CFG_REGISTRY");
    qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(TRegistryStore::DefaultPath(), QStringLiteral("/tmp/cfg/n4100cfg/registry.reg"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(TRegistryStore::DefaultPath(), QDir::homePath() + QStringLiteral("/.config/n4100cfg/registry.reg"));
    qputenv("N4100CFG_REGISTRY", savedReg);
    if (!savedXdg.isEmpty())
        qputenv("XDG_CONFIG_HOME", savedXdg);
}

}  // namespace
