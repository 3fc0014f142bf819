// The request/answer exchange of the bus session against simulated devices
// on a pseudo-terminal, through the real serial port: answers, retries and
// statistics, broadcast, event confirmation, the coded session and device
// identification.

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>

#include <string>
#include <thread>

#include <unistd.h>

#include "CoreComp/FrameChecksum.h"
#include "CoreComp/rssess.h"
#include "support/Pty.h"
#include "support/SimFixture.h"

using namespace n4100test;
using namespace std::chrono_literals;

namespace {

TStringBytes Bytes(std::vector<uint8_t> v) { return TStringBytes(v); }

std::vector<uint8_t> Content(const TStringBytes &s) { return s.AsBytes(); }

// Uses SimSessionTest as it is: a simulated Bus, a pseudo-terminal line started by StartLine, a
// session made by MakeSession with the given retry count, and LogFor for the requests each address
// received.
class SessionExchange : public SimSessionTest {};

TEST_F(SessionExchange, ThirteenByteAnswerIsReadWhole)
{
    // Address 5, device type 10, as the identification tests read it back.
    Bus.AddDevice(5, 10);
    StartLine();
    TRSSession &s = MakeSession(0);

    // A memory read of 8 bytes at 0x0010: the answer [5, 12, 0x44, 8, 8 bytes] + checksum.
    ASSERT_TRUE(s.LongSession(Bytes({5, 8, 0, 0x43, 0x10, 0x00, 0, 8})));
    // The second request byte is the content length, 8, so nine bytes go out with the checksum.
    // The answer's length byte is 12, giving 13 bytes with its checksum.
    ASSERT_EQ(s.Answer.Size(), 13);
    const std::vector<uint8_t> answer = Content(s.Answer);
    EXPECT_EQ(answer[0], 5);
    EXPECT_EQ(answer[1], 12);
    EXPECT_EQ(answer[2], 0x44);
    EXPECT_EQ(answer[3], 8);
    const std::vector<uint8_t> memory = Bus.WithDevice(5, [](SimDevice &d) {
        return std::vector<uint8_t>(d.Memory.begin() + 0x10, d.Memory.begin() + 0x18);
    });
    EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 4, answer.begin() + 12), memory);
    // The answer's last byte is the checksum of the twelve before it.
    EXPECT_EQ(answer[12], FrameChecksum(answer.data(), 12));

    // One request on the line, as built: content then its checksum.
    const auto log = LogFor(5);
    ASSERT_EQ(log.size(), 1u);
    // The expected last byte is computed from the logged frame itself, so this checks that the
    // line carried the checksum of its first eight bytes.
    EXPECT_EQ(log[0].Raw, (std::vector<uint8_t>{5, 8, 0, 0x43, 0x10, 0x00, 0, 8,
                                                FrameChecksum(log[0].Raw.data(), 8)}));
    EXPECT_FALSE(log[0].Coded);
    // One call with one attempt: StatTotalCommand counts calls, StatCommand attempts and
    // StatBadCommand failed attempts. An answer leaves NoAnswerCount at 0 and sets LastAnswerTime.
    EXPECT_EQ(s.StatTotalCommand, 1u);
    EXPECT_EQ(s.StatCommand, 1u);
    EXPECT_EQ(s.StatBadCommand, 0u);
    EXPECT_EQ(s.NoAnswerCount[5], 0);
    EXPECT_TRUE(s.LastAnswerTime[5].isValid());
}

TEST_F(SessionExchange, OneWriteFileSendsTheSameFrame)
{
    Bus.AddDevice(3, 10);
    // The flag is written before the session is made, and the ASSERT below shows the session
    // picked it up. With it, the request still reaches the device once and is answered as usual.
    WriteRegInt(QString::fromLatin1(RSRegistryKey), QStringLiteral("IsOneWriteFile"), 1);
    StartLine();
    TRSSession &s = MakeSession(0);
    ASSERT_TRUE(s.IsOneWriteFile);
    ASSERT_TRUE(s.LongSession(Bytes({3, 6, 0, 13, 0, 0})));
    EXPECT_EQ(s.Answer.Size(), 7);
    ASSERT_EQ(LogFor(3).size(), 1u);
}

// One row of the silent-device table: the retry counts given to the session, the command sent, the
// number of requests expected on the line, and the expected NoAnswerCount afterwards.
struct TRetryCase {
    const char *name;
    uint16_t reloop;
    uint16_t specReloop;
    uint8_t command;
    size_t expectedAttempts;
    int expectedNoAnswerGrowth;
    // Lets gtest print a case by its name.
    friend void PrintTo(const TRetryCase &c, std::ostream *os) { *os << c.name; }
};

class SessionRetries : public SimSessionTest, public ::testing::WithParamInterface<TRetryCase> {};

TEST_P(SessionRetries, SilentDevice)
{
    const TRetryCase &c = GetParam();
    TTestTiming timing;
    timing.CmdTimeoutConstant = 40;  // nobody answers: keep the waits short
    WriteTestTiming(timing);
    StartLine();
    // The general retry count goes to MakeSession; the special one is set on the session
    // afterwards, before the call.
    TRSSession &s = MakeSession(c.reloop);
    s.AssignmentSpecReloop = c.specReloop;

    // Nothing is at address 9, so every attempt times out.
    const TStringBytes request = Bytes({9, 6, 0, c.command, 0x21, 0x21});
    EXPECT_FALSE(s.LongSession(request));
    EXPECT_EQ(s.Answer.Size(), 0);
    // Traced from the table: reloop 6 gives 7 requests and reloop 0 gives 1. Command 41 uses the
    // special count 2, giving 3 requests, and command 17 stops at 2 despite reloop 6.
    EXPECT_EQ(LogFor(9).size(), c.expectedAttempts);
    EXPECT_EQ(s.StatTotalCommand, 1u);
    EXPECT_EQ(s.StatCommand, c.expectedAttempts);
    // Every attempt counts as bad, and the call as a whole counts once as canceled.
    EXPECT_EQ(s.StatBadCommand, c.expectedAttempts);
    EXPECT_EQ(s.StatCanceledCommand, 1u);
    // In each row the no-answer counters grow by one less than the number of requests: 6, 0, 2 and
    // 1.
    EXPECT_EQ(s.NoAnswerCount[9], c.expectedNoAnswerGrowth);
    EXPECT_EQ(s.ContractNoAnswer[9], c.expectedNoAnswerGrowth);
    // No key is kept for address 9, even after the failed key-setting command 17.
    EXPECT_EQ(s.Keys[9], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Session, SessionRetries,
    ::testing::Values(TRetryCase{"Reloop6", 6, 15, 13, 7, 6},
                      TRetryCase{"Reloop0", 0, 15, 13, 1, 0},
                      TRetryCase{"Command41UsesSpecReloop", 6, 2, 41, 3, 2},
                      TRetryCase{"Command17AtMostTwo", 6, 15, 17, 2, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionExchange, RetryRecoversAfterLostAnswers)
{
    Bus.AddDevice(4, 10);
    // The first two requests get no answer and the third gets a bad checksum, so with six retries
    // the fourth request succeeds.
    Bus.AddFault(4, TSimFault::Named("silence").Next(2));
    Bus.AddFault(4, TSimFault::Named("bad checksum").FromRequest(3).Next(1));
    TTestTiming timing;
    timing.CmdTimeoutConstant = 150;
    WriteTestTiming(timing);
    StartLine();
    TRSSession &s = MakeSession(6);
    ASSERT_TRUE(s.LongSession(Bytes({4, 6, 0, 13, 0, 0})));
    EXPECT_EQ(LogFor(4).size(), 4u);  // two silent, one bad checksum, one good
    // Three bad attempts, but the call succeeded, so nothing is canceled and the no-answer count
    // is back to 0.
    EXPECT_EQ(s.StatBadCommand, 3u);
    EXPECT_EQ(s.StatCanceledCommand, 0u);
    EXPECT_EQ(s.Answer.Size(), 7);
    EXPECT_EQ(s.NoAnswerCount[4], 0);
}

TEST_F(SessionExchange, AnswerFromAnotherAddressIsRejected)
{
    Bus.AddDevice(6, 10);
    Bus.AddFault(6, TSimFault::Named("wrong address"));
    TTestTiming timing;
    timing.CmdTimeoutConstant = 150;
    WriteTestTiming(timing);
    StartLine();
    // One retry, so two requests go out. Each answer names another address and is rejected, so the
    // call fails with an empty answer.
    TRSSession &s = MakeSession(1);
    EXPECT_FALSE(s.LongSession(Bytes({6, 6, 0, 13, 0, 0})));
    EXPECT_EQ(LogFor(6).size(), 2u);
    EXPECT_EQ(s.Answer.Size(), 0);
}

TEST_F(SessionExchange, BroadcastIsSentOnceAndNotAnswered)
{
    Bus.AddDevice(2, 10);
    StartLine();
    TRSSession &s = MakeSession(6);
    // Address 0 is a broadcast: the call succeeds with no answer to read.
    EXPECT_TRUE(s.LongSession(Bytes({0, 6, 0, 0x17, 0, 0})));
    EXPECT_EQ(s.Answer.Size(), 0);
    ASSERT_TRUE(Bus.WaitForLog(1, 5s));
    // The pause after the first frame appears gives any retry time to reach the log before the
    // counts are checked.
    std::this_thread::sleep_for(100ms);
    const auto log = LogFor(0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].Answer.empty());
    EXPECT_EQ(Bus.LogSize(), 1u);
    // The device took the broadcast: its FinishCount moved to 1.
    EXPECT_EQ(Bus.WithDevice(2, [](SimDevice &d) { return d.FinishCount; }), 1);
}

TEST_F(SessionExchange, WithoutWaitingEveryAttemptCountsAsFailed)
{
    Bus.AddDevice(7, 10);
    StartLine();
    TRSSession &s = MakeSession(2);
    // With false as the second argument the call returns false, yet the first request and its two
    // retries still go out; the test waits until all three reach the log.
    EXPECT_FALSE(s.LongSession(Bytes({7, 6, 0, 13, 0, 0}), false));
    ASSERT_TRUE(Bus.WaitForLog(3, 5s));
    EXPECT_EQ(LogFor(7).size(), 3u);
    EXPECT_EQ(s.Answer.Size(), 0);
}

TEST_F(SessionExchange, EventAnswerIsConfirmed)
{
    Bus.AddDevice(8, 10);
    Bus.PushEvent(8, TSimEvent::Raw({0x04, 0x33, 0x01, 0x02}));
    StartLine();
    TRSSession &s = MakeSession(0);
    std::vector<std::vector<uint8_t>> events;
    // Records every frame the session passes to OnNewEvent.
    s.OnNewEvent = [&](QObject *, const TStringBytes &frame) { events.push_back(frame.AsBytes()); };

    ASSERT_TRUE(s.LongSession(Bytes({8, 6, 0, 1, 0, 1})));
    ASSERT_GE(s.Answer.Size(), 6);
    EXPECT_EQ(s.Answer.getByte(3), 0x04);
    ASSERT_TRUE(Bus.WaitForLog(2, 5s));
    const auto log = LogFor(8);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Command, 1);
    // The confirmation is command 3 with the same address and tail bytes as the event request; the
    // checksum byte is left out of the comparison.
    EXPECT_EQ(std::vector<uint8_t>(log[1].Raw.begin(), log[1].Raw.end() - 1),
              (std::vector<uint8_t>{8, 6, 0, 3, 0, 1}));
    // The device dropped the confirmed event.
    EXPECT_TRUE(Bus.WithDevice(8, [](SimDevice &d) { return d.Events.empty(); }));
    // The owner heard of it once, with the whole answer.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], Content(s.Answer));
}

TEST_F(SessionExchange, NoConfirmationWhenSuppressed)
{
    Bus.AddDevice(8, 10);
    Bus.PushEvent(8, TSimEvent::Raw({0x04, 0x33, 0x01, 0x02}));
    Bus.AddDevice(9, 10);
    Bus.PushEvent(9, TSimEvent::Raw({0x0E, 0x10, 0x00, 0x00}));
    StartLine();
    TRSSession &s = MakeSession(0);
    // The fifth argument true suppresses confirmation for this one call; SetNoAcknowledge below
    // does the same for the calls after it.
    ASSERT_TRUE(s.LongSession(Bytes({8, 6, 0, 1, 0, 1}), true, nullptr, nullptr, true));
    s.SetNoAcknowledge(true);
    ASSERT_TRUE(s.LongSession(Bytes({9, 6, 0, 1, 0, 1})));
    // A later request shows that nothing else was sent in between.
    ASSERT_TRUE(s.LongSession(Bytes({8, 6, 0, 13, 0, 0})));
    const auto log = Bus.Log();
    // Two event requests and the later read, with no command 3 between them, and device 8 still
    // holds its event.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].Command, 1);
    EXPECT_EQ(log[1].Command, 1);
    EXPECT_EQ(log[2].Command, 13);
    EXPECT_FALSE(Bus.WithDevice(8, [](SimDevice &d) { return d.Events.empty(); }));
}

TEST_F(SessionExchange, CodedExchangeAfterTheKeyWasSet)
{
    Bus.AddDevice(5, 10);
    StartLine();
    TRSSession &s = MakeSession(0);
    // Coding is switched on; a frame is only coded once a key for its address is known.
    ASSERT_TRUE(s.CodeSession());

    // Without a key the request goes out plain.
    ASSERT_TRUE(s.LongSession(Bytes({5, 6, 0, 13, 0, 0})));
    // Key setting: [a, 6, 0, 17, key, key], echoed with code 18.
    ASSERT_TRUE(s.LongSession(Bytes({5, 6, 0, 17, 0x5A, 0x5A})));
    // The key-setting exchange stores 0x5A as the key for address 5, on the session and on the
    // simulated device alike.
    EXPECT_EQ(s.Keys[5], 0x5A);
    EXPECT_EQ(Bus.WithDevice(5, [](SimDevice &d) { return d.Key; }), 0x5A);

    for (int i = 0; i < 3; ++i) {
        // Three reads, each sent coded, and each answer decoded back to plain bytes matching
        // device memory at 0x20.
        ASSERT_TRUE(s.LongSession(Bytes({5, 8, 0, 0x43, 0x20, 0x00, 0, 8}))) << i;
        const std::vector<uint8_t> answer = Content(s.Answer);
        ASSERT_EQ(answer.size(), 13u);
        EXPECT_EQ(answer[0], 5);  // decoded: plain address
        EXPECT_EQ(answer[2], 0x44);
        const std::vector<uint8_t> memory = Bus.WithDevice(5, [](SimDevice &d) {
            return std::vector<uint8_t>(d.Memory.begin() + 0x20, d.Memory.begin() + 0x28);
        });
        EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 4, answer.begin() + 12), memory);
    }

    const auto log = LogFor(5);
    // Five requests: the plain read and the key-setting frame, then the three coded reads.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_FALSE(log[0].Coded);
    EXPECT_FALSE(log[1].Coded);
    for (size_t i = 2; i < log.size(); ++i) {
        const auto &raw = log[i].Raw;
        EXPECT_TRUE(log[i].Coded);
        // A coded frame marks its address with bit 7, so 5 goes out as 0x85.
        EXPECT_EQ(raw[0], 0x85);
        const uint8_t keyByte = raw[2];
        EXPECT_GE(keyByte, 1);
        EXPECT_LE(keyByte, 254);
        // Traced: bytes 3 and 4 are XORed with the key XOR the frame's byte 2. Were that byte
        // 0x01, the mask would be 0x5B and command 0x43 would go out as 0x18.
        const uint8_t mask = 0x5A ^ keyByte;
        EXPECT_EQ(raw[3], 0x43 ^ mask);
        EXPECT_EQ(raw[4], 0x20 ^ mask);
        EXPECT_EQ(log[i].Command, 0x43);
        // The checksum covers the frame as sent, coded bytes included, while the log's Command
        // holds the decoded 0x43.
        EXPECT_EQ(raw.back(), FrameChecksum(raw.data(), raw.size() - 1));
    }

    // With coding switched off nothing is coded, whatever the key table holds.
    s.SetCodeSession(false);
    ASSERT_TRUE(s.LongSession(Bytes({5, 6, 0, 13, 0, 0})));
    EXPECT_FALSE(LogFor(5).back().Coded);
    // The plain answer reads 10 at getByte(4), the type the device was added with.
    EXPECT_EQ(s.Answer.getByte(4), 10);
}

TEST_F(SessionExchange, NewKeysForKnownDevices)
{
    Bus.AddDevice(5, 10);
    Bus.AddDevice(6, 10);
    StartLine();
    TRSSession &s = MakeSession(0);
    // Identification makes both addresses known devices; the log is then cleared so only key
    // frames are counted.
    ASSERT_TRUE(s.TestAddress(5));
    ASSERT_TRUE(s.TestAddress(6));
    Bus.ClearLog();
    // Called with address 0 and these flags, this sends one command 17 to each known device. Each
    // device gets a key between 1 and 250 that the session and the device agree on.
    s.AproachingNewCryptCode(0, false, false);
    const auto log = Bus.Log();
    ASSERT_EQ(log.size(), 2u);
    for (const auto &entry : log)
        EXPECT_EQ(entry.Command, 17);
    for (uint8_t a : {5, 6}) {
        EXPECT_GE(s.Keys[a], 1) << int(a);
        EXPECT_LE(s.Keys[a], 250) << int(a);
        EXPECT_EQ(s.Keys[a], Bus.WithDevice(a, [](SimDevice &d) { return d.Key; })) << int(a);
    }
    // A second round moves from the old key to a new one with coded frames.
    s.AproachingNewCryptCode(5, true, false);
    // LogFor(5) holds the first-round frame and the new one, and the new one is coded because
    // address 5 already had a key.
    const auto after = LogFor(5);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[1].Coded);
    EXPECT_EQ(after[1].Command, 17);
    EXPECT_EQ(s.Keys[5], Bus.WithDevice(5, [](SimDevice &d) { return d.Key; }));
    // An ordinary read afterwards succeeds, so both sides use the new key.
    ASSERT_TRUE(s.LongSession(Bytes({5, 6, 0, 13, 0, 0})));
    EXPECT_EQ(s.Answer.getByte(4), 10);
}

TEST_F(SessionExchange, VanishedDeviceIsReopened)
{
    // The port is opened through a link that a new line takes over, as a
    // re-plugged adapter comes back under the same name.
    const std::string link = QDir::tempPath().toStdString() + "/n4100-session-link-" +
                             std::to_string(::getpid());
    Bus.AddDevice(5, 10);
    // The line is started on a named link so that both lines below can appear under the same path.
    Line = std::make_unique<SimPtyLine>(Bus, TestLineTiming());
    ASSERT_TRUE(Line->Start(link));
    TRSSession &s = MakeSession(2);
    // The session opens the link path instead of its configured port.
    s.SetDevicePathOverride(QString::fromStdString(link));
    ASSERT_TRUE(s.LongSession(Bytes({5, 6, 0, 13, 0, 0})));

    Line->Stop();  // the device goes away under the open port
    SimBus second;
    second.AddDevice(5, 10);
    SimPtyLine secondLine(second, TestLineTiming());
    // The second line takes over the same link path with its own bus and device.
    ASSERT_TRUE(secondLine.Start(link));

    // The first attempt fails on the dead device and reopens the port; a
    // later attempt reaches the new line.
    ASSERT_TRUE(s.LongSession(Bytes({5, 6, 0, 13, 0, 0})));
    // With two retries, a failed first attempt still leaves room to reach the new line; the second
    // bus saw exactly one request.
    EXPECT_EQ(s.Answer.Size(), 7);
    EXPECT_GE(s.StatBadCommand, 1u);
    EXPECT_EQ(second.Log().size(), 1u);
    // secondLine is a local and ends with the test body, before the fixture's Session would. The
    // session is dropped first so it does not outlive the line its port is on.
    Session.reset();
    secondLine.Stop();
}

// ---- device identification ----

struct TIdentifyCase {
    // One identification case: device type and firmware on the bus, whether the device gives the
    // short type answer, and the version and weight the session should record.
    const char *name;
    uint8_t type;
    uint16_t firmware;
    bool shortAnswer;
    int expectedVersion;
    int expectedWeight;
    friend void PrintTo(const TIdentifyCase &c, std::ostream *os) { *os << c.name; }
};

class SessionIdentify : public SimSessionTest, public ::testing::WithParamInterface<TIdentifyCase> {};

TEST_P(SessionIdentify, TestAddress)
{
    const TIdentifyCase &c = GetParam();
    Bus.AddDevice(5, c.type, c.firmware);
    // Set before the line starts, so the device gives this form of answer to the first type
    // request.
    Bus.WithDevice(5, [&](SimDevice &d) { d.ShortTypeAnswer = c.shortAnswer; });
    StartLine();
    TRSSession &s = MakeSession(0);
    ASSERT_TRUE(s.TestAddress(5));
    EXPECT_EQ(s.GetDeviceType(5), c.type);
    // In the short-answer case only one version byte comes back, so firmware 0x1F5 is recorded as
    // 0xF5.
    EXPECT_EQ(s.DeviceVersions[5], c.expectedVersion);
    // Traced from the table: type 10 gives weight 1, type 4 gives 8, type 6 gives 0 and type 28
    // gives 128.
    EXPECT_EQ(s.Devices[5], c.expectedWeight);
    EXPECT_FALSE(s.Work());
}

INSTANTIATE_TEST_SUITE_P(
    Session, SessionIdentify,
    ::testing::Values(TIdentifyCase{"Type10", 10, 245, false, 245, 1},
                      TIdentifyCase{"ShortAnswerOneVersionByte", 10, 0x1F5, true, 0xF5, 1},
                      TIdentifyCase{"Type4Weight8", 4, 300, false, 300, 8},
                      TIdentifyCase{"Type6WeightZero", 6, 101, false, 101, 0},
                      TIdentifyCase{"Type28KeepsNoDevice", 28, 245, false, 245, 128}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SessionExchange, DescriptionAfterIdentification)
{
    Bus.AddDevice(5, 10, 245);
    StartLine();
    TRSSession &s = MakeSession(0);
    ASSERT_TRUE(s.TestAddress(5));
    EXPECT_TRUE(s.GetDeviceDescription(5) ==
                TStringBytes(QStringLiteral("Адрес:   5  N4100-VD (версия  2.45)")));
    // The schedule now holds the device.
    EXPECT_EQ(s.MainSequenceCount, 1);
    EXPECT_EQ(s.MainSequence[1], 5);
}

TEST_F(SessionExchange, SilentAddressKeepsItsEntriesButRebuilds)
{
    TTestTiming timing;
    timing.CmdTimeoutConstant = 40;
    WriteTestTiming(timing);
    StartLine();
    TRSSession &s = MakeSession(0);
    // Weight 8 and type 4 are set as if found earlier.
    s.Devices[3] = 8;  // known from before
    s.SetDeviceType(3, 4);
    EXPECT_FALSE(s.TestAddress(3));
    EXPECT_EQ(s.GetDeviceType(3), 4);
    EXPECT_EQ(s.Devices[3], 8);
    // The failed identification leaves type and weight alone but rebuilds the schedule; weight 8
    // now gives eight entries, with address 3 first.
    EXPECT_EQ(s.MainSequenceCount, 8);  // rebuilt
    EXPECT_EQ(s.MainSequence[1], 3);
}

// A device that answers the type request with the universal code 10: not
// something the simulator does, so a scripted peer on a pseudo-terminal plays
// it here.
TEST(SessionIdentifyCode10, AnswerCode10IsNotAType)
{
    // Not a fixture test, so process state, registry and timing are reset here by hand.
    IsolateProcessState();
    ResetRegistry();
    WriteTestTiming(TTestTiming());
    TPty pty;
    ASSERT_TRUE(pty.IsOpen());
    std::atomic<bool> stop{false};
    std::thread device([&] {
        // Like a plain type answer, but byte 2 is 10 where the other answers have 0.
        std::vector<uint8_t> answer{5, 6, 10, 10, 0xF5, 0};
        answer.push_back(FrameChecksum(answer.data(), answer.size()));
        // Waits up to 10 s for the seven-byte request; a short read or a stopped test ends the
        // thread without answering.
        const std::vector<uint8_t> request = pty.Read(7, 10s);
        if (request.size() != 7 || stop)
            return;
        // Well after the session has turned the line round.
        std::this_thread::sleep_for(150ms);
        pty.Write(answer);
    });
    TRSSession s;
    s.SetDevicePathOverride(QString::fromStdString(pty.SlavePath()));
    s.SetAssignmentReloop(0);
    // The exchange succeeds, yet TestAddress fails, and address 5 is left with type 128, version 0
    // and NoDeviceWeight.
    EXPECT_FALSE(s.TestAddress(5));
    stop = true;
    device.join();
    EXPECT_EQ(s.Answer.Size(), 7);  // the exchange itself succeeded
    EXPECT_EQ(s.GetDeviceType(5), 128);
    EXPECT_EQ(s.DeviceVersions[5], 0);
    EXPECT_EQ(s.Devices[5], NoDeviceWeight);
}

}  // namespace

// ---------------------------------------------------------------------------
// Bytes that arrive before the receive side is purged: the echo of the own
// frame goes, an answer that has already begun stays.

TEST(EarlyAnswerBytes, EchoIsDroppedAndAnAnswerThatBeganIsKept)
{
    using V = std::vector<uint8_t>;
    // The sent frame is six content bytes and a checksum for address 5. The answer shares its
    // first three bytes, which is what makes the echo cases hard to tell apart.
    const V sent{5, 6, 0, 0x0D, 0, 0, 0x9A};
    const V answer{5, 6, 0, 10, 0xF5, 0, 0x33};
    auto cat = [](V a, const V &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct TCase {
        const char *Name;
        V Received;
        V Kept;
    };
    const TCase cases[] = {
        {"nothing received", {}, {}},
        {"whole echo, nothing else", sent, {}},
        {"partial echo", V(sent.begin(), sent.begin() + 3), {}},
        {"whole echo and the answer's first bytes", cat(sent, V(answer.begin(), answer.begin() + 4)),
         V(answer.begin(), answer.begin() + 4)},
        {"whole echo and the whole answer", cat(sent, answer), answer},
        {"no echo: the answer alone, though it begins like the request", answer, answer},
        {"echo followed by noise", cat(sent, V{0x55, 5, 6}), {}},
        {"noise alone", V{0x00, 0xFF}, {}},
        {"coded answer (address with bit 7)", cat(sent, V{0x85, 6}), V{0x85, 6}},
    };
    // Traced: an echo plus four answer bytes keeps those four, and the answer alone is kept though
    // it starts 5, 6, 0 like the request. Bytes after an echo that start with neither 5 nor its
    // coded form 0x85 are dropped, and so is noise on its own.
    for (const TCase &c : cases)
        EXPECT_EQ(EarlyAnswerBytes(c.Received, sent, 5), c.Kept) << c.Name;
}

namespace {

// Registry timing for the early-answer tests: the session keeps the line
// 200 ms after its last byte before it turns round, so whatever answers at
// once is in the receive queue by then.
void WriteLongTail()
{
    // 200000 microseconds, the 200 ms these tests rely on.
    WriteRegInt(QString::fromLatin1(RSRegistryKey), QStringLiteral("TailInUS"), 200000);
}

}  // namespace

TEST_F(SessionExchange, AnAnswerThatBeganDuringTheTransmissionWaitIsKept)
{
    Bus.AddDevice(5, 10);
    TSimLineTiming timing = TestLineTiming();
    timing.TurnaroundMs = 0.0;  // the device answers the moment the request has left
    StartLine(timing);
    WriteLongTail();
    TRSSession &s = MakeSession(0);
    for (int i = 0; i < 10; ++i) {
        // Ten reads at 0x10, 0x18 and so on up to 0x58, each answer beginning during the 200 ms
        // tail.
        ASSERT_TRUE(s.LongSession(Bytes({5, 8, 0, 0x43, uint8_t(0x10 + 8 * i), 0x00, 0, 8}))) << "exchange " << i;
        EXPECT_EQ(s.Answer.Size(), 13);
    }
    // No attempt failed, so no early answer byte was lost.
    EXPECT_EQ(s.StatBadCommand, 0u);
}

// A line that echoes what the host sends: a scripted peer plays the echo and
// the device, answering at once.
TEST(SessionEchoLine, EchoAndEarlyAnswerOnOneLine)
{
    IsolateProcessState();
    ResetRegistry();
    TTestTiming shortWait;
    shortWait.CmdTimeoutConstant = 500;
    WriteTestTiming(shortWait);
    WriteLongTail();

    // The request without its checksum; the peer reads seven bytes, the request plus its checksum.
    const std::vector<uint8_t> request{5, 6, 0, 0x0D, 0, 0};
    std::vector<uint8_t> answer{5, 6, 0, 10, 0xF5, 0};
    answer.push_back(FrameChecksum(answer.data(), answer.size()));
    struct TCase {
        const char *Name;
        bool Echo;            // the whole request comes back first
        size_t PartialEcho;   // only this many bytes of it come back (no answer)
        bool Answers;
    };
    const TCase cases[] = {
        {"echo, then the answer at once", true, 0, true},
        {"no echo, the answer at once", false, 0, true},
        {"a partial echo and nothing more", false, 3, false},
    };
    for (const TCase &c : cases) {
        TPty pty;
        ASSERT_TRUE(pty.IsOpen());
        // The peer captures c and pty by reference, and it is joined inside the iteration, before
        // they go out of scope.
        std::thread peer([&] {
            const std::vector<uint8_t> wire = pty.Read(7, 10s);
            if (wire.size() != 7)
                return;
            std::vector<uint8_t> reply;
            // The reply is built in order, a whole or partial echo and then the answer if the case
            // has one, and is written in a single call.
            if (c.Echo)
                reply = wire;
            if (c.PartialEcho > 0)
                reply.assign(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(c.PartialEcho));
            if (c.Answers)
                reply.insert(reply.end(), answer.begin(), answer.end());
            pty.Write(reply);
        });
        TRSSession s;
        s.SetDevicePathOverride(QString::fromStdString(pty.SlavePath()));
        s.SetAssignmentReloop(0);
        // With no retries, one reply decides the result; CmdTimeoutConstant 500 limits the wait in
        // the partial-echo case.
        const bool ok = s.LongSession(Bytes(request));
        peer.join();
        EXPECT_EQ(ok, c.Answers) << c.Name;
        // With an answer, Answer must hold exactly the device's seven bytes, with the echo
        // removed.
        if (c.Answers)
            EXPECT_EQ(Content(s.Answer), answer) << c.Name;
        else
            EXPECT_EQ(s.Answer.Size(), 0) << c.Name;
    }
}
