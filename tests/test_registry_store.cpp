/*
 * Tests a registry kept in a text file in the .reg format. TRegistry opens keys by path and reads
 * and writes typed values, TRegFile parses raw bytes and serializes them back, and TRegistryStore
 * chooses the file path and reports files it refuses. Reads must accept UTF-16LE, UTF-8 and
 * Windows-1251 files, broken lines and deletion lines. Writes must keep every untouched byte,
 * survive several processes writing at once, replace the file by rename, and skip the disk when
 * nothing changes. Each fixture test works on registry.reg inside its own temporary directory.
 */
#include "platform/RegistryStore.h"

#include "config/TextTables.h"
#include "support/CtlRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test gets a fresh QTemporaryDir, removed with its contents when the fixture is destroyed,
// so no test sees another's registry file.
class RegistryStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Only builds the path; the file exists only once a test or a TRegistry write creates it.
    QString file() const { return dir.filePath(QStringLiteral("registry.reg")); }

    // Puts exact bytes on disk without going through TRegistry, so tests can start from files in
    // chosen encodings or with broken lines. A failed ASSERT here returns from this helper only,
    // not from the calling test.
    void WriteRaw(const QByteArray &bytes)
    {
        // The QFile closes when the helper returns, so the bytes are on disk before the test opens
        // a TRegistry on the same path.
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened, for example one never written, reads as an empty array instead
    // of failing the test.
    QByteArray ReadRaw() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Key path below HKEY_LOCAL_MACHINE, as the headers in the test files show. It is written without
// a leading backslash, which later tests show is optional.
const QString kRS = QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\RS");

// Writes one value of each kind, checks the raw text, then reads every value back through a second
// instance on the same file.
TEST_F(RegistryStoreTest, EveryValueKindSurvivesARoundTrip)
{
    // Holds Cyrillic letters, double quotes and backslashes, all of which need escaping inside a
    // quoted string and must come back unchanged.
    const QString cyr = QStringLiteral("Порт \"3\" C:\\dir\\");
    {
        TRegistry reg(file());
        ASSERT_TRUE(reg.OpenKey(kRS, true));
        EXPECT_TRUE(reg.WriteString(QStringLiteral("WORKTYPE"), QStringLiteral("ObmenEthernet")));
        EXPECT_TRUE(reg.WriteString(QStringLiteral("Quoted"), cyr));
        EXPECT_TRUE(reg.WriteString(QStringLiteral("Lines"), QStringLiteral("one\r\ntwo")));
        // An empty name is the key's default value, which the file spells as @.
        EXPECT_TRUE(reg.WriteString(QString(), QStringLiteral("default")));
        EXPECT_TRUE(reg.WriteExpandString(QStringLiteral("Path"), QStringLiteral("%TEMP%\\x")));
        // 19200 is 0x4b00, so the line holds dword:00004b00 with eight lowercase hex digits.
        EXPECT_TRUE(reg.WriteInteger(QStringLiteral("SpeedRSS"), 19200));
        // Stored as a 32-bit dword; reading back -5 shows the bit pattern is read as signed.
        EXPECT_TRUE(reg.WriteInteger(QStringLiteral("Negative"), -5));
        EXPECT_TRUE(reg.WriteBool(QStringLiteral("Flag"), true));
    }
    const QByteArray raw = ReadRaw();
    // A file created from nothing gets the version 5.00 header and CRLF line ends.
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
    // The expand string keeps its own type, yet ReadString still returns its text.
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Path")), TRegDataType::rdExpandString);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("SpeedRSS")), 19200);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Negative")), -5);
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Flag")));
    // Eight is the count of values written above, the nameless default value included.
    EXPECT_EQ(reg.GetValueNames().size(), 8);
}

// Typed reads do not convert: a string "12" read as an integer and a dword read as a string both
// give the caller's default.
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
    // A value that does not exist has no type, so GetDataType answers rdUnknown.
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Absent")), TRegDataType::rdUnknown);
    // Once the key is closed no key is current, so lookups find nothing and writes fail.
    reg.CloseKey();
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("Number")));
    EXPECT_FALSE(reg.WriteInteger(QStringLiteral("Number"), 1));
}

// Key paths and value names match without regard to case, and a leading backslash is ignored. The
// spelling used first is the one stored.
TEST_F(RegistryStoreTest, KeysAndNamesIgnoreCaseAndLeadingBackslash)
{
    TRegistry writer(file());
    ASSERT_TRUE(writer.OpenKey(QStringLiteral("\\Software\\KVARTA\\MERIDAN\\RS"), true));
    ASSERT_TRUE(writer.WriteInteger(QStringLiteral("TailInUS"), 400));
    // The doubled backslash before ETHERNETIP still reaches the same key that the single-backslash
    // path opens further down, so an empty path part is skipped.
    ASSERT_TRUE(writer.OpenKey(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\RS\\PORT3\\\\ETHERNETIP"), true));
    ASSERT_TRUE(writer.WriteString(QStringLiteral("IPETHERNET1"), QStringLiteral("10.0.0.5:4001")));
    // The lowercase path finds the existing key, so create=false is enough here.
    ASSERT_TRUE(writer.OpenKey(QStringLiteral("software\\kvarta\\meridan\\rs"), false));
    // Overwrites TailInUS instead of adding a second value, as the single stored name checked
    // further down proves.
    ASSERT_TRUE(writer.WriteInteger(QStringLiteral("tailinus"), 500));

    // A second instance reads the first one's writes while the writer is still open, so each write
    // reaches the file at once.
    TRegistry reg(file());
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("SOFTWARE\\kvarta")));
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\SOFTWARE\\KVARTA\\MERIDAN\\RS\\port3")));
    // R is a prefix of RS but not a whole path part, so it matches no key.
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\R")));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\RS"), false));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("TAILINUS")), 500);
    EXPECT_EQ(reg.GetValueNames(), QStringList{QStringLiteral("TailInUS")});
    // Only direct subkeys are listed: PORT3, not ETHERNETIP below it.
    EXPECT_EQ(reg.GetKeyNames(), QStringList{QStringLiteral("PORT3")});
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\SOFTWARE\\KVARTA\\MERIDAN\\RS\\PORT3\\ETHERNETIP"), false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("ipethernet1")), QStringLiteral("10.0.0.5:4001"));
    EXPECT_FALSE(reg.OpenKey(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\RS\\PORT4"), false));
}

// With no file, the registry behaves as empty, and failed opens create neither the file nor any
// key.
TEST_F(RegistryStoreTest, MissingFileIsAnEmptyRegistryAndReadingCreatesNothing)
{
    TRegistry reg(file());
    EXPECT_FALSE(reg.KeyExists(kRS));
    EXPECT_FALSE(reg.OpenKey(kRS, false));
    EXPECT_FALSE(reg.OpenKeyReadOnly(kRS));
    EXPECT_FALSE(QFile::exists(file()));
}

// A key opened read-only refuses writes; reopening it for writing shows that nothing was stored.
TEST_F(RegistryStoreTest, ReadOnlyKeyRefusesWrites)
{
    TRegistry reg(file());
    ASSERT_TRUE(reg.CreateKey(kRS));
    ASSERT_TRUE(reg.OpenKeyReadOnly(kRS));
    EXPECT_FALSE(reg.WriteString(QStringLiteral("A"), QStringLiteral("b")));
    ASSERT_TRUE(reg.OpenKey(kRS, false));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("A")));
}

// Builds a UTF-16LE file image: the FF FE byte-order mark, then each 16-bit unit low byte first.
// For example 'A' (0x0041) becomes 41 00. A character outside the basic plane is already two QChar
// surrogates, so each half is written on its own.
QByteArray Utf16LE(const QString &text)
{
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// A UTF-16LE file with a byte-order mark, a hex value continued over two lines and a hex(2) value.
// After a write, the file is still UTF-16 with the mark, and the continued hex value keeps its
// line break.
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
    // 0x2580 is 9600.
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("SpeedRSS")), 9600);
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Bin")), TRegDataType::rdBinary);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Exp")), QStringLiteral("%A%"));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("Added"), QStringLiteral("Ещё")));

    const QByteArray raw = ReadRaw();
    ASSERT_TRUE(raw.startsWith("\xFF\xFE"));
    // Parse detects the encoding from the bytes, and the rewrite kept the one the file came in.
    EXPECT_EQ(TRegFile::Parse(raw).Encoding(), TRegEncoding::Utf16LEBom);
    // mid(2) drops the mark from the expected fragment, since the mark appears only at the start
    // of the file.
    EXPECT_TRUE(raw.contains(Utf16LE(QStringLiteral("\"Bin\"=hex:01,02,\\\r\n  03,ff\r\n")).mid(2)));
    TRegistry again(file());
    ASSERT_TRUE(again.OpenKey(kRS, false));
    EXPECT_EQ(again.ReadString(QStringLiteral("Name")), QStringLiteral("Линия 1"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Added")), QStringLiteral("Ещё"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Exp")), QStringLiteral("%A%"));
}

// A UTF-8 file with a byte-order mark and LF line ends. The rewrite keeps the mark and the LF ends
// and adds only the new line after the key's last value.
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
    EXPECT_EQ(ReadRaw(), QByteArray("\xEF\xBB\xBF") + QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                                                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n"
                                                                   "\"A\"=\"Вход\"\n\"B\"=dword:00000001\n")
                                                        .toUtf8());
}

// A REGEDIT4 header makes the text Windows-1251, strings included. A hex(2) value here holds
// single code-page bytes: 25,c0,25,00 reads as "%А%", since 0xC0 maps to U+0410 (see the Cp1251
// test) and the 00 ends it.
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

    // The new string is stored in the same code page as the rest of the file.
    ASSERT_TRUE(reg.WriteString(QStringLiteral("Added"), QStringLiteral("Да")));
    QByteArray raw = ReadRaw();
    EXPECT_TRUE(raw.startsWith("REGEDIT4\r\n"));
    EXPECT_TRUE(raw.contains("\"Added\"=\"\xC4\xE0\"\r\n"));
    // The existing hex(2) line is copied through unchanged.
    EXPECT_TRUE(raw.contains("\"Exp\"=hex(2):25,c0,25,00\r\n"));

    // A character the code page lacks cannot be written under REGEDIT4 (its
    // byte form is the code page too): the write is refused, nothing becomes '?'.
    EXPECT_FALSE(reg.WriteString(QStringLiteral("Umlaut"), QStringLiteral("Grüße")));
    // A refused write leaves the file identical byte for byte.
    EXPECT_EQ(ReadRaw(), raw);
}

// FromCp1251 gives each of the 256 bytes a distinct character, and ToCp1251 maps them all back.
// 0xC0, 0xFF and 0xB9 are spot checks. A character with no code-page byte becomes '?', so ToCp1251
// alone cannot tell a caller that text was lost.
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

// A [-key] header deletes that key and every key below it, matched without case. A value line
// under such a header creates nothing, and "name"=- removes a value. Deletions apply to what the
// file defined earlier.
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

    // The name matches without case. A second delete of the same value returns false, because
    // there is nothing left to remove.
    EXPECT_TRUE(reg.DeleteValue(QStringLiteral("KEEP")));
    EXPECT_FALSE(reg.DeleteValue(QStringLiteral("Keep")));
    EXPECT_TRUE(reg.DeleteKey(QStringLiteral("SOFTWARE\\A\\OTHER")));
    EXPECT_FALSE(reg.DeleteKey(QStringLiteral("SOFTWARE\\A\\OTHER")));
    // A fresh instance confirms that both deletions were written to the file.
    TRegistry again(file());
    ASSERT_TRUE(again.OpenKey(QStringLiteral("SOFTWARE\\A"), false));
    EXPECT_TRUE(again.GetValueNames().isEmpty());
    EXPECT_TRUE(again.GetKeyNames().isEmpty());
}

// Unreadable lines give no value but stay in the file byte for byte when it is rewritten. A value
// before any key header, or after the empty header [], belongs to no key.
TEST_F(RegistryStoreTest, MalformedLinesAreSkipped)
{
    // Each line fails in its own way. For example, dword:123456789 has nine digits, hex:123 is not
    // a list of byte pairs, qword is an unknown type, and one header lacks its closing bracket.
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
    // [] names no key, so "Lost" is dropped. The repeated M header adds "Last" to the same key,
    // and dword:2 shows that fewer than eight digits are accepted.
    content += "[]\r\n\"Lost\"=\"after an empty key\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\M]\r\n\"Last\"=dword:2\r\n";
    WriteRaw(content);

    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("SOFTWARE\\M"), false));
    // Values from both M sections join one key, listed in file order.
    EXPECT_EQ(reg.GetValueNames(), (QStringList{QStringLiteral("First"), QStringLiteral("Last")}));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Last")), 2);
    // Rewriting keeps the good values and every unreadable line as it was.
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("New"), 3));
    TRegistry again(file());
    ASSERT_TRUE(again.OpenKey(QStringLiteral("SOFTWARE\\M"), false));
    EXPECT_EQ(again.GetValueNames().size(), 3);
    const QByteArray raw = ReadRaw();
    for (const char *line : bad)
        EXPECT_TRUE(raw.contains(QByteArray(line) + "\r\n")) << line;
    // Taking out the single added line gives back the original content, so the rewrite added that
    // line and changed nothing else.
    EXPECT_EQ(QByteArray(raw).replace("\"New\"=dword:00000003\r\n", ""), content);
}

// Six forked processes each write eight values into one key at the same time. All 48 must be
// present afterwards, so no process's whole-file rewrite may drop another's values.
TEST_F(RegistryStoreTest, ConcurrentWritersInSeveralProcessesKeepEveryValue)
{
    constexpr int kWriters = 6;
    constexpr int kValues = 8;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        // The child is a copy of the test process. It must end through _exit so that it never runs
        // the rest of the test suite.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            TRegistry reg(file());
            bool ok = reg.OpenKey(kRS, true);
            // The loop stops at the first failed call, and ok carries the result into the exit
            // status.
            for (int v = 0; v < kValues && ok; ++v)
                ok = reg.WriteInteger(QStringLiteral("W%1V%2").arg(w).arg(v), w * 100 + v);
            // _exit skips destructors and atexit handlers in the forked copy, so only the parent
            // reports to gtest.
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
    // 6 × 8 = 48 distinct names.
    EXPECT_EQ(reg.GetValueNames().size(), kWriters * kValues);
    for (int w = 0; w < kWriters; ++w)
        for (int v = 0; v < kValues; ++v)
            EXPECT_EQ(reg.ReadInteger(QStringLiteral("W%1V%2").arg(w).arg(v), -1), w * 100 + v);
}

// Each write puts a new file in place by rename, so the inode changes. Afterwards the folder holds
// only the registry and its lock file, with no leftover files from the write.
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

// The parent path is a regular file, so the folder for the registry cannot exist. Creating a key
// needs a write, which fails and is reported as false.
TEST_F(RegistryStoreTest, WriteFailureIsReportedAndKeepsTheSnapshot)
{
    TRegistry reg(dir.filePath(QStringLiteral("blocker/registry.reg")));
    QFile blocker(dir.filePath(QStringLiteral("blocker")));  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(reg.OpenKey(kRS, true));
    EXPECT_FALSE(reg.CreateKey(kRS));
}

// Whatever a file holds, reading and writing it back unchanged gives the same
// bytes, and a value set in it reads back after the rewrite.
TEST(RegistryFile, AnyInputRoundTripsAndTakesAValue)
{
    // Fragments of valid and broken lines, lone delimiters, CR, LF and a byte invalid in UTF-8.
    // Random concatenations of them make inputs that no hand-written case covers.
    const QByteArray pieces[] = {
        "[HKEY_LOCAL_MACHINE\\S\\K]", "[-HKEY_LOCAL_MACHINE\\S]", "\"n\"=\"v\"", "\"a\\\"b\"=\"c\\\\d\"",
        "@=dword:0000000a", "\"h\"=hex:01,02,\\", "  03", "\"e\"=hex(2):41,00,00,00", "\"x\"=-", "; c",
        "\"u\"=\"\xD0\x96\"", "\"", "=", "[", "]", "\\", "\r", "\n", "\xFF", "REGEDIT4", "\"m\"=hex(1):0a,00,00,00",
        "[HKEY_LOCAL_MACHINE\\S\\K", "\"n\"=-",
    };
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\S\\K");
    // The fixed seed makes every run build the same 400 inputs, so a failure can be reproduced.
    std::mt19937 random(12345);
    int withValues = 0;
    for (int round = 0; round < 400; ++round) {
        // Odd rounds use the 5.00 header, even rounds REGEDIT4, so both encodings are parsed.
        QByteArray input = round % 2 ? "Windows Registry Editor Version 5.00\n" : "REGEDIT4\n";
        const int count = int(random() % 30);
        for (int i = 0; i < count; ++i) {
            input += pieces[random() % std::size(pieces)];
            // A newline follows two times in three, so pieces also merge into longer lines.
            if (random() % 3)
                input += '\n';
        }
        TRegFile doc = TRegFile::Parse(input);
        // Counts the inputs whose key already has values. The check after the loop makes sure the
        // random inputs really reach value lines.
        withValues += !doc.ValueNames(key).isEmpty();
        // Parsing and then serializing without changes must give back the exact input, whatever it
        // holds.
        EXPECT_EQ(doc.Serialize(), input);
        TRegValue v;
        v.Name = QStringLiteral("n");
        v.Text = QStringLiteral("new");
        // SetValue must succeed on any input, even one without the key or one ending in mid-line.
        // The value must read back after a reparse, and serializing that reparse must give the
        // same bytes.
        ASSERT_TRUE(doc.SetValue(key, v)) << input.toStdString();
        const QByteArray out = doc.Serialize();
        const TRegFile again = TRegFile::Parse(out);
        const TRegValue *back = again.FindValue(key, QStringLiteral("n"));
        ASSERT_NE(back, nullptr) << input.toStdString();
        EXPECT_EQ(back->Text, QStringLiteral("new")) << input.toStdString();
        EXPECT_EQ(again.Serialize(), out);
    }
    EXPECT_GT(withValues, 20) << "the inputs must exercise the value lines";
}

// A key of many values (indexed) and one of few (searched) answer alike, also
// after values are removed and set again.
TEST(RegistryFile, KeysOfManyValuesFindEveryValue)
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\S\\K");
    for (int count : {3, 9, 40}) {
        QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\S\\K]\r\n";
        for (int v = 0; v < count; ++v)
            text += "\"Value" + QByteArray::number(v) + "\"=dword:" + QByteArray::number(v, 16).rightJustified(8, '0') + "\r\n";
        TRegFile doc = TRegFile::Parse(text);
        for (int v = 0; v < count; v += 2)
            ASSERT_TRUE(doc.RemoveValue(key, QStringLiteral("VALUE%1").arg(v)));
        TRegValue added;
        added.Name = QStringLiteral("value0");
        added.Type = TRegDataType::rdInteger;
        added.Dword = 1000;
        ASSERT_TRUE(doc.SetValue(key, added));
        // Checks both the edited document and a reparse of its bytes, so lookups agree in memory
        // and after a round trip.
        for (const TRegFile &d : {doc, TRegFile::Parse(doc.Serialize())}) {
            for (int v = 0; v < count; ++v) {
                const TRegValue *found = d.FindValue(key, QStringLiteral("value%1").arg(v));
                if (v == 0) {
                    ASSERT_NE(found, nullptr);
                    EXPECT_EQ(found->Dword, 1000u);
                } else if (v % 2 == 0) {
                    EXPECT_EQ(found, nullptr) << count << " " << v;
                } else {
                    ASSERT_NE(found, nullptr) << count << " " << v;
                    EXPECT_EQ(found->Dword, uint32_t(v));
                }
            }
            // Removing every even index from count values and adding value0 back leaves count/2 +
            // 1. For 9: 0,2,4,6,8 go, 4 stay, plus value0 makes 5.
            EXPECT_EQ(d.ValueNames(key).size(), count / 2 + 1);
        }
    }
}

// A UTF-16 file cut in the middle of a character: the half character is
// completed before anything is added, so what follows stays readable.
TEST(RegistryFile, Utf16FileEndingInHalfACharacterTakesAValue)
{
    // The text ends inside an unclosed key header, and the single extra byte leaves the last
    // UTF-16 unit half present.
    QByteArray input = Utf16LE(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\S"));
    input.append('\x4B');
    TRegFile doc = TRegFile::Parse(input);
    // The half unit must survive an unchanged round trip.
    EXPECT_EQ(doc.Serialize(), input);
    TRegValue v;
    v.Name = QStringLiteral("n");
    v.Type = TRegDataType::rdInteger;
    v.Dword = 7;
    ASSERT_TRUE(doc.SetValue(QStringLiteral("HKEY_LOCAL_MACHINE\\S\\K"), v));
    const QByteArray out = doc.Serialize();
    // The output begins with the input unchanged, so completing the half character only adds bytes
    // after it.
    EXPECT_TRUE(out.startsWith(input));
    const TRegFile reread = TRegFile::Parse(out);
    const TRegValue *back = reread.FindValue(QStringLiteral("HKEY_LOCAL_MACHINE\\S\\K"), v.Name);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Dword, 7u);
}

// DefaultPath takes N4100CFG_REGISTRY first, then XDG_CONFIG_HOME/n4100cfg/registry.reg, and
// finally ~/.config/n4100cfg/registry.reg. The test saves both variables and sets them back at the
// end.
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

// ---------------------------------------------------------------------------
// A rewrite changes the one line it concerns and nothing else.

struct TLosslessCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char *Name;
    QByteArray File;
    QString Key;        // below HKEY_LOCAL_MACHINE
    QString Value;      // name of the dword to set to 19200
    QByteArray OldLine; // bytes of the line that must change (empty: the value is new)
    QByteArray NewLine; // its replacement, or the line added after AddedAfter
    // Used only when OldLine is empty: the new line is inserted right after these bytes, which
    // must occur in File.
    QByteArray AddedAfter;
};

// UTF-16LE bytes without the mark, for files whose encoding must be found from the text alone.
QByteArray Utf16NoBom(const QString &text) { return Utf16LE(text).mid(2); }

// In every case SpeedRSS is set to 19200 (0x4b00) under kRS. Either exactly one existing line
// changes, or one new line appears in a fixed place.
std::vector<TLosslessCase> LosslessCases()
{
    const QByteArray rs = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KVARTA\\MERIDAN\\RS]";
    std::vector<TLosslessCase> cases;
    cases.push_back({"comments and blank lines",
                     "Windows Registry Editor Version 5.00\r\n\r\n; set by the installer\r\n" + rs +
                         "\r\n; the line speed\r\n\"SpeedRSS\"=dword:00002580\r\n\r\n\r\n;; end\r\n",
                     kRS, QStringLiteral("SpeedRSS"), "\"SpeedRSS\"=dword:00002580\r\n", "\"SpeedRSS\"=dword:00004b00\r\n", {}});
    cases.push_back({"malformed value line",
                     "Windows Registry Editor Version 5.00\n\n" + rs +
                         "\n\"Broken\"=dword:xyz\n\"SpeedRSS\"=dword:00002580\ngarbage here\n",
                     kRS, QStringLiteral("SpeedRSS"), "\"SpeedRSS\"=dword:00002580\n", "\"SpeedRSS\"=dword:00004b00\n", {}});
    // The second SpeedRSS sits after an unclosed header, so it does not belong to RS and must stay
    // 00000001. Only the first one changes.
    cases.push_back({"key without closing bracket, values after it",
                     "Windows Registry Editor Version 5.00\r\n\r\n" + rs +
                         "\r\n\"SpeedRSS\"=dword:00002580\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Open\r\n\"Kept\"=\"1\"\r\n"
                         "\"SpeedRSS\"=dword:00000001\r\n",
                     kRS, QStringLiteral("SpeedRSS"), "\"SpeedRSS\"=dword:00002580\r\n", "\"SpeedRSS\"=dword:00004b00\r\n", {}});
    // The file is 8-bit text under a 5.00 header. The new value goes right after the key's last
    // value line, before the trailing comment line.
    cases.push_back({"8-bit Windows-1251 under 5.00",
                     "Windows Registry Editor Version 5.00\r\n\r\n" + rs +
                         "\r\n\"Name\"=\"\xCB\xE8\xED\xE8\xFF\"\r\n; \xEA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9\r\n",
                     kRS, QStringLiteral("SpeedRSS"), {}, "\"SpeedRSS\"=dword:00004b00\r\n", "\"Name\"=\"\xCB\xE8\xED\xE8\xFF\"\r\n"});
    // Without a mark, the file must still be recognized as UTF-16LE, and the replacement line is
    // written in that encoding.
    cases.push_back({"UTF-16LE without byte-order mark",
                     Utf16NoBom(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\KVARTA\\MERIDAN\\RS]\r\n"
                                               "; Линия\r\n\"SpeedRSS\"=dword:00002580\r\n\"Name\"=\"Линия\"\r\n")),
                     kRS, QStringLiteral("SpeedRSS"), Utf16NoBom(QStringLiteral("\"SpeedRSS\"=dword:00002580\r\n")),
                     Utf16NoBom(QStringLiteral("\"SpeedRSS\"=dword:00004b00\r\n")), {}});
    cases.push_back({"REGEDIT4",
                     "REGEDIT4\r\n\r\n" + rs + "\r\n\"SpeedRSS\"=dword:00002580\r\n\"Exp\"=hex(2):25,c0,25,00\r\n",
                     kRS, QStringLiteral("SpeedRSS"), "\"SpeedRSS\"=dword:00002580\r\n", "\"SpeedRSS\"=dword:00004b00\r\n", {}});
    // The last line has no line end. Its replacement gains "\n", matching the LF ends used in the
    // rest of the file.
    cases.push_back({"UTF-8, last line without line end",
                     "Windows Registry Editor Version 5.00\n\n" + rs + "\n\"Name\"=\"Линия\"\n\"SpeedRSS\"=dword:00002580",
                     kRS, QStringLiteral("SpeedRSS"), "\"SpeedRSS\"=dword:00002580", "\"SpeedRSS\"=dword:00004b00\n", {}});
    // The continuation line "  03" belongs to Bin and must not be taken for the start of another
    // value.
    cases.push_back({"hex value over several lines",
                     "Windows Registry Editor Version 5.00\r\n\r\n" + rs +
                         "\r\n\"Bin\"=hex:01,02,\\\r\n  03\r\n\"SpeedRSS\"=dword:00002580\r\n",
                     kRS, QStringLiteral("SpeedRSS"), "\"SpeedRSS\"=dword:00002580\r\n", "\"SpeedRSS\"=dword:00004b00\r\n", {}});
    return cases;
}

// For each case, opening an existing key with create=true writes nothing. A single WriteInteger
// then changes exactly the expected bytes, and the value reads back as 19200.
TEST_F(RegistryStoreTest, ChangingOneValueKeepsEveryOtherByte)
{
    for (const TLosslessCase &c : LosslessCases()) {
        SCOPED_TRACE(c.Name);
        // Every case overwrites registry.reg in the same folder, so each starts from its own
        // bytes.
        WriteRaw(c.File);
        TRegistry reg(file());
        ASSERT_TRUE(reg.OpenKey(c.Key, true));
        EXPECT_EQ(ReadRaw(), c.File) << "opening an existing key must not rewrite";
        ASSERT_TRUE(reg.WriteInteger(c.Value, 19200));
        QByteArray expected = c.File;
        if (c.OldLine.isEmpty()) {
            const qsizetype at = expected.indexOf(c.AddedAfter);
            ASSERT_GE(at, 0);
            expected.insert(at + c.AddedAfter.size(), c.NewLine);
        } else {
            // OldLine must occur exactly once; otherwise replace could also change bytes that are
            // meant to stay.
            ASSERT_EQ(expected.count(c.OldLine), 1);
            expected.replace(c.OldLine, c.NewLine);
        }
        EXPECT_EQ(ReadRaw(), expected);
        TRegistry again(file());
        ASSERT_TRUE(again.OpenKey(c.Key, false));
        EXPECT_EQ(again.ReadInteger(c.Value), 19200);
    }
}

TEST_F(RegistryStoreTest, EightBitFileKeepsItsCodePage)
{
    // Not valid UTF-8, so Windows-1251: "Линия" reads as such and a new text is
    // written in the same code page; a character outside it takes the hex(1) form.
    WriteRaw("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n"
             "\"Name\"=\"\xCB\xE8\xED\xE8\xFF\"\r\n");
    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("SOFTWARE\\X"), false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Name")), QStringLiteral("Линия"));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("Added"), QStringLiteral("Да")));
    ASSERT_TRUE(reg.WriteString(QStringLiteral("Umlaut"), QStringLiteral("ü")));
    const QByteArray raw = ReadRaw();
    EXPECT_TRUE(raw.contains("\"Added\"=\"\xC4\xE0\"\r\n"));
    // fc,00 is U+00FC as one UTF-16LE unit, and the next 00,00 ends the string, as the "ü" read
    // back below confirms.
    EXPECT_TRUE(raw.contains("\"Umlaut\"=hex(1):fc,00,00,00\r\n"));
    TRegistry again(file());
    ASSERT_TRUE(again.OpenKey(QStringLiteral("SOFTWARE\\X"), false));
    EXPECT_EQ(again.ReadString(QStringLiteral("Umlaut")), QStringLiteral("ü"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Added")), QStringLiteral("Да"));
}

// Inode plus modification time to the nanosecond. Equal identities mean the file was neither
// replaced by rename nor rewritten in place.
struct TFileIdentity {
    ino_t Ino = 0;
    timespec MTime{};
    bool operator==(const TFileIdentity &o) const
    {
        return Ino == o.Ino && MTime.tv_sec == o.MTime.tv_sec && MTime.tv_nsec == o.MTime.tv_nsec;
    }
};

// A failed stat is recorded as a test failure and gives a zeroed identity, which will not match a
// real file's.
TFileIdentity IdentityOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return TFileIdentity{st.st_ino, st.st_mtim};
}

// Opening or creating existing keys, reading, and writing values equal to the stored ones (names
// differing only in case) must leave the file untouched. Only a changed value is written.
TEST_F(RegistryStoreTest, OpeningReadingAndRewritingTheSameValueNeverWrite)
{
    // 0x190 is 400, the value that the steps below read and write back.
    WriteRaw("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\KVARTA\\MERIDAN\\RS\\PORT3]\r\n"
             "\"WORKTYPE\"=\"ObmenEthernet\"\r\n\"TailInUS\"=dword:00000190\r\n");
    const TFileIdentity before = IdentityOf(file());
    const std::function<void(TRegistry &)> steps[] = {
        [](TRegistry &r) { EXPECT_TRUE(r.OpenKey(kRS + QStringLiteral("\\PORT3"), true)); },
        [](TRegistry &r) { EXPECT_TRUE(r.OpenKey(kRS, true)); },  // exists through PORT3 below it
        [](TRegistry &r) { EXPECT_TRUE(r.CreateKey(QStringLiteral("software\\kvarta"))); },
        [](TRegistry &r) {
            ASSERT_TRUE(r.OpenKey(kRS + QStringLiteral("\\PORT3"), false));
            EXPECT_EQ(r.ReadString(QStringLiteral("worktype")), QStringLiteral("ObmenEthernet"));
            EXPECT_EQ(r.ReadInteger(QStringLiteral("TailInUS")), 400);
        },
        [](TRegistry &r) {
            ASSERT_TRUE(r.OpenKey(kRS + QStringLiteral("\\PORT3"), true));
            EXPECT_TRUE(r.WriteInteger(QStringLiteral("TailInUS"), 400));
            // WorkType names the stored WORKTYPE, and the data is the same, so there is nothing to
            // write.
            EXPECT_TRUE(r.WriteString(QStringLiteral("WorkType"), QStringLiteral("ObmenEthernet")));
        },
    };
    for (const auto &step : steps) {
        // A new instance for each step, so nothing one step has read or cached carries over to the
        // next.
        TRegistry reg(file());
        step(reg);
        EXPECT_TRUE(IdentityOf(file()) == before);
    }
    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(kRS + QStringLiteral("\\PORT3"), true));
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("TailInUS"), 500));
    EXPECT_FALSE(IdentityOf(file()) == before) << "a changed value is written";
}

// Writing through a symbolic link updates the file it points to, and the link itself stays a link.
TEST_F(RegistryStoreTest, SymbolicLinkIsWrittenThroughAndStaysALink)
{
    const QString target = dir.filePath(QStringLiteral("real/registry.reg"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("real"))));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"A\"=dword:00000001\r\n");
    }
    // The relative target resolves against the link's own folder, so the link reaches
    // real/registry.reg.
    ASSERT_TRUE(QFile::link(QStringLiteral("real/registry.reg"), file()));
    TRegistry reg(file());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("SOFTWARE\\X"), false));
    ASSERT_TRUE(reg.WriteInteger(QStringLiteral("A"), 2));
    EXPECT_TRUE(QFileInfo(file()).isSymLink());
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"A\"=dword:00000002\r\n"));
}

// Stores that must not be read or written: each is refused at once, reported
// once naming its path, left as it was, and the registry reads as empty.
TEST(RegistryStoreRefusal, FifoDeviceAndOversizeFileAreRefusedWithOneMessage)
{
    // The FIFO, /dev/zero and a folder are not regular files, and the big file is one byte over
    // MaxFileSize.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.reg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = dir.filePath(QStringLiteral("big.reg"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(TRegistryStore::MaxFileSize + 1));
    }
    const QString folder = dir.filePath(QStringLiteral("folder.reg"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        QString Path;
        TRegistryProblem Problem;
    } cases[] = {
        {fifo, TRegistryProblem::NotRegularFile},
        {QStringLiteral("/dev/zero"), TRegistryProblem::NotRegularFile},
        {folder, TRegistryProblem::NotRegularFile},
        {big, TRegistryProblem::TooLarge},
    };
    QList<QPair<QString, TRegistryProblem>> reports;
    // The handler collects reports by reference. It is cleared after the loop, before reports goes
    // out of scope.
    TRegistryStore::SetProblemHandler([&](const QString &path, TRegistryProblem p) { reports.append({path, p}); });
    ::alarm(60);  // a hang on the FIFO ends the test instead of the run
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        reports.clear();
        // Three instances per path, yet exactly one report is expected, so the same problem is
        // reported only once.
        for (int attempt = 0; attempt < 3; ++attempt) {
            TRegistry reg(c.Path);
            EXPECT_FALSE(reg.KeyExists(kRS));
            EXPECT_FALSE(reg.OpenKey(kRS, true));
            EXPECT_FALSE(reg.CreateKey(kRS));
        }
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports[0].first, c.Path);
        EXPECT_EQ(reports[0].second, c.Problem);
        // A refused path never gets a lock file beside it.
        EXPECT_FALSE(QFile::exists(c.Path + QStringLiteral(".lock")));
    }
    ::alarm(0);
    TRegistryStore::SetProblemHandler(nullptr);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The oversize file keeps its size, so the refusal did not touch it.
    EXPECT_EQ(QFileInfo(big).size(), TRegistryStore::MaxFileSize + 1);
}

// The command-line tool with a registry file it must refuse: one message on
// stderr naming it, the command still done, the FIFO left as it was.
TEST(RegistryStoreRefusal, ToolSaysSoOnceAndGoesOn)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("registry.reg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray saved = qgetenv("N4100CFG_REGISTRY");
    // Points the tool's registry at the FIFO, so every registry access in the run meets the
    // refusal.
    qputenv("N4100CFG_REGISTRY", QFile::encodeName(fifo));
    const n4100test::TCtlRun run = n4100test::RunCtl({QStringLiteral("--lang"), QStringLiteral("en"), QStringLiteral("new"),
                                                      QStringLiteral("--model"), QStringLiteral("VD"), QStringLiteral("-o"),
                                                      dir.filePath(QStringLiteral("new.vconf"))});
    // Set back right after the run, before any check can fail and leave the variable changed.
    qputenv("N4100CFG_REGISTRY", saved);
    EXPECT_EQ(run.Status, 0) << run.Err.toStdString();
    // The expected text is the warning for a non-regular file naming the FIFO, prefixed with the
    // tool's name.
    const QString message =
        QStringLiteral("n4100ctl: ") + RegistryStoreWarning(TLanguage::English, TRegistryProblem::NotRegularFile, fifo);
    EXPECT_EQ(run.Err.count(message), 1) << run.Err.toStdString();
    // The new configuration file was written anyway: refusing the registry does not stop the
    // command.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("new.vconf"))));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
