// The command set as bytes: requests, answer checks, the search list rules and
// the event-answer decisions of credential reading. No port involved.

#include "config/TextTables.h"
#include "device/DeviceCommands.h"
#include "device/EventAnswers.h"
#include "device/SearchList.h"

#include <gtest/gtest.h>

namespace {

// An answer as the exchange hands it back: the bytes given plus a checksum
// byte (the session has already checked it; the operations do not look at it).
TBytes Answer(TBytes bytes)
{
    // The appended byte only brings the buffer to its full length; its value is never checked, so
    // any byte would do.
    bytes.push_back(0xCC);
    return bytes;
}

// One request: the bytes the builder returned, the bytes the wire must carry, and a name that
// labels a failing case.
struct RequestCase {
    const char *name;
    TBytes built;
    TBytes expected;
};

// In every expected request the second byte equals the total byte count: the type query has 6
// bytes and 0x06, the memory read 8 and 0x08, the eight-byte write 15 and 0x0F.
TEST(DeviceRequests, BytesOfEveryCommand)
{
    const TCodeBytes code{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const uint8_t one[] = {0xAB};
    const uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Addresses are stored low byte first. For example, 8440 = 0x20F8 becomes 0xF8, 0x20, and 300
    // = 0x012C becomes 0x2C, 0x01. The nine-byte write keeps only the first eight data bytes, so
    // its request matches the eight-byte one.
    const RequestCase cases[] = {
        {"type", TypeQueryRequest(5), {5, 0x06, 0, 0x0D, 0, 0}},
        {"config version", ConfigVersionRequest(127), {127, 0x06, 0, 0x3F, 0x29, 0}},
        {"memory read 0", MemoryReadRequest(3, 0), {3, 0x08, 0, 0x43, 0, 0, 0, 0x08}},
        {"memory read 8440", MemoryReadRequest(3, 8440), {3, 0x08, 0, 0x43, 0xF8, 0x20, 0, 0x08}},
        {"write one byte", MemoryWriteRequest(9, 300, one), {9, 0x08, 0, 0x41, 0x2C, 0x01, 0, 0xAB}},
        {"write eight", MemoryWriteRequest(9, 8, eight), {9, 0x0F, 0, 0x41, 8, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"write never more than eight", MemoryWriteRequest(9, 8, nine),
         {9, 0x0F, 0, 0x41, 8, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"code read", CodeReadRequest(1, 8), {1, 0x07, 0, 0x1D, 0x0E, 8, 0}},
        {"code write", CodeWriteRequest(1, 3, code),
         {1, 0x0F, 0, 0x25, 0x0E, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"finish", FinishRequest(2), {2, 0x06, 0, 0x17, 0, 0}},
        {"event read", EventReadRequest(2), {2, 0x06, 0, 0x01, 0, 0x01}},
        {"acknowledge", AcknowledgeRequest(2, 0x5A), {2, 0x06, 0, 0x2B, 0x03, 0x5A}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

// In answers the length byte counts every byte before the checksum; the short form has 5 of them
// and carries a one-byte version.
TEST(DeviceAnswers, TypeAnswerVersionWidthFollowsLengthByte)
{
    const auto shortForm = ParseTypeAnswer(Answer({4, 0x05, 0x00, 44, 0xF5}));
    ASSERT_TRUE(shortForm);
    EXPECT_EQ(shortForm->Type, 44);
    EXPECT_EQ(shortForm->Version, 0xF5);

    // With length 6 the version takes two bytes, low first: 0x03, 0x01 gives 0x0103.
    const auto longForm = ParseTypeAnswer(Answer({4, 0x06, 0x00, 10, 0x03, 0x01}));
    ASSERT_TRUE(longForm);
    EXPECT_EQ(longForm->Type, 10);
    EXPECT_EQ(longForm->Version, 0x0103);

    EXPECT_FALSE(ParseTypeAnswer(Answer({4, 0x06, 0x01, 10, 0xF5, 0})));  // answer code not 0
    EXPECT_FALSE(ParseTypeAnswer(Answer({4, 0x04, 0x00, 10, 0xF5})));     // length below 5
    // This answer has no checksum byte appended: it holds 5 bytes but announces 9, so the length
    // check alone rejects it.
    EXPECT_FALSE(ParseTypeAnswer({4, 0x09, 0x00, 10, 0xF5}));               // announces more than it holds
    EXPECT_FALSE(ParseTypeAnswer({}));
}

TEST(DeviceAnswers, ConfigVersionAnswerKinds)
{
    // A value answer needs 0x3E in byte 2; the version is read little-endian from bytes 4 and 5.
    const TConfigAnswer value = ParseConfigVersionAnswer(Answer({4, 0x08, 0x3E, 0x29, 0xF5, 0x00, 0, 0}));
    EXPECT_EQ(value.Kind, TConfigAnswerKind::Value);
    EXPECT_EQ(value.Value, 245);
    // Here 0x2C, 0x01 gives 300, which shows that both bytes are used.
    EXPECT_EQ(ParseConfigVersionAnswer(Answer({4, 0x08, 0x3E, 0x29, 0x2C, 0x01, 0, 0})).Value, 300);
    // A 5-byte answer with the right codes means the device does not know the query; this is not
    // the same as a refusal.
    EXPECT_EQ(ParseConfigVersionAnswer(Answer({4, 0x05, 0x3E, 0x29, 0})).Kind, TConfigAnswerKind::Unknown);
    // A zero in the answer-code byte, or no answer at all, both count as Refused.
    EXPECT_EQ(ParseConfigVersionAnswer(Answer({4, 0x08, 0x00, 0x29, 0xF5, 0, 0, 0})).Kind,
              TConfigAnswerKind::Refused);
    EXPECT_EQ(ParseConfigVersionAnswer({}).Kind, TConfigAnswerKind::Refused);
}

TEST(DeviceAnswers, MemoryReadNeedsExactShapeAndAddress)
{
    // The good answer is 12 bytes before the checksum (length 0x0C): address, length, 0x44, 0x08,
    // then eight data bytes.
    const TBytes good = Answer({7, 0x0C, 0x44, 0x08, 1, 2, 3, 4, 5, 6, 7, 8});
    const auto data = ParseMemoryReadAnswer(7, good);
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)[0], 1);
    EXPECT_EQ((*data)[7], 8);

    EXPECT_FALSE(ParseMemoryReadAnswer(8, good)) << "answer from another address";
    // The length byte still says 0x0C, so the extra byte makes the real size disagree with it and
    // the answer is rejected.
    TBytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(ParseMemoryReadAnswer(7, longer)) << "right codes, wrong total length";
    TBytes wrongCode = good;
    wrongCode[2] = 0x42;
    EXPECT_FALSE(ParseMemoryReadAnswer(7, wrongCode));
    EXPECT_FALSE(ParseMemoryReadAnswer(7, {}));
}

TEST(DeviceAnswers, MemoryAndCodeWriteAcknowledgements)
{
    // An accepted write is exactly address, 0x05, 0x42, 0, 0. Another address, a non-zero last
    // byte or an extra byte each reject it.
    EXPECT_TRUE(MemoryWriteAccepted(7, Answer({7, 0x05, 0x42, 0, 0})));
    EXPECT_FALSE(MemoryWriteAccepted(7, Answer({6, 0x05, 0x42, 0, 0})));
    EXPECT_FALSE(MemoryWriteAccepted(7, Answer({7, 0x05, 0x42, 0, 1})));
    EXPECT_FALSE(MemoryWriteAccepted(7, Answer({7, 0x05, 0x42, 0, 0, 0})));

    // The code number echoed in byte 4 must match the one that was written, and byte 3 must be
    // 0x01.
    EXPECT_TRUE(CodeWriteAccepted(7, 3, Answer({7, 0x06, 0x26, 0x01, 3, 0})));
    EXPECT_FALSE(CodeWriteAccepted(7, 3, Answer({7, 0x06, 0x26, 0x01, 4, 0}))) << "other code number";
    EXPECT_FALSE(CodeWriteAccepted(7, 3, Answer({7, 0x06, 0x26, 0x00, 3, 0})));
    EXPECT_FALSE(CodeWriteAccepted(7, 3, {}));
}

TEST(DeviceAnswers, CodeReadFullEmptyAndRefused)
{
    const auto full = ParseCodeReadAnswer(2, Answer({2, 0x0C, 0x1E, 0x0E, 9, 8, 7, 6, 5, 4, 3, 2}));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (TCodeBytes{9, 8, 7, 6, 5, 4, 3, 2}));

    // A 5-byte answer ending in two zeros means the code slot is empty; it parses to an
    // all-default TCodeBytes, not to a failure.
    const auto none = ParseCodeReadAnswer(2, Answer({2, 0x05, 0x1E, 0, 0}));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, TCodeBytes{});

    EXPECT_FALSE(ParseCodeReadAnswer(2, Answer({2, 0x05, 0x1E, 0, 1}))) << "6 bytes, other content";
    EXPECT_FALSE(ParseCodeReadAnswer(2, Answer({2, 0x0C, 0x1E, 0x0D, 9, 8, 7, 6, 5, 4, 3, 2})))
        << "byte 3 not 0E";
    EXPECT_FALSE(ParseCodeReadAnswer(3, Answer({2, 0x05, 0x1E, 0, 0}))) << "other address";
}

TEST(DeviceAnswers, BlocksWithoutUsedBytes)
{
    // Block offsets that the parser treats as holding no used bytes; the next loop lists offsets
    // that do, including 0 and 8440.
    for (int block : {144, 152, 168, 200, 248, 384, 512, 632})
        EXPECT_FALSE(BlockHasUsedBytes(block)) << block;
    for (int block : {0, 136, 160, 256, 640, 8320, 8440})
        EXPECT_TRUE(BlockHasUsedBytes(block)) << block;
}

TEST(DeviceAnswers, VersionText)
{
    // The number is split into hundreds and a two-digit remainder: 245 gives "2.45", 203 keeps its
    // zero as "2.03", and 1000 gives "10.00".
    EXPECT_EQ(VersionText(245), "2.45");
    EXPECT_EQ(VersionText(203), "2.03");
    EXPECT_EQ(VersionText(1000), "10.00");
}

// ---- search list -------------------------------------------------------------

class SearchList : public ::testing::Test {
protected:
    // The list-line tests compare against English text, so the working language is set once for
    // the whole suite.
    static void SetUpTestSuite() { SelectWorkingLanguage(TLanguage::English); }
};

TEST_F(SearchList, PollingOrder)
{
    // The order has 126 entries, contains neither 0 nor 126, starts with 127 then 1, and ends with
    // 125.
    const std::vector<uint8_t> order = SearchAddresses();
    ASSERT_EQ(order.size(), 126u);
    EXPECT_EQ(order.front(), 127);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(order.back(), 125);
    EXPECT_EQ(std::count(order.begin(), order.end(), 126), 0);
    EXPECT_EQ(std::count(order.begin(), order.end(), 0), 0);
}

TEST_F(SearchList, ExaminingTheTwoAnswers)
{
    // Byte 3 of a type answer is the type (44, or 10) and byte 4 the firmware low byte (0xF5, or
    // 221). A config answer with code 0x40 stands for an answer that is neither a value nor
    // "unknown".
    const TBytes type44 = Answer({9, 0x06, 0, 44, 0xF5, 0});
    const TBytes type10v221 = Answer({9, 0x06, 0, 10, 221, 0});
    const TBytes config245 = Answer({9, 0x08, 0x3E, 0x29, 0xF5, 0, 0, 0});
    const TBytes config300 = Answer({9, 0x08, 0x3E, 0x29, 0x2C, 0x01, 0, 0});
    const TBytes configUnknown = Answer({9, 0x05, 0x3E, 0x29, 0});
    const TBytes configOtherCode = Answer({9, 0x08, 0x40, 0x29, 0xF5, 0, 0, 0});

    struct Case {
        const char *name;
        TBytes type, config;
        bool listed;
        uint8_t elementConfig;
        TListLineForm form;
    } cases[] = {
        {"supported", type44, config245, true, 0xF5, TListLineForm::Standard},
        {"config low byte only", type44, config300, true, 0x2C, TListLineForm::Standard},
        {"query unknown: firmware low byte", type44, configUnknown, true, 0xF5, TListLineForm::Standard},
        {"old VD: second form", type10v221, config245, true, 0xF5, TListLineForm::Second},
        {"old VD, query unknown: standard", type10v221, configUnknown, true, 221, TListLineForm::Standard},
        {"config answered with another code", type44, configOtherCode, false, 0, {}},
        {"config silent", type44, {}, false, 0, {}},
        {"type silent", {}, config245, false, 0, {}},
    };
    // A device is listed only if both answers are usable; a silent type or config query drops it.
    for (const auto &c : cases) {
        const auto found = ExamineTypeAnswer(9, c.type, c.config);
        ASSERT_EQ(found.has_value(), c.listed) << c.name;
        if (!found)
            continue;
        EXPECT_EQ(found->Record.ElementAdress, 9) << c.name;
        EXPECT_EQ(found->Record.ElementConfig, c.elementConfig) << c.name;
        EXPECT_EQ(found->Form, c.form) << c.name;
    }
}

TEST_F(SearchList, LinesInTheWorkingLanguage)
{
    // Records are written as address, type, version, config byte; the version is printed as in
    // VersionText.
    const TAdressList vkd{127, 44, 245, 0xF5};
    EXPECT_EQ(SearchListLine(vkd, TListLineForm::Standard), "Address 127 : N4100-VKD of version 2.45");
    const TAdressList oldVd{3, 10, 203, 0xF5};
    // The same record prints as N4100-VKD in the second form and as N4100-VD in the standard form.
    EXPECT_EQ(SearchListLine(oldVd, TListLineForm::Second), "Address 3 : N4100-VKD of version 2.03");
    EXPECT_EQ(SearchListLine(oldVd, TListLineForm::Standard), "Address 3 : N4100-VD of version 2.03");
    const TAdressList unknown{4, 200, 101, 0x65};
    EXPECT_EQ(SearchListLine(unknown, TListLineForm::Standard), "Address 4 : ??? of version 1.01");
}

TEST_F(SearchList, SelectionRule)
{
    struct Case {
        TAdressList record;
        bool selectable;
        TDeviceModel model;
    } cases[] = {
        {{5, 10, 245, 0xF5}, true, TDeviceModel::VD},
        {{6, 44, 250, 0xF5}, true, TDeviceModel::VKD},
        {{7, 44, 245, 0xF4}, false, TDeviceModel::None},
        {{8, 11, 245, 0xF5}, false, TDeviceModel::None},
    };
    for (const auto &c : cases) {
        const auto choice = SelectDevice(&c.record);
        ASSERT_EQ(choice.has_value(), c.selectable) << int(c.record.ElementAdress);
        if (choice) {
            EXPECT_EQ(choice->Address, c.record.ElementAdress);
            EXPECT_EQ(choice->Model, c.model);
            EXPECT_EQ(choice->Version, c.record.ElementVersion);
        }
    }
    // A null record gives no choice instead of being dereferenced.
    EXPECT_FALSE(SelectDevice(nullptr));
}

// ---- event answers -------------------------------------------------------------

// An event answer: code, event, echo, then filler up to `size` bytes in all
// (checksum included) with the length byte given; bytes from `codeAt` on are
// 0x11, 0x22, ... 0x88.
TBytes EventAnswer(uint8_t answerCode, uint8_t event, uint8_t length, size_t size, size_t codeAt)
{
    // Byte 0 is the address (4) and byte 1 the length byte. The length byte is set on its own, so
    // it can disagree with `size`.
    TBytes a(size, 0);
    a[0] = 4;
    a[1] = length;
    a[2] = answerCode;
    a[3] = event;
    a[4] = 0x77;
    // The code is cut off at `size`, so a short buffer carries only part of it.
    for (size_t k = 0; k < 8 && codeAt + k < size; ++k)
        a[codeAt + k] = static_cast<uint8_t>(0x11 * (k + 1));
    return a;
}

// For most kinds the event needs both a matching event number and an exact length byte: 04/17 is
// taken at 13 but ignored at 16, and 04/25 the other way round.
TEST(EventAnswers, DecisionTable)
{
    struct Case {
        const char *name;
        TBytes answer;
        TEventDecision decision;
    } cases[] = {
        {"no event", Answer({4, 0x05, 0x02, 0, 0}), TEventDecision::KeepPolling},
        {"stop", Answer({4, 0x05, 0x0A, 0, 0}), TEventDecision::Stop},
        {"04/17 length 13", EventAnswer(0x04, 17, 13, 14, 5), TEventDecision::Code},
        {"04/109 length 13", EventAnswer(0x04, 109, 13, 14, 5), TEventDecision::Code},
        {"04/17 length 16 ignored", EventAnswer(0x04, 17, 16, 17, 5), TEventDecision::KeepPolling},
        {"04/25 length 16", EventAnswer(0x04, 25, 16, 17, 6), TEventDecision::Code},
        {"04/219 length 22", EventAnswer(0x04, 219, 22, 23, 6), TEventDecision::Code},
        {"04/25 length 13 ignored", EventAnswer(0x04, 25, 13, 14, 6), TEventDecision::KeepPolling},
        {"04/other event", EventAnswer(0x04, 18, 13, 14, 5), TEventDecision::KeepPolling},
        {"0E/11 length 15", EventAnswer(0x0E, 11, 15, 16, 7), TEventDecision::Code},
        {"0E/13 length 16", EventAnswer(0x0E, 13, 16, 17, 7), TEventDecision::Code},
        {"0E/12 length 14 ignored", EventAnswer(0x0E, 12, 14, 15, 7), TEventDecision::KeepPolling},
        {"0E/14 any length byte", EventAnswer(0x0E, 14, 40, 14, 6), TEventDecision::Code},
        {"0E/14 too short", EventAnswer(0x0E, 14, 13, 13, 6), TEventDecision::KeepPolling},
        {"0E/other event", EventAnswer(0x0E, 15, 15, 16, 7), TEventDecision::KeepPolling},
        {"other answer code", EventAnswer(0x0C, 17, 13, 14, 5), TEventDecision::KeepPolling},
    };
    // Every Code case puts the eight bytes 0x11..0x88 at its code offset, which differs by kind
    // (5, 6 or 7), so each decision also checks where the code is read from.
    const TCodeBytes expectedCode{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (const auto &c : cases) {
        const TEventOutcome outcome = DecideEventAnswer(c.answer);
        EXPECT_EQ(outcome.Decision, c.decision) << c.name;
        if (outcome.Decision == TEventDecision::Code) {
            EXPECT_EQ(outcome.Code, expectedCode) << c.name;
            EXPECT_EQ(outcome.Echo, 0x77) << c.name;
        }
    }
}

TEST(EventAnswers, DrainEndsOnlyOnNoEventFromTheAddress)
{
    // The drain stops only on a 5-byte no-event answer (code 0x02) from the polled address.
    // Another address, another length, an event or silence keeps it going.
    EXPECT_TRUE(DrainEnds(4, Answer({4, 0x05, 0x02, 0, 0})));
    EXPECT_FALSE(DrainEnds(5, Answer({4, 0x05, 0x02, 0, 0})));
    EXPECT_FALSE(DrainEnds(4, Answer({4, 0x06, 0x02, 0, 0, 0})));
    EXPECT_FALSE(DrainEnds(4, EventAnswer(0x04, 17, 13, 14, 5)));
    EXPECT_FALSE(DrainEnds(4, {}));
}

} // namespace
