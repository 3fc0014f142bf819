// The n4100sim command line: what it prints, the devices, events and faults it
// sets up from its arguments, and its exit with --dump.

#include "ports/ComMeridan.h"
#include "tools/n4100sim/engine/SimDevice.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>

#include <signal.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// The simulator is started from the build directory given at compile time through
// N4100_BINARY_DIR, so the test drives the binary built alongside it.
const QString SimProgram = QStringLiteral(N4100_BINARY_DIR "/n4100sim");

class SimCliTest : public testing::Test {
protected:
    // Starts the simulator and returns the device path it announced.
    std::string Launch(const QStringList& args)
    {
        proc.start(SimProgram, args);
        // A start that fails within 10 s yields an empty path, which the test turns into a failure
        // that shows the simulator's stderr.
        if (!proc.waitForStarted(10000))
            return {};
        QByteArray out;
        // Output can arrive in pieces, so reading goes on until the first newline is in hand; each
        // wait is capped at 10 s, and a process that stays silent ends the loop.
        while (!out.contains('\n') && proc.waitForReadyRead(10000))
            out += proc.readAllStandardOutput();
        const QByteArray prefix = "n4100sim: device ";
        const auto line = out.left(out.indexOf('\n'));
        // Only the first line counts: "n4100sim: device X" gives "X", and any other first line
        // gives an empty string.
        return line.startsWith(prefix) ? line.mid(prefix.size()).toStdString() : std::string();
    }
    int Terminate()
    {
        // SIGTERM rather than QProcess::kill lets the simulator finish normally, which the test
        // needs for the dump file and the link removal; a crash or signal death reports -1 instead
        // of an exit code.
        kill(static_cast<pid_t>(proc.processId()), SIGTERM);
        EXPECT_TRUE(proc.waitForFinished(10000));
        return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    }
    void TearDown() override
    {
        // The port is closed before the process is killed, for a test that stopped early with the
        // simulator still running.
        port.ClosePortFileHandle();
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    bool Open(const std::string& path)
    {
        // The path is widened byte by byte into the UTF-16 form that CreateFile takes.
        port.CreateFile(std::u16string(path.begin(), path.end()), GENERIC_READ_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
        return !port.IsInvalidHandleValue();
    }
    // Sends one request and collects at most expect bytes; a device that stays silent gives an
    // empty vector, because the buffer is cut to the count actually read.
    Bytes Exchange(Bytes request, size_t expect, uint32_t timeoutMs = 3000)
    {
        TCommTimeouts t;
        // A 250 ms pause between bytes ends the read before the total timeout, so a short reply
        // returns promptly.
        t.ReadIntervalTimeout = 250;
        t.ReadTotalTimeoutConstant = timeoutMs;
        port.SetCommTimeOuts(t);
        // The request is passed without its checksum; SimWithChecksum appends it, and the expected
        // replies below are built the same way.
        const Bytes frame = SimWithChecksum(std::move(request));
        uint32_t n = 0;
        port.WriteFile(frame.data(), uint32_t(frame.size()), n);
        Bytes buf(expect);
        port.ReadFile(buf.data(), uint32_t(expect), n);
        buf.resize(n);
        return buf;
    }

    QProcess proc;
    TComMeridan port{nullptr};
};

TEST_F(SimCliTest, ServesTheDevicesItWasGivenAndDumpsAtExit)
{
    // The directory carries the process id, so concurrent runs of the suite share neither the dump
    // file nor the link.
    const auto dir = std::filesystem::temp_directory_path() / ("n4100sim-cli-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string dump = (dir / "dev5.vconf").string(), link = (dir / "tty").string();
    // Device 5 gets an event and a dump file, device 7 a silence fault that swallows one request,
    // and --link asks for a symlink to the device path.
    const std::string path = Launch({"--device", "5:VKD:2.45", "--device", "7:10:221/1:unknown", "--link",
                                     QString::fromStdString(link), "--event", "5:04/17:0102030405060708:3C",
                                     "--fault", "7:silence:count=1", "--dump",
                                     QString::fromStdString("5:" + dump)});
    ASSERT_FALSE(path.empty()) << proc.readAllStandardError().toStdString();
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);
    ASSERT_TRUE(Open(link));

    EXPECT_EQ(Exchange({5, 6, 0, 0x0D, 0, 0}, 7), SimWithChecksum({5, 0x06, 0x00, 44, 245, 0}));
    // The silence fault with count=1 drops only the first request; the 500 ms timeout keeps that
    // expected loss short.
    EXPECT_TRUE(Exchange({7, 6, 0, 0x0D, 0, 0}, 6, 500).empty()) << "first request to 7 is lost";
    EXPECT_EQ(Exchange({7, 6, 0, 0x0D, 0, 0}, 6), SimWithChecksum({7, 0x05, 0x00, 10, 221}));
    const Bytes cfg = Exchange({7, 6, 0, 0x3F, 0x29, 0}, 9);
    ASSERT_GE(cfg.size(), 2u);
    EXPECT_NE(cfg[1], 8);

    // The code is given as the utility shows it (CRC byte first) and travels
    // in stored order.
    EXPECT_EQ(Exchange({5, 6, 0, 0x01, 0, 1}, 14),
              SimWithChecksum({5, 13, 0x04, 17, 0x3C, 8, 7, 6, 5, 4, 3, 2, 1}));
    // The address bytes go low byte first: 0x10, 0x20 name 0x2010, which the reload at the end
    // checks for 0x99.
    EXPECT_EQ(Exchange({5, 8, 0, 0x41, 0x10, 0x20, 0, 0x99}, 6), SimWithChecksum({5, 5, 0x42, 0, 0}));

    port.ClosePortFileHandle();
    // The port is closed first, and the simulator must then exit with code 0 on SIGTERM.
    EXPECT_EQ(Terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "link removed";
    // Loading the dump into a fresh device shows that the write of 0x99 reached the file written
    // at exit.
    SimDevice reloaded(5, SimTypeVKD);
    ASSERT_TRUE(reloaded.LoadVconf(dump));
    EXPECT_EQ(reloaded.Memory[0x2010], 0x99);
    std::filesystem::remove_all(dir);
}

TEST_F(SimCliTest, RefusesMalformedArguments)
{
    // Each argument list must be rejected: no arguments, device number 0, a device without type,
    // an unknown fault, an event for an undeclared device, a too-short event code, three stop bits
    // and an unknown option.
    const QStringList cases[] = {
        {},
        {"--device", "0:VD"},
        {"--device", "5"},
        {"--device", "5:VD", "--fault", "5:sometimes"},
        {"--device", "5:VD", "--event", "6:04/17:0102030405060708"},
        {"--device", "5:VD", "--event", "5:04/17:0102"},
        {"--device", "5:VD", "--stopbits", "3"},
        {"--device", "5:VD", "--frobnicate"},
    };
    for (const auto& args : cases) {
        proc.start(SimProgram, args);
        // The process must end on its own; a simulator that accepted the arguments would keep
        // serving and fail this wait.
        ASSERT_TRUE(proc.waitForFinished(10000)) << args.join(' ').toStdString();
        EXPECT_EQ(proc.exitCode(), 2) << args.join(' ').toStdString();
        // Every case needs exit code 2 and a message that starts with "n4100sim: ".
        EXPECT_TRUE(proc.readAllStandardError().startsWith("n4100sim: ")) << args.join(' ').toStdString();
    }
}

} // namespace
