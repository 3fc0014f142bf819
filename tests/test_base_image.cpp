/*
 * Checks the base configuration image against fixed values: device parameters, zero bytes outside
 * the listed ranges, sound patterns, indication rows byte for byte, row counts and the colours of
 * system types. The second part drives CreateConfiguration with callbacks that count their calls.
 * Without a device it asks only for a model choice and loads the base image. With a device it asks
 * for confirmation, keeps the device's model, version, address and data, and leaves the base image
 * as the pending change.
 */
#include "config/BaseImage.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using TRowBytes = std::array<uint8_t, 20>;

// Copies the 20 bytes of row r of type t, starting at the offset IndicationRowOffset gives; every
// row comparison below goes through this.
TRowBytes RowOf(const TImageBytes &image, int t, int r)
{
    TRowBytes row;
    const int at = TConfigImage::IndicationRowOffset(t, r);
    for (int b = 0; b < 20; ++b)
        row[b] = image[at + b];
    return row;
}

// Wraps BaseImage in a TConfigImage so its accessors can read it; every other field keeps its
// default.
TConfigImage BaseConfig()
{
    TConfigImage image;
    image.Image = BaseImage();
    return image;
}

// Mask of the set F: 2.5 2.8 | 3.1 3.2 3.4 3.6 3.7 | 4.4 4.8 | 6.2 6.3 6.4 | 8.1
constexpr uint8_t F2 = 0x90, F3 = 0x6B, F4 = 0x88, F6 = 0x0E, F8 = 0x01;

// The content every unused row slot must hold; RowCountsAndEmptyRows demands it for every row at
// or beyond a type's row count.
const TRowBytes EmptyRow = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0, 0, 0, 0, 0, 0, 0, 0, 99, 0, 0, 0};

} // namespace

TEST(BaseImage, DeviceParameters)
{
    const TConfigImage base = BaseConfig();
    for (int i = 0; i < PositionCount; ++i) {
        EXPECT_EQ(base.PartitionNumber(i), i + 1);
        EXPECT_EQ(base.PartitionType(i), 0);
        EXPECT_EQ(base.ButtonFunction(i), 11);
    }
    const uint8_t stored[] = {23, 13, 14, 15, 16, 18, 19, 22};
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ(base.Image[316 + b], stored[b]) << 316 + b;
    EXPECT_EQ(base.SystemIndicatorType(1), 22);
    EXPECT_EQ(base.SystemIndicatorType(8), 19);
    for (int at : {123, 135, 136, 137, 138, 139})
        EXPECT_EQ(base.Image[at], 255) << at;
    EXPECT_EQ(base.PinBlock(), TCodeBytes{});
    EXPECT_EQ(base.Image[132], 0);
    EXPECT_EQ(base.Image[140], 1);
    EXPECT_EQ(base.Image[160], 2);
}

TEST(BaseImage, UnlistedBytesBelow640AreZero)
{
    const TImageBytes &base = BaseImage();
    // Offsets checked elsewhere are 0..119, 123..140 except 133 and 134, 160, and 256..383; every
    // other offset below 640, such as 120..122 and 141..159, must be zero.
    std::vector<bool> listed(640, false);
    for (int n = 0; n < 120; ++n) listed[n] = true;
    for (int n = 123; n <= 140; ++n) listed[n] = true;
    listed[133] = listed[134] = false;
    listed[160] = true;
    for (int n = 256; n < 384; ++n) listed[n] = true;
    for (int n = 0; n < 640; ++n) {
        if (!listed[n]) {
            EXPECT_EQ(base[n], 0) << "offset " << n;
        }
    }
}

TEST(BaseImage, SoundPatterns)
{
    const std::array<std::array<uint8_t, 4>, 10> listed = {{
        {0x00, 0x00, 0x00, 0x00},
        {0xFF, 0x1F, 0xFF, 0x1F}, {0x0F, 0x0F, 0x00, 0x00}, {0x0F, 0x0F, 0x0F, 0x0F},
        {0x0F, 0x0F, 0x0F, 0x0F}, {0x33, 0x33, 0x33, 0x33}, {0x0F, 0x00, 0x00, 0x00},
        {0xFF, 0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00, 0x00}, {0xFF, 0x01, 0xFF, 0x01},
    }};
    const TImageBytes &base = BaseImage();
    // Sound s takes the four bytes at 8320 + 4*s, so sound 3 covers 8332..8335; every sound from
    // 10 up to SoundTypeCount must be all zero.
    for (int s = 0; s < SoundTypeCount; ++s)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(base[8320 + 4 * s + b], s < 10 ? listed[s][b] : 0) << "sound " << s;
    // Step order: sound 1 = FF 1F ... is on for steps 0..7, off for 8..10, on at 11.
    const TConfigImage config = BaseConfig();
    EXPECT_TRUE(config.SoundStep(1, 7));
    EXPECT_FALSE(config.SoundStep(1, 8));
    EXPECT_FALSE(config.SoundStep(1, 10));
    EXPECT_TRUE(config.SoundStep(1, 11));
}

TEST(BaseImage, IndicationRowsByteForByte)
{
    struct Case { int Type; int Row; TRowBytes Bytes; };
    // Each case gives a type, a row and all 20 bytes. The F masks are combined with | to add a
    // bit, or replaced by a single byte such as 0x06 for F6 to drop one, matching the variants
    // named in the comments.
    const Case cases[] = {
        // Type 0 r0: 6.5 6.6 | HHHHHHHH | 99/0
        {0, 0, {0, 0, 0, 0, 0, 0x30, 0, 0, 0, 0, 0, 0, 0xCC, 0xCC, 0xCC, 0xCC, 99, 0, 0, 0}},
        // Type 0 r1: 2.1 | RR--RR-- | 13/3
        {0, 1, {0, 0x01, 0, 0, 0, 0, 0, 0, 0xFF, 0x00, 0xFF, 0x00, 0, 0, 0, 0, 13, 3, 0, 0}},
        // Type 0 r4: F | Y------- | 16/6
        {0, 4, {0, F2, F3, F4, 0, F6, 0, F8, 0x0F, 0, 0, 0, 0x0F, 0, 0, 0, 16, 6, 0, 0}},
        // Type 0 r6: 2.3 | R---R--- | 99/0
        {0, 6, {0, 0x04, 0, 0, 0, 0, 0, 0, 0x0F, 0x00, 0x0F, 0x00, 0, 0, 0, 0, 99, 0, 0, 0}},
        // Type 0 r8: 3.5 | hhhhhhhh | 99/0
        {0, 8, {0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x33, 0x33, 0x33, 0x33, 99, 0, 0, 0}},
        // Type 0 r9: 3.3 4.7 | RRRRRRRR | 99/0
        {0, 9, {0, 0, 0x04, 0x40, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 99, 0, 0, 0}},
        // Type 2 r2: 1.3 | R-R-R-R- | 5/9
        {2, 2, {0x04, 0, 0, 0, 0, 0, 0, 0, 0x0F, 0x0F, 0x0F, 0x0F, 0, 0, 0, 0, 5, 9, 0, 0}},
        // Type 2 r12: 3.3 4.7 8.2 | GGGGGGGG | 99/0
        {2, 12, {0, 0, 0x04, 0x40, 0, 0, 0, 0x02, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 99, 0, 0, 0}},
        // Type 4 r1: 3.8 8.1 | Y------- | 16/6
        {4, 1, {0, 0, 0x80, 0, 0, 0, 0, 0x01, 0x0F, 0, 0, 0, 0x0F, 0, 0, 0, 16, 6, 0, 0}},
        // Type 4 r2: F without 8.1 | Y------- | 16/6
        {4, 2, {0, F2, F3, F4, 0, F6, 0, 0, 0x0F, 0, 0, 0, 0x0F, 0, 0, 0, 16, 6, 0, 0}},
        // Type 4 r4: 2.6 | YY--YY-- | 16/6
        {4, 4, {0, 0x20, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 16, 6, 0, 0}},
        // Type 7 r2: F and 3.8 | Y------- | 16/6
        {7, 2, {0, F2, F3 | 0x80, F4, 0, F6, 0, F8, 0x0F, 0, 0, 0, 0x0F, 0, 0, 0, 16, 6, 0, 0}},
        // Type 8 r4: 7.2 | GG--GG-- | 99/0
        {8, 4, {0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 99, 0, 0, 0}},
        // Type 10 r1: 7.5 | -------- | 99/0
        {10, 1, {0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 99, 0, 0, 0}},
        // Type 18 r0: F and 3.8 | R------- | 99/0
        {18, 0, {0, F2, F3 | 0x80, F4, 0, F6, 0, F8, 0x0F, 0, 0, 0, 0, 0, 0, 0, 99, 0, 0, 0}},
        // Type 20 r1: 1.7 | RRRRRRRR | 1/8
        {20, 1, {0x40, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 8, 0, 0}},
        // Type 20 r6: F without 6.4 | Y------- | 16/6
        {20, 6, {0, F2, F3, F4, 0, 0x06, 0, F8, 0x0F, 0, 0, 0, 0x0F, 0, 0, 0, 16, 6, 0, 0}},
        // Type 21 r4: F without 8.1 | Y------- | 16/6
        {21, 4, {0, F2, F3, F4, 0, F6, 0, 0, 0x0F, 0, 0, 0, 0x0F, 0, 0, 0, 16, 6, 0, 0}},
        // Type 23 r0: 1.3 | R-R-R-R- | 99/0
        {23, 0, {0x04, 0, 0, 0, 0, 0, 0, 0, 0x0F, 0x0F, 0x0F, 0x0F, 0, 0, 0, 0, 99, 0, 0, 0}},
        // Empty rows.
        {0, 11, EmptyRow},
        {13, 1, EmptyRow},
        {23, 15, EmptyRow},
    };
    const TImageBytes &base = BaseImage();
    for (const Case &c : cases)
        EXPECT_EQ(RowOf(base, c.Type, c.Row), c.Bytes) << "type " << c.Type << " row " << c.Row;
}

TEST(BaseImage, TypeOneIsTypeZeroWithTwoDifferences)
{
    const TImageBytes &base = BaseImage();
    for (int r = 0; r < IndicationRowCount; ++r) {
        // The expected row is type 0's row with only the two named changes, so any other
        // difference between types 0 and 1 fails.
        TRowBytes expected = RowOf(base, 0, r);
        if (r == 0)
            expected[16] = 16; // priority 16 (16/0)
        if (r == 7)
            for (int b = 8; b < 16; ++b)
                expected[b] = 0; // pattern "--------"
        EXPECT_EQ(RowOf(base, 1, r), expected) << "row " << r;
    }
    // The differences are real: type 0 keeps its own values.
    EXPECT_EQ(RowOf(base, 0, 0)[16], 99);
    EXPECT_EQ(RowOf(base, 0, 7)[12], 0xFF);
}

TEST(BaseImage, RowCountsAndEmptyRows)
{
    // Rows in use per type. For example, type 2 has rows 0..13 filled and rows from 14 up to
    // IndicationRowCount equal to EmptyRow; a filled row needs a non-empty state mask and a
    // priority in 1..99.
    const int rows[IndicationTypeCount] = {11, 11, 14, 7, 7, 11, 5, 6, 7, 5, 2, 8,
                                           2, 1, 1, 1, 1, 1, 1, 1, 12, 7, 1, 1};
    const TConfigImage base = BaseConfig();
    for (int t = 0; t < IndicationTypeCount; ++t) {
        for (int r = 0; r < IndicationRowCount; ++r) {
            if (r < rows[t]) {
                EXPECT_FALSE(base.RowEmpty(t, r)) << t << "/" << r;
                EXPECT_NE(base.StateMask(t, r), TStateMask{}) << t << "/" << r;
                EXPECT_GE(base.Priority(t, r), 1);
                EXPECT_LE(base.Priority(t, r), 99);
            } else {
                EXPECT_EQ(RowOf(base.Image, t, r), EmptyRow) << t << "/" << r;
            }
        }
    }
}

TEST(BaseImage, SystemTypesUseOnlyOffAndRed)
{
    const TConfigImage base = BaseConfig();
    // Every row, empty ones included, and every pattern step of these types may show only Off or
    // Red.
    for (int t : {13, 14, 15, 16, 18, 19, 22, 23})
        for (int r = 0; r < IndicationRowCount; ++r)
            for (int k = 0; k < PatternSteps; ++k) {
                const TColour c = base.ColourStep(t, r, k);
                EXPECT_TRUE(c == TColour::Off || c == TColour::Red) << t << "/" << r << "/" << k;
            }
}

// ---- CreateConfiguration ------------------------------------------------------------

class Create : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The image bytes get their offset truncated to eight bits (byte 300 holds 44), and the
        // codes get 0x5A, so a reset to the base image or to zero codes is visible.
        for (int n = 0; n < ConfigSize; ++n)
            image.Image[n] = uint8_t(n);
        image.Codes.fill(0x5A);
    }
    TConfigImage image;
    int confirmCalls = 0;
    int chooseCalls = 0;
    // Each callback counts its calls, so a test can prove which question CreateConfiguration
    // asked.
    std::function<bool()> Confirm(bool answer)
    {
        return [this, answer] { ++confirmCalls; return answer; };
    }
    std::function<int()> Choose(int code)
    {
        return [this, code] { ++chooseCalls; return code; };
    }
};

TEST_F(Create, WithoutDeviceTheChoiceSetsTheModel)
{
    struct Case { int Code; TDeviceModel Model; };
    // Choice 44 gives VKD, while 10 and 7 both give VD.
    const Case cases[] = {{44, TDeviceModel::VKD}, {10, TDeviceModel::VD}, {7, TDeviceModel::VD}};
    for (const Case &c : cases) {
        TConfigImage fresh;
        fresh.Codes.fill(1);
        // fresh has no device, so only the choice is asked; its codes were filled with 1 and must
        // come back all zero.
        ASSERT_TRUE(CreateConfiguration(fresh, Confirm(true), Choose(c.Code))) << c.Code;
        EXPECT_EQ(fresh.Model, c.Model) << c.Code;
        EXPECT_EQ(fresh.Version, 245);
        EXPECT_TRUE(fresh.Loaded);
        EXPECT_EQ(fresh.Image, BaseImage());
        EXPECT_EQ(fresh.Codes, TCodesBytes{});
        EXPECT_EQ(fresh.Pin(), QString());
    }
    EXPECT_EQ(confirmCalls, 0);
    EXPECT_EQ(chooseCalls, 3);
}

TEST_F(Create, VdChoiceStillCarriesButtonFunctions)
{
    // A null confirmation callback is accepted here because, without a device, it is never called.
    ASSERT_TRUE(CreateConfiguration(image, nullptr, Choose(10)));
    EXPECT_EQ(image.Model, TDeviceModel::VD);
    for (int i = 0; i < PositionCount; ++i)
        EXPECT_EQ(image.ButtonFunction(i), 11);
}

TEST_F(Create, CancelledChoiceChangesNothing)
{
    const TConfigImage before = image;
    // Both a choice of 0 and a missing choice callback return false and leave the image, model and
    // loaded flag as they were.
    EXPECT_FALSE(CreateConfiguration(image, Confirm(true), Choose(0)));
    EXPECT_FALSE(CreateConfiguration(image, Confirm(true), nullptr));
    EXPECT_EQ(image.Image, before.Image);
    EXPECT_EQ(image.Codes, before.Codes);
    EXPECT_EQ(image.Model, TDeviceModel::None);
    EXPECT_FALSE(image.Loaded);
    EXPECT_EQ(confirmCalls, 0);
}

TEST_F(Create, WithDeviceAsksConfirmationAndKeepsTheDevice)
{
    image.DeviceAddress = 17;
    image.DevicePort = 3;
    image.Model = TDeviceModel::VD;
    image.Version = 246;
    image.CopyUsedToDevice();
    // The device copies are taken after CopyUsedToDevice, so the later checks show that
    // CreateConfiguration leaves them alone.
    const TImageBytes deviceImage = image.DeviceImage;
    const TCodesBytes deviceCodes = image.DeviceCodes;

    const TImageBytes before = image.Image;
    // A declined confirmation returns false and leaves Image as it was; this call makes
    // confirmCalls 1, and the next makes it 2.
    EXPECT_FALSE(CreateConfiguration(image, Confirm(false), Choose(44)));
    EXPECT_EQ(image.Image, before);

    ASSERT_TRUE(CreateConfiguration(image, Confirm(true), Choose(44)));
    EXPECT_EQ(chooseCalls, 0);
    EXPECT_EQ(confirmCalls, 2);
    EXPECT_EQ(image.Model, TDeviceModel::VD);
    EXPECT_EQ(image.Version, 246);
    EXPECT_EQ(image.DeviceAddress, 17);
    EXPECT_EQ(image.DevicePort, 3);
    EXPECT_EQ(image.DeviceImage, deviceImage);
    EXPECT_EQ(image.DeviceCodes, deviceCodes);
    EXPECT_EQ(image.Image, BaseImage());
    EXPECT_EQ(image.Codes, TCodesBytes{});
    // The next write sends what differs from what was read.
    std::vector<int> expected;
    // The expected list holds the offsets in the used map where the base image differs from the
    // device copy, in ascending order.
    for (int n = 0; n < ConfigSize; ++n)
        if (InUsedMap(n) && BaseImage()[n] != deviceImage[n])
            expected.push_back(n);
    EXPECT_EQ(image.ChangedBytes(), expected);
    EXPECT_EQ(image.ChangedCodes().size(), 8u);
}
