// n4100ctl names port problems: for every bus command a port that cannot be
// used, or is lost during the operation, ends with exit 1 and one message
// naming the port, the cause and what to do (the window's texts). Runs the
// tool as a separate process against simulated devices on a pseudo-terminal
// through the real serial code.

#include "support/CtlRun.h"
#include "test_device_support.h"

#include "config/ConfigFile.h"
#include "config/TextTables.h"
#include "device/DeviceCommands.h"
#include "device/PortProblem.h"
#include "ports/ComMeridan.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace n4100test {
namespace {

using TRun = n4100test::TCtlRun;

class CtlPortProblems : public DeviceBusTest {
protected:
    // The arguments of each bus command for device path `path`.
    QList<QStringList> Commands(const QString &path) const
    {
        const QStringList device{QStringLiteral("--device"), path, QStringLiteral("--yes")};
        return {
            device + QStringList{QStringLiteral("search")},
            device + QStringList{QStringLiteral("read"), QStringLiteral("9"), QStringLiteral("-o"),
                                 Dir.filePath(QStringLiteral("out.vconf"))},
            device + QStringList{QStringLiteral("write"), QStringLiteral("9"), GoodFile()},
            device + QStringList{QStringLiteral("read-code"), QStringLiteral("9")},
        };
    }
    QString GoodFile() const
    {
        const QString path = Dir.filePath(QStringLiteral("good.vconf"));
        if (!QFile::exists(path)) {
            TConfigImage image;
            image.Model = TDeviceModel::VKD;
            image.Loaded = true;
            EXPECT_EQ(SaveConfigFile(image, path), TSaveResult::Ok);
        }
        return path;
    }
    // Starts n4100ctl; the test reads its result with Finish.
    void Launch(QProcess &process, const QStringList &args)
    {
        process.start(QStringLiteral(N4100_BINARY_DIR "/n4100ctl"), args);
        ASSERT_TRUE(process.waitForStarted(30000));
        process.closeWriteChannel();
    }
    // Waits until the simulator has seen a request matching `seen`.
    bool WaitForRequest(QProcess &process, const std::function<bool(const TSimLogEntry &)> &seen)
    {
        QDeadlineTimer deadline(120000);
        while (!deadline.hasExpired() && process.state() == QProcess::Running) {
            for (const TSimLogEntry &entry : Bus.Log())
                if (seen(entry))
                    return true;
            process.waitForFinished(10);
        }
        return false;
    }
    static TRun Finish(QProcess &process) { return n4100test::FinishCtl(process, 120000); }

    QTemporaryDir Dir;
};

TEST_F(CtlPortProblems, PortsThatCannotBeUsedAreNamedByEveryBusCommand)
{
    const QString regular = Dir.filePath(QStringLiteral("plain-file"));
    {
        QFile file(regular);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a line");
    }
    const QString fifo = Dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Case {
        const char *name;
        QString path;
        int error;           // the reason the message must give
        const char *kindText; // what is wrong, in the port message
    } cases[] = {
        {"missing path", Dir.filePath(QStringLiteral("ttyGone")), ENOENT, "was not found"},
        {"regular file", regular, ENOTTY, "Could not open port"},
        {"directory", Dir.path(), EISDIR, "Could not open port"},
        {"/dev/null", QStringLiteral("/dev/null"), ENOTTY, "Could not open port"},
        {"FIFO", fifo, ENOTTY, "Could not open port"},
    };
    for (const Case &c : cases) {
        for (const QStringList &args : Commands(c.path)) {
            SCOPED_TRACE(std::string(c.name) + ": " + args.join(' ').toStdString());
            const TRun run = RunCtl(args);
            EXPECT_EQ(run.Status, 1) << run.Err.toStdString();
            EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
            // One message: what is wrong and what to do, then the port and the reason.
            EXPECT_EQ(run.Err, PortProblemText(0, c.path, c.error) + QLatin1Char('\n'));
            EXPECT_TRUE(run.Err.contains(QString::fromLatin1(c.kindText))) << run.Err.toStdString();
            EXPECT_TRUE(run.Err.contains(c.path + QStringLiteral(": ") + PortReasonText(TLanguage::English, c.error)))
                << run.Err.toStdString();
        }
    }
}

TEST_F(CtlPortProblems, APortHeldByAnotherProgramIsNamed)
{
    Bus.AddDevice(9, SimTypeVKD, 245);
    Start();
    Session.reset();
    const QString path = QString::fromStdString(Line->DevicePath());
    // The same lock every serial port of ours takes (another n4100ctl, the window).
    TComMeridan holder(nullptr);
    holder.CreateFile(path.toStdU16String(), GENERIC_READ_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
    ASSERT_FALSE(holder.IsInvalidHandleValue());
    for (const QStringList &args : Commands(path)) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const TRun run = RunCtl(args);
        EXPECT_EQ(run.Status, 1) << run.Err.toStdString();
        EXPECT_EQ(run.Err, PortProblemText(0, path, EBUSY) + QLatin1Char('\n'));
        EXPECT_TRUE(run.Err.contains(QStringLiteral("is in use by another program"))) << run.Err.toStdString();
    }
    EXPECT_TRUE(Bus.Log().empty()) << "nothing was sent while the port was held";

    // With --com the message names the COM number and the device behind it.
    const TRun named = RunCtl({QStringLiteral("--com"), QStringLiteral("7"), QStringLiteral("--device"), path,
                               QStringLiteral("search")});
    EXPECT_EQ(named.Status, 1);
    EXPECT_TRUE(named.Err.contains(QStringLiteral("COM7 — ") + path)) << named.Err.toStdString();
}

// Run as root, the tool is started as user "nobody" (setpriv), for whom a
// pseudo-terminal of root's is not open; otherwise the line loses its bits.
TEST_F(CtlPortProblems, APortWithoutPermissionSaysHow)
{
    Bus.AddDevice(9, SimTypeVKD, 245);
    Start();
    Session.reset();
    const QString path = QString::fromStdString(Line->DevicePath());
    QStringList args = Commands(path).front();
    QString program = QStringLiteral(N4100_BINARY_DIR "/n4100ctl");
    if (geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            GTEST_SKIP() << "running as root without setpriv: permissions do not stop root";
        args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups"), program} + args;
        program = QStringLiteral("setpriv");
    } else {
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0), 0);
    }
    QProcess process;
    process.start(program, args);
    ASSERT_TRUE(process.waitForStarted(30000));
    process.closeWriteChannel();
    const TRun run = Finish(process);
    EXPECT_EQ(run.Status, 1) << run.Err.toStdString();
    EXPECT_EQ(run.Err, PortProblemText(0, path, EACCES) + QLatin1Char('\n'));
    EXPECT_TRUE(run.Err.contains(QStringLiteral("dialout")));
    EXPECT_TRUE(Bus.Log().empty());
}

TEST_F(CtlPortProblems, AnEmptyBusIsNoFailure)
{
    Start(150);
    Session.reset();
    const TRun run = RunCtl({QStringLiteral("--device"), QString::fromStdString(Line->DevicePath()),
                             QStringLiteral("search")});
    EXPECT_EQ(run.Status, 0) << run.Err.toStdString();
    EXPECT_EQ(run.Out, QStringLiteral("No devices found\n"));
    EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
}

// The pseudo-terminal's peer goes away while the search runs: what was found
// before is printed, then the port message; the tool ends soon after.
TEST_F(CtlPortProblems, APortLostDuringTheSearch)
{
    Bus.AddDevice(127, SimTypeVKD, 245);
    Bus.AddDevice(1, SimTypeVD, 245);
    Start(300);
    Session.reset();
    const QString path = QString::fromStdString(Line->DevicePath());
    QProcess process;
    Launch(process, {QStringLiteral("--device"), path, QStringLiteral("search")});
    ASSERT_TRUE(WaitForRequest(process, [](const TSimLogEntry &e) { return e.Address == 4; }));
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    Line->Stop();
    const TRun run = Finish(process);
    // About a second is the aim; the bound is generous for a stalled machine.
    EXPECT_LT(sinceLoss.elapsed(), 15000);
    EXPECT_EQ(run.Status, 1) << run.Err.toStdString();
    EXPECT_EQ(run.Out, QStringLiteral("* Address 127 : N4100-VKD of version 2.45\n"
                                      "* Address 1 : N4100-VD of version 2.45\n"));
    EXPECT_TRUE(run.Err.startsWith(QStringLiteral("Port ") + path)) << run.Err.toStdString();
    EXPECT_EQ(run.Err.count(QStringLiteral("Port ")), 1) << run.Err.toStdString();
    EXPECT_FALSE(run.Err.contains(QStringLiteral("No devices found")));
}

// The same while a configuration is read: the port message, not "the device
// is not responding".
TEST_F(CtlPortProblems, APortLostDuringARead)
{
    Bus.AddDevice(9, SimTypeVKD, 245);
    Start(1000);
    Session.reset();
    const QString path = QString::fromStdString(Line->DevicePath());
    const QString output = Dir.filePath(QStringLiteral("read.vconf"));
    QProcess process;
    Launch(process, {QStringLiteral("--device"), path, QStringLiteral("read"), QStringLiteral("9"),
                     QStringLiteral("-o"), output});
    int reads = 0;
    ASSERT_TRUE(WaitForRequest(process, [&reads](const TSimLogEntry &e) {
        return e.Address == 9 && e.Command == CmdMemoryRead && ++reads >= 3;
    }));
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    Line->Stop();
    const TRun run = Finish(process);
    EXPECT_LT(sinceLoss.elapsed(), 15000);
    EXPECT_EQ(run.Status, 1) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.startsWith(QStringLiteral("Port ") + path)) << run.Err.toStdString();
    EXPECT_EQ(run.Err.count(QStringLiteral("Port ")), 1) << run.Err.toStdString();
    EXPECT_FALSE(run.Err.contains(Message(5))) << run.Err.toStdString();
    EXPECT_FALSE(QFile::exists(output));
}

TEST(PortReasons, OwnWordsInBothLanguagesAndTheSystemsOtherwise)
{
    struct Case {
        int error;
        TPortError kind;
        const char *english;
    } cases[] = {
        {ENOENT, TPortError::Missing, "no such device"},
        {ENODEV, TPortError::Missing, "the device is unplugged"},
        {ENXIO, TPortError::Missing, "the device is unplugged"},
        {EACCES, TPortError::NoPermission, "permission denied: the user is not in the dialout group"},
        {EPERM, TPortError::NoPermission, "permission denied: the user is not in the dialout group"},
        {EBUSY, TPortError::Busy, "the port is held by another program"},
        {EWOULDBLOCK, TPortError::Busy, "the port is held by another program"},
        {ENOTTY, TPortError::Other, "not a serial line"},
        {EIO, TPortError::Missing, "input/output error: the device was lost"},
        {ECONNREFUSED, TPortError::Other, "connection refused"},
        {ETIMEDOUT, TPortError::Other, "no answer"},
        {EPROTO, TPortError::Other, "key exchange failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(PortErrorKindOf(c.error), c.kind);
        EXPECT_EQ(PortReasonText(TLanguage::English, c.error), QString::fromUtf8(c.english));
        const QString russian = PortReasonText(TLanguage::Russian, c.error);
        EXPECT_FALSE(russian.isEmpty());
        EXPECT_NE(russian, QString::fromUtf8(c.english));
    }
    EXPECT_TRUE(PortReasonText(TLanguage::Russian, EACCES).contains(QStringLiteral("dialout")));
    EXPECT_TRUE(PortReasonText(TLanguage::English, EMFILE).isEmpty());

    SelectWorkingLanguage(TLanguage::English);
    // A network peer as the line-driver port describes it.
    EXPECT_EQ(PortProblemText(3, QStringLiteral("127.0.0.1:8090"), ECONNREFUSED),
              PortErrorMessage(TPortError::Other).arg(QStringLiteral("COM3 — 127.0.0.1:8090"))
                  + QStringLiteral("\n\nCOM3 — 127.0.0.1:8090: connection refused"));
    EXPECT_EQ(PortProblemText(3, QString(), EMFILE),
              PortErrorMessage(TPortError::Other).arg(QStringLiteral("COM3"))
                  + QStringLiteral("\n\nCOM3: ") + QString::fromLocal8Bit(std::strerror(EMFILE)));
    EXPECT_TRUE(IsPortLoss(EIO) && IsPortLoss(ENXIO) && IsPortLoss(ENODEV));
    EXPECT_FALSE(IsPortLoss(ENOTTY) || IsPortLoss(ETIMEDOUT) || IsPortLoss(0));
}

} // namespace
} // namespace n4100test
