// n4100ctl's bus commands run as a separate process against simulated devices
// on a pseudo-terminal (the tool opens it with --device).

#include "support/CtlRun.h"
#include "test_device_support.h"

#include "config/BaseImage.h"
#include "config/ConfigFile.h"
#include "config/OneWireCrc.h"
#include "config/CredentialCodes.h"
#include "config/TextTables.h"
#include "device/DeviceCommands.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

namespace n4100test {
namespace {

using n4100test::RunCtl;
using TRun = n4100test::TCtlRun;

// Runs n4100ctl's bus commands as a child process against simulated devices on a pseudo-terminal.
// The tests cover search, reading a device and writing back an edited file, and read-code draining
// stored events before it waits for a key. They also cover refusal of a file of the other model,
// exit statuses for usage and file errors, and an address that never answers. CtlBus supplies the
// --device arguments and a temporary directory. Each test adds devices, calls Start, resets
// Session, runs the tool, then inspects simulated memory, codes and the request log.
class CtlBus : public DeviceBusTest {
protected:
    // Arguments that point the tool at the simulated line; tests append the command after them
    // with <<.
    QStringList Device() const
    {
        return {QStringLiteral("--device"), QString::fromStdString(Line->DevicePath())};
    }
    QTemporaryDir Dir;
};

TEST_F(CtlBus, SearchPrintsTheListLines)
{
    Bus.AddDevice(127, SimTypeVKD, 245);
    Bus.AddDevice(3, 200, 101).ConfigQuery = TSimConfigQuery::Unknown;
    Start(250, TestLineTiming());
    Session.reset(); // the tool opens the line itself

    const TRun en = RunCtl(Device() << QStringLiteral("search"));
    EXPECT_EQ(en.Status, 0) << en.Err.toStdString();
    EXPECT_EQ(en.Out, QStringLiteral("* Address 127 : N4100-VKD of version 2.45\n"
                                     "  Address 3 : ??? of version 1.01\n"));
}

TEST_F(CtlBus, ReadThenWriteAnEditedFile)
{
    Bus.AddDevice(9, SimTypeVKD, 245);
    Start();
    Session.reset();
    const QString readFile = Dir.filePath(QStringLiteral("read.vconf"));
    const QString editedFile = Dir.filePath(QStringLiteral("edited.vconf"));

    const TRun read = RunCtl(Device() << QStringLiteral("read") << QStringLiteral("9")
                                      << QStringLiteral("-o") << readFile);
    ASSERT_EQ(read.Status, 0) << read.Err.toStdString();

    TConfigImage image;
    ASSERT_EQ(LoadConfigFile(image, readFile), TLoadResult::Ok);
    EXPECT_EQ(image.Model, TDeviceModel::VKD);
    const TImageBytes memory = Bus.WithDevice(9, [](SimDevice &d) { return d.Memory; });
    // Only offsets in the used map are compared.
    for (int n = 0; n < ConfigSize; ++n)
        if (InUsedMap(n)) {
            ASSERT_EQ(image.Image[n], memory[n]) << "offset " << n;
        }

    image.SetPartitionNumber(0, 300);
    // The last byte is the checksum of the first seven, so the code is valid.
    TCodeBytes code{0x01, 0xB2, 0x3C, 0x44, 0x05, 0x06, 0x07, 0x00};
    code[7] = OneWireCrc(code.data(), 7);
    image.SetCode(2, code);
    ASSERT_EQ(SaveConfigFile(image, editedFile), TSaveResult::Ok);

    Bus.ClearLog();
    const TRun write = RunCtl(Device() << QStringLiteral("--yes") << QStringLiteral("write")
                                       << QStringLiteral("9") << editedFile);
    ASSERT_EQ(write.Status, 0) << write.Err.toStdString();
    // The edit changed the partition number and credential 2; the tool reports them as 2 bytes in
    // one contiguous run plus one code.
    EXPECT_EQ(write.Out, QStringLiteral("Written 2 bytes in 1 runs and 1 codes\n"));
    const TImageBytes written = Bus.WithDevice(9, [](SimDevice &d) { return d.Memory; });
    for (int n = 0; n < ConfigSize; ++n)
        if (InUsedMap(n)) {
            ASSERT_EQ(written[n], image.Image[n]) << "offset " << n;
        }
    // Codes is zero-based, so credential 2 is Codes[1].
    EXPECT_EQ(Bus.WithDevice(9, [](SimDevice &d) { return d.Codes[1]; }), code);
}

// read-code must first empty the device's stored events, then wait for a presented key, print its
// text, and acknowledge only the key's event.
TEST_F(CtlBus, ReadCodeDrainsTheStoredEventsThenPrintsThePresentedCode)
{
    constexpr uint8_t A = 21;
    const TCodeBytes key{0x01, 0xB2, 0x3C, 0x44, 0x05, 0x06, 0x07, 0x9A};
    Bus.AddDevice(A, SimTypeVKD, 245);
    Start();
    Session.reset();
    // Stored events, one carrying a code of its own: the tool must discard
    // them all before it waits for a key, so that one cannot be the answer.
    const TCodeBytes stale{0x2D, 1, 2, 3, 4, 5, 6, 0x00};
    Bus.PushEvent(A, TSimEvent::WithCode(0x04, 17, stale, 0x10));
    Bus.PushEvent(A, TSimEvent::Raw({0x04, 40, 0x11, 0, 0}));
    Bus.PushEvent(A, TSimEvent::Raw({0x0E, 15, 0x12, 0, 0, 0}));
    // From here the log holds only this run, so the confirmation count and the acknowledgement
    // search below see nothing earlier.
    Bus.ClearLog();

    QProcess process;
    // Started with QProcess rather than RunCtl because the test must push events while the tool is
    // still running.
    process.start(QStringLiteral(N4100_BINARY_DIR "/n4100ctl"),
                  Device() << QStringLiteral("read-code") << QString::number(A) << QStringLiteral("--yes"));
    ASSERT_TRUE(process.waitForStarted(30000));
    process.closeWriteChannel();

    // The drain is over once an event read found nothing left: wait for the
    // stored events to be confirmed, then for an event read after that.
    QDeadlineTimer deadline(120000);
    // mark is the log size when A's event queue was first seen empty; polling turns true once an
    // event read for A appears after mark, so the tool is past the drain.
    size_t mark = 0;
    bool emptied = false;
    bool polling = false;
    while (!polling && !deadline.hasExpired() && process.state() == QProcess::Running) {
        if (!emptied && Bus.WithDevice(A, [](SimDevice &d) { return d.Events.empty(); })) {
            emptied = true;
            mark = Bus.LogSize();
        }
        if (emptied) {
            const std::vector<TSimLogEntry> log = Bus.Log();
            // std::min keeps the start iterator from passing end.
            polling = std::any_of(log.begin() + static_cast<std::ptrdiff_t>(std::min(mark, log.size())), log.end(),
                                  [](const TSimLogEntry &e) { return e.Address == A && e.Command == CmdEventRead; });
        }
        if (!polling)
            process.waitForFinished(20);
    }
    ASSERT_TRUE(polling) << "state " << int(process.state()) << ": "
                         << QString::fromLocal8Bit(process.readAllStandardError()).toStdString();

    // An event without a code, then the presented key.
    Bus.PushEvent(A, TSimEvent::Raw({0x04, 18, 0x13, 0, 0}));
    Bus.PushEvent(A, TSimEvent::WithCode(0x04, 17, key, 0x5C));
    // On timeout the process is killed and reaped so it does not outlive the test.
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        FAIL() << "n4100ctl read-code did not finish";
    }
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(CodeToText(key).size(), 16);
    EXPECT_EQ(out, CodeToText(key) + QLatin1Char('\n')) << err.toStdString();

    // The three stored events were confirmed (the drain) before the key was
    // acknowledged; a retry repeats a request at once and counts once.
    const std::vector<TSimLogEntry> log = Bus.Log();
    int confirmedBeforeAck = 0;
    bool acknowledged = false;
    // Points into log, which this loop does not change; a confirm request equal to the one just
    // before it is a retry and is not counted again.
    const std::vector<uint8_t> *previous = nullptr;
    for (const TSimLogEntry &entry : log) {
        if (entry.Address != A)
            continue;
        if (entry.Command == CmdAcknowledge) {
            acknowledged = true;
            break;
        }
        if (entry.Command == SimCmdEventConfirm && !(previous && *previous == entry.Raw))
            ++confirmedBeforeAck;
        previous = &entry.Raw;
    }
    EXPECT_TRUE(acknowledged);
    EXPECT_GE(confirmedBeforeAck, 3) << "the stored events were drained before the key was read";

    // The acknowledgement 2B 03 e, e echoing byte 4 of the key's event.
    const auto folded = Requests(A, CmdAcknowledge);
    ASSERT_EQ(folded.size(), 1u);
    ASSERT_GE(folded[0].Raw.size(), 6u);
    // Byte 4 holds 0x03 and byte 5 echoes 0x5C, the last value given when the key's event was
    // pushed.
    EXPECT_EQ(folded[0].Raw[4], 0x03);
    EXPECT_EQ(folded[0].Raw[5], 0x5C);
    EXPECT_EQ(Bus.WithDevice(A, [](SimDevice &d) { return d.Acknowledged; }), std::vector<uint8_t>{0x5C});
}

// A file of the N4100-VKD model aimed at an N4100-VD device must end with status 3 and no standard
// output. Standard error must give message 33 followed by message 10, and no write request may be
// sent.
TEST_F(CtlBus, WriteRefusesAFileOfTheOtherModel)
{
    SelectWorkingLanguage(TLanguage::English);
    Bus.AddDevice(9, SimTypeVD, 245);
    Start();
    Session.reset();

    // A file of an N4100-VKD that differs from the device: were it written,
    // memory and a code would change.
    TConfigImage other;
    other.Image = BaseImage();
    other.Model = TDeviceModel::VKD;
    other.Loaded = true;
    other.SetPartitionNumber(0, 300);
    TCodeBytes code{0x01, 0xB2, 0x3C, 0x44, 0x05, 0x06, 0x07, 0x00};
    code[7] = OneWireCrc(code.data(), 7);
    other.SetCode(1, code);
    const QString file = Dir.filePath(QStringLiteral("vkd.vconf"));
    ASSERT_EQ(SaveConfigFile(other, file), TSaveResult::Ok);
    {
        QFile check(file);
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        // Byte 4 of the file header must hold the VKD marker, so the refusal below comes from the
        // model and not from a wrong file.
        ASSERT_EQ(uint8_t(check.read(8).at(4)), FileModelVKD);
    }

    const TImageBytes memoryBefore = Bus.WithDevice(9, [](SimDevice &d) { return d.Memory; });
    const auto codesBefore = Bus.WithDevice(9, [](SimDevice &d) { return d.Codes; });
    Bus.ClearLog();
    const TRun run = RunCtl(Device() << QStringLiteral("--yes") << QStringLiteral("write")
                                     << QStringLiteral("9") << file);
    EXPECT_EQ(run.Status, 3) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    // Message 10 must come after the end of message 33.
    const int refused = run.Err.indexOf(Message(33));
    ASSERT_GE(refused, 0) << run.Err.toStdString();
    EXPECT_GT(run.Err.indexOf(Message(10), refused + Message(33).size()), refused) << run.Err.toStdString();

    // The device was looked at, never written to.
    EXPECT_FALSE(Requests(9, CmdTypeQuery).empty());
    EXPECT_TRUE(LogFor(9, CmdMemoryWrite).empty());
    EXPECT_TRUE(LogFor(9, CmdCodeWrite).empty());
    for (const TSimLogEntry &entry : Bus.Log())
        EXPECT_TRUE(entry.Command != CmdMemoryWrite && entry.Command != CmdCodeWrite)
            << "request " << SimHex(entry.Raw);
    EXPECT_EQ(Bus.WithDevice(9, [](SimDevice &d) { return d.Memory; }), memoryBefore);
    EXPECT_EQ(Bus.WithDevice(9, [](SimDevice &d) { return d.Codes; }), codesBefore);
}

// Usage errors exit with status 2 and name the bad argument; file errors exit with 3 and give
// message 10 in the chosen language, even though the line named by --device does not exist.
TEST_F(CtlBus, ExitStatusesWithoutTheBus)
{
    SelectWorkingLanguage(TLanguage::English);
    struct Case {
        const char *name;
        QStringList args;
        int status;
        QString errorText;
    } cases[] = {
        {"missing file", {"--device", "/nonexistent/line", "write", "5", "/nonexistent/file.vconf"}, 3,
         Message(10)},
        {"missing file, Russian", {"--lang", "ru", "--device", "/nonexistent/line", "write", "5",
                                   "/nonexistent/file.vconf"},
         3, SourceMessage(TLanguage::Russian, 10)},
        {"bad language", {"--lang", "xx", "search"}, 2, "--lang"},
        {"bad COM number", {"--com", "0", "search"}, 2, "--com"},
        {"unknown command", {"frobnicate"}, 2, "frobnicate"},
        {"unknown option", {"--bogus", "search"}, 2, "--bogus"},
        {"address out of range", {"read", "126x", "-o", "f"}, 2, "126x"},
        {"read without a file", {"read", "5"}, 2, "-o"},
    };
    for (const auto &c : cases) {
        const TRun run = RunCtl(c.args);
        EXPECT_EQ(run.Status, c.status) << c.name << ": " << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(c.errorText)) << c.name << ": " << run.Err.toStdString();
        // Errors go to standard error only.
        EXPECT_TRUE(run.Out.isEmpty()) << c.name;
    }
}

// With no device added, address 40 never answers: the run gives status 1 and message 35 and leaves
// no output file.
TEST_F(CtlBus, SilentDeviceIsADeviceFailure)
{
    Start(150);
    Session.reset();
    const QString file = Dir.filePath(QStringLiteral("none.vconf"));
    const TRun run = RunCtl(Device() << QStringLiteral("read") << QStringLiteral("40")
                                     << QStringLiteral("-o") << file);
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Err.contains(Message(35))) << run.Err.toStdString();
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
} // namespace n4100test
