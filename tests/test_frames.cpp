// Bus frames: frame checksum, answer pairing, request wire image, coded session,
// answer acceptance and the device-side helpers.

#include <gtest/gtest.h>

#include <set>

#include "CoreComp/AnswerPairing.h"
#include "CoreComp/FrameChecksum.h"
#include "CoreComp/Frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The published 1-Wire CRC-8, bit by bit from the reflected polynomial 0x8C.
uint8_t publishedCrc8(const Bytes& bytes)
{
    // Starts from zero and applies no final XOR, so a one-byte input i yields exactly what table
    // entry i should hold under the bitwise definition.
    uint8_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    }
    return crc;
}

// Six bytes: address, length byte 6, key byte 0, command 13 and two zero parameter bytes; the
// length byte counts the frame without its checksum byte.
Bytes typeQuery(uint8_t address)
{
    return {address, 6, 0, 13, 0, 0};
}

// Appends the checksum computed over all bytes so far. Frames built this way are the reference
// that the wire and answer builders are compared against.
Bytes withChecksum(Bytes frame)
{
    frame.push_back(FrameChecksum(frame.data(), frame.size()));
    return frame;
}

// A port seen from the reading side: hands out its bytes, at most chunkLimit per call
// (a time-out in the middle of a frame), and records what each call asked for.
struct ScriptedReader {
    // The lambda from fn() captures this, so the reader must stay in place and outlive every
    // ReadFn it hands out.
    explicit ScriptedReader(Bytes b, size_t limit = SIZE_MAX) : bytes(std::move(b)), chunkLimit(limit) {}

    Bytes bytes;
    size_t chunkLimit;
    // Bytes already handed out; a call never returns more than bytes.size() - taken, so a drained
    // reader answers 0.
    size_t taken = 0;
    // Each call's requested count, in order, so a test can check how many reads the acceptor made
    // and how large each one was.
    std::vector<uint32_t> wants;

    ReadFn fn()
    {
        return [this](uint8_t* buf, uint32_t want) -> uint32_t {
            wants.push_back(want);
            // Example: with 13 bytes, limit 5 and want 6, the call copies 5 bytes and returns 5.
            const size_t n = std::min({size_t(want), chunkLimit, bytes.size() - taken});
            std::copy_n(bytes.begin() + std::ptrdiff_t(taken), n, buf);
            taken += n;
            return uint32_t(n);
        };
    }
};

// Value-initialized, so every slot is zero.
TKeyTable noKeys()
{
    TKeyTable keys{};
    return keys;
}

// Slots are indexed by bare address. A slot holds a 16-bit value, of which the cipher step uses
// only the low byte.
TKeyTable keyFor(uint8_t address, uint16_t key)
{
    TKeyTable keys{};
    keys[address] = key;
    return keys;
}

// Returns the same byte on every call, so the key byte that CryptRequest draws is known in advance
// and coded bytes can be written out.
std::function<uint8_t()> fixedKeyByte(uint8_t k)
{
    return [k] { return k; };
}

} // namespace

// --- frame checksum ---------------------------------------------------------------------

TEST(FrameChecksum, TableIsThePublishedOneExceptEntry249)
{
    // Compares all 256 table entries with the bitwise result for the single byte i.
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        const uint8_t published = publishedCrc8({uint8_t(i)});
        // At index 249 the table holds 0xFC where the bitwise computation gives 0xE8; every other
        // index must match.
        if (i == 249) {
            EXPECT_EQ(published, 0xE8);
            EXPECT_EQ(FrameChecksumTable[size_t(i)], 0xFC);
        } else {
            EXPECT_EQ(FrameChecksumTable[size_t(i)], published);
        }
    }
}

TEST(FrameChecksum, TypeQueryVectors)
{
    // FrameChecksum is called both with pointer and size and with a span. The vector in the loop
    // below binds to the span overload.
    EXPECT_EQ(FrameChecksum(typeQuery(1).data(), 6), 0xBB);
    // Address 93 shows the difference on a whole frame: the table gives 0xFC, the bitwise CRC
    // 0xE8.
    EXPECT_EQ(FrameChecksum(typeQuery(93).data(), 6), 0xFC);
    EXPECT_EQ(publishedCrc8(typeQuery(93)), 0xE8);
    // An empty input leaves the start value 0 unchanged.
    EXPECT_EQ(FrameChecksum(std::span<const uint8_t>()), 0);

    // Exactly these device addresses get another type-query checksum than the published
    // CRC would give.
    std::set<int> differing;
    // Each address 0 to 127 is checked, and the set of addresses whose checksums differ is pinned
    // exactly.
    for (int a = 0; a < 128; ++a)
        if (FrameChecksum(typeQuery(uint8_t(a))) != publishedCrc8(typeQuery(uint8_t(a))))
            differing.insert(a);
    EXPECT_EQ(differing, (std::set<int>{61, 63, 88, 93}));
}

// --- answer pairing ----------------------------------------------------------------------

namespace {

// The pairing restated by groups, to hold the row table against.
bool pairingByGroups(int command, int code)
{
    // Code 10 is accepted as an answer to every command, including commands without a row.
    if (code == 10)
        return true;
    static const std::set<int> any = {0, 2, 3, 6, 8, 10, 16, 18, 56, 58, 59, 60, 62, 66, 68};
    // These commands accept any code: the listed ones, plus every even command from 20 to 54.
    if (any.count(command) || (command >= 20 && command <= 54 && command % 2 == 0))
        return true;
    // An odd command from 19 to 53 accepts only the next number up, so 41 takes 42 but not 43.
    if (command >= 19 && command <= 53 && command % 2 == 1)
        return code == command + 1;
    switch (command) {
    case 1: return code == 2 || code == 4 || code == 12 || code == 14;
    case 4: case 12: case 14: return code == 3;
    case 5: case 9: return code == 6;
    case 7: case 11: return code == 8;
    case 13: return code == 0;
    case 15: return code == 16;
    case 17: return true;
    case 55: return code == 54;
    case 57: return code == 58;
    case 61: case 63: return code == 62;
    case 65: return code == 66;
    case 67: return code == 68;
    default: return true; // 64 and 69..255 have no row
    }
}

} // namespace

TEST(AnswerPairing, TableHas72RowsAndAgreesWithTheGroups)
{
    // The row table is the data AnswerMatchesCommand is built on. The count and the limits below
    // fix its shape independently of the group function.
    const auto rows = AnswerPairs();
    EXPECT_EQ(rows.size(), 72u);
    int rowsFor17 = 0, rowsFor1 = 0;
    for (const TAnswerPair& r : rows) {
        // No row carries command 64 or anything above 68. Those commands therefore fall through to
        // "accept anything" in both the table and the groups.
        EXPECT_NE(r.Command, 64);
        EXPECT_LE(r.Command, 68);
        rowsFor17 += r.Command == 17;
        rowsFor1 += r.Command == 1;
    }
    EXPECT_EQ(rowsFor17, 2);
    EXPECT_EQ(rowsFor1, 4);

    // Checks all 65536 command and code pairs. ASSERT stops at the first disagreement, so a broken
    // table reports one pair rather than thousands.
    for (int command = 0; command < 256; ++command)
        for (int code = 0; code < 256; ++code)
            ASSERT_EQ(AnswerMatchesCommand(uint8_t(command), uint8_t(code)), pairingByGroups(command, code))
                << "command " << command << " code " << code;
}

TEST(AnswerPairing, SpotChecks)
{
    struct Case { uint8_t command; uint8_t code; bool accepted; };
    // Each entry is command, answer code and expected verdict, covering the edge of every special
    // group.
    const Case cases[] = {
        {13, 0, true}, {13, 10, true}, {13, 1, false}, {13, 3, false},
        {55, 54, true}, {55, 56, false},
        {63, 62, true}, {63, 64, false},
        {64, 0, true}, {64, 200, true},
        {17, 18, true}, {17, 99, true},
        {1, 2, true}, {1, 4, true}, {1, 12, true}, {1, 14, true}, {1, 3, false}, {1, 10, true},
        {15, 16, true}, {15, 0, false},
        {41, 42, true}, {41, 43, false},
        {200, 77, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnswerMatchesCommand(c.command, c.code), c.accepted)
            << "command " << int(c.command) << " code " << int(c.code);
}

// --- request wire image ----------------------------------------------------------------

TEST(RequestWire, UncodedTypeQuery)
{
    // With no key the mask is 0, and the wire image is the request with its checksum appended.
    const TWireRequest w = BuildRequestWire(TStringBytes(typeQuery(1)), noKeys());
    EXPECT_EQ(w.Bytes, (Bytes{1, 6, 0, 13, 0, 0, 0xBB}));
    EXPECT_EQ(w.Mask, 0);
    EXPECT_EQ(w.Address, 1);
    EXPECT_EQ(w.Command, 13);

    const TWireRequest w93 = BuildRequestWire(TStringBytes(typeQuery(93)), noKeys());
    EXPECT_EQ(w93.Bytes.back(), 0xFC);
}

TEST(RequestWire, SizesOutside5To255AreRefused)
{
    // The length byte 4 is below the minimum of 5, and an empty request has no length byte at all;
    // both give an empty byte vector rather than an error.
    EXPECT_TRUE(BuildRequestWire(TStringBytes(Bytes{1, 4, 0, 13}), noKeys()).Bytes.empty());
    EXPECT_TRUE(BuildRequestWire(TStringBytes(), noKeys()).Bytes.empty());
    // Sizes 5 and 255 are the inclusive bounds. The wire image is one byte longer, for the
    // checksum.
    EXPECT_EQ(BuildRequestWire(TStringBytes(Bytes{1, 5, 0, 13, 0}), noKeys()).Bytes.size(), 6u);
    Bytes longest(255, 0);
    longest[0] = 1;
    longest[1] = 255;
    EXPECT_EQ(BuildRequestWire(TStringBytes(longest), noKeys()).Bytes.size(), 256u);
}

// --- coded session ---------------------------------------------------------------------

TEST(CodedSession, DeviceWithoutKeyGoesOutUnchanged)
{
    const TStringBytes request(typeQuery(5));
    // Coding is on but slot 5 is zero, so the key byte and address flag stay untouched.
    const TStringBytes coded = CryptRequest(request, true, noKeys(), fixedKeyByte(0x5A));
    EXPECT_EQ(coded.AsBytes(), typeQuery(5));
    const TWireRequest w = BuildRequestWire(coded, noKeys());
    EXPECT_EQ(w.Bytes, withChecksum(typeQuery(5)));
    EXPECT_EQ(w.Mask, 0);
}

TEST(CodedSession, DeviceWithKeyIsCodedAndItsAnswerDecoded)
{
    const TKeyTable keys = keyFor(5, 0x21);
    const uint8_t k = 0x5A;
    const TStringBytes coded = CryptRequest(TStringBytes(typeQuery(5)), true, keys, fixedKeyByte(k));
    // CryptRequest only sets the address flag (5 becomes 0x85) and writes the key byte. Command
    // and parameters still go out plain until BuildRequestWire applies the mask.
    EXPECT_EQ(coded.AsBytes(), (Bytes{0x85, 6, k, 13, 0, 0}));

    const TWireRequest w = BuildRequestWire(coded, keys);
    // The mask is the low key byte XOR the key byte: 0x21 ^ 0x5A = 0x7B. Command 13 goes out as 13
    // ^ 0x7B = 0x76, and each zero parameter becomes 0x7B.
    const uint8_t m = 0x21 ^ k;
    EXPECT_EQ(w.Mask, m);
    EXPECT_EQ(w.Command, 13);
    // The checksum is taken over the masked bytes, after coding.
    EXPECT_EQ(w.Bytes, withChecksum({0x85, 6, k, uint8_t(13 ^ m), m, m}));

    // The device answers coded with the same mask; the session sees address 5, code 0.
    const Bytes answer = BuildAnswerFrame(5, {0, 10, 245}, m);
    // Answers carry the same address flag, and from index 2 onward their bytes are XORed with the
    // mask.
    EXPECT_EQ(answer[0], 0x85);
    EXPECT_EQ(answer[2], 0 ^ m);
    const TAcceptResult r = AcceptAnswerBytes(answer, w.Address, w.Command, w.Mask);
    ASSERT_TRUE(r.Accepted) << AnswerRejectName(r.Reason);
    // The decoded answer has a plain address and code, and its last byte is the received checksum
    // XORed with the mask, not the plain checksum.
    Bytes expected = {5, 5, 0, 10, 245, uint8_t(answer.back() ^ m)};
    EXPECT_EQ(r.Answer.AsBytes(), expected);
}

TEST(CodedSession, RandomKeyByteStaysIn1To254)
{
    const TKeyTable keys = keyFor(5, 0x21);
    // Raw bytes 0 and 255 must be mapped into 1..254, and so must the inner values 1 and 254.
    for (int raw : {0, 1, 254, 255}) {
        const TStringBytes coded =
            CryptRequest(TStringBytes(typeQuery(5)), true, keys, fixedKeyByte(uint8_t(raw)));
        EXPECT_GE(coded.getByte(3), 1) << raw;
        EXPECT_LE(coded.getByte(3), 254) << raw;
    }
    std::set<int> seen;
    // Over 5000 draws, more than 200 of the 254 allowed values must appear, which rules out a
    // generator stuck on a few bytes.
    for (int i = 0; i < 5000; ++i) {
        const uint8_t k = RandomKeyByte();
        ASSERT_GE(k, 1);
        ASSERT_LE(k, 254);
        seen.insert(k);
    }
    EXPECT_GT(seen.size(), 200u);

    // A key byte the caller already set is kept.
    const TStringBytes preset =
        CryptRequest(TStringBytes(Bytes{5, 6, 0x33, 13, 0, 0}), true, keys, fixedKeyByte(0x5A));
    // getByte counts from 1 here: getByte(3) is the key byte at index 2.
    EXPECT_EQ(preset.getByte(3), 0x33);
}

TEST(CodedSession, CasesThatAreNeverCoded)
{
    TKeyTable allKeys;
    allKeys.fill(0x21);
    struct Case { const char* name; Bytes request; bool codeSession; };
    // Every slot holds a key, so each case is left plain only because of coding off, broadcast,
    // length or address, never because a key is missing.
    const Case cases[] = {
        {"CodeSession off", typeQuery(5), false},
        {"broadcast", typeQuery(0), true},
        {"fewer than 5 bytes", {5, 4, 0, 13}, true},
        {"CodeSession off, address above 127", typeQuery(200), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TStringBytes coded = CryptRequest(TStringBytes(c.request), c.codeSession, allKeys, fixedKeyByte(9));
        EXPECT_EQ(coded.AsBytes(), c.request);
    }
    // The cipher step sends the broadcast plain even with a key in slot 0.
    const TWireRequest w = BuildRequestWire(TStringBytes(typeQuery(0)), allKeys);
    // The cipher step alone also leaves address 0 plain, even though slot 0 holds a key.
    EXPECT_EQ(w.Bytes, withChecksum(typeQuery(0)));
}

TEST(CodedSession, AddressAbove127IsARangeError)
{
    TKeyTable keys{};
    // With coding on, addresses above 127 throw even when no slot holds a key.
    for (int a : {128, 200, 255}) {
        try {
            CryptRequest(TStringBytes(typeQuery(uint8_t(a))), true, keys, fixedKeyByte(9));
            ADD_FAILURE() << "no range error for " << a;
        } catch (const ERangeError& e) {
            EXPECT_STREQ(e.what(), "range check error");
        }
    }
    // Address 127 is the highest address that does not throw.
    EXPECT_NO_THROW(CryptRequest(TStringBytes(typeQuery(127)), true, keys, fixedKeyByte(9)));
}

TEST(CodedSession, CipherStepClearsTheFlagForADeviceWithoutKeyExceptKeySetting)
{
    const TKeyTable keys = noKeys();
    const uint8_t k = 0x44;

    // The frame is flagged, but slot 5 is zero. The flag is cleared, the mask is 0 and the other
    // bytes pass unchanged.
    Bytes query = {0x85, 6, k, 13, 0, 0};
    EXPECT_EQ(ApplyCipherStep(query.data(), query.size(), keys), 0);
    EXPECT_EQ(query, (Bytes{5, 6, k, 13, 0, 0}));

    // Key setting keeps the flag; the mask is then the key byte alone.
    Bytes keySet = {0x85, 6, k, 17, 0x30, 0x30};
    // Command 17 with no key keeps the flag and masks with 0 ^ k, so command, parameters and mask
    // all use 0x44.
    EXPECT_EQ(ApplyCipherStep(keySet.data(), keySet.size(), keys), k);
    EXPECT_EQ(keySet, (Bytes{0x85, 6, k, uint8_t(17 ^ k), uint8_t(0x30 ^ k), uint8_t(0x30 ^ k)}));

    // A flagged frame with key byte 0 is sent flagged but plain.
    const TKeyTable keyed = keyFor(5, 0x21);
    Bytes noKeyByte = {0x85, 6, 0, 13, 1, 2};
    // A key byte of 0 gives mask 0 and leaves the frame as it came, flag included.
    EXPECT_EQ(ApplyCipherStep(noKeyByte.data(), noKeyByte.size(), keyed), 0);
    EXPECT_EQ(noKeyByte, (Bytes{0x85, 6, 0, 13, 1, 2}));

    // Only the low byte of the key takes part.
    Bytes highKey = {0x85, 6, k, 13, 0, 0};
    // Slot value 0x1221 contributes only 0x21, so the mask is 0x21 ^ 0x44 = 0x65.
    EXPECT_EQ(ApplyCipherStep(highKey.data(), highKey.size(), keyFor(5, 0x1221)), 0x21 ^ k);
}

// --- answer acceptance -----------------------------------------------------------------

TEST(AcceptAnswer, SixByteAnswerTakesOneRead)
{
    // A complete six-byte answer whose length byte is 5.
    ScriptedReader port{withChecksum({1, 5, 0, 10, 245})};
    const TAcceptResult r = AcceptAnswer(port.fn(), 1, 13, 0);
    ASSERT_TRUE(r.Accepted) << AnswerRejectName(r.Reason);
    // The first read always asks for 6 bytes; a length byte of 5 means the frame is already
    // complete.
    EXPECT_EQ(port.wants, (std::vector<uint32_t>{6}));
    EXPECT_EQ(r.Count, 6u);
    EXPECT_EQ(r.Answer.AsBytes(), port.bytes);
}

TEST(AcceptAnswer, ThirteenByteAnswerTakesTwoReads)
{
    // The length byte 12 announces 13 bytes in total. After the first 6, the acceptor asks for
    // exactly the 7 that remain.
    ScriptedReader port{withChecksum({7, 12, 0x44, 1, 2, 3, 4, 5, 6, 7, 8, 9})};
    const TAcceptResult r = AcceptAnswer(port.fn(), 7, 0x43, 0);
    ASSERT_TRUE(r.Accepted) << AnswerRejectName(r.Reason);
    EXPECT_EQ(port.wants, (std::vector<uint32_t>{6, 7}));
    EXPECT_EQ(r.Count, 13u);
    EXPECT_EQ(r.Answer.AsBytes(), port.bytes) << "stored whole, checksum included";
}

TEST(AcceptAnswer, LongestAnswerKeeps255Bytes)
{
    // The length byte 255 announces 256 bytes, the longest frame.
    Bytes frame(255, 0x5C);
    frame[0] = 9;
    frame[1] = 255;
    frame[2] = 0;
    frame = withChecksum(frame);
    ASSERT_EQ(frame.size(), 256u);
    ScriptedReader port{frame};
    const TAcceptResult r = AcceptAnswer(port.fn(), 9, 13, 0);
    ASSERT_TRUE(r.Accepted) << AnswerRejectName(r.Reason);
    // The second read asks for 250 = 256 - 6.
    EXPECT_EQ(port.wants, (std::vector<uint32_t>{6, 250}));
    EXPECT_EQ(r.Count, 256u);
    // Count reports all 256 bytes received, but the stored answer keeps only the first 255, so the
    // checksum byte is dropped here.
    EXPECT_EQ(r.Answer.AsBytes(), Bytes(frame.begin(), frame.begin() + 255));
}

TEST(AcceptAnswer, RejectionsNameTheirReason)
{
    // A valid seven-byte frame: address 3, length byte 6, code 0. The rejection cases below are
    // built around it.
    const Bytes good = withChecksum({3, 6, 0, 1, 2, 3});
    Bytes badChecksum = good;
    badChecksum.back() ^= 1;
    // Checksum right over six bytes, but the length byte says 4 (a five-byte frame).
    const Bytes shortLength = withChecksum({3, 4, 0, 1, 2});
    // Length byte announces 9 bytes; the device stops after 8 (time-out).
    const Bytes truncated = withChecksum({3, 8, 0, 1, 2, 3, 4});

    struct Case {
        const char* name;
        Bytes bytes;
        uint8_t address;
        uint8_t command;
        TAnswerReject reason;
        uint32_t count;
    };
    // count is the number of bytes received. It is reported even on rejection, for example 8 for
    // the frame cut short after 8 bytes.
    const Case cases[] = {
        {"nothing arrives", {}, 3, 13, TAnswerReject::TooShort, 0},
        {"five bytes arrive", {3, 5, 0, 1, 2}, 3, 13, TAnswerReject::TooShort, 5},
        {"length byte below the count", shortLength, 3, 13, TAnswerReject::LengthMismatch, 6},
        {"length byte above the count", truncated, 3, 13, TAnswerReject::LengthMismatch, 8},
        {"checksum", badChecksum, 3, 13, TAnswerReject::Checksum, 7},
        {"other address", good, 4, 13, TAnswerReject::Address, 7},
        {"answer code does not answer the command", good, 3, 55, TAnswerReject::AnswerCode, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TAcceptResult r = AcceptAnswerBytes(c.bytes, c.address, c.command, 0);
        EXPECT_FALSE(r.Accepted);
        EXPECT_EQ(r.Reason, c.reason) << AnswerRejectName(r.Reason);
        EXPECT_EQ(r.Count, c.count);
        // Whatever the reason, a rejected answer comes back initialized and empty.
        EXPECT_TRUE(r.Answer.IsInitialize);
        EXPECT_EQ(r.Answer.Size(), 0);
    }
}

TEST(AcceptAnswer, LengthByteAboveFiveWithShortFirstReadIsNotFollowedUp)
{
    // The first read times out after 5 bytes: no second read, too short.
    ScriptedReader port{withChecksum({1, 12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 5};
    // The reader yields only 5 bytes to the first request for 6. Fewer than 6 ends the attempt
    // before the length byte is trusted.
    const TAcceptResult r = AcceptAnswer(port.fn(), 1, 13, 0);
    EXPECT_EQ(r.Reason, TAnswerReject::TooShort);
    EXPECT_EQ(port.wants, (std::vector<uint32_t>{6}));
}

TEST(AcceptAnswer, Command15AcceptsAnyAddress)
{
    // Code 16 answers command 15.
    const Bytes fromAddress42 = withChecksum({42, 5, 16, 0, 0});
    EXPECT_TRUE(AcceptAnswerBytes(fromAddress42, 0, 15, 0).Accepted);
    EXPECT_TRUE(AcceptAnswerBytes(fromAddress42, 7, 15, 0).Accepted);
    // The same frame is refused for command 13, so the address is ignored only for command 15.
    EXPECT_EQ(AcceptAnswerBytes(fromAddress42, 7, 13, 0).Reason, TAnswerReject::Address);
}

TEST(AcceptAnswer, AddressFlagIsIgnoredOnBothSides)
{
    // The device may set the coded flag; the request address may carry it too.
    const Bytes flagged = withChecksum({0x83, 5, 0, 1, 2});
    // Bit 0x80 is dropped from both the frame address 0x83 and the requested address before they
    // are compared, and the stored answer keeps address 3.
    const TAcceptResult r = AcceptAnswerBytes(flagged, 0x83, 13, 0);
    ASSERT_TRUE(r.Accepted) << AnswerRejectName(r.Reason);
    EXPECT_EQ(r.Answer.getByte(1), 3);
}

TEST(AcceptAnswer, SourceReturningMoreThanAskedIsCut)
{
    const Bytes frame = withChecksum({1, 5, 0, 10, 245});
    // Copies at most what was asked for, but claims 1000 bytes. The acceptor must bound the count
    // by the requested size.
    const ReadFn liar = [&](uint8_t* buf, uint32_t want) -> uint32_t {
        std::copy_n(frame.begin(), std::min<size_t>(want, frame.size()), buf);
        return 1000;
    };
    const TAcceptResult r = AcceptAnswer(liar, 1, 13, 0);
    ASSERT_TRUE(r.Accepted) << AnswerRejectName(r.Reason);
    // Count is capped at the 6 bytes actually requested.
    EXPECT_EQ(r.Count, 6u);
}

// --- device side -----------------------------------------------------------------------

TEST(DeviceSide, AnswerFrameLayout)
{
    // The length byte is payload size plus 2: three payload bytes give 5, and the checksum
    // follows.
    EXPECT_EQ(BuildAnswerFrame(1, {0, 10, 245}), withChecksum({1, 5, 0, 10, 245}));
    EXPECT_TRUE(BuildAnswerFrame(1, {}).empty());
    // 253 payload bytes give a 256-byte frame, the largest allowed; 254 would need 257 bytes and
    // yields an empty vector.
    EXPECT_EQ(BuildAnswerFrame(1, Bytes(253, 0)).size(), 256u);
    EXPECT_TRUE(BuildAnswerFrame(1, Bytes(254, 0)).empty());
}

TEST(DeviceSide, ParseRequestDecodesWhatTheSessionSends)
{
    struct Case { const char* name; TKeyTable keys; bool codeSession; bool coded; };
    const Case cases[] = {
        {"plain", noKeys(), true, false},
        {"coded", keyFor(9, 0x77), true, true},
        {"key but coding off", keyFor(9, 0x77), false, false},
    };
    // An eight-byte request with command 0x43 and four parameter bytes.
    const Bytes request = {9, 8, 0, 0x43, 0x12, 0x34, 0x08, 0x00};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs the sender path, CryptRequest then BuildRequestWire, so ParseRequest is
        // checked against what the session actually emits.
        const TStringBytes sent = CryptRequest(TStringBytes(request), c.codeSession, c.keys, fixedKeyByte(0x3C));
        const TWireRequest w = BuildRequestWire(sent, c.keys);
        const auto parsed = ParseRequest(w.Bytes, c.keys);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->Address, 9);
        EXPECT_EQ(parsed->Coded, c.coded);
        EXPECT_EQ(parsed->Mask, w.Mask);
        EXPECT_EQ(parsed->Command, 0x43);
        EXPECT_EQ(parsed->Params, (Bytes{0x12, 0x34, 0x08, 0x00}));
        // The key byte is reported only for coded frames; otherwise it reads 0, even though a key
        // exists in the "coding off" case.
        EXPECT_EQ(parsed->KeyByte, c.coded ? 0x3C : 0);
    }
}

TEST(DeviceSide, ParseRequestRefusesDamagedFrames)
{
    const Bytes good = withChecksum(typeQuery(1));
    Bytes badChecksum = good;
    // Flips a parameter bit without recomputing the checksum.
    badChecksum[4] ^= 0x10;
    Bytes badLength = typeQuery(1);
    // The checksum is recomputed over the wrong length byte, so only the length check can reject
    // this frame.
    badLength[1] = 7;
    struct Case { const char* name; Bytes wire; };
    const Case cases[] = {
        {"checksum", badChecksum},
        {"length byte", withChecksum(badLength)},
        {"too short", withChecksum({1, 4, 0, 13})},
        {"empty", {}},
        {"too long", Bytes(257, 0)},
    };
    // The unaltered frame parses, so each failure below is due to its own single defect.
    ASSERT_TRUE(ParseRequest(good, noKeys()).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseRequest(c.wire, noKeys()).has_value());
    }
}
