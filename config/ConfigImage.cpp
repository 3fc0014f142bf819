/*
 * Holds the byte layout of a configuration image. Each getter and setter of TConfigImage checks
 * its indexes, maps a position, indicator, indication row, colour step or sound step to a fixed
 * offset in Image, and reads or writes bits there. DeviceImage and DeviceCodes are a second copy
 * that the copy functions bring up to date. ChangedBytes and ChangedCodes compare the two copies,
 * with bytes limited to the ranges in UsedRanges. Free functions convert models, PIN digits and
 * LED colours to and from their stored codes.
 */
#include "config/ConfigImage.h"

#include "config/OneWireCrc.h"

#include <stdexcept>

namespace {

// Indexed accessors call this first, so a bad index throws std::out_of_range instead of reaching
// outside the arrays.
void CheckRange(int value, int low, int high)
{
    if (value < low || value > high)
        throw std::out_of_range("range check error");
}

// Address ranges (inclusive) of the bytes that belong to the configuration.
struct TUsedRange {
    int First;
    int Last;
};
// Only bytes in these ranges take part in ChangedBytes and CopyUsedToDevice; a difference in a gap
// never counts as a change.
constexpr TUsedRange UsedRanges[] = {
    {0, 119},     // partition numbers
    {123, 132},   // alarm time for other events, PIN block, device flags
    {135, 140},   // five alarm times, Duress display
    {160, 160},   // reader indication type
    {256, 383},   // partition types, system indicator types, button functions
    {640, 8443},  // indication table and sound patterns
};

int SoundPatternByte(int s, int j)
{
    CheckRange(s, 0, SoundTypeCount - 1);
    CheckRange(j, 0, SoundSteps - 1);
    // Four bytes per pattern, eight steps per byte: pattern 2, step 13 is at SoundPatternOffset +
    // 8 + 1.
    return SoundPatternOffset + 4 * s + j / 8;
}

int ColourByte(int t, int r, int k)
{
    CheckRange(k, 0, PatternSteps - 1);
    // The red nibbles of a row start 8 bytes in, two steps per byte, and each green nibble lies 4
    // bytes further (see ColourStep). Step 5 uses row byte 10 for red and 14 for green.
    return TConfigImage::IndicationRowOffset(t, r) + 8 + k / 2;
}

int StateBitIndex(int byteNumber, int byteBit)
{
    CheckRange(byteNumber, 1, 8);
    CheckRange(byteBit, 1, 8);
    // Both numbers are 1-based; the bit index returned is 0..7, and callers index the mask with
    // byteNumber - 1.
    return byteBit - 1;
}

// A state mask of all 0xFF marks an unused row; SetRowState keeps this form for every row without
// states.
constexpr TStateMask EmptyMask = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

} // namespace

// ---- Models -----------------------------------------------------------------

uint8_t DeviceTypeCode(TDeviceModel model)
{
    switch (model) {
    case TDeviceModel::VD: return DeviceTypeVD;
    case TDeviceModel::VKD: return DeviceTypeVKD;
    case TDeviceModel::None: break;
    }
    // TDeviceModel::None, and any value outside the enum, gives 0.
    return 0;
}

TDeviceModel ModelFromDeviceType(int code)
{
    if (code == DeviceTypeVD)
        return TDeviceModel::VD;
    if (code == DeviceTypeVKD)
        return TDeviceModel::VKD;
    // Any code other than the two device types maps to None.
    return TDeviceModel::None;
}

QString ModelKey(TDeviceModel model)
{
    switch (model) {
    case TDeviceModel::VD: return QStringLiteral("VD");
    case TDeviceModel::VKD: return QStringLiteral("VKD");
    case TDeviceModel::None: break;
    }
    return QString();
}

QString ModelName(TDeviceModel model)
{
    const QString key = ModelKey(model);
    return key.isEmpty() ? QString() : QStringLiteral("N4100-") + key;
}

// ---- UsedMap ----------------------------------------------------------------

const std::array<bool, ConfigSize> &UsedMap()
{
    // Built once, on first use, from the inclusive ranges of UsedRanges.
    static const std::array<bool, ConfigSize> map = [] {
        std::array<bool, ConfigSize> m{};
        for (const TUsedRange &range : UsedRanges)
            for (int n = range.First; n <= range.Last; ++n)
                m[n] = true;
        return m;
    }();
    return map;
}

bool InUsedMap(int n)
{
    // A number out of range answers false instead of throwing like the accessors.
    return n >= 0 && n < ConfigSize && UsedMap()[n];
}

// ---- Access code ------------------------------------------------------------

std::optional<TCodeBytes> EncodePin(const QString &digits)
{
    // Too many digits or any non-digit character rejects the whole input; nothing is truncated.
    if (digits.size() > MaxPinDigits)
        return std::nullopt;
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;

    TCodeBytes block{};
    // An empty PIN gives an all-zero block without the 0xF0 marker, so DecodePin returns no digits
    // for it.
    if (digits.isEmpty())
        return block;

    // Byte 0 marks a set PIN; the nibbles no digit fills stay 0xF and end the digits when
    // decoding.
    block[0] = 0xF0;
    for (int b = 1; b <= 6; ++b)
        block[b] = 0xFF;
    // Digit taken from the end: the n-th from last goes to byte 1 + n/2, low
    // nibble for even n, high nibble for odd n.
    const int count = int(digits.size());
    // For "1234": 4 goes to the low and 3 to the high nibble of byte 1, then 2 and 1 likewise into
    // byte 2, giving F0 34 12 FF FF FF FF and then the checksum.
    for (int n = 0; n < count; ++n) {
        const uint8_t digit = uint8_t(digits[count - 1 - n].unicode() - '0');
        uint8_t &byte = block[1 + n / 2];
        if (n % 2 == 0)
            byte = uint8_t((byte & 0xF0) | digit);
        else
            byte = uint8_t((byte & 0x0F) | (digit << 4));
    }
    // Byte 7 is OneWireCrc over bytes 0..6, computed after every digit is in place.
    block[7] = OneWireCrc(block.data(), 7);
    return block;
}

QString DecodePin(const TCodeBytes &block)
{
    QString digits;
    // Without the 0xF0 marker the block holds no PIN; the checksum in byte 7 is not checked here.
    if (block[0] != 0xF0)
        return digits;
    // Nibbles are read low before high from byte 1 on, and each is prepended, which undoes the
    // reversed order of EncodePin: F0 34 12 FF yields 4, 34, 234, 1234.
    for (int b = 1; b <= 6; ++b) {
        const uint8_t nibbles[2] = {uint8_t(block[b] & 0x0F), uint8_t(block[b] >> 4)};
        for (uint8_t nibble : nibbles) {
            // 0xF ends the digits. A nibble of 0xA..0xE is no decimal digit
            // and cannot be typed back; it ends the digits as well, so what
            // is shown can always be encoded again.
            if (nibble > 9)
                return digits;
            digits.prepend(QChar(u'0' + nibble));
        }
    }
    return digits;
}

// ---- Colours ------------------------------------------------------------------

TColour ColourFromNibbles(uint8_t red, uint8_t green)
{
    red &= 0x0F;
    green &= 0x0F;
    // Only the low nibbles count. Any red gives Red, or Yellow when green is lit as well; with no
    // red, green 0x3 or 0xC reads as GreenHalf and any other nonzero green as Green.
    if (red != 0)
        return green != 0 ? TColour::Yellow : TColour::Red;
    if (green == 0)
        return TColour::Off;
    if (green == 0x3 || green == 0xC)
        return TColour::GreenHalf;
    return TColour::Green;
}

uint8_t RedNibbleOf(TColour colour)
{
    return (colour == TColour::Red || colour == TColour::Yellow) ? 0xF : 0x0;
}

uint8_t GreenNibbleOf(TColour colour)
{
    switch (colour) {
    case TColour::Green:
    case TColour::Yellow: return 0xF;
    // ColourFromNibbles reads 0xC back as GreenHalf, so each colour survives a write and a read.
    case TColour::GreenHalf: return 0xC;
    case TColour::Off:
    case TColour::Red: break;
    }
    return 0x0;
}

// ---- Byte access ----------------------------------------------------------------

uint8_t TConfigImage::ImageByte(int n) const
{
    CheckRange(n, 0, ConfigSize - 1);
    return Image[n];
}

void TConfigImage::SetImageByte(int n, uint8_t value)
{
    CheckRange(n, 0, ConfigSize - 1);
    Image[n] = value;
}

// The same checks for the device copy, the side ChangedBytes compares against.
uint8_t TConfigImage::DeviceImageByte(int n) const
{
    CheckRange(n, 0, ConfigSize - 1);
    return DeviceImage[n];
}

void TConfigImage::SetDeviceImageByte(int n, uint8_t value)
{
    CheckRange(n, 0, ConfigSize - 1);
    DeviceImage[n] = value;
}

namespace {
TCodeBytes CodeOf(const TCodesBytes &codes, int k)
{
    // Codes lie back to back, CodeSize bytes each, numbered from 1: with 8-byte codes, code 3
    // occupies bytes 16..23.
    CheckRange(k, 1, CodeCount);
    TCodeBytes code;
    for (int b = 0; b < CodeSize; ++b)
        code[b] = codes[CodeSize * (k - 1) + b];
    return code;
}

void SetCodeOf(TCodesBytes &codes, int k, const TCodeBytes &code)
{
    CheckRange(k, 1, CodeCount);
    for (int b = 0; b < CodeSize; ++b)
        codes[CodeSize * (k - 1) + b] = code[b];
}
} // namespace

TCodeBytes TConfigImage::Code(int k) const { return CodeOf(Codes, k); }
void TConfigImage::SetCode(int k, const TCodeBytes &code) { SetCodeOf(Codes, k, code); }
TCodeBytes TConfigImage::DeviceCode(int k) const { return CodeOf(DeviceCodes, k); }
void TConfigImage::SetDeviceCode(int k, const TCodeBytes &code) { SetCodeOf(DeviceCodes, k, code); }

// ---- Partition parameters ---------------------------------------------------------

uint16_t TConfigImage::PartitionNumber(int i) const
{
    CheckRange(i, 0, PositionCount - 1);
    const int at = PartitionNumberOffset + 2 * i;
    // Two bytes per position, low byte first: bytes 0x2C 0x01 give 300.
    return uint16_t(Image[at] | (Image[at + 1] << 8));
}

void TConfigImage::SetPartitionNumber(int i, uint16_t number)
{
    CheckRange(i, 0, PositionCount - 1);
    const int at = PartitionNumberOffset + 2 * i;
    Image[at] = uint8_t(number & 0xFF);
    Image[at + 1] = uint8_t(number >> 8);
}

uint8_t TConfigImage::PartitionType(int i) const
{
    CheckRange(i, 0, PositionCount - 1);
    return Image[PartitionTypeOffset + i];
}

void TConfigImage::SetPartitionType(int i, uint8_t code)
{
    CheckRange(i, 0, PositionCount - 1);
    Image[PartitionTypeOffset + i] = code;
}

uint8_t TConfigImage::ButtonFunction(int i) const
{
    CheckRange(i, 0, PositionCount - 1);
    return Image[ButtonFunctionOffset + i];
}

void TConfigImage::SetButtonFunction(int i, uint8_t code)
{
    CheckRange(i, 0, PositionCount - 1);
    Image[ButtonFunctionOffset + i] = code;
}

int TConfigImage::SystemIndicatorOffset(int indicator)
{
    CheckRange(indicator, 1, SystemIndicatorCount);
    // Indicators 2..8 at 316..322, indicator 1 after them at 323.
    return indicator == 1 ? SystemIndicatorTypeOffset + 7 : SystemIndicatorTypeOffset + indicator - 2;
}

uint8_t TConfigImage::SystemIndicatorType(int indicator) const
{
    // The range check happens inside SystemIndicatorOffset.
    return Image[SystemIndicatorOffset(indicator)];
}

void TConfigImage::SetSystemIndicatorType(int indicator, uint8_t code)
{
    Image[SystemIndicatorOffset(indicator)] = code;
}

// ---- Device parameters ----------------------------------------------------------

TCodeBytes TConfigImage::PinBlock() const
{
    // Always 8 bytes at the fixed PinBlockOffset, so no index check is needed.
    TCodeBytes block;
    for (int b = 0; b < 8; ++b)
        block[b] = Image[PinBlockOffset + b];
    return block;
}

void TConfigImage::SetPinBlock(const TCodeBytes &block)
{
    for (int b = 0; b < 8; ++b)
        Image[PinBlockOffset + b] = block[b];
}

bool TConfigImage::SetPin(const QString &digits)
{
    const std::optional<TCodeBytes> block = EncodePin(digits);
    // Invalid digits leave the stored block untouched and return false.
    if (!block)
        return false;
    SetPinBlock(*block);
    return true;
}

bool TConfigImage::DeviceFlag(TDeviceFlag flag) const
{
    // The enum value is the bit number in the flags byte.
    return (Image[DeviceFlagsOffset] >> int(flag)) & 1;
}

void TConfigImage::SetDeviceFlags(bool twoPowerInputs, bool buttonBeep, bool credentialSilencing)
{
    // Rewrites the whole byte: bit 0 two power inputs, bit 1 button beep, bit 2 credential
    // silencing; all other bits are cleared.
    Image[DeviceFlagsOffset] = uint8_t((twoPowerInputs ? 1 : 0) | (buttonBeep ? 2 : 0)
                                       | (credentialSilencing ? 4 : 0));
}

bool TConfigImage::ShowDuress() const
{
    // Only bit 0 is read, while the setter writes the whole byte as 0 or 1.
    return Image[ShowDuressOffset] & 1;
}

void TConfigImage::SetShowDuress(bool show)
{
    Image[ShowDuressOffset] = show ? 1 : 0;
}

uint8_t TConfigImage::ReaderIndication() const
{
    // Any nonzero byte reads as the access indication and zero as intrusion; the setter stores
    // only these two values as well.
    return Image[ReaderIndicationOffset] != 0 ? ReaderIndicationAccess : ReaderIndicationIntrusion;
}

void TConfigImage::SetReaderIndication(uint8_t code)
{
    Image[ReaderIndicationOffset] = code != 0 ? ReaderIndicationAccess : ReaderIndicationIntrusion;
}

// ---- Indication table ----------------------------------------------------------

int TConfigImage::IndicationRowOffset(int t, int r)
{
    CheckRange(t, 0, IndicationTypeCount - 1);
    CheckRange(r, 0, IndicationRowCount - 1);
    // The rows of one type are contiguous, so type t, row r starts IndicationRowCount·t + r rows
    // into the table. Within a row, bytes 0..7 hold the state mask, 8..15 the colours, 16 the
    // priority and 17 the sound type.
    return IndicationTableOffset + IndicationRowCount * IndicationRowSize * t + IndicationRowSize * r;
}

TStateMask TConfigImage::StateMask(int t, int r) const
{
    const int at = IndicationRowOffset(t, r);
    TStateMask mask;
    for (int g = 0; g < 8; ++g)
        mask[g] = Image[at + g];
    return mask;
}

void TConfigImage::SetStateMask(int t, int r, const TStateMask &mask)
{
    const int at = IndicationRowOffset(t, r);
    for (int g = 0; g < 8; ++g)
        Image[at + g] = mask[g];
}

bool TConfigImage::RowEmpty(int t, int r) const
{
    return StateMask(t, r) == EmptyMask;
}

bool TConfigImage::RowHasState(int t, int r, int byteNumber, int byteBit) const
{
    const int bit = StateBitIndex(byteNumber, byteBit);
    // Indexes are checked before the empty test, so a bad index throws even on an unused row; an
    // unused row has every bit set yet holds no state.
    if (RowEmpty(t, r))
        return false;
    return (StateMask(t, r)[byteNumber - 1] >> bit) & 1;
}

void TConfigImage::SetRowState(int t, int r, int byteNumber, int byteBit, bool present)
{
    const int bit = StateBitIndex(byteNumber, byteBit);
    TStateMask mask = StateMask(t, r);
    // Clearing a state of an unused row changes nothing; setting one starts from a zero mask
    // instead of the all-0xFF marker.
    if (mask == EmptyMask) {
        if (!present)
            return;
        mask.fill(0);
    }
    if (present)
        mask[byteNumber - 1] = uint8_t(mask[byteNumber - 1] | (1u << bit));
    else
        mask[byteNumber - 1] = uint8_t(mask[byteNumber - 1] & ~(1u << bit));
    // A mask left with no bits returns to all 0xFF, so a row is either unused or holds at least
    // one state.
    if (mask == TStateMask{})
        mask = EmptyMask;
    SetStateMask(t, r, mask);
}

TColour TConfigImage::ColourStep(int t, int r, int k) const
{
    const int at = ColourByte(t, r, k);
    const int shift = (k % 2) * 4;
    return ColourFromNibbles(uint8_t(Image[at] >> shift), uint8_t(Image[at + 4] >> shift));
}

void TConfigImage::SetColourStep(int t, int r, int k, TColour colour)
{
    const int at = ColourByte(t, r, k);
    const int shift = (k % 2) * 4;
    // keep preserves the other step sharing the byte: 0xF0 for even steps, which write the low
    // nibble, and 0x0F for odd ones.
    const uint8_t keep = uint8_t(0xF0 >> shift);
    Image[at] = uint8_t((Image[at] & keep) | (RedNibbleOf(colour) << shift));
    Image[at + 4] = uint8_t((Image[at + 4] & keep) | (GreenNibbleOf(colour) << shift));
}

uint8_t TConfigImage::Priority(int t, int r) const
{
    return Image[IndicationRowOffset(t, r) + 16];
}

void TConfigImage::SetPriority(int t, int r, uint8_t priority)
{
    Image[IndicationRowOffset(t, r) + 16] = priority;
}

uint8_t TConfigImage::SoundType(int t, int r) const
{
    const uint8_t stored = Image[IndicationRowOffset(t, r) + 17];
    // A stored value outside 0..SoundTypeCount-1 reads as 0, and the setter stores 0 for such a
    // value.
    return stored < SoundTypeCount ? stored : 0;
}

void TConfigImage::SetSoundType(int t, int r, uint8_t soundType)
{
    Image[IndicationRowOffset(t, r) + 17] = soundType < SoundTypeCount ? soundType : 0;
}

// ---- Sound patterns ------------------------------------------------------------

bool TConfigImage::SoundStep(int s, int j) const
{
    // Step 0 is the most significant bit of the pattern's first byte; step 13 is bit 2 of its
    // second byte.
    return (Image[SoundPatternByte(s, j)] >> (7 - j % 8)) & 1;
}

void TConfigImage::SetSoundStep(int s, int j, bool on)
{
    uint8_t &byte = Image[SoundPatternByte(s, j)];
    const uint8_t bit = uint8_t(1u << (7 - j % 8));
    byte = on ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
}

// ---- Device copies ---------------------------------------------------------------

void TConfigImage::CopyUsedToDevice()
{
    const auto &used = UsedMap();
    for (int n = 0; n < ConfigSize; ++n)
        if (used[n])
            DeviceImage[n] = Image[n];
    // The codes are copied along with the used bytes, so afterwards ChangedBytes and ChangedCodes
    // are both empty.
    DeviceCodes = Codes;
}

void TConfigImage::CopyAllToDevice()
{
    // Copies every byte, including those outside the used ranges, but leaves DeviceCodes as they
    // were.
    DeviceImage = Image;
}

void TConfigImage::CopyCodesToDevice()
{
    DeviceCodes = Codes;
}

std::vector<int> TConfigImage::ChangedBytes() const
{
    std::vector<int> changed;
    const auto &used = UsedMap();
    for (int n = 0; n < ConfigSize; ++n)
        if (used[n] && Image[n] != DeviceImage[n])
            changed.push_back(n);
    return changed;
}

std::vector<int> TConfigImage::ChangedCodes() const
{
    std::vector<int> changed;
    for (int k = 1; k <= CodeCount; ++k)
        if (Code(k) != DeviceCode(k))
            changed.push_back(k);
    return changed;
}
