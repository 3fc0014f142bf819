// The device simulator: what the devices answer, scripted faults, the line's
// half-duplex behaviour and pacing, coded frames and the demonstration socket.

#include "config/BaseImage.h"
#include "CoreComp/DemoExchange.h"
#include "CoreComp/FrameChecksum.h"
#include "ports/ComMeridan.h"
#include "tools/n4100sim/engine/SimBus.h"
#include "tools/n4100sim/engine/SimDemoServer.h"
#include "tools/n4100sim/engine/SimPtyLine.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;
using TClock = std::chrono::steady_clock;

// Appends the frame checksum to the request; every helper below builds its bytes without it.
Bytes Frame(Bytes request) { return SimWithChecksum(std::move(request)); }

// Layout: address, length byte (frame size minus one, checksum included), a zero key byte,
// command, then parameters; here 6 bytes plus checksum gives 7.
Bytes TypeQuery(uint8_t a) { return Frame({a, 0x06, 0x00, 0x0D, 0x00, 0x00}); }
Bytes ConfigQuery(uint8_t a) { return Frame({a, 0x06, 0x00, 0x3F, 0x29, 0x00}); }
Bytes MemRead(uint8_t a, int addr)
{
    // The memory address is sent low byte first, then high byte, followed by a zero and the count
    // of 8 bytes to read.
    return Frame({a, 0x08, 0x00, 0x43, uint8_t(addr & 0xFF), uint8_t(addr >> 8), 0x00, 0x08});
}
Bytes MemWrite(uint8_t a, int addr, const Bytes& data)
{
    // The length is 7 plus the data: for 5 data bytes the frame is 12 bytes plus checksum, so the
    // length byte is 12.
    Bytes r{a, uint8_t(7 + data.size()), 0x00, 0x41, uint8_t(addr & 0xFF), uint8_t(addr >> 8), 0x00};
    r.insert(r.end(), data.begin(), data.end());
    return Frame(r);
}
// Parameters are 0x0E, the code number k and a zero.
Bytes CodeRead(uint8_t a, uint8_t k) { return Frame({a, 0x07, 0x00, 0x1D, 0x0E, k, 0x00}); }
Bytes CodeWrite(uint8_t a, uint8_t k, const TSimCode& c)
{
    // Length 0x0F: 7 header bytes and 8 code bytes make 15 bytes before the checksum.
    Bytes r{a, 0x0F, 0x00, 0x25, 0x0E, k, 0x00};
    r.insert(r.end(), c.begin(), c.end());
    return Frame(r);
}
Bytes EventRead(uint8_t a) { return Frame({a, 0x06, 0x00, 0x01, 0x00, 0x01}); }
Bytes EventConfirm(uint8_t a) { return Frame({a, 0x06, 0x00, 0x03, 0x00, 0x01}); }

const TSimCode SomeCode{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// ---- The device's answers, without a line --------------------------------

TEST(SimDevice, AnswersTheTypeQueryInBothLayouts)
{
    // expected is compared after Frame adds its checksum, so each case lists only the answer's
    // body.
    struct Case {
        uint8_t type;
        uint16_t fw;
        bool shortAnswer;
        Bytes expected; // without checksum
    };
    // Firmware goes low byte then high byte (0x0123 as 0x23, 0x01); the short layout drops the
    // high byte, and its length falls to 5; an unlisted type such as 33 is echoed as given.
    const Case cases[] = {
        {SimTypeVD, 245, false, {7, 0x06, 0x00, 10, 245, 0}},
        {SimTypeVKD, 0x0123, false, {7, 0x06, 0x00, 44, 0x23, 0x01}},
        {SimTypeVD, 221, true, {7, 0x05, 0x00, 10, 221}},
        {33, 102, false, {7, 0x06, 0x00, 33, 102, 0}},
    };
    for (const auto& c : cases) {
        SimDevice dev(7, c.type, c.fw);
        dev.ShortTypeAnswer = c.shortAnswer;
        EXPECT_EQ(dev.Handle(TypeQuery(7)), Frame(c.expected)) << int(c.type) << " " << c.fw;
    }
}

TEST(SimDevice, AnswersTheConfigVersionQueryAsConfigured)
{
    SimDevice dev(9, SimTypeVKD);
    dev.ConfigVersion = 0x01F5;
    const Bytes known = dev.Handle(ConfigQuery(9));
    // A known config answer is 9 bytes with length 8 and answer command 0x3E; the version sits
    // little-endian in bytes 4 and 5.
    ASSERT_EQ(known.size(), 9u);
    EXPECT_EQ(known[1], 0x08);
    EXPECT_EQ(known[2], 0x3E);
    EXPECT_EQ(known[4] + 256 * known[5], 0x01F5);

    dev.ConfigQuery = TSimConfigQuery::Unknown;
    const Bytes unknown = dev.Handle(ConfigQuery(9));
    ASSERT_GE(unknown.size(), 6u);
    EXPECT_NE(unknown[1], 0x08);
    // Even the unknown-query answer keeps its length byte equal to its size minus one.
    EXPECT_EQ(unknown[1] + 1u, unknown.size());

    dev.ConfigQuery = TSimConfigQuery::Silent;
    EXPECT_TRUE(dev.Handle(ConfigQuery(9)).empty());
    EXPECT_FALSE(dev.Handle(TypeQuery(9)).empty()) << "only the config query goes unanswered";
}

TEST(SimDevice, AcceptsTheKnownChecksumVectorsAndNotThePublishedTable)
{
    // [1 6 0 D 0 0] ends with BB; [93 6 0 D 0 0] ends with FC, where the
    // published 1-Wire table would give E8.
    SimDevice one(1, SimTypeVD), ninetyThree(93, SimTypeVD);
    EXPECT_FALSE(one.Handle({1, 6, 0, 0x0D, 0, 0, 0xBB}).empty());
    EXPECT_FALSE(ninetyThree.Handle({93, 6, 0, 0x0D, 0, 0, 0xFC}).empty());
    SimBus bus;
    bus.AddDevice(93, SimTypeVD);
    // The bus checks the checksum before any device sees the request: the wrong byte gets no
    // answer, and the log entry records ChecksumOk false.
    EXPECT_TRUE(bus.Exchange({93, 6, 0, 0x0D, 0, 0, 0xE8}).Bytes.empty());
    EXPECT_FALSE(bus.Log().back().ChecksumOk);
}

TEST(SimDevice, StoresWritesAndReadsThemBackUpToTheEndOfMemory)
{
    SimDevice dev(3, SimTypeVD);
    // The write answer carries 0x42 and the read answer 0x44, each the request command plus one.
    EXPECT_EQ(dev.Handle(MemWrite(3, 640, {1, 2, 3, 4, 5, 6, 7, 8})), Frame({3, 0x05, 0x42, 0, 0}));
    EXPECT_EQ(dev.Handle(MemRead(3, 640)), Frame({3, 0x0C, 0x44, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));

    // The last block: 8440..8443 exist, what lies beyond reads as zero and
    // takes no writes.
    EXPECT_EQ(dev.Handle(MemWrite(3, 8440, {9, 8, 7, 6, 5, 4})), Frame({3, 0x05, 0x42, 0, 0}));
    // Memory ends after 8443, so reading 8 bytes from 8440 gives the four stored bytes and four
    // zeros, and the last two written bytes go nowhere.
    EXPECT_EQ(dev.Handle(MemRead(3, 8440)), Frame({3, 0x0C, 0x44, 0x08, 9, 8, 7, 6, 0, 0, 0, 0}));

    // A single byte write is an 8-byte request.
    EXPECT_EQ(dev.Handle(MemWrite(3, 0, {0x5A})).size(), 6u);
    EXPECT_EQ(dev.Memory[0], 0x5A);
    // The neighbouring byte still holds its base image value, so a one-byte write changes only
    // that byte.
    EXPECT_EQ(dev.Memory[1], BaseImage()[1]);
}

TEST(SimDevice, StartsFromTheBaseConfiguration)
{
    SimDevice dev(3, SimTypeVKD);
    // The sampled blocks run from the first to near the end of memory; each answer has its 8 data
    // bytes from index 4.
    for (int block : {0, 128, 640, 8320}) {
        const Bytes a = dev.Handle(MemRead(3, block));
        ASSERT_EQ(a.size(), 13u);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(a[4 + k], BaseImage()[block + k]) << block + k;
    }
}

TEST(SimDevice, CodeReadSaysNoCodeUntilOneIsWritten)
{
    SimDevice dev(4, SimTypeVKD);
    // Without a stored code the answer is a short 6-byte frame with zero parameters.
    EXPECT_EQ(dev.Handle(CodeRead(4, 3)), Frame({4, 0x05, 0x1E, 0, 0}));
    // The write answer confirms with 0x01 and the code number written.
    EXPECT_EQ(dev.Handle(CodeWrite(4, 3, SomeCode)), Frame({4, 0x06, 0x26, 0x01, 3, 0}));
    Bytes expected{4, 0x0C, 0x1E, 0x0E};
    expected.insert(expected.end(), SomeCode.begin(), SomeCode.end());
    EXPECT_EQ(dev.Handle(CodeRead(4, 3)), Frame(expected));
    EXPECT_EQ(dev.Handle(CodeRead(4, 2)), Frame({4, 0x05, 0x1E, 0, 0})) << "other codes untouched";
    // Code number 9 gets no answer at all.
    EXPECT_TRUE(dev.Handle(CodeRead(4, 9)).empty());
    // Command 0x17 only bumps FinishCount; its answer is not checked here.
    dev.Handle(Frame({4, 0x06, 0x00, 0x17, 0, 0}));
    EXPECT_EQ(dev.FinishCount, 1);
}

TEST(SimDevice, EventLeavesTheQueueOnlyWhenConfirmed)
{
    SimDevice dev(5, SimTypeVKD);
    // A raw event is the answer body as given: answer code, event code, parameter.
    dev.Events.push_back(TSimEvent::Raw({0x04, 40, 0x11}));
    dev.Events.push_back(TSimEvent::Raw({0x04, 41, 0x22}));

    // A confirmation before anything was read drops nothing.
    dev.Handle(EventConfirm(5));
    EXPECT_EQ(dev.Events.size(), 2u);

    const Bytes first = Frame({5, 0x05, 0x04, 40, 0x11});
    EXPECT_EQ(dev.Handle(EventRead(5)), first);
    EXPECT_EQ(dev.Handle(EventRead(5)), first) << "unconfirmed event is read again";
    EXPECT_TRUE(dev.Handle(EventConfirm(5)).empty()) << "the confirmation is not answered";
    EXPECT_EQ(dev.Handle(EventRead(5)), Frame({5, 0x05, 0x04, 41, 0x22}));
    dev.Handle(EventConfirm(5));
    // With the queue drained, the event read answers 0x02 with zero parameters.
    EXPECT_EQ(dev.Handle(EventRead(5)), Frame({5, 0x05, 0x02, 0, 0}));
    EXPECT_TRUE(dev.Events.empty());

    // Command 0x2B with 0x03 records its last parameter, 0x22, in Acknowledged.
    dev.Handle(Frame({5, 0x06, 0x00, 0x2B, 0x03, 0x22}));
    EXPECT_EQ(dev.Acknowledged, Bytes{0x22});
}

TEST(SimDevice, CodeEventsPutTheCodeWhereTheCredentialDialogLooks)
{
    struct Case {
        uint8_t answerCode, eventCode;
        uint8_t lengthByte;
        size_t codeAt;
    };
    // Each case gives the answer code, event code, length byte and where the 8 code bytes start;
    // for 0x04/17 the length 13 means a 14-byte frame with the code in bytes 5 to 12 and the
    // checksum last.
    const Case cases[] = {
        {0x04, 17, 13, 5}, {0x04, 109, 13, 5}, {0x04, 25, 16, 6}, {0x04, 219, 16, 6},
        {0x0E, 11, 15, 7}, {0x0E, 13, 15, 7},  {0x0E, 14, 14, 6},
    };
    for (const auto& c : cases) {
        SimDevice dev(6, SimTypeVKD);
        dev.Events.push_back(TSimEvent::WithCode(c.answerCode, c.eventCode, SomeCode, 0x77));
        const Bytes a = dev.Handle(EventRead(6));
        SCOPED_TRACE(testing::Message() << std::hex << int(c.answerCode) << "/" << std::dec << int(c.eventCode));
        ASSERT_EQ(a.size(), c.lengthByte + 1u);
        EXPECT_EQ(a[1], c.lengthByte);
        EXPECT_EQ(a[2], c.answerCode);
        EXPECT_EQ(a[3], c.eventCode);
        // The extra byte passed to WithCode, 0x77, always lands right after the event code.
        EXPECT_EQ(a[4], 0x77);
        EXPECT_EQ(Bytes(a.begin() + c.codeAt, a.begin() + c.codeAt + 8), Bytes(SomeCode.begin(), SomeCode.end()));
    }
}

TEST(SimDevice, KeySettingAnswersWithTheKeyAndCodesLaterFrames)
{
    SimDevice dev(8, SimTypeVD, 245);
    const uint8_t key = 0x21;
    // Key setting is command 0x11 with the key twice; the answer 0x12 echoes it, and the device
    // keeps the key for later coded frames.
    EXPECT_EQ(dev.Handle(Frame({8, 0x06, 0x00, 0x11, key, key})), Frame({8, 0x06, 0x12, key, key, 0x00}));
    EXPECT_EQ(dev.Key, key);

    // A coded type query: address flag, key byte k, command and parameters
    // XORed with key ^ k; the answer comes back under the same mask.
    const uint8_t k = 0x5C, mask = key ^ k;
    // With key 0x21 and k 0x5C the mask is 0x7D, so command 0x0D goes out as 0x70 and the zero
    // parameters as 0x7D; 0x88 is address 8 with the coded flag.
    const Bytes coded = Frame({0x88, 0x06, k, uint8_t(0x0D ^ mask), mask, mask});
    const Bytes a = dev.Handle(coded);
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0], 0x88);
    EXPECT_EQ(a[1], 0x06);
    EXPECT_EQ(a.back(), FrameChecksum(a.data(), a.size() - 1)) << "checksum over the coded bytes";
    // Unmasking the four answer bytes gives the same body as a plain type answer: 0x00, type,
    // firmware low and high.
    const Bytes plain{uint8_t(a[2] ^ mask), uint8_t(a[3] ^ mask), uint8_t(a[4] ^ mask), uint8_t(a[5] ^ mask)};
    EXPECT_EQ(plain, (Bytes{0x00, SimTypeVD, 245, 0}));

    // A new key is set under the old one and answered under the old one.
    const uint8_t k2 = 0x03, mask2 = key ^ k2, newKey = 0x44;
    // mask2 is 0x21 ^ 0x03 = 0x22, built from the old key; after the answer the device holds the
    // new key.
    const Bytes rekey = dev.Handle(Frame({0x88, 0x06, k2, uint8_t(0x11 ^ mask2), uint8_t(newKey ^ mask2),
                                          uint8_t(newKey ^ mask2)}));
    ASSERT_EQ(rekey.size(), 7u);
    EXPECT_EQ(rekey[2] ^ mask2, 0x12);
    EXPECT_EQ(rekey[3] ^ mask2, newKey);
    EXPECT_EQ(dev.Key, newKey);
}

// ---- The bus: addressing, broadcast, faults, log ----------------------------

TEST(SimBus, IgnoresOtherAddressesAndExecutesBroadcastsSilently)
{
    SimBus bus;
    bus.AddDevice(1, SimTypeVD);
    bus.AddDevice(2, SimTypeVKD);
    // A request to an absent address gets no answer; one to address 0 is executed by every device
    // but answered by none.
    EXPECT_TRUE(bus.Exchange(TypeQuery(3)).Bytes.empty());
    EXPECT_TRUE(bus.Exchange(MemWrite(0, 700, {0xAB})).Bytes.empty());
    for (uint8_t a : {1, 2})
        EXPECT_EQ(bus.WithDevice(a, [](SimDevice& d) { return d.Memory[700]; }), 0xAB);
    const auto log = bus.Log();
    // Both requests are logged, the unanswered one to address 3 included; the broadcast is the
    // second entry.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].Address, 0);
    EXPECT_EQ(log[1].Command, 0x41);
}

TEST(SimBus, FaultsStrikeOnTheScheduledRequestsOnly)
{
    SimBus bus;
    bus.AddDevice(5, SimTypeVD);
    // FromRequest(2).Next(2) strikes the second and third requests only, counted from one, so the
    // pattern is yes, no, no, yes, yes.
    bus.AddFault(5, TSimFault::Named("silence").FromRequest(2).Next(2));
    std::vector<bool> answered;
    for (int i = 0; i < 5; ++i)
        answered.push_back(!bus.Exchange(TypeQuery(5)).Bytes.empty());
    EXPECT_EQ(answered, (std::vector<bool>{true, false, false, true, true}));
    EXPECT_EQ(bus.Log()[1].Faults, "silence");

    // A command filter counts only its own command.
    bus.SetFaults(5, {TSimFault::Named("silence").ForCommand(0x43)});
    EXPECT_FALSE(bus.Exchange(TypeQuery(5)).Bytes.empty());
    EXPECT_TRUE(bus.Exchange(MemRead(5, 0)).Bytes.empty());
}

TEST(SimBus, SilenceMeansTheRequestWasNotExecuted)
{
    SimBus bus;
    bus.AddDevice(5, SimTypeVD);
    bus.AddFault(5, TSimFault::Named("silence").Next(1));
    EXPECT_TRUE(bus.Exchange(MemWrite(5, 650, {0x99})).Bytes.empty());
    // Silence strikes before execution, so the write leaves memory unchanged rather than just
    // losing the answer.
    EXPECT_NE(bus.WithDevice(5, [](SimDevice& d) { return d.Memory[650]; }), 0x99);
}

TEST(SimBus, ProbableFaultsRepeatWithTheSameSeed)
{
    // The bus's random draws come from its seed, so two buses with seed 7 fail the same requests;
    // 64 draws at 0.5 must show both outcomes.
    auto pattern = [](uint32_t seed) {
        SimBus bus(seed);
        bus.AddDevice(5, SimTypeVD);
        bus.AddFault(5, TSimFault::Named("silence").WithProbability(0.5));
        std::string p;
        for (int i = 0; i < 64; ++i)
            p += bus.Exchange(TypeQuery(5)).Bytes.empty() ? '-' : 'x';
        return p;
    };
    const std::string a = pattern(7);
    EXPECT_EQ(a, pattern(7));
    EXPECT_NE(a.find('-'), std::string::npos);
    EXPECT_NE(a.find('x'), std::string::npos);
}

TEST(SimBus, SilentUnusedBlocksAnswersOnlyBlocksWithConfigurationBytes)
{
    SimBus bus;
    bus.AddDevice(5, SimTypeVD);
    bus.AddFault(5, TSimFault::Named("silent-unused-blocks"));
    // Blocks without configuration bytes go silent while blocks with them, and other commands,
    // still answer normally.
    for (int block : {144, 168, 248, 384, 632})
        EXPECT_TRUE(bus.Exchange(MemRead(5, block)).Bytes.empty()) << block;
    for (int block : {0, 120, 160, 256, 640, 8440})
        EXPECT_EQ(bus.Exchange(MemRead(5, block)).Bytes.size(), 13u) << block;
    EXPECT_FALSE(bus.Exchange(TypeQuery(5)).Bytes.empty());
}

TEST(SimBus, FaultNamesAreTheOnesTestsAndTheCommandLineUse)
{
    // Spaces, hyphens and underscores are all accepted as word separators in fault names.
    for (const char* name : {"silence", "bad checksum", "bad-checksum", "wrong_address", "truncated", "delay",
                             "silent unused blocks"})
        EXPECT_TRUE(SimFaultKindFromName(name).has_value()) << name;
    EXPECT_FALSE(SimFaultKindFromName("slow").has_value());
    // An unknown name yields an empty optional from the lookup, but Named throws.
    EXPECT_THROW(TSimFault::Named("nonsense"), std::invalid_argument);
}

TEST(SimBus, DumpsAVconfThatLoadsBackIntoAnotherDevice)
{
    // The process id keeps the file name apart from other test runs sharing the temp directory.
    const auto path = std::filesystem::temp_directory_path() /
                      ("n4100sim-dump-" + std::to_string(getpid()) + ".vconf");
    SimBus bus;
    bus.AddDevice(12, SimTypeVKD);
    bus.Exchange(MemWrite(12, 8000, {1, 2, 3}));
    bus.Exchange(CodeWrite(12, 8, SomeCode));
    ASSERT_TRUE(bus.DumpVconf(12, path.string()));
    // Dumping an address with no device fails.
    EXPECT_FALSE(bus.DumpVconf(13, path.string()));

    SimDevice copy(20, SimTypeVKD);
    ASSERT_TRUE(copy.LoadVconf(path.string()));
    EXPECT_EQ(copy.Memory, bus.WithDevice(12, [](SimDevice& d) { return d.Memory; }));
    // Code number 8 written over the bus is found at Codes[7], one below its number.
    EXPECT_EQ(copy.Codes[7], SomeCode);
    std::filesystem::remove(path);
}

// ---- Through the pseudo-terminal, with the real serial port -------------------

class SimLineTest : public testing::Test {
protected:
    // Starts the pseudo-terminal over the bus and opens its device path with the real serial port
    // class; the path is widened character by character to UTF-16.
    void StartLine(TSimLineTiming timing = {})
    {
        line = std::make_unique<SimPtyLine>(bus, timing);
        ASSERT_TRUE(line->Start());
        const std::string p = line->DevicePath();
        port.CreateFile(std::u16string(p.begin(), p.end()), GENERIC_READ_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
        ASSERT_FALSE(port.IsInvalidHandleValue()) << port.LastError();
    }
    void TearDown() override
    {
        // The port is closed before the line is stopped; the line is stopped only if a test
        // started it.
        port.ClosePortFileHandle();
        if (line)
            line->Stop();
    }
    void Send(const Bytes& frame)
    {
        uint32_t written = 0;
        ASSERT_TRUE(port.WriteFile(frame.data(), uint32_t(frame.size()), written));
        ASSERT_EQ(written, frame.size());
    }
    // Up to count bytes, waiting at most timeoutMs in all and ending early
    // when the answer pauses (the device has finished).
    Bytes Receive(size_t count, uint32_t timeoutMs = 3000)
    {
        // The interval timeout ends the read once bytes stop coming for 250 ms, and the total
        // constant caps the whole read.
        TCommTimeouts t;
        t.ReadIntervalTimeout = 250;
        t.ReadTotalTimeoutConstant = timeoutMs;
        port.SetCommTimeOuts(t);
        Bytes buf(count);
        uint32_t got = 0;
        port.ReadFile(buf.data(), uint32_t(count), got);
        // The buffer is cut to what arrived, so an empty or short result shows silence or a
        // truncated answer.
        buf.resize(got);
        return buf;
    }
    Bytes Exchange(const Bytes& frame, size_t expect)
    {
        Send(frame);
        return Receive(expect);
    }

    SimBus bus;
    std::unique_ptr<SimPtyLine> line;
    TComMeridan port{nullptr};
};

TEST_F(SimLineTest, AnswersTheTypeQueryOnThePort)
{
    bus.AddDevice(1, SimTypeVKD, 245);
    StartLine();
    // A hand-written frame with its checksum 0xBB checks the port path without the helpers.
    const Bytes a = Exchange({1, 6, 0, 0x0D, 0, 0, 0xBB}, 7);
    EXPECT_EQ(a, Frame({1, 0x06, 0x00, 44, 245, 0}));
    // The log is filled on the line's own thread, so the test waits for the first entry before
    // reading it.
    ASSERT_TRUE(bus.WaitForLog(1, std::chrono::seconds(2)));
    const auto entry = bus.Log().front();
    EXPECT_EQ(entry.Address, 1);
    EXPECT_EQ(entry.Command, 0x0D);
    EXPECT_EQ(entry.Raw, (Bytes{1, 6, 0, 0x0D, 0, 0, 0xBB}));
    EXPECT_EQ(entry.Answer, a);
}

TEST_F(SimLineTest, MemoryAndCodesRoundTripThroughTheLine)
{
    bus.AddDevice(17, SimTypeVD);
    StartLine();
    EXPECT_EQ(Exchange(MemWrite(17, 1000, {10, 20, 30, 40, 50}), 6), Frame({17, 0x05, 0x42, 0, 0}));
    const Bytes r = Exchange(MemRead(17, 1000), 13);
    ASSERT_EQ(r.size(), 13u);
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 9), (Bytes{10, 20, 30, 40, 50}));
    // Up to 13 bytes are asked for, but the read ends after the 6-byte answer when the line falls
    // quiet.
    EXPECT_EQ(Exchange(CodeRead(17, 1), 13), Frame({17, 0x05, 0x1E, 0, 0})) << "6-byte no-code answer";
    Exchange(CodeWrite(17, 1, SomeCode), 7);
    EXPECT_EQ(Exchange(CodeRead(17, 1), 13).size(), 13u);
}

TEST_F(SimLineTest, EventsAreDrainedOneByOneAsTheyAreConfirmed)
{
    bus.AddDevice(2, SimTypeVKD);
    for (uint8_t ev : {50, 51, 52})
        bus.PushEvent(2, TSimEvent::Raw({0x04, ev, 0}));
    StartLine();
    std::vector<uint8_t> seen;
    // The guard caps the loop at 10 reads, so a queue that never drains fails the test rather than
    // hanging it.
    for (int guard = 0; guard < 10; ++guard) {
        const Bytes a = Exchange(EventRead(2), 6);
        ASSERT_EQ(a.size(), 6u);
        if (a[2] == 0x02)
            break;
        seen.push_back(a[3]);
        if (seen.size() == 1) { // read once more without confirming: the same event
            EXPECT_EQ(Exchange(EventRead(2), 6)[3], a[3]);
        }
        Send(EventConfirm(2));
        // A short 150 ms wait is enough to show that nothing is sent back for the confirmation.
        EXPECT_TRUE(Receive(1, 150).empty()) << "confirmation goes unanswered";
    }
    EXPECT_EQ(seen, (Bytes{50, 51, 52}));
}

TEST_F(SimLineTest, FaultsChosenByNameShapeTheAnswer)
{
    bus.AddDevice(30, SimTypeVD, 245);
    StartLine();
    const Bytes good = Frame({30, 0x06, 0x00, 10, 245, 0});

    // Each fault below is limited to one request with Next(1), so it strikes only the exchange
    // right after it.
    bus.AddFault(30, TSimFault::Named("silence").Next(1));
    Send(TypeQuery(30));
    EXPECT_TRUE(Receive(7, 500).empty());

    bus.AddFault(30, TSimFault::Named("bad checksum").Next(1));
    Bytes a = Exchange(TypeQuery(30), 7);
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(Bytes(a.begin(), a.end() - 1), Bytes(good.begin(), good.end() - 1));
    EXPECT_NE(a.back(), good.back());

    bus.AddFault(30, TSimFault::Named("wrong address").Next(1));
    a = Exchange(TypeQuery(30), 7);
    ASSERT_EQ(a.size(), 7u);
    // The wrong-address fault answers as address 31 for device 30, with a checksum valid for the
    // changed frame.
    EXPECT_EQ(a[0], 31);
    EXPECT_EQ(a.back(), FrameChecksum(a.data(), 6)) << "only the address is wrong";

    bus.AddFault(30, TSimFault::Named("truncated").Next(1));
    a = Exchange(TypeQuery(30), 7);
    ASSERT_EQ(a.size(), 6u);
    // The truncated answer is the good frame minus its last, checksum, byte.
    EXPECT_EQ(a, Bytes(good.begin(), good.end() - 1));

    // Every fault was a one-off: the device is back to normal, no leftovers.
    EXPECT_EQ(Exchange(TypeQuery(30), 7), good);
    EXPECT_TRUE(Receive(1, 100).empty());
}

TEST_F(SimLineTest, DelayFaultHoldsTheAnswerBack)
{
    bus.AddDevice(30, SimTypeVD);
    // The fault is added before the line starts; WithArg(250) holds the answer for at least 250
    // ms.
    bus.AddFault(30, TSimFault::Named("delay").WithArg(250).Next(1));
    StartLine();
    const auto t0 = TClock::now();
    EXPECT_EQ(Exchange(TypeQuery(30), 7).size(), 7u);
    EXPECT_GE(TClock::now() - t0, std::chrono::milliseconds(250));
}

TEST_F(SimLineTest, ANewRequestCancelsThePendingAnswer)
{
    bus.AddDevice(1, SimTypeVD);
    bus.AddDevice(2, SimTypeVKD);
    TSimLineTiming t;
    t.TurnaroundMs = 400; // the host speaks again long before the device would
    StartLine(t);
    // Device 2 is asked as soon as device 1's request is logged, inside the 400 ms turnaround, so
    // device 1's answer is still pending.
    Send(TypeQuery(1));
    ASSERT_TRUE(bus.WaitForLog(1, std::chrono::seconds(2)));
    Send(TypeQuery(2));
    // Everything that arrives belongs to device 2.
    EXPECT_EQ(Receive(14, 2500), Frame({2, 0x06, 0x00, 44, 245, 0}));
    EXPECT_GE(line->CancelledAnswers(), 1u);
}

TEST_F(SimLineTest, AnswerIsPacedAtTheLineSpeed)
{
    struct Case {
        uint32_t baud;
        int stopBits;
    };
    // Each case gets its own bus and line, so timing from one case cannot carry into the next.
    for (const Case c : {Case{9600, 1}, Case{9600, 2}, Case{4800, 1}}) {
        SimBus localBus;
        localBus.AddDevice(3, SimTypeVD);
        TSimLineTiming t;
        t.Baud = c.baud;
        t.StopBits = c.stopBits;
        // With no turnaround, only the byte timing of the line adds to the elapsed time.
        t.TurnaroundMs = 0;
        SimPtyLine local(localBus, t);
        ASSERT_TRUE(local.Start());
        TComMeridan p(nullptr);
        const std::string path = local.DevicePath();
        p.CreateFile(std::u16string(path.begin(), path.end()), GENERIC_READ_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
        ASSERT_FALSE(p.IsInvalidHandleValue());
        TCommTimeouts to;
        to.ReadTotalTimeoutConstant = 3000;
        p.SetCommTimeOuts(to);

        const Bytes req = MemRead(3, 0);
        Bytes buf(13);
        uint32_t n = 0;
        const auto t0 = TClock::now();
        p.WriteFile(req.data(), uint32_t(req.size()), n);
        p.ReadFile(buf.data(), 13, n);
        const auto elapsed = TClock::now() - t0;
        ASSERT_EQ(n, 13u);
        // Lower bound only: the request's own 9 bytes and the 13-byte answer.
        const auto lineTime = std::chrono::duration<double, std::milli>(t.ByteTimeMs() * (9 + 13));
        // Only a lower bound is checked, since scheduling may add time but must never make the
        // line faster than its byte rate.
        EXPECT_GE(elapsed, lineTime) << c.baud << " baud, " << c.stopBits << " stop bits";
        p.ClosePortFileHandle();
    }
}

TEST_F(SimLineTest, PartialRequestIsDroppedAfterTheGap)
{
    bus.AddDevice(1, SimTypeVD);
    TSimLineTiming t;
    // The 200 ms pause is far longer than the 30 ms gap, so the three sent bytes are thrown away
    // before the full query arrives.
    t.GapTimeoutMs = 30;
    StartLine(t);
    const Bytes q = TypeQuery(1);
    Send(Bytes(q.begin(), q.begin() + 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The answer carries firmware 245 though none was given to AddDevice.
    EXPECT_EQ(Exchange(q, 7), Frame({1, 0x06, 0x00, 10, 245, 0}));
    EXPECT_GE(line->DroppedFragments(), 1u);
}

TEST_F(SimLineTest, CodedExchangeAfterKeySetting)
{
    bus.AddDevice(40, SimTypeVKD, 250);
    StartLine();
    const uint8_t key = 0x3A;
    EXPECT_EQ(Exchange(Frame({40, 0x06, 0x00, 0x11, key, key}), 7), Frame({40, 0x06, 0x12, key, key, 0}));
    const uint8_t k = 0x91, mask = key ^ k;
    // Block 640 is 0x0280, so the masked address bytes come from 0x80 and 0x02, the zero goes out
    // as the mask itself, and the count 8 is masked too.
    const Bytes a = Exchange(Frame({0x80 | 40, 0x08, k, uint8_t(0x43 ^ mask), uint8_t(0x80 ^ mask),
                                    uint8_t(0x02 ^ mask), mask, uint8_t(0x08 ^ mask)}),
                             13);
    ASSERT_EQ(a.size(), 13u);
    EXPECT_EQ(a[0], 0x80 | 40);
    EXPECT_EQ(a[2] ^ mask, 0x44);
    // The unmasked data equals the base image at 640, so coded reads return the same memory as
    // plain ones.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(a[4 + i] ^ mask, BaseImage()[640 + i]);
    ASSERT_TRUE(bus.WaitForLog(2, std::chrono::seconds(2)));
    // The second log entry is the coded read, marked Coded and logged with its unmasked command
    // 0x43.
    EXPECT_TRUE(bus.Log()[1].Coded);
    EXPECT_EQ(bus.Log()[1].Command, 0x43);
}

// ---- Demonstration mode --------------------------------------------------------

// The named objects and the default socket live in $XDG_RUNTIME_DIR; a
// private one keeps this test from meeting other programs' objects.
class SimDemoTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The old value is kept so TearDown can put it back or remove the variable if there was
        // none.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            fOldRuntime = old;
        char tmpl[] = "/tmp/n4100sim-demo-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        fRuntime = tmpl;
        setenv("XDG_RUNTIME_DIR", tmpl, 1);
        // Removing the socket override makes the server and client fall back to the default path
        // in the private directory.
        unsetenv("N4100CFG_DEMO_SOCKET");
    }
    void TearDown() override
    {
        if (fOldRuntime)
            setenv("XDG_RUNTIME_DIR", fOldRuntime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(fRuntime);
    }
    std::string fRuntime;
    std::optional<std::string> fOldRuntime;
};

TEST_F(SimDemoTest, TransceivingReachesTheBusAndRidadExistsMeanwhile)
{
    // The default socket path is built from the runtime directory just set.
    EXPECT_EQ(DemoServerPath(), fRuntime + "/Ridad.Demonstrator");
    SimBus bus;
    bus.AddDevice(1, SimTypeVD);
    bus.PushEvent(1, TSimEvent::Raw({0x04, 60, 0}));
    // The answer starts non-empty so the test can see that a failed call clears it.
    Bytes answer{0xEE};
    EXPECT_FALSE(DemoTransceiving(TypeQuery(1), answer, 500)) << "no server yet";
    EXPECT_TRUE(answer.empty());
    EXPECT_FALSE(SimRidadExists());
    {
        SimDemoServer demo(bus);
        ASSERT_TRUE(demo.Start());
        EXPECT_TRUE(SimRidadExists());
        SimDemoServer second(bus);
        // A second server on the same socket fails to start while the first one runs.
        EXPECT_FALSE(second.Start()) << "one server per socket";

        ASSERT_TRUE(DemoTransceiving(TypeQuery(1), answer, 2000));
        EXPECT_EQ(answer, Frame({1, 0x06, 0x00, 10, 245, 0}));
        // A call to an absent address succeeds and returns an empty answer, as silence on the line
        // would.
        ASSERT_TRUE(DemoTransceiving(TypeQuery(9), answer, 2000)) << "silence is an answer too";
        EXPECT_TRUE(answer.empty());

        // The event exchange with its confirmation, as the session makes it.
        ASSERT_TRUE(DemoTransceiving(EventRead(1), answer, 2000));
        EXPECT_EQ(answer, Frame({1, 0x05, 0x04, 60, 0}));
        ASSERT_TRUE(DemoTransceiving(EventConfirm(1), answer, 2000));
        ASSERT_TRUE(DemoTransceiving(EventRead(1), answer, 2000));
        EXPECT_EQ(answer, Frame({1, 0x05, 0x02, 0, 0}));
    }
    // Leaving the scope stops the server, after which the Ridad object and the socket are gone.
    EXPECT_FALSE(SimRidadExists());
    EXPECT_FALSE(DemoTransceiving(TypeQuery(1), answer, 500));
}

TEST_F(SimDemoTest, ServerIgnoresUnknownMethods)
{
    // A client speaking another method name gets the connection closed.
    SimBus bus;
    bus.AddDevice(1, SimTypeVD);
    // The server hands each frame to the bus and returns the bus's answer bytes.
    TDemoServer server([&](const Bytes& f) { return bus.Exchange(f).Bytes; });
    ASSERT_TRUE(server.Start());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, server.Path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The request names the method Ping, with its length before it, and carries one payload byte.
    const Bytes msg{4, 0, 'P', 'i', 'n', 'g', 1, 0, 0x55};
    ASSERT_EQ(write(fd, msg.data(), msg.size()), ssize_t(msg.size()));
    uint8_t buf[8];
    // read returning 0 means the server closed the connection without writing anything.
    EXPECT_EQ(read(fd, buf, sizeof buf), 0) << "closed without an answer";
    close(fd);
    EXPECT_EQ(server.Calls(), 0u);
    // No call was counted and the bus saw no request, so the unknown method never reached the
    // exchange.
    EXPECT_EQ(bus.LogSize(), 0u);
}

} // namespace
