/*
 * Tests how the program's folders are worked out: location-type texts, environment-variable
 * expansion, per-kind folder resolution from a fixed context, the ini reader and writer, and the
 * whole start-up resolution on a temporary installation. The start-up tests lay out a program
 * folder, registry values and ini files first, call ResolveSystemPaths, and then check both the
 * returned folders and what was created on disk. Every environment variable a test sets is removed
 * again by its fixture or by the test itself, so cases do not leak into one another.
 */
#include "ports/SystemPaths.h"

#include "platform/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Matching is exact and case-sensitive; any other text, whether capitalized, empty or with a
// leading blank, falls to ltDefault.
TEST(LocationTypes, TextsCompareExactly)
{
    const struct {
        const char *text;
        TLocationType type;
    } cases[] = {{"static", ltStatic}, {"pcname", ltPcName}, {"pcip", ltPcIp}, {"environment", ltEnvironment},
                 {"user", ltUser},     {"default", ltDefault}, {"Static", ltDefault}, {"", ltDefault},
                 {" user", ltDefault}};
    for (const auto &c : cases)
        EXPECT_EQ(LocationTypeFromText(QString::fromLatin1(c.text)), c.type) << c.text;
}

class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variables are set before every test and removed after it; N4100_T_UNSET is removed
        // up front, so the unknown-name cases hold whatever the machine's environment is.
        qputenv("N4100_T_A", "alpha");
        qputenv("N4100_T_B", "/b");
        qunsetenv("N4100_T_UNSET");
    }
    void TearDown() override
    {
        qunsetenv("N4100_T_A");
        qunsetenv("N4100_T_B");
    }
};

TEST_F(EnvironmentTest, BothFormsExpandAndUnknownNamesStay)
{
    // %NAME% matches names regardless of case, $NAME ends at the first character that cannot be
    // part of a name, and ${NAME} needs its closing brace; unknown names and stray % or $ signs
    // stay as written.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"%N4100_T_A%\\x", "alpha\\x"},       {"%n4100_t_a%", "alpha"},
        {"$N4100_T_A/x", "alpha/x"},          {"${N4100_T_A}y", "alphay"},
        {"$N4100_T_B$N4100_T_A", "/balpha"},  {"%N4100_T_UNSET%", "%N4100_T_UNSET%"},
        {"$N4100_T_UNSET/x", "$N4100_T_UNSET/x"}, {"${N4100_T_UNSET}", "${N4100_T_UNSET}"},
        {"${N4100_T_A", "${N4100_T_A"},       {"100%", "100%"},
        {"%%", "%%"},                         {"a$", "a$"},
        {"$1", "$1"},                         {"%N4100_T_UNSET%N4100_T_A%", "%N4100_T_UNSETalpha"},
    };
    // In the last case the unknown %N4100_T_UNSET% stays, but its closing % then opens
    // %N4100_T_A%, which gives "%N4100_T_UNSETalpha".
    for (const auto &c : cases) {
        bool ok = false;
        EXPECT_EQ(ExpandEnvironmentStrings(QString::fromLatin1(c.in), &ok), QString::fromLatin1(c.out)) << c.in;
        // ok stays true even when nothing was replaced.
        EXPECT_TRUE(ok) << c.in;
    }
}

TEST_F(EnvironmentTest, ResultOver512CharactersFails)
{
    // Two values of 300 characters make 600, above the 512 limit, so the input comes back
    // unchanged with ok false; one value of 300 passes.
    qputenv("N4100_T_A", QByteArray(300, 'a'));
    bool ok = true;
    EXPECT_EQ(ExpandEnvironmentStrings(QStringLiteral("%N4100_T_A%$N4100_T_A"), &ok), QStringLiteral("%N4100_T_A%$N4100_T_A"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(ExpandEnvironmentStrings(QStringLiteral("%N4100_T_A%"), &ok).size(), 300);
    EXPECT_TRUE(ok);
}

TEST_F(EnvironmentTest, LocationsResolveByType)
{
    // The fields, in order: program folder, PC name, IP address, buffer folder, user base, and an
    // empty last field.
    const TPathContext ctx{QStringLiteral("/opt/n4100/"), QStringLiteral("pc1"), QStringLiteral("10.1.2.3"),
                           QStringLiteral("\\buf\\"), QStringLiteral("/home/u/.config/Kvarta/"), QString()};
    using K = TLocationKind;
    // With the default type, Conf, Log and XML ignore the text and take the program folder, Data
    // and Lang resolve the text against it, and Tmp takes the buffer folder; ConfigFile always
    // ends in meridan.ini. Static uses the text as written, relative or not; ltPcName and ltPcIp
    // append the PC name or the IP address; ltUser resolves relative text against the user base
    // and keeps absolute, UNC and drive paths. Backslashes always become slashes.
    const struct {
        K kind;
        const char *text;
        TLocationType type;
        const char *folder;
    } cases[] = {
        {K::ConfigFile, "/etc/x/", ltDefault, "/opt/n4100/meridan.ini"},
        {K::Conf, "x", ltDefault, "/opt/n4100/"},
        {K::Log, "x", ltDefault, "/opt/n4100/"},
        {K::XML, "x", ltDefault, "/opt/n4100/"},
        {K::Data, ".\\Data\\", ltDefault, "/opt/n4100/Data/"},
        {K::Lang, ".\\Lang\\", ltDefault, "/opt/n4100/Lang/"},
        {K::Tmp, ".\\TMP\\", ltDefault, "/buf/"},
        {K::Log, "/var/log/meridan/", ltStatic, "/var/log/meridan/"},
        {K::Data, ".\\Data\\", ltStatic, "./Data/"},
        {K::ConfigFile, "/etc/meridan", ltStatic, "/etc/meridan/meridan.ini"},
        {K::ConfigFile, "\\\\srv\\share\\", ltPcName, "//srv/share/pc1/meridan.ini"},
        {K::Log, "/srv/logs/", ltPcIp, "/srv/logs/10.1.2.3/"},
        {K::Log, "%N4100_T_B%\\logs\\", ltEnvironment, "/b/logs/"},
        {K::Log, "${N4100_T_B}/logs/", ltEnvironment, "/b/logs/"},
        {K::Log, "", ltUser, "/home/u/.config/Kvarta/"},
        {K::Log, "Logs", ltUser, "/home/u/.config/Kvarta/Logs/"},
        {K::Log, ".\\a\\.\\b\\", ltUser, "/home/u/.config/Kvarta/a/b/"},
        {K::Log, "..\\x", ltUser, "/home/u/.config/x/"},
        {K::Log, "..\\..\\..\\..\\..\\..\\y", ltUser, "/y/"},
        {K::Log, "/abs/dir/", ltUser, "/abs/dir/"},
        {K::Log, "\\\\srv\\logs\\", ltUser, "//srv/logs/"},
        {K::Log, "C:\\logs\\", ltUser, "C:/logs/"},
        {K::ConfigFile, "", ltUser, "/home/u/.config/Kvarta/meridan.ini"},
    };
    // "..\\" six times climbs from /home/u/.config/Kvarta/, which has only four levels, and stops
    // at the root, so the result is /y/.
    for (const auto &c : cases)
        EXPECT_EQ(ResolveLocation(c.kind, QString::fromLatin1(c.text), c.type, ctx), QString::fromLatin1(c.folder))
            << c.text << " type " << c.type;
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are made first, so tests can write into folders that do not exist yet; the
    // ASSERT leaves only this helper, not the calling test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(ConfigFile, ReadsWritesAndTurnsReadOnlyOnFailure)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("meridan.ini"));
    // The value carries quotes and a trailing blank, lines end in CRLF, and BufDir holds three
    // bytes of the 8-bit code page.
    WriteFile(path, "[Path]\r\nLogLocation = \"\\\\srv\\logs\\\" \r\n; comment\r\n[BufPth]\r\nBufDir=\xC1\xF3\xF4\r\n");
    CConfigFile ini(path, false);
    EXPECT_TRUE(ini.m_FileExist);
    EXPECT_FALSE(ini.m_ReadOnly);
    // Section and key names match regardless of case, and the quotes and surrounding blanks are
    // stripped from the value.
    EXPECT_EQ(ini.ReadString(QStringLiteral("path"), QStringLiteral("LOGLOCATION"), QString()), QStringLiteral("\\\\srv\\logs\\"));
    // The bytes 0xC1 0xF3 0xF4 decode to "Буф" through the code page.
    EXPECT_EQ(ini.ReadString(QStringLiteral("BufPth"), QStringLiteral("BufDir"), QString()), QStringLiteral("Буф"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Path"), QStringLiteral("None"), QStringLiteral("d")), QStringLiteral("d"));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Path"), QStringLiteral("DataLocation"), QStringLiteral("Данные")));
    // EraseSection also matches the section name regardless of case.
    ASSERT_TRUE(ini.EraseSection(QStringLiteral("bufpth")));

    // A second argument of true opens the file read-only: what was written above can be read, but
    // writes and UpdateFile fail.
    CConfigFile again(path, true);
    EXPECT_EQ(again.ReadSections(), QStringList{QStringLiteral("Path")});
    EXPECT_EQ(again.ReadString(QStringLiteral("Path"), QStringLiteral("DataLocation"), QString()), QStringLiteral("Данные"));
    EXPECT_FALSE(again.WriteString(QStringLiteral("Path"), QStringLiteral("X"), QStringLiteral("1")));
    EXPECT_FALSE(again.UpdateFile());

    // The folder does not exist; the failed write turns the object read-only, and WriteFileFromIni
    // fails as well.
    CConfigFile nowhere(dir.filePath(QStringLiteral("missing/meridan.ini")), false);
    EXPECT_FALSE(nowhere.m_FileExist);
    EXPECT_FALSE(nowhere.WriteString(QStringLiteral("Path"), QStringLiteral("X"), QStringLiteral("1")));
    EXPECT_TRUE(nowhere.m_ReadOnly);
    EXPECT_FALSE(nowhere.WriteFileFromIni(again));
}

// Start-up on a fake installation: program folder, registry file, user base.
class StartUpTest : public ::testing::Test {
protected:
    // Each test gets its own temporary tree, which is removed when the test ends.
    QTemporaryDir dir;
    TSystemPathsInput input;
    // Ends in a slash, in the form the resolved folders are compared in.
    QString prog() const { return dir.filePath(QStringLiteral("prog")) + u'/'; }

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(prog()));
        // The fields, in order: program folder, PC name, IP address, user base, registry file and
        // an empty last field.
        input = TSystemPathsInput{prog(), QStringLiteral("pc1"), QStringLiteral("10.1.2.3"),
                                  dir.filePath(QStringLiteral("user")) + u'/', dir.filePath(QStringLiteral("r.reg")), QString()};
    }
    void SetRegistry(const QString &type, const QString &base)
    {
        // The registry lives in a file under the temporary tree, and the key is created when it is
        // missing.
        TRegistry reg(input.RegistryFile);
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN_PRO"), true));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("LocationType"), type));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("BasePath"), base));
    }
};

TEST_F(StartUpTest, NothingConfiguredGivesTheProgramFolderAndCreatesNothing)
{
    // With no registry values and no ini file, the configuration name and the folders fall back on
    // the program folder.
    const TSystemPaths p = ResolveSystemPaths(input);
    EXPECT_EQ(p.ConfigFileName, prog() + QStringLiteral("meridan.ini"));
    EXPECT_FALSE(p.ConfigFileExists);
    EXPECT_EQ(p.Conf.Folder, prog());
    EXPECT_EQ(p.Log.Folder, prog());
    EXPECT_EQ(p.XML.Folder, prog());
    EXPECT_EQ(p.Data.Folder, prog() + QStringLiteral("Data/"));
    EXPECT_EQ(p.Lang.Folder, prog() + QStringLiteral("Lang/"));
    // The temporary folder is the relative "temp/" here, not a folder under the program.
    EXPECT_EQ(p.Tmp.Folder, QStringLiteral("temp/"));
    EXPECT_EQ(p.Data.Text, QStringLiteral(".\\Data\\"));
    // Resolution alone creates no files or folders beside the program in this case.
    EXPECT_EQ(QDir(prog()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_FALSE(QFile::exists(prog() + QStringLiteral("meridan.ini")));
}

TEST_F(StartUpTest, FileBesideTheProgramIsCopiedToTheConfiguredPlace)
{
    const QString share = dir.filePath(QStringLiteral("share")) + u'/';
    // ltPcName with this base puts the configuration at share/pc1/meridan.ini.
    SetRegistry(QStringLiteral("pcname"), share);
    qputenv("N4100_T_LOGS", QFile::encodeName(dir.filePath(QStringLiteral("logs"))));
    // The ini beside the program sets four kinds: an environment Log path, a static TMP path, a
    // user XML path, and a static Conf path that runs through the ini file itself and so cannot be
    // created.
    WriteFile(prog() + QStringLiteral("meridan.ini"),
              "[Path]\r\nLogLocationType=environment\r\nLogLocation=%N4100_T_LOGS%\\meridan\\\r\n"
              "TMPLocationType=static\r\nTMPLocation=" + QFile::encodeName(dir.filePath(QStringLiteral("tmp"))) +
                  "\r\nXMLLocationType=user\r\nXMLLocation=xml\r\n"
                  "ConfLocationType=static\r\nConfLocation=" + QFile::encodeName(prog()) + "meridan.ini/conf/\r\n");
    // The variable is needed only during resolution and is removed at once.
    const TSystemPaths p = ResolveSystemPaths(input);
    qunsetenv("N4100_T_LOGS");

    EXPECT_EQ(p.LocationType, ltPcName);
    EXPECT_EQ(p.ConfigFileName, share + QStringLiteral("pc1/meridan.ini"));
    ASSERT_TRUE(p.ConfigFileExists);
    // The copy at the configured place must hold the keys of the file beside the program.
    CConfigFile copied(p.ConfigFileName, true);
    EXPECT_EQ(copied.ReadString(QStringLiteral("Path"), QStringLiteral("XMLLocation"), QString()), QStringLiteral("xml"));

    EXPECT_EQ(p.Log.Folder, dir.filePath(QStringLiteral("logs")) + QStringLiteral("/meridan/"));
    // The static TMP text is used as given, so the expected folder has no trailing slash.
    EXPECT_EQ(p.Tmp.Folder, dir.filePath(QStringLiteral("tmp")));
    EXPECT_EQ(p.XML.Folder, input.UserBase + QStringLiteral("xml/"));
    EXPECT_EQ(p.Conf.Folder, prog()) << "a configuration folder that cannot be made falls back to type 0";
    // Every resolved folder except Conf must exist on disk afterwards.
    for (const QString &folder : {p.Log.Folder, p.Tmp.Folder, p.XML.Folder, p.Data.Folder, p.Lang.Folder})
        EXPECT_TRUE(QDir(folder).exists()) << folder.toStdString();
}

TEST_F(StartUpTest, TemporaryFolderComesFromBufDirForTheDefaultType)
{
    // A static registry type with the base cfg puts the configuration in that folder.
    SetRegistry(QStringLiteral("static"), dir.filePath(QStringLiteral("cfg")));
    WriteFile(dir.filePath(QStringLiteral("cfg/meridan.ini")),
              "[BufPth]\r\nBufDir=" + QFile::encodeName(dir.filePath(QStringLiteral("buf"))) + "/\r\n");
    const TSystemPaths p = ResolveSystemPaths(input);
    EXPECT_EQ(p.ConfigFileName, dir.filePath(QStringLiteral("cfg/meridan.ini")));
    EXPECT_TRUE(p.ConfigFileExists);
    // With the default Tmp type, BufDir from [BufPth] in that configuration becomes the temporary
    // folder, and it is created.
    EXPECT_EQ(p.Tmp.Folder, dir.filePath(QStringLiteral("buf")) + u'/');
    EXPECT_TRUE(QDir(p.Tmp.Folder).exists());
    EXPECT_TRUE(QDir(prog() + QStringLiteral("Data")).exists());
}

TEST_F(StartUpTest, UncreatableConfigurationFolderFallsBackBesideTheProgram)
{
    // blocker is a file, so blocker/sub/ cannot be created, and the configuration falls back
    // beside the program.
    WriteFile(dir.filePath(QStringLiteral("blocker")), "x");
    SetRegistry(QStringLiteral("static"), dir.filePath(QStringLiteral("blocker/sub/")));
    const TSystemPaths p = ResolveSystemPaths(input);
    EXPECT_EQ(p.ConfigFileName, prog() + QStringLiteral("meridan.ini"));
}

// The log directory on this platform: $XDG_STATE_HOME (or ~/.local/state)
// for the default location type, the system configuration's when it names one.
TEST_F(StartUpTest, LogDirectoryIsTheStateFolderUnlessConfigured)
{
    const QString state = dir.filePath(QStringLiteral("state")) + u'/';
    const QString configured = dir.filePath(QStringLiteral("configured")) + u'/';
    const struct {
        const char *Name;
        QByteArray Ini;  // meridan.ini beside the program; empty = none
        QString Expected;
    } cases[] = {
        {"no system configuration", {}, state},
        {"default type", "[Path]\r\nLogLocationType=default\r\n", state},
        {"static type", "[Path]\r\nLogLocationType=static\r\nLogLocation=" + QFile::encodeName(configured) + "\r\n",
         configured},
    };
    // The state base is passed in through the input, not read from the environment.
    input.StateBase = state;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Removing the previous case's file keeps each case independent.
        QFile::remove(prog() + QStringLiteral("meridan.ini"));
        if (!c.Ini.isEmpty())
            WriteFile(prog() + QStringLiteral("meridan.ini"), c.Ini);
        EXPECT_EQ(ResolveSystemPaths(input).Log.Folder, c.Expected);
    }
}

TEST(StateBase, XdgStateHomeIsHonouredWhenAbsolute)
{
    // The current value is saved so it can be put back after the cases.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    // Only an absolute value is used, with a trailing slash added; a relative or empty value falls
    // back on ~/.local/state/.
    const struct {
        const char *Value;
        QString Expected;
    } cases[] = {
        {"/var/tmp/st", QStringLiteral("/var/tmp/st/")},
        {"/var/tmp/st/", QStringLiteral("/var/tmp/st/")},
        {"relative/st", QDir::homePath() + QStringLiteral("/.local/state/")},
        {"", QDir::homePath() + QStringLiteral("/.local/state/")},
    };
    for (const auto &c : cases) {
        qputenv("XDG_STATE_HOME", c.Value);
        EXPECT_EQ(StateBaseFolder(), c.Expected) << c.Value;
    }
    qputenv("XDG_STATE_HOME", saved);
}

}  // namespace
