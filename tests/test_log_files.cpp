/*
 * Tests the log writers: the two line stamps, the transport logs, the folder-wide text logs and
 * the write switch read from a registry file. The transport logs append Windows-1251 lines, and
 * every log goes under the folder given to TLogFile::SetLogFolder, which creates that folder
 * owner-only and its files owner-readable only. The log folder and the write switch are
 * process-wide state, so each fixture sets them in SetUp and resets them in TearDown, or later
 * tests would write into a deleted temporary directory. The last suite runs n4100ctl end to end
 * against a simulated line-driver service and checks where its logs land for each combination of
 * switch and state-folder variable.
 */
#include "ports/LogFiles.h"

#include "platform/RegistryStore.h"
#include "support/CtlRun.h"
#include "support/QtApplication.h"
#include "support/SimFixture.h"
#include "tools/n4100sim/engine/SimLineDriverService.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Runs at static initialisation, so the Qt application made by AddQtApplication exists before any
// test runs; the pointer is not read anywhere here.
const auto *const kQtEnvironment = n4100test::AddQtApplication("test_log_files");

// Gives an empty array when the file cannot be opened, so a missing log compares equal to an empty
// one; where the difference matters, the tests also check QFile::exists.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each case holds a stamp kind, a moment and the exact line expected. DateTime gives
// day.month.year with the hour unpadded, minutes and seconds padded, milliseconds dropped and two
// spaces before the text. TimeSecMSec gives the time, then "S, mS::", then seconds and
// milliseconds both unpadded: 8:00:05.007 becomes "8:00:05  S, mS::5:7".
TEST(LogLineFormat, StampsMatchTheTwoWriters)
{
    const struct {
        TLogStamp stamp;
        QDateTime at;
        const char *expected;
    } cases[] = {
        {TLogStamp::DateTime, QDateTime(QDate(2026, 3, 5), QTime(9, 3, 27, 513)), "05.03.2026 9:03:27  text"},
        {TLogStamp::DateTime, QDateTime(QDate(2026, 12, 31), QTime(23, 59, 0, 0)), "31.12.2026 23:59:00  text"},
        {TLogStamp::TimeSecMSec, QDateTime(QDate(2026, 3, 5), QTime(14, 3, 27, 513)), "14:03:27  S, mS::27:513  text"},
        {TLogStamp::TimeSecMSec, QDateTime(QDate(2026, 3, 5), QTime(8, 0, 5, 7)), "8:00:05  S, mS::5:7  text"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatLogLine(c.stamp, c.at, QStringLiteral("text")), QString::fromLatin1(c.expected));
}

// The transport logs go into the program's log folder, never the current
// directory; they carry credential codes, so only their owner may read them.
class TransportLogTest : public ::testing::Test {
protected:
    // dir holds the log folder's parent, cwd is an empty current directory that lets the test
    // prove nothing is written there, and saved is the directory to return to in TearDown.
    QTemporaryDir dir;
    QTemporaryDir cwd;
    QString saved = QDir::currentPath();
    // Names a subfolder that does not exist yet, so the writers must create it; its mode is then
    // checked to be 0700.
    QString folder() const { return dir.filePath(QStringLiteral("n4100cfg")); }
    QString log(const char *name) const { return folder() + u'/' + QLatin1String(name); }
    void SetUp() override
    {
        // If this fails, the ASSERT stops the test, so the empty-directory check never looks at
        // the real current directory.
        ASSERT_TRUE(QDir::setCurrent(cwd.path()));
        TLogFile::SetLogFolder(folder());
    }
    void TearDown() override
    {
        TLogFile::SetLogFolder(QString());
        QDir::setCurrent(saved);
    }
};

// Returns the permission bits, including setuid, setgid and sticky through the 07777 mask, or 0
// when stat fails; a missing file therefore fails every comparison against 0600 or 0700.
mode_t ModeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(TransportLogTest, WritersAppendCp1251LinesInTheLogFolderOwnerOnly)
{
    ASSERT_TRUE(WriteLogMeridan21(QStringLiteral("Подписка")));
    ASSERT_TRUE(WriteLogMeridan21(QStringLiteral("SendData")));
    ASSERT_TRUE(WriteXRMeridanLog(QStringLiteral("no client")));

    const QByteArray log21 = ReadAll(log(kLogMeridan21));
    // Two lines ending in "\r\n", split on '\n', give three pieces with an empty last one. That
    // proves exactly two lines and a final line end.
    const QList<QByteArray> lines = log21.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    // Groups 1 to 3 are the time, groups 4 and 5 the seconds and milliseconds after the marker,
    // and group 6 the text. The "\r" is matched at the end because only '\n' was removed by the
    // split.
    const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d\\d):(\\d\\d)  S, mS::(\\d{1,2}):(\\d{1,3})  (.*)\r$"));
    const auto first = re.match(FromCp1251(lines[0]));
    ASSERT_TRUE(first.hasMatch()) << lines[0].constData();
    // Compared as integers, so a padded "05" in the time equals the unpadded "5" after the marker.
    EXPECT_EQ(first.captured(3).toInt(), first.captured(4).toInt()) << "seconds are those of the time";
    EXPECT_EQ(first.captured(6), QStringLiteral("Подписка"));
    // Checks the raw bytes, not the decoded text, so the file's encoding is tested and not just
    // the round trip through FromCp1251.
    EXPECT_TRUE(lines[0].contains("\xCF\xEE\xE4\xEF\xE8\xF1\xEA\xE0")) << "written in Windows-1251";
    EXPECT_EQ(re.match(FromCp1251(lines[1])).captured(6), QStringLiteral("SendData"));

    const QByteArray xr = ReadAll(log(kXRMeridanLog));
    // This log uses the DateTime stamp, and the anchored pattern requires the whole file to be
    // that one line.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d{1,2}:\\d\\d:\\d\\d  no client\r\n$"))
                    .match(QString::fromLatin1(xr))
                    .hasMatch())
        << xr.constData();

    EXPECT_EQ(ModeOf(log(kLogMeridan21)), mode_t(0600));
    EXPECT_EQ(ModeOf(log(kXRMeridanLog)), mode_t(0600));
    EXPECT_EQ(ModeOf(folder()), mode_t(0700));
    // Hidden entries are included, so even a dot-file left in the working directory fails the
    // test.
    EXPECT_TRUE(QDir(cwd.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(TransportLogTest, RewriteStartsTheFileAgainAndFailuresAreReported)
{
    ASSERT_TRUE(WriteXRMeridanLog(QStringLiteral("one")));
    // The true argument makes the writer start the file again, so only the second message remains,
    // on a single line.
    ASSERT_TRUE(WriteXRMeridanLog(QStringLiteral("two"), true));
    const QByteArray xr = ReadAll(log(kXRMeridanLog));
    EXPECT_EQ(xr.count('\n'), 1);
    EXPECT_TRUE(xr.endsWith("  two\r\n"));
    // The parent folder "missing" does not exist; AppendLogLine reports false rather than creating
    // it.
    EXPECT_FALSE(AppendLogLine(dir.filePath(QStringLiteral("missing/x.txt")), TLogStamp::DateTime, QStringLiteral("m")));
}

// Same log-folder setup as TransportLogTest, but the current directory is left alone.
class LogFolderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder() const { return dir.filePath(QStringLiteral("n4100cfg")); }
    void SetUp() override { TLogFile::SetLogFolder(folder()); }
    void TearDown() override { TLogFile::SetLogFolder(QString()); }
};

// The first call passes false as its last argument and the second passes empty text; neither may
// create the file.
TEST_F(LogFolderTest, SwitchedOffOrEmptyWritesNothing)
{
    TLogFile::SafeThreadSaveTextToFile(QLatin1String(kXmlRpcDataLog), QStringLiteral("<methodCall/>"), false);
    TLogFile::SafeThreadSaveTextToFile(QLatin1String(kXmlRpcDataLog), QString(), true);
    EXPECT_FALSE(QFile::exists(folder() + u'/' + QLatin1String(kXmlRpcDataLog)));
}

TEST_F(LogFolderTest, EachEntryIsFollowedByOneEmptyLine)
{
    TLogFile::SafeThreadSaveTextToFile(QLatin1String(kXmlRpcDataLog), QStringLiteral("<a>Вход</a>"), true);
    TLogFile::SafeThreadSaveTextToFile(QLatin1String(kXmlRpcDataLog), QStringLiteral("<b/>"), true);
    // Each entry is its text followed by "\r\n\r\n", and the file is compared as UTF-8 bytes,
    // unlike the Windows-1251 transport logs.
    EXPECT_EQ(ReadAll(folder() + u'/' + QLatin1String(kXmlRpcDataLog)),
              QStringLiteral("<a>Вход</a>\r\n\r\n<b/>\r\n\r\n").toUtf8());
}

TEST_F(LogFolderTest, FolderIsCreatedOneLevelOnly)
{
    // The folder's parent is missing; neither writer creates it, so both writes are dropped.
    TLogFile::SetLogFolder(dir.filePath(QStringLiteral("missing/n4100cfg")));
    TLogFile::SafeThreadSaveTextToFile(QLatin1String(kXmlRpcDataLog), QStringLiteral("x"), true);
    TLogFile::SaveTextToFile(QStringLiteral("script.txt"), QStringLiteral("x"));
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("missing"))).exists());
}

TEST_F(LogFolderTest, SaveTextToFileKnowsOnlyTwoNames)
{
    const struct {
        const char *name;
        bool written;
    } cases[] = {{"script.txt", true}, {"CashLogs.txt", true}, {"rpc.log", false}, {"Script.txt", false}};
    for (const auto &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        TLogFile::SaveTextToFile(name, QStringLiteral("line"));
        TLogFile::SaveTextToFile(name, QStringLiteral("more"));
        TLogFile::SaveTextToFile(name, QString());
        EXPECT_EQ(ReadAll(folder() + u'/' + name), c.written ? QByteArray("line\r\nmore\r\n") : QByteArray()) << c.name;
        EXPECT_EQ(QFile::exists(folder() + u'/' + name), c.written) << c.name;
    }
}

// Four threads each write 40 entries, and each entry is one word such as "T2E17 " repeated 50
// times. An interleaved write would mix two words within one line.
TEST_F(LogFolderTest, EntriesFromSeveralThreadsStayWhole)
{
    constexpr int kThreads = 4;
    constexpr int kEntries = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int e = 0; e < kEntries; ++e)
                TLogFile::SafeThreadSaveTextToFile(QLatin1String(kXmlRpcDataLog),
                                                   QStringLiteral("T%1E%2 ").arg(t).arg(e).repeated(50), true);
        });
    for (auto &th : threads)
        th.join();
    const QByteArray all = ReadAll(folder() + u'/' + QLatin1String(kXmlRpcDataLog));
    QList<QByteArray> entries = all.split('\n');
    int whole = 0;
    for (const QByteArray &e : entries) {
        // Trimming drops the "\r" and turns the separator lines into empty ones, which are
        // skipped.
        const QByteArray line = e.trimmed();
        if (line.isEmpty())
            continue;
        const QByteArray word = line.left(line.indexOf(' ') + 1);
        // The word runs up to and including the first space. The trailing space removed by
        // trimmed() is added back, so equality shows no other thread's bytes got inside the entry.
        EXPECT_EQ(line + ' ', word.repeated(50)) << "an entry was cut into or overwritten";
        ++whole;
    }
    // All 160 entries must be present, so none was lost either.
    EXPECT_EQ(whole, kThreads * kEntries);
}

TEST(LogWriteSwitch, ValueInTheCoreKeyTurnsItOn)
{
    QTemporaryDir dir;
    const QString reg = dir.filePath(QStringLiteral("r.reg"));
    // The switch is process-wide, so it is forced off first and reset at the end.
    TLogFile::SetWriteSwitch(false);
    // On a fresh registry file the load succeeds, leaves the switch off and creates the core key.
    ASSERT_TRUE(TLogFile::LoadWriteSwitch(reg));
    EXPECT_FALSE(TLogFile::WriteSwitch());
    TRegistry r(reg);
    EXPECT_TRUE(r.KeyExists(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN_PRO\\MERCORE"))) << "the key is created";
    ASSERT_TRUE(r.OpenKey(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN_PRO\\MERCORE"), false));
    // Writing a value named CreateWriteFile into that key is what turns the switch on at the next
    // load.
    ASSERT_TRUE(r.WriteString(QStringLiteral("CreateWriteFile"), QString()));
    ASSERT_TRUE(TLogFile::LoadWriteSwitch(reg));
    EXPECT_TRUE(TLogFile::WriteSwitch());
    TLogFile::SetWriteSwitch(false);
}

// ---------------------------------------------------------------------------
// The start-up of n4100ctl, end to end: a read through the line-driver service
// (the transport that logs), run in an empty current directory.

struct TStartupCase {
    // Also the suffix of the generated test name, so it must be a valid test-name identifier.
    const char *Name;
    bool SwitchOn;      // "CreateWriteFile" in the core key
    bool StateHomeSet;  // $XDG_STATE_HOME given, else ~/.local/state
};

class StartupLogs : public ::testing::TestWithParam<TStartupCase> {};

TEST_P(StartupLogs, LogsGoToTheStateFolderAndNothingToTheCurrentDirectory)
{
    const TStartupCase c = GetParam();
    n4100test::IsolateProcessState();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Saved before anything is changed and restored right after the run, ahead of the assertions,
    // so a failing assertion does not leave them altered.
    const QByteArray savedRegistry = qgetenv("N4100CFG_REGISTRY");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("N4100CFG_REGISTRY", QFile::encodeName(root.filePath(QStringLiteral("registry.reg"))));
    QString base;
    // With XDG_STATE_HOME set, logs go under it; otherwise they go under HOME/.local/state. Either
    // way they land in its n4100ctl subfolder.
    if (c.StateHomeSet) {
        base = root.filePath(QStringLiteral("state"));
        qputenv("XDG_STATE_HOME", QFile::encodeName(base));
    } else {
        qunsetenv("XDG_STATE_HOME");
        qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
        base = root.filePath(QStringLiteral("home/.local/state"));
    }
    const QString logs = base + QStringLiteral("/n4100ctl/");
    const QString cwd = root.filePath(QStringLiteral("cwd"));
    ASSERT_TRUE(QDir().mkpath(cwd));

    n4100test::WriteTestTiming(n4100test::TTestTiming());
    SimBus bus;
    // One simulated device at address 9; the registry is then pointed at the service's port, so
    // COM 4 reaches it.
    bus.AddDevice(9, SimTypeVD, 245);
    SimLineDriverService service(bus);
    ASSERT_TRUE(service.Start()) << service.ErrorString().toStdString();
    n4100test::WriteLineDriverRegistry(service.Port());
    if (c.SwitchOn)
        n4100test::WriteRegString(QStringLiteral("\\Software\\KVARTA\\MERIDAN_PRO\\MERCORE"),
                                  QStringLiteral("CreateWriteFile"), QString());

    // Reads device 9 into a file under root, not under cwd, so the only files cwd could gain are
    // logs.
    const n4100test::TCtlRun run = n4100test::RunCtl(
        {QStringLiteral("--com"), QStringLiteral("4"), QStringLiteral("read"), QStringLiteral("9"), QStringLiteral("-o"),
         root.filePath(QStringLiteral("read.vconf"))},
        cwd);
    service.Stop();
    qputenv("N4100CFG_REGISTRY", savedRegistry);
    qputenv("XDG_STATE_HOME", savedState);
    qputenv("HOME", savedHome);

    ASSERT_EQ(run.Status, 0) << run.Err.toStdString();
    EXPECT_TRUE(QDir(cwd).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
    EXPECT_EQ(ModeOf(logs), mode_t(0700));
    EXPECT_EQ(ModeOf(logs + QLatin1String(kLogMeridan21)), mode_t(0600)) << "the client logs every call";
    // The XML-RPC data log exists only when the switch is on; the transport log is written in
    // every case.
    EXPECT_EQ(QFile::exists(logs + QLatin1String(kXmlRpcDataLog)), c.SwitchOn);
    if (c.SwitchOn) {
        EXPECT_TRUE(ReadAll(logs + QLatin1String(kXmlRpcDataLog)).contains("OnData"));
        EXPECT_EQ(ModeOf(logs + QLatin1String(kXmlRpcDataLog)), mode_t(0600));
    }
}

// The third case combines the switch on with the default state folder.
INSTANTIATE_TEST_SUITE_P(Cases, StartupLogs,
                         ::testing::Values(TStartupCase{"SwitchOff", false, true}, TStartupCase{"SwitchOn", true, true},
                                           TStartupCase{"DefaultStateFolder", true, false}),
                         [](const auto &info) { return std::string(info.param.Name); });

}  // namespace
