// The Linux serial port against a pseudo-terminal: the test plays the device
// on the master side. Durations are checked only as lower bounds.

#include "ports/ComMeridan.h"
#include "platform/MonoClock.h"
#include "support/Pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <termios.h>

using namespace std::chrono;
using n4100test::TPty;
using n4100test::TPtyStep;
using Bytes = std::vector<uint8_t>;

namespace {

// Each test gets a fresh pseudo-terminal and a port object. SetDaemonPresent is a free function
// whose setting can outlive the port, so it is cleared both before and after every test.
class ComMeridanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsOpen());
        SetDaemonPresent(false);
    }
    void TearDown() override { SetDaemonPresent(false); }

    // The session's own open call, by the slave's path.
    static void Open(TComMeridan &p, const std::u16string &name)
    {
        // The open call returns nothing, so its result is read afterwards through
        // IsInvalidHandleValue and LastError.
        p.CreateFile(name, GENERIC_READ_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_NO_BUFFERING_HINT, 0);
    }
    // Calling this again on an opened port reopens it, as ReopenWithoutCloseDoesNotLockItselfOut
    // relies on.
    bool Open() { Open(port, pty.SlaveName()); return !port.IsInvalidHandleValue(); }

    void SetTimeouts(uint32_t interval, uint32_t mult, uint32_t constant,
                     uint32_t writeMult = 0, uint32_t writeConst = 0)
    {
        const TCommTimeouts t{interval, mult, constant, writeMult, writeConst};
        ASSERT_TRUE(port.SetCommTimeOuts(t));
    }

    Bytes Read(uint32_t n, bool *ok = nullptr)
    {
        Bytes buf(n);
        // got starts at 12345, so a ReadFile that never sets it fails EXPECT_LE, and the min keeps
        // resize from growing the buffer.
        uint32_t got = 12345;
        const bool result = port.ReadFile(buf.data(), n, got);
        if (ok)
            *ok = result;
        EXPECT_LE(got, n);
        buf.resize(std::min(got, n));
        return buf;
    }

    bool Write(const Bytes &bytes)
    {
        uint32_t written = 0;
        const bool ok = port.WriteFile(bytes.data(), uint32_t(bytes.size()), written);
        // The written count is checked only on success; tests that expect a partial write call
        // WriteFile themselves.
        if (ok) {
            EXPECT_EQ(written, bytes.size());
        }
        return ok;
    }

    // Waits (bounded) until the port's driver holds at least n received bytes.
    uint32_t WaitForInput(uint32_t n)
    {
        // Polls ClearCommError every 2 ms for up to 5 s. It returns 0 if the call fails, and
        // otherwise the last queue count, which can be below n on time-out; WaitForInput(0)
        // returns the current count at once.
        const TDeadline deadline = TDeadline::InMs(5000);
        TComStat stat;
        uint32_t errors = 0;
        do {
            if (!port.ClearCommError(errors, &stat))
                return 0;
            if (stat.cbInQue >= n)
                break;
            SleepFor(milliseconds(2));
        } while (!deadline.Reached());
        return stat.cbInQue;
    }

    TPty pty;
    TComMeridan port{nullptr};
};

Bytes AllByteValues()
{
    Bytes b(256);
    // Fills the buffer with 0, 1, ..., 255, covering every byte value once.
    std::iota(b.begin(), b.end(), uint8_t(0));
    return b;
}

} // namespace

// ---------------------------------------------------------------------------
// Handle state

TEST_F(ComMeridanTest, NewPortIsInvalidUntilOpened)
{
    EXPECT_TRUE(port.IsInvalidHandleValue());
    EXPECT_EQ(port.PortFile, TCommMeridanAbstract::INVALID_HANDLE);
    ASSERT_TRUE(Open()) << std::strerror(port.LastError());
    EXPECT_NE(port.PortFile, TCommMeridanAbstract::INVALID_HANDLE);
    EXPECT_EQ(port.DevicePath().toStdString(), pty.SlavePath());
    EXPECT_EQ(port.LastError(), 0);
}

TEST_F(ComMeridanTest, DaemonPresentMakesAClosedPortLookUsableButItsCallsFail)
{
    // With the daemon flag set, the port reports a usable handle while PortFile is still invalid,
    // so every call below must fail with EBADF.
    SetDaemonPresent(true);
    EXPECT_FALSE(port.IsInvalidHandleValue());
    EXPECT_EQ(port.PortFile, TCommMeridanAbstract::INVALID_HANDLE);

    uint8_t buf[4] = {1, 2, 3, 4};
    uint32_t count = 99;
    uint32_t errors = 99;
    TPortDCB dcb;
    TCommTimeouts timeouts;
    TComStat stat;
    // WriteFile and ReadFile also count as wrong if they leave a non-zero count, so each must
    // return false and set count to 0.
    const std::vector<std::pair<const char *, std::function<bool()>>> calls = {
        {"GetCommState", [&] { return port.GetCommState(dcb); }},
        {"SetCommState", [&] { return port.SetCommState(dcb); }},
        {"GetCommTimeOuts", [&] { return port.GetCommTimeOuts(timeouts); }},
        {"SetCommTimeOuts", [&] { return port.SetCommTimeOuts(timeouts); }},
        {"SetupComm", [&] { return port.SetupComm(300, 0); }},
        {"EscapeCommFunction", [&] { return port.EscapeCommFunction(SETRTS); }},
        {"PurgeComm", [&] { return port.PurgeComm(15); }},
        {"WriteFile", [&] { return port.WriteFile(buf, 4, count) || count != 0; }},
        {"ReadFile", [&] { return port.ReadFile(buf, 4, count) || count != 0; }},
        {"ClearCommError", [&] { return port.ClearCommError(errors, &stat); }},
        {"DrainOutput", [&] { return port.DrainOutput(); }},
    };
    for (const auto &[name, call] : calls) {
        EXPECT_FALSE(call()) << name;
        EXPECT_EQ(port.LastError(), EBADF) << name;
    }
    SetDaemonPresent(false);
    EXPECT_TRUE(port.IsInvalidHandleValue());
}

TEST_F(ComMeridanTest, CloseTwiceIsHarmlessAndMakesThePortInvalidAgain)
{
    ASSERT_TRUE(Open());
    port.ClosePortFileHandle();
    EXPECT_TRUE(port.IsInvalidHandleValue());
    // A second close on a closed port has no effect, and the port stays invalid with an empty
    // device path.
    port.ClosePortFileHandle();
    EXPECT_TRUE(port.IsInvalidHandleValue());
    EXPECT_EQ(port.PortFile, TCommMeridanAbstract::INVALID_HANDLE);
    EXPECT_TRUE(port.DevicePath().isEmpty());
    TPortDCB dcb;
    EXPECT_FALSE(port.GetCommState(dcb));
    EXPECT_EQ(port.LastError(), EBADF);

    // The lock went with the close: another port object can take the line.
    TComMeridan other(nullptr);
    // Another object can open the same line only if the first object's lock was released by the
    // close.
    Open(other, pty.SlaveName());
    EXPECT_FALSE(other.IsInvalidHandleValue()) << std::strerror(other.LastError());
}

TEST_F(ComMeridanTest, ReopenWithoutCloseDoesNotLockItselfOut)
{
    ASSERT_TRUE(Open());
    // Reopening the same object must not see its own lock as busy, and the write that follows
    // shows the new descriptor works.
    ASSERT_TRUE(Open()) << std::strerror(port.LastError());
    SetTimeouts(0, 0, 2000);
    ASSERT_TRUE(Write({0x42}));
    EXPECT_EQ(pty.Read(1, seconds(5)), Bytes{0x42});
}

TEST_F(ComMeridanTest, SendAndRecvTouchNeitherLineNorBuffers)
{
    ASSERT_TRUE(Open());
    // Send and Recv must change neither the buffers nor RecvPos and must write nothing; pty.Read
    // waits 100 ms for any stray byte.
    port.SendBuf = {1, 2};
    port.RecvBuf = {3};
    port.RecvPos = 1;
    port.Send();
    port.Recv();
    EXPECT_EQ(port.SendBuf, (Bytes{1, 2}));
    EXPECT_EQ(port.RecvBuf, (Bytes{3}));
    EXPECT_EQ(port.RecvPos, 1u);
    EXPECT_TRUE(pty.Read(1, milliseconds(100)).empty());
}

// ---------------------------------------------------------------------------
// Opening

TEST_F(ComMeridanTest, SecondOpenOfTheSameLineIsBusy)
{
    ASSERT_TRUE(Open());
    TComMeridan other(nullptr);
    // A second object opening a line that is already held fails with EBUSY and keeps an invalid
    // handle.
    Open(other, pty.SlaveName());
    EXPECT_TRUE(other.IsInvalidHandleValue());
    EXPECT_EQ(other.PortFile, TCommMeridanAbstract::INVALID_HANDLE);
    EXPECT_EQ(other.LastError(), EBUSY);

    // The first owner keeps a working line.
    SetTimeouts(0, 0, 2000);
    ASSERT_TRUE(Write({0x11, 0x13}));
    EXPECT_EQ(pty.Read(2, seconds(5)), (Bytes{0x11, 0x13}));
}

TEST_F(ComMeridanTest, FailedOpenKeepsTheReasonAndAnInvalidHandle)
{
    struct Case {
        const char *what;
        std::u16string name;
        int error;
    };
    // Without a resolver mapping, COM3 resolves to nothing and gives ENOENT; /dev/null opens but
    // is not a terminal, which gives ENOTTY.
    const Case cases[] = {
        {"missing device", u"/dev/n4100-no-such-line", ENOENT},
        {"COM name without a port list", u"COM3", ENOENT},
        {"empty name", u"", ENOENT},
        {"not a serial line", u"/dev/null", ENOTTY},
    };
    for (const Case &c : cases) {
        TComMeridan p(nullptr);
        Open(p, c.name);
        EXPECT_TRUE(p.IsInvalidHandleValue()) << c.what;
        EXPECT_EQ(p.PortFile, TCommMeridanAbstract::INVALID_HANDLE) << c.what;
        EXPECT_EQ(p.LastError(), c.error) << c.what << ": " << std::strerror(p.LastError());
    }
}

TEST_F(ComMeridanTest, ResolverMapsTheSessionsDeviceName)
{
    std::u16string asked;
    // The resolver records the name it was asked for and maps only that exact string; any other
    // name gets an empty path, and the open then fails with ENOENT, as COM3 shows.
    port.SetPathResolver([&](const std::u16string &name) {
        asked = name;
        return name == u"\\\\.\\COM12" ? QString::fromStdString(pty.SlavePath()) : QString();
    });
    Open(port, u"\\\\.\\COM12");
    EXPECT_EQ(asked, u"\\\\.\\COM12");
    ASSERT_FALSE(port.IsInvalidHandleValue()) << std::strerror(port.LastError());

    Open(port, u"COM3");
    EXPECT_TRUE(port.IsInvalidHandleValue());
    EXPECT_EQ(port.LastError(), ENOENT);

    // An empty resolver brings back the default: absolute paths pass through.
    port.SetPathResolver({});
    EXPECT_TRUE(Open());
    EXPECT_EQ(TComMeridan::DefaultPath(u"/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_TRUE(TComMeridan::DefaultPath(u"COM1").isEmpty());
}

TEST_F(ComMeridanTest, OpenResetsTheTimeOutsAndSetupCommSucceeds)
{
    ASSERT_TRUE(Open());
    // Five different values let memcmp catch swapped fields; a reopen must set all the time-outs
    // back to zero.
    const TCommTimeouts set{1, 2, 3, 4, 5};
    ASSERT_TRUE(port.SetCommTimeOuts(set));
    TCommTimeouts got;
    ASSERT_TRUE(port.GetCommTimeOuts(got));
    EXPECT_EQ(std::memcmp(&got, &set, sizeof got), 0);
    EXPECT_TRUE(port.SetupComm(300, 0));

    ASSERT_TRUE(Open());
    ASSERT_TRUE(port.GetCommTimeOuts(got));
    const TCommTimeouts zero;
    EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);
}

// ---------------------------------------------------------------------------
// Bytes both ways

TEST_F(ComMeridanTest, EveryByteValueTravelsUnchangedBothWays)
{
    ASSERT_TRUE(Open());
    // A write total of 5000 ms, and DrainOutput before the pty read, make sure all 256 bytes have
    // left the port first.
    SetTimeouts(0, 0, 5000, 0, 5000);
    const Bytes all = AllByteValues();

    ASSERT_TRUE(Write(all));
    EXPECT_TRUE(port.DrainOutput());
    EXPECT_EQ(pty.Read(all.size(), seconds(5)), all);

    ASSERT_TRUE(pty.Write(all));
    bool ok = false;
    EXPECT_EQ(Read(256, &ok), all);
    EXPECT_TRUE(ok);
}

TEST_F(ComMeridanTest, AnswerReadInTwoPiecesAsTheSessionDoes)
{
    ASSERT_TRUE(Open());
    SetTimeouts(0, 0, 5000);
    // The 13 bytes are read as 6 and then 7. The first burst brings only 4 bytes, so the first
    // Read has to wait 30 ms across the gap to get its 6.
    const Bytes answer = {0x05, 0x0D, 0x00, 0x0A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x9C};
    // The device answers in two bursts.
    pty.Play({{milliseconds(0), Bytes(answer.begin(), answer.begin() + 4)},
              {milliseconds(30), Bytes(answer.begin() + 4, answer.end())}});
    bool ok = false;
    Bytes got = Read(6, &ok);
    EXPECT_TRUE(ok);
    const Bytes rest = Read(7, &ok);
    EXPECT_TRUE(ok);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, answer);
    EXPECT_TRUE(pty.WaitPlayed());
}

// ---------------------------------------------------------------------------
// Read time-outs

TEST_F(ComMeridanTest, ReadEndsAfterTheTotalTimeOutWithWhatArrived)
{
    struct Case {
        uint32_t multiplier, constant, count;
        Bytes waiting;   // already received when the read starts
    };
    // Each read must last at least multiplier*count + constant. For example, 40*5 + 100 = 300 ms,
    // 100*3 = 300 ms and 50*4 + 100 = 300 ms. Each read still returns true, with only the bytes
    // that were waiting.
    const Case cases[] = {
        {0, 150, 6, {}},          // constant only, nothing comes
        {40, 100, 5, {}},         // 40 * 5 + 100
        {100, 0, 3, {}},          // multiplier only
        {50, 100, 4, {0xA5}},     // one byte of four: still the total decides
    };
    ASSERT_TRUE(Open());
    for (const Case &c : cases) {
        const std::string what = std::to_string(c.multiplier) + "*" + std::to_string(c.count) +
                                 "+" + std::to_string(c.constant);
        // The purge drops anything left over from the previous case.
        ASSERT_TRUE(port.PurgeComm(PURGE_RXABORT | PURGE_RXCLEAR));
        if (!c.waiting.empty()) {
            ASSERT_TRUE(pty.Write(c.waiting));
            // The waiting byte is already in the driver before the read starts, so it has arrived
            // but does not end the read early.
            ASSERT_EQ(WaitForInput(uint32_t(c.waiting.size())), c.waiting.size());
        }
        SetTimeouts(0, c.multiplier, c.constant);
        const TMonoClock clock;
        bool ok = false;
        const Bytes got = Read(c.count, &ok);
        const auto waited = clock.Elapsed();
        EXPECT_TRUE(ok) << what;
        EXPECT_EQ(got, c.waiting) << what;
        EXPECT_GE(waited, milliseconds(c.multiplier * c.count + c.constant)) << what;
    }
}

TEST_F(ComMeridanTest, IntervalTimeOutEndsAReadAfterAGapBetweenBytes)
{
    ASSERT_TRUE(Open());
    // An interval of 50 ms against a total of 20000 ms: the 1500 ms gap after bytes 1 to 3 ends
    // the read long before the total would.
    SetTimeouts(50, 0, 20000);
    pty.Play({{milliseconds(0), {1, 2, 3}}, {milliseconds(1500), {4, 5}}});
    bool ok = false;
    EXPECT_EQ(Read(10, &ok), (Bytes{1, 2, 3}));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(pty.WaitPlayed());
    // The bytes after the gap are not lost: the next read has them.
    EXPECT_EQ(Read(2, &ok), (Bytes{4, 5}));
}

TEST_F(ComMeridanTest, IntervalTimeOutDoesNotStartBeforeTheFirstByte)
{
    ASSERT_TRUE(Open());
    // The first bytes come after 300 ms, well past the 20 ms interval, so a read that timed the
    // interval from its start would come back empty.
    SetTimeouts(20, 0, 20000);
    pty.Play({{milliseconds(300), {7, 8}}});
    bool ok = false;
    EXPECT_EQ(Read(4, &ok), (Bytes{7, 8}));
    EXPECT_TRUE(ok);
}

TEST_F(ComMeridanTest, AllReadTimeOutsZeroWaitsForEveryByte)
{
    ASSERT_TRUE(Open());
    // With every read time-out at zero, the read waits for all 4 bytes across both 300 ms gaps.
    SetTimeouts(0, 0, 0);
    pty.Play({{milliseconds(0), {1, 2}}, {milliseconds(300), {3}}, {milliseconds(300), {4}}});
    bool ok = false;
    EXPECT_EQ(Read(4, &ok), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(ok);
}

TEST_F(ComMeridanTest, MaxDwordIntervalReturnsAtOnceWithWhatHasArrived)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(pty.Write({0x31, 0x32}));
    ASSERT_EQ(WaitForInput(2), 2u);
    // A MAXDWORD interval with zero multiplier and zero constant returns at once with what is
    // queued; with nothing queued it returns empty and still succeeds.
    SetTimeouts(TComMeridan::MAXDWORD, 0, 0);
    bool ok = false;
    EXPECT_EQ(Read(10, &ok), (Bytes{0x31, 0x32}));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(Read(10, &ok).empty());
    EXPECT_TRUE(ok);
}

TEST_F(ComMeridanTest, MaxDwordIntervalAndMultiplierReturnWithTheFirstBytes)
{
    ASSERT_TRUE(Open());
    // With both set to MAXDWORD and a 20000 ms constant, the read waits for the first byte (about
    // 100 ms) and returns without waiting the 1000 ms for 0xBB.
    SetTimeouts(TComMeridan::MAXDWORD, TComMeridan::MAXDWORD, 20000);
    pty.Play({{milliseconds(100), {0xAA}}, {milliseconds(1000), {0xBB}}});
    bool ok = false;
    EXPECT_EQ(Read(10, &ok), (Bytes{0xAA}));
    EXPECT_TRUE(ok);
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(ComMeridanTest, WriteThatCannotFinishInTimeFailsWithTheCountHandedOver)
{
    ASSERT_TRUE(Open());
    // The write total is 200 ms, and the megabyte overflows the pseudo-terminal's buffer, so the
    // write cannot finish in time.
    SetTimeouts(0, 0, 100, 0, 200);
    // Nobody reads the master: the line fills up long before a megabyte.
    const Bytes big(1 << 20, 0x55);
    uint32_t written = 0;
    EXPECT_FALSE(port.WriteFile(big.data(), uint32_t(big.size()), written));
    EXPECT_EQ(port.LastError(), ETIMEDOUT);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
    // What the count says went out is exactly what the peer receives.
    EXPECT_EQ(pty.Read(written, seconds(10)).size(), written);
    EXPECT_TRUE(pty.Read(1, milliseconds(200)).empty());
}

TEST_F(ComMeridanTest, HangUpIsReportedAsTheDeviceGone)
{
    ASSERT_TRUE(Open());
    SetTimeouts(0, 0, 2000, 0, 2000);
    // Closing the master makes both the write and the read fail with an error that IsDeviceGone
    // accepts.
    pty.HangUp();
    EXPECT_FALSE(Write({1, 2, 3}));
    EXPECT_TRUE(TComMeridan::IsDeviceGone(port.LastError())) << std::strerror(port.LastError());
    bool ok = true;
    // A failed read returns false with no bytes, while a time-out returns true.
    EXPECT_TRUE(Read(6, &ok).empty());
    EXPECT_FALSE(ok);  // not a quiet time-out
    EXPECT_TRUE(TComMeridan::IsDeviceGone(port.LastError())) << std::strerror(port.LastError());
}

// ---------------------------------------------------------------------------
// Line control, purge, line state

TEST_F(ComMeridanTest, LineControlOnAPtyFailsWithoutBreakingTheLine)
{
    ASSERT_TRUE(Open());
    SetTimeouts(0, 0, 5000);
    // A pseudo-terminal has no modem lines, so each of these codes fails; the unknown code 99
    // fails with EINVAL, and the exchange that follows shows the line still works.
    for (const uint32_t code : {uint32_t(SETRTS), uint32_t(CLRRTS), uint32_t(SETDTR), uint32_t(CLRDTR)})
        EXPECT_FALSE(port.EscapeCommFunction(code)) << code;
    EXPECT_FALSE(port.EscapeCommFunction(99));
    EXPECT_EQ(port.LastError(), EINVAL);

    ASSERT_TRUE(Write({0x7F, 0x06, 0x00, 0x0D}));
    EXPECT_EQ(pty.Read(4, seconds(5)), (Bytes{0x7F, 0x06, 0x00, 0x0D}));
    ASSERT_TRUE(pty.Write({0x7F, 0x07}));
    EXPECT_EQ(Read(2), (Bytes{0x7F, 0x07}));
}

TEST_F(ComMeridanTest, PurgeDiscardsReceivedBytesOnlyWhenAsked)
{
    struct Case {
        uint32_t mask;
        bool inputKept;
    };
    const Case cases[] = {
        {PURGE_RXABORT | PURGE_RXCLEAR, false},   // 10: the session's echo drop
        {PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR, false},  // 15
        {PURGE_TXABORT | PURGE_TXCLEAR, true},
        {PURGE_RXABORT, true},                     // nothing to abort
    };
    ASSERT_TRUE(Open());
    for (const Case &c : cases) {
        // Each case starts from an empty receive queue and then has 5 bytes queued.
        ASSERT_TRUE(port.PurgeComm(PURGE_RXCLEAR));
        ASSERT_TRUE(pty.Write({1, 2, 3, 4, 5}));
        ASSERT_EQ(WaitForInput(5), 5u) << c.mask;
        EXPECT_TRUE(port.PurgeComm(c.mask)) << c.mask;
        // WaitForInput(0) returns the current queue count at once: 0 after a receive clear, and 5
        // when the bytes were kept.
        EXPECT_EQ(WaitForInput(0), c.inputKept ? 5u : 0u) << c.mask;
    }
    // 0x10 is not one of the purge bits, whose combined value is 15, so it is refused with EINVAL.
    EXPECT_FALSE(port.PurgeComm(0x10));
    EXPECT_EQ(port.LastError(), EINVAL);

    // After a purge only new bytes are read.
    ASSERT_TRUE(port.PurgeComm(PURGE_RXABORT | PURGE_RXCLEAR));
    SetTimeouts(0, 0, 5000);
    ASSERT_TRUE(pty.Write({9}));
    EXPECT_EQ(Read(1), Bytes{9});
}

TEST_F(ComMeridanTest, ClearCommErrorReportsQueuedInput)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(pty.Write({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(WaitForInput(7), 7u);
    uint32_t errors = 99;
    TComStat stat;
    ASSERT_TRUE(port.ClearCommError(errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 7u);
    // A null stat pointer is allowed, and errors are still reported.
    ASSERT_TRUE(port.ClearCommError(errors, nullptr));
    EXPECT_EQ(errors, 0u);

    SetTimeouts(0, 0, 1000);
    // Reading 3 of the 7 queued bytes leaves 4 in the queue.
    EXPECT_EQ(Read(3).size(), 3u);
    ASSERT_TRUE(port.ClearCommError(errors, &stat));
    EXPECT_EQ(stat.cbInQue, 4u);
}

// ---------------------------------------------------------------------------
// Line settings

TEST_F(ComMeridanTest, BaudRateAndStopBitsRoundTripThroughTheLine)
{
    struct Case {
        uint32_t baud;
        uint8_t stopBits;
    };
    // Only stop-bit codes 0 and 2 are used, because code 1 with 8 data bits is refused, as
    // BlocksALinuxLineCannotHonourAreRefusedUntouched checks.
    const Case cases[] = {{1200, 0}, {2400, 2}, {4800, 0}, {9600, 0}, {19200, 2},
                          {38400, 0}, {57600, 0}, {115200, 2}, {230400, 0}, {921600, 0}};
    ASSERT_TRUE(Open());
    for (const Case &c : cases) {
        TPortDCB dcb;
        ASSERT_TRUE(port.GetCommState(dcb));
        dcb.BaudRate = c.baud;
        dcb.StopBits = c.stopBits;
        ASSERT_TRUE(port.SetCommState(dcb)) << c.baud << ": " << std::strerror(port.LastError());
        TPortDCB back;
        ASSERT_TRUE(port.GetCommState(back));
        EXPECT_EQ(back.BaudRate, c.baud);
        EXPECT_EQ(back.StopBits, c.stopBits) << c.baud;
        EXPECT_EQ(back.ByteSize, 8) << c.baud;
        EXPECT_EQ(back.Parity, 0) << c.baud;
    }
}

TEST_F(ComMeridanTest, SettingsTheLineCannotTakeAreRefusedAndTheOldOnesKept)
{
    // A pseudo-terminal is always 8 data bits without parity: the driver
    // accepts the call but drops those bits, which must not pass as success.
    ASSERT_TRUE(Open());
    TPortDCB dcb;
    ASSERT_TRUE(port.GetCommState(dcb));
    dcb.BaudRate = 19200;
    ASSERT_TRUE(port.SetCommState(dcb));

    struct Case {
        uint8_t byteSize, parity;
    };
    // Each of these data-bit and parity pairs is refused with EINVAL, and the baud rate of 115200
    // is not applied either, so the line stays at 19200.
    for (const Case c : {Case{7, 2}, Case{8, 1}, Case{8, 3}, Case{6, 0}}) {
        TPortDCB wanted = dcb;
        wanted.BaudRate = 115200;
        wanted.ByteSize = c.byteSize;
        wanted.Parity = c.parity;
        EXPECT_FALSE(port.SetCommState(wanted)) << int(c.byteSize) << "/" << int(c.parity);
        EXPECT_EQ(port.LastError(), EINVAL);
        TPortDCB back;
        ASSERT_TRUE(port.GetCommState(back));
        EXPECT_EQ(back.BaudRate, 19200u);
        EXPECT_EQ(back.ByteSize, 8);
        EXPECT_EQ(back.Parity, 0);
    }
}

TEST(ComLine, LineSettingsConvertBothWays)
{
    struct Case {
        uint32_t baud;
        uint8_t byteSize, parity, stopBits;
        bool checkParity;
        tcflag_t cflagSet, cflagClear;
    };
    // The flags in cflagSet must be set and those in cflagClear cleared. Parity code 1 gives
    // PARENB|PARODD, code 2 PARENB alone, code 3 adds CMSPAR to odd, and code 4 gives
    // PARENB|CMSPAR. Stop-bit codes 1 (with 5 data bits) and 2 set CSTOPB.
    const Case cases[] = {
        {9600, 8, 0, 0, false, CS8, PARENB | CSTOPB},
        {1200, 7, 2, 0, true, CS7 | PARENB, PARODD | CSTOPB},
        {115200, 7, 1, 2, true, CS7 | PARENB | PARODD | CSTOPB, 0},
        {19200, 8, 3, 0, false, CS8 | PARENB | PARODD | CMSPAR, CSTOPB},
        {57600, 8, 4, 0, false, CS8 | PARENB | CMSPAR, PARODD},
        {2400, 5, 0, 1, false, CS5 | CSTOPB, PARENB},
        {4800, 6, 2, 2, false, CS6 | PARENB | CSTOPB, PARODD},
        {921600, 8, 1, 0, false, CS8 | PARENB | PARODD, CMSPAR},
    };
    for (const Case &c : cases) {
        TPortDCB dcb;
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.byteSize;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stopBits;
        dcb.fParity = c.checkParity;
        termios t{};
        // Both flow-control settings start switched on, so the checks below prove that
        // DcbToTermios clears them.
        t.c_cflag = CRTSCTS;
        t.c_iflag = IXON | IXOFF;
        ASSERT_EQ(ComLine::DcbToTermios(dcb, t), 0) << c.baud;
        const std::string what = std::to_string(c.baud) + " " + std::to_string(c.byteSize) +
                                 "/" + std::to_string(c.parity) + "/" + std::to_string(c.stopBits);
        EXPECT_EQ(t.c_cflag & (c.cflagSet | c.cflagClear), c.cflagSet) << what;
        EXPECT_EQ(t.c_cflag & CSIZE, c.cflagSet & CSIZE) << what;
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD)) << what;
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << what;        // handshake off
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << what;
        // INPCK follows fParity: the 1200 and 115200 cases turn it on, and every other case leaves
        // it off.
        EXPECT_EQ(bool(t.c_iflag & INPCK), c.checkParity) << what;
        EXPECT_EQ(cfgetospeed(&t), ComLine::SpeedOfBaud(c.baud)) << what;
        EXPECT_EQ(cfgetispeed(&t), ComLine::SpeedOfBaud(c.baud)) << what;

        const TPortDCB back = ComLine::TermiosToDcb(t);
        EXPECT_EQ(back.BaudRate, c.baud) << what;
        EXPECT_EQ(back.ByteSize, c.byteSize) << what;
        EXPECT_EQ(back.Parity, c.parity) << what;
        EXPECT_EQ(back.StopBits, c.stopBits) << what;
        EXPECT_EQ(back.fParity, c.checkParity) << what;
        EXPECT_FALSE(back.fOutxCtsFlow || back.fOutX || back.fInX) << what;
    }
}

TEST(ComLine, BlocksALinuxLineCannotHonourAreRefusedUntouched)
{
    // Each case changes one field of a default DCB; DcbToTermios must return EINVAL and leave the
    // termios byte for byte as it was.
    const std::vector<std::pair<const char *, std::function<void(TPortDCB &)>>> cases = {
        {"rate termios lacks", [](TPortDCB &d) { d.BaudRate = 14400; }},
        {"zero rate", [](TPortDCB &d) { d.BaudRate = 0; }},
        {"4 data bits", [](TPortDCB &d) { d.ByteSize = 4; }},
        {"9 data bits", [](TPortDCB &d) { d.ByteSize = 9; }},
        {"parity code 5", [](TPortDCB &d) { d.Parity = 5; }},
        {"stop bits code 3", [](TPortDCB &d) { d.StopBits = 3; }},
        {"1.5 stop bits with 8 data bits", [](TPortDCB &d) { d.StopBits = 1; }},
        {"2 stop bits with 5 data bits", [](TPortDCB &d) { d.ByteSize = 5; d.StopBits = 2; }},
        {"CTS flow", [](TPortDCB &d) { d.fOutxCtsFlow = true; }},
        {"DSR flow", [](TPortDCB &d) { d.fOutxDsrFlow = true; }},
        {"XON/XOFF out", [](TPortDCB &d) { d.fOutX = true; }},
        {"XON/XOFF in", [](TPortDCB &d) { d.fInX = true; }},
        {"DTR handshake", [](TPortDCB &d) { d.fDtrControl = 2; }},
        {"RTS handshake", [](TPortDCB &d) { d.fRtsControl = 2; }},
        {"RTS toggle", [](TPortDCB &d) { d.fRtsControl = 3; }},
    };
    for (const auto &[what, change] : cases) {
        TPortDCB dcb;
        change(dcb);
        termios t{};
        // The termios is filled beforehand with CS7|PARENB at B4800, so any partial write to it
        // would show in the memcmp.
        t.c_cflag = CS7 | PARENB;
        cfsetospeed(&t, B4800);
        const termios before = t;
        EXPECT_EQ(ComLine::DcbToTermios(dcb, t), EINVAL) << what;
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << what;
    }
    // 14400 has no termios speed constant, so SpeedOfBaud gives B0, and B0 maps back to 0.
    EXPECT_EQ(ComLine::SpeedOfBaud(14400), B0);
    EXPECT_EQ(ComLine::BaudOfSpeed(B0), 0u);
}
