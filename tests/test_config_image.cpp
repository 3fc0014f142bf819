/*
 * Checks the configuration image against the device memory layout it models: the 1-Wire CRC and
 * its table, model codes, the map of used offsets, and each accessor's byte offsets inside Image.
 * Most tests write through a setter, read the raw bytes back at fixed offsets, then read through
 * the getter. This pins both the layout and the round trip. The fixture tests at the end cover the
 * device-side copies: CopyUsedToDevice or CopyAllToDevice must run first, because ChangedBytes and
 * ChangedCodes compare Image and Codes against those copies.
 */
#include "config/ConfigImage.h"
#include "config/OneWireCrc.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace {

// Bitwise form of the reflected 0x8C CRC, independent of the table.
uint8_t BitwiseCrcStep(uint8_t crc)
{
    // Eight passes shift out every bit of the byte starting from crc = i, so the result is the
    // table entry for i: the CRC of one byte value from a zero start.
    for (int i = 0; i < 8; ++i)
        crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    return crc;
}

// Overwrites byte 7 with the CRC of bytes 0..6, so the expected PIN blocks below can be written
// with a 0 placeholder in that byte.
TCodeBytes WithCrc(TCodeBytes block)
{
    block[7] = OneWireCrc(block.data(), 7);
    return block;
}

} // namespace

// ---- 1-Wire CRC ---------------------------------------------------------------

TEST(OneWireCrc, TableIsThePublishedOne)
{
    // One fixed value checked before the full comparison, so a table and a bitwise step that agree
    // but are both wrong still fail here.
    EXPECT_EQ(OneWireCrcTable[249], 0xE8);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(OneWireCrcTable[i], BitwiseCrcStep(uint8_t(i))) << "entry " << i;
}

TEST(OneWireCrc, RomCodeExampleGivesItsCrcByte)
{
    // Family 02, serial 1C B8 01 00 00 00, CRC A2 (byte 0 fed first).
    const uint8_t rom[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(OneWireCrc(rom, sizeof rom), 0xA2);
    // A zero length gives 0x00, so the CRC starts from zero and feeds nothing.
    EXPECT_EQ(OneWireCrc(rom, 0), 0x00);
}

// ---- Models and construction ------------------------------------------------------

TEST(DeviceModel, TypeCodesKeysAndNames)
{
    EXPECT_EQ(DeviceTypeCode(TDeviceModel::VD), 10);
    EXPECT_EQ(DeviceTypeCode(TDeviceModel::VKD), 44);
    // None maps to type code 0, and an unknown type code such as 11 maps back to None rather than
    // to a near model.
    EXPECT_EQ(DeviceTypeCode(TDeviceModel::None), 0);
    EXPECT_EQ(ModelFromDeviceType(10), TDeviceModel::VD);
    EXPECT_EQ(ModelFromDeviceType(44), TDeviceModel::VKD);
    EXPECT_EQ(ModelFromDeviceType(11), TDeviceModel::None);
    EXPECT_EQ(ModelKey(TDeviceModel::VD), "VD");
    EXPECT_EQ(ModelKey(TDeviceModel::VKD), "VKD");
    EXPECT_EQ(ModelName(TDeviceModel::VKD), "N4100-VKD");
    EXPECT_EQ(ModelName(TDeviceModel::VD), "N4100-VD");
    // None has an empty display name.
    EXPECT_TRUE(ModelName(TDeviceModel::None).isEmpty());
}

TEST(ConfigImage, StartsEmpty)
{
    // Default construction leaves all four byte buffers zeroed, no model, zero version, address
    // and port, and Loaded false.
    const TConfigImage image;
    EXPECT_EQ(image.Image, TImageBytes{});
    EXPECT_EQ(image.DeviceImage, TImageBytes{});
    EXPECT_EQ(image.Codes, TCodesBytes{});
    EXPECT_EQ(image.DeviceCodes, TCodesBytes{});
    EXPECT_EQ(image.Model, TDeviceModel::None);
    EXPECT_EQ(image.Version, 0);
    EXPECT_EQ(image.DeviceAddress, 0);
    EXPECT_EQ(image.DevicePort, 0);
    EXPECT_FALSE(image.Loaded);
}

// ---- UsedMap ----------------------------------------------------------------------

TEST(UsedMap, HoldsExactly8069Bytes)
{
    const auto &map = UsedMap();
    // Each map entry is 0 or 1, so the sum counts used offsets. If the borders below bound whole
    // ranges, the sizes 120 + 10 + 6 + 1 + 128 + 7804 add up to 8069.
    EXPECT_EQ(std::accumulate(map.begin(), map.end(), 0), UsedByteCount);
    EXPECT_EQ(UsedByteCount, 8069);
}

TEST(UsedMap, RangeBorders)
{
    struct Case { int Offset; bool Used; };
    // Each range is probed on both sides of its border. The cases -1 and 8444 show that InUsedMap
    // answers false outside the image instead of throwing.
    const Case cases[] = {
        {0, true},    {119, true},  {120, false}, {122, false}, {123, true},
        {132, true},  {133, false}, {134, false}, {135, true},  {140, true},
        {141, false}, {159, false}, {160, true},  {161, false}, {255, false},
        {256, true},  {383, true},  {384, false}, {639, false}, {640, true},
        {8443, true}, {-1, false},  {8444, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(InUsedMap(c.Offset), c.Used) << "offset " << c.Offset;
}

// ---- Memory map accessors -----------------------------------------------------------

TEST(ConfigImage, PartitionNumberIsLittleEndian)
{
    TConfigImage image;
    // Partition n takes offsets 2n and 2n+1, low byte first: 5 goes to 10 and 11, and 59 goes to
    // 118 and 119, the end of the first used range.
    image.SetPartitionNumber(5, 0x1234);
    EXPECT_EQ(image.Image[10], 0x34);
    EXPECT_EQ(image.Image[11], 0x12);
    image.SetPartitionNumber(59, 9999);
    EXPECT_EQ(image.Image[118] | (image.Image[119] << 8), 9999);
    EXPECT_EQ(image.PartitionNumber(59), 9999);
    EXPECT_EQ(image.PartitionNumber(5), 0x1234);
}

TEST(ConfigImage, PerPositionBytes)
{
    TConfigImage image;
    // Partition types sit at 256 + n and button functions at 324 + n, so position 59 lands on 315
    // and 383.
    image.SetPartitionType(0, 21);
    image.SetPartitionType(59, 7);
    image.SetButtonFunction(0, 11);
    image.SetButtonFunction(59, 15);
    EXPECT_EQ(image.Image[256], 21);
    EXPECT_EQ(image.Image[315], 7);
    EXPECT_EQ(image.Image[324], 11);
    EXPECT_EQ(image.Image[383], 15);
    EXPECT_EQ(image.PartitionType(59), 7);
    EXPECT_EQ(image.ButtonFunction(59), 15);
}

TEST(ConfigImage, SystemIndicatorOneIsStoredAfterEight)
{
    TConfigImage image;
    // Indicator i from 2 to 8 sits at 314 + i, so the eight indicators fill 316..323, between
    // partition types (ending 315) and button functions (starting 324).
    for (int indicator = 1; indicator <= 8; ++indicator)
        image.SetSystemIndicatorType(indicator, uint8_t(100 + indicator));
    // 316..322 hold indicators 2..8, 323 holds indicator 1.
    const uint8_t expected[] = {102, 103, 104, 105, 106, 107, 108, 101};
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ(image.Image[316 + b], expected[b]) << "offset " << 316 + b;
    EXPECT_EQ(TConfigImage::SystemIndicatorOffset(1), 323);
    EXPECT_EQ(image.SystemIndicatorType(1), 101);
}

TEST(ConfigImage, AlarmTimeOffsets)
{
    TConfigImage image;
    // Only the "other" alarm time sits at 123. The rest follow at 135..139, after the PIN block
    // (124..131), the flags byte (132) and two unused bytes.
    image.SetAlarmTimeOther(1);
    image.SetAlarmTimeFire(2);
    image.SetAlarmTimePanic(3);
    image.SetAlarmTimeIntrusion(4);
    image.SetAlarmTimeTrouble(5);
    image.SetAlarmTimeDischarge(6);
    EXPECT_EQ(image.Image[123], 1);
    EXPECT_EQ(image.Image[135], 2);
    EXPECT_EQ(image.Image[136], 3);
    EXPECT_EQ(image.Image[137], 4);
    EXPECT_EQ(image.Image[138], 5);
    EXPECT_EQ(image.Image[139], 6);
}

TEST(ConfigImage, DeviceFlagsUseBitsZeroToTwoOnly)
{
    TConfigImage image;
    // 0xFD has bit 0 set, bit 1 clear and bit 2 set. These are the bits read for the three flags
    // in the order below.
    image.Image[132] = 0xFD; // bits 3..7 set, bit 1 clear
    EXPECT_TRUE(image.DeviceFlag(TDeviceFlag::TwoPowerInputs));
    EXPECT_FALSE(image.DeviceFlag(TDeviceFlag::ButtonBeep));
    EXPECT_TRUE(image.DeviceFlag(TDeviceFlag::CredentialSilencing));
    // The setter rewrites the whole byte, so bits 3..7 end cleared: (true, false, true) gives
    // 0x05.
    image.SetDeviceFlags(true, false, true);
    EXPECT_EQ(image.Image[132], 0x05);
    image.SetDeviceFlags(false, true, false);
    EXPECT_EQ(image.Image[132], 0x02);
}

TEST(ConfigImage, ShowDuressBitZeroWrittenAsZeroOrOne)
{
    TConfigImage image;
    // The getter tests bit 0 only: 3 reads true and 2 reads false. The setter then stores exactly
    // 1 or 0.
    image.Image[140] = 3;
    EXPECT_TRUE(image.ShowDuress());
    image.Image[140] = 2;
    EXPECT_FALSE(image.ShowDuress());
    image.SetShowDuress(true);
    EXPECT_EQ(image.Image[140], 1);
    image.SetShowDuress(false);
    EXPECT_EQ(image.Image[140], 0);
}

TEST(ConfigImage, ReaderIndicationNonZeroReadsAndWritesAsAccess)
{
    struct Case { uint8_t Stored; uint8_t Read; };
    // Any non-zero stored value reads as 2, so writing back what was read turns 1, 3 or 255 into
    // 2, while 0 stays 0.
    const Case cases[] = {{0, 0}, {1, 2}, {2, 2}, {3, 2}, {255, 2}};
    for (const Case &c : cases) {
        TConfigImage image;
        image.Image[160] = c.Stored;
        EXPECT_EQ(image.ReaderIndication(), c.Read) << int(c.Stored);
        image.SetReaderIndication(image.ReaderIndication());
        EXPECT_EQ(image.Image[160], c.Read) << int(c.Stored);
    }
}

TEST(ConfigImage, OutOfRangeArgumentsRaiseRangeCheckError)
{
    // Each accessor range-checks its arguments. The limits shown are offset 0..ConfigSize-1, code
    // 1..8, partition 0..59, indicator 1..8, table 0..23, row 0..15, colour step 0..7, mask byte
    // 1..8, pattern 0..30 and step 0..31.
    TConfigImage image;
    EXPECT_THROW(image.ImageByte(ConfigSize), std::out_of_range);
    EXPECT_THROW(image.SetImageByte(-1, 0), std::out_of_range);
    EXPECT_THROW(image.Code(0), std::out_of_range);
    EXPECT_THROW(image.SetCode(9, TCodeBytes{}), std::out_of_range);
    EXPECT_THROW(image.PartitionNumber(60), std::out_of_range);
    EXPECT_THROW(image.SystemIndicatorType(0), std::out_of_range);
    EXPECT_THROW(image.SystemIndicatorType(9), std::out_of_range);
    EXPECT_THROW(image.Priority(24, 0), std::out_of_range);
    EXPECT_THROW(image.Priority(0, 16), std::out_of_range);
    EXPECT_THROW(image.ColourStep(0, 0, 8), std::out_of_range);
    EXPECT_THROW(image.SetRowState(0, 0, 9, 1, true), std::out_of_range);
    EXPECT_THROW(image.SoundStep(31, 0), std::out_of_range);
    EXPECT_THROW(image.SetSoundStep(0, 32, true), std::out_of_range);
    // Checks the exception text. If nothing were thrown the block would pass silently, so the
    // EXPECT_THROW above carries the throw check.
    try {
        image.ImageByte(ConfigSize);
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "range check error");
    }
}

// ---- PIN block ------------------------------------------------------------------------

TEST(Pin, EncodingTable)
{
    // Byte 0 is 0xF0, and digits pack two per byte from the end of the PIN. "123" puts "23" in
    // byte 1 as 0x23 and the leftover "1" in byte 2 as 0xF1. Unused bytes stay 0xFF and byte 7
    // holds the CRC.
    struct Case { const char *Digits; TCodeBytes Block; };
    const Case cases[] = {
        {"1", WithCrc({0xF0, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
        {"12", WithCrc({0xF0, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
        {"123", WithCrc({0xF0, 0x23, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
        {"0000", WithCrc({0xF0, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
        {"123456789012", WithCrc({0xF0, 0x12, 0x90, 0x78, 0x56, 0x34, 0x12, 0})},
        {"12345678901", WithCrc({0xF0, 0x01, 0x89, 0x67, 0x45, 0x23, 0xF1, 0})},
    };
    for (const Case &c : cases) {
        const auto block = EncodePin(QString::fromLatin1(c.Digits));
        ASSERT_TRUE(block.has_value()) << c.Digits;
        EXPECT_EQ(*block, c.Block) << c.Digits;
        // Decoding each block must give back the same digits.
        EXPECT_EQ(DecodePin(*block), QString::fromLatin1(c.Digits));
    }
}

TEST(Pin, EmptyPinIsEightZeroBytesNotF0)
{
    const auto block = EncodePin(QString());
    ASSERT_TRUE(block.has_value());
    // An empty PIN is all zero bytes, with no 0xF0 marker and no 0xFF padding.
    EXPECT_EQ(*block, TCodeBytes{});
    EXPECT_TRUE(DecodePin(TCodeBytes{}).isEmpty());
}

TEST(Pin, RefusesNonDigitsAndMoreThanTwelveDigits)
{
    // Only ASCII digits are accepted. Spaces, letters, a dash, Arabic-Indic digits and a
    // thirteenth digit all make EncodePin return no value.
    for (const char *text : {"12a4", " 123", "12-34", "1234567890123", "١٢"})
        EXPECT_FALSE(EncodePin(QString::fromUtf8(text)).has_value()) << text;

    TConfigImage image;
    image.SetPin(QStringLiteral("42"));
    const TImageBytes before = image.Image;
    // A refused PIN returns false and leaves every image byte and the stored PIN as they were.
    EXPECT_FALSE(image.SetPin(QStringLiteral("4x2")));
    EXPECT_EQ(image.Image, before);
    EXPECT_EQ(image.Pin(), "42");
}

TEST(Pin, DecodingRules)
{
    struct Case { TCodeBytes Block; const char *Digits; };
    // Each block expects what a nibble walk gives: low then high nibble from byte 1, stopping at
    // the first non-digit, then reversed. For example, 0x34, 0x12 yields 4, 3, 2, 1, which becomes
    // "1234". Byte 7 is never checked.
    const Case cases[] = {
        // Byte 0 not 0xF0: empty, whatever follows.
        {{0xF1, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, ""},
        {{0x00, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x00}, ""},
        // Wrong CRC byte still decodes.
        {{0xF0, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, "1234"},
        // No digit at all.
        {{0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, ""},
        // Stops at the first 0xF nibble even when digits follow.
        {{0xF0, 0xF5, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, "5"},
        // A nibble that is no digit ends the digits.
        {{0xF0, 0xA5, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, "5"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodePin(c.Block), QString::fromLatin1(c.Digits)) << c.Digits;
}

TEST(Pin, StoredAtOffsets124To131)
{
    TConfigImage image;
    // "987" is stored as 0xF0, 0x87, 0xF9 at 124..126, with the CRC of 124..130 at 131.
    ASSERT_TRUE(image.SetPin(QStringLiteral("987")));
    EXPECT_EQ(image.Image[124], 0xF0);
    EXPECT_EQ(image.Image[125], 0x87);
    EXPECT_EQ(image.Image[126], 0xF9);
    EXPECT_EQ(image.Image[131], OneWireCrc(&image.Image[124], 7));
    EXPECT_EQ(image.Image[132], 0); // device flags untouched
    EXPECT_EQ(image.Pin(), "987");
}

// ---- Indication rows ------------------------------------------------------------------

TEST(Colour, ReadingRule)
{
    struct Case { uint8_t Red; uint8_t Green; TColour Colour; };
    // The cases give this rule: both nibbles zero is Off. Red zero with green 0xC or 0x3 is
    // GreenHalf, and any other non-zero green is Green. Non-zero red is Red when green is zero and
    // Yellow otherwise.
    const Case cases[] = {
        {0x0, 0x0, TColour::Off},       {0x0, 0xF, TColour::Green},
        {0x0, 0xC, TColour::GreenHalf}, {0x0, 0x3, TColour::GreenHalf},
        {0x0, 0x1, TColour::Green},     {0x0, 0x8, TColour::Green},
        {0x0, 0xE, TColour::Green},     {0xF, 0x0, TColour::Red},
        {0x1, 0x0, TColour::Red},       {0xF, 0xF, TColour::Yellow},
        {0xF, 0x3, TColour::Yellow},    {0x8, 0xC, TColour::Yellow},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ColourFromNibbles(c.Red, c.Green), c.Colour)
            << int(c.Red) << "/" << int(c.Green);
}

TEST(Colour, WritingProducesTableValuesInTheRightNibble)
{
    struct Case { TColour Colour; uint8_t Red; uint8_t Green; };
    const Case cases[] = {
        {TColour::Off, 0x0, 0x0},    {TColour::Green, 0x0, 0xF},  {TColour::Red, 0xF, 0x0},
        {TColour::Yellow, 0xF, 0xF}, {TColour::GreenHalf, 0x0, 0xC},
    };
    // Rows are 20 bytes and tables hold 16 of them (320 bytes) from offset 640. In a row, bytes
    // 0..7 are the state mask, 8..11 the red nibbles, 12..15 the green nibbles, 16 the priority
    // and 17 the sound type.
    const int t = 3, r = 2;
    const int row = TConfigImage::IndicationRowOffset(t, r);
    ASSERT_EQ(row, 640 + 320 * 3 + 20 * 2);
    for (const Case &c : cases) {
        for (int k = 0; k < 8; ++k) {
            TConfigImage image;
            // Neighbouring nibbles hold a marker that must survive.
            for (int b = 8; b < 16; ++b)
                image.Image[row + b] = 0x55;
            image.SetColourStep(t, r, k, c.Colour);
            // Step k uses byte k/2 in each nibble group, with even steps in the low nibble and odd
            // steps in the high one. For k = 3 the red byte is row+9, shift is 4 and keep is 0x05,
            // so Green leaves 0x05 there and 0xF5 in row+13.
            const int shift = (k % 2) * 4;
            const uint8_t keep = uint8_t(0x55 & (0xF0 >> shift));
            EXPECT_EQ(image.Image[row + 8 + k / 2], uint8_t(keep | (c.Red << shift))) << k;
            EXPECT_EQ(image.Image[row + 12 + k / 2], uint8_t(keep | (c.Green << shift))) << k;
            EXPECT_EQ(image.ColourStep(t, r, k), c.Colour) << k;
        }
    }
}

TEST(IndicationRow, EmptyMaskWinsOverOtherBytes)
{
    TConfigImage image;
    const int row = TConfigImage::IndicationRowOffset(5, 7);
    // A mask of eight 0xFF bytes marks the row empty, whatever its colour, priority and sound
    // bytes hold. That is why RowHasState answers false even though every bit is set.
    for (int b = 0; b < 20; ++b)
        image.Image[row + b] = 0xFF;
    EXPECT_TRUE(image.RowEmpty(5, 7));
    EXPECT_FALSE(image.RowHasState(5, 7, 1, 1));
    image.Image[row + 3] = 0xFE;
    EXPECT_FALSE(image.RowEmpty(5, 7));
}

TEST(IndicationRow, StateBitsAndEmptyInvariant)
{
    TConfigImage image;
    const int row = TConfigImage::IndicationRowOffset(0, 15);
    image.SetStateMask(0, 15, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

    // First state added to an empty row: mask cleared first, then bit 6.5.
    image.SetRowState(0, 15, 6, 5, true);
    EXPECT_EQ(image.StateMask(0, 15), (TStateMask{0, 0, 0, 0, 0, 0x10, 0, 0}));
    image.SetRowState(0, 15, 1, 8, true);
    EXPECT_EQ(image.Image[row + 0], 0x80);
    EXPECT_TRUE(image.RowHasState(0, 15, 6, 5));
    EXPECT_FALSE(image.RowHasState(0, 15, 6, 6));

    // Removing from an empty row does nothing.
    TConfigImage other;
    other.SetStateMask(1, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    other.SetRowState(1, 1, 2, 2, false);
    EXPECT_TRUE(other.RowEmpty(1, 1));

    // Removing the last state turns the mask back to all 0xFF.
    image.SetRowState(0, 15, 6, 5, false);
    EXPECT_FALSE(image.RowEmpty(0, 15));
    image.SetRowState(0, 15, 1, 8, false);
    EXPECT_TRUE(image.RowEmpty(0, 15));
}

TEST(IndicationRow, PriorityAndSoundType)
{
    TConfigImage image;
    const int row = TConfigImage::IndicationRowOffset(23, 15);
    // 24 tables end at 640 + 24 * 320 = 8320, where the sound patterns begin.
    ASSERT_EQ(row + 19, 8319); // last row ends just before the sound patterns
    image.SetPriority(23, 15, 99);
    image.SetSoundType(23, 15, 30);
    EXPECT_EQ(image.Image[row + 16], 99);
    EXPECT_EQ(image.Image[row + 17], 30);
    EXPECT_EQ(image.SoundType(23, 15), 30);
    // Stored sound types above 30 read back as 0.
    for (uint8_t stored : {31, 32, 255}) {
        image.Image[row + 17] = stored;
        EXPECT_EQ(image.SoundType(23, 15), 0) << int(stored);
    }
}

// ---- Sound patterns -----------------------------------------------------------------

TEST(SoundPattern, StepJIsBitSevenMinusJModEightOfByteJDivEight)
{
    struct Case { int Step; int Byte; uint8_t Bit; };
    const Case cases[] = {{0, 0, 0x80}, {7, 0, 0x01}, {8, 1, 0x80}, {13, 1, 0x04},
                          {24, 3, 0x80}, {31, 3, 0x01}};
    for (const Case &c : cases) {
        TConfigImage image;
        image.SetSoundStep(2, c.Step, true);
        // Pattern p takes four bytes from 8320 + 4p. Step j is bit 7 - j%8 of byte j/8, so step 13
        // is byte 1, bit 2, which is 0x04.
        const int at = 8320 + 4 * 2;
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(image.Image[at + b], b == c.Byte ? c.Bit : 0) << "step " << c.Step;
        EXPECT_TRUE(image.SoundStep(2, c.Step));
        image.SetSoundStep(2, c.Step, false);
        EXPECT_EQ(image.Image[at + c.Byte], 0);
    }
    TConfigImage image;
    // Pattern 30 ends at 8320 + 120 + 3 = 8443, the last used offset.
    image.Image[8320 + 4 * 30 + 3] = 0x01; // last byte of the last pattern
    EXPECT_TRUE(image.SoundStep(30, 31));
    EXPECT_FALSE(image.SoundStep(30, 30));
}

// ---- Device copies ----------------------------------------------------------------------

class DeviceCopies : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fills each byte with n*7+1 truncated to 8 bits, so neighbouring bytes differ and a copy
        // taken from a wrong offset shows.
        for (int n = 0; n < ConfigSize; ++n)
            image.Image[n] = uint8_t(n * 7 + 1);
        for (int b = 0; b < CodeCount * CodeSize; ++b)
            image.Codes[b] = uint8_t(b + 3);
    }
    TConfigImage image;
};

TEST_F(DeviceCopies, CopyUsedTakesOnlyConfigurationBytesAndCodes)
{
    image.CopyUsedToDevice();
    for (int n = 0; n < ConfigSize; ++n)
        ASSERT_EQ(image.DeviceImage[n], InUsedMap(n) ? image.Image[n] : 0) << n;
    EXPECT_EQ(image.DeviceCodes, image.Codes);
    // Right after a copy, nothing counts as changed.
    EXPECT_TRUE(image.ChangedBytes().empty());
    EXPECT_TRUE(image.ChangedCodes().empty());
}

TEST_F(DeviceCopies, CopyAllTakesEveryByteButNotTheCodes)
{
    image.CopyAllToDevice();
    EXPECT_EQ(image.DeviceImage, image.Image);
    // CopyAllToDevice leaves DeviceCodes zeroed. The codes need the separate CopyCodesToDevice
    // call.
    EXPECT_EQ(image.DeviceCodes, TCodesBytes{});
    image.CopyCodesToDevice();
    EXPECT_EQ(image.DeviceCodes, image.Codes);
}

TEST_F(DeviceCopies, ChangedBytesAreUsedOffsetsInAscendingOrder)
{
    image.CopyUsedToDevice();
    image.Image[8443] ^= 1;
    image.Image[120] ^= 1; // outside UsedMap: never reported
    image.Image[640] ^= 1;
    image.Image[0] ^= 1;
    image.Image[160] ^= 1;
    // Offsets come back ascending whatever order they were changed in, and offset 120 is skipped
    // because it is outside the used map.
    EXPECT_EQ(image.ChangedBytes(), (std::vector<int>{0, 160, 640, 8443}));
}

TEST_F(DeviceCopies, ChangedCodesListsCodeNumbers)
{
    image.CopyUsedToDevice();
    // Code n occupies Codes[8(n-1)] to Codes[8n-1], so these flips touch codes 2 and 8, and the
    // numbers reported are 1-based.
    image.Codes[8 * 1 + 7] ^= 1; // code 2, last byte
    image.Codes[8 * 7] ^= 1;     // code 8, first byte
    EXPECT_EQ(image.ChangedCodes(), (std::vector<int>{2, 8}));
    TCodeBytes code = image.Code(5);
    code[3] ^= 0xFF;
    // A change made through SetCode is found the same way as a direct byte change, and the list
    // stays sorted.
    image.SetCode(5, code);
    EXPECT_EQ(image.ChangedCodes(), (std::vector<int>{2, 5, 8}));
}
