#pragma once
// The configuration image: one copy of a device's 8444-byte configuration
// memory (byte n = memory address n), its eight credential codes, what the
// attached device is known to hold, and the model and origin of the image.
// Both models use the same memory layout. There is one image for the run; it
// is used from the user-interface thread only.
//
// Accessors that take an offset, position, indicator, type, row or step check
// it and throw std::out_of_range("range check error") when it is outside its
// range.

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

constexpr int ConfigSize = 8444;
constexpr int CodeCount = 8;            // credential codes 1..8
constexpr int CodeSize = 8;             // bytes per code
constexpr int PositionCount = 60;       // indicator positions 1..60 (i = position - 1)
constexpr int SystemIndicatorCount = 8; // system indicators 1..8
constexpr int IndicationTypeCount = 24; // indication types 0..23
constexpr int IndicationRowCount = 16;  // rows 0..15 of each indication type
constexpr int IndicationRowSize = 20;
constexpr int PatternSteps = 8;         // colour pattern steps 0..7
constexpr int SoundTypeCount = 31;      // sound types 0..30
constexpr int SoundSteps = 32;          // sound pattern steps 0..31
constexpr int MaxPinDigits = 12;
constexpr uint16_t ConfigVersion = 245; // carried by created and loaded images
constexpr int UsedByteCount = 8069;

// Memory map offsets.
constexpr int PartitionNumberOffset = 0;       // 2 bytes per position, low byte first
constexpr int AlarmTimeOtherOffset = 123;
constexpr int PinBlockOffset = 124;            // 8 bytes
constexpr int DeviceFlagsOffset = 132;
constexpr int AlarmTimeFireOffset = 135;
constexpr int AlarmTimePanicOffset = 136;
constexpr int AlarmTimeIntrusionOffset = 137;
constexpr int AlarmTimeTroubleOffset = 138;
constexpr int AlarmTimeDischargeOffset = 139;
constexpr int ShowDuressOffset = 140;
constexpr int ReaderIndicationOffset = 160;
constexpr int PartitionTypeOffset = 256;
constexpr int SystemIndicatorTypeOffset = 316; // indicators 2..8, then indicator 1 at 323
constexpr int ButtonFunctionOffset = 324;
constexpr int IndicationTableOffset = 640;
constexpr int SoundPatternOffset = 8320;

// ---- Models ---------------------------------------------------------------

enum class TDeviceModel { None, VD, VKD };

constexpr uint8_t DeviceTypeVD = 10;
constexpr uint8_t DeviceTypeVKD = 44;

// Device type code of a model (10, 44; 0 for None).
uint8_t DeviceTypeCode(TDeviceModel model);
// Model of a device type code: 10 -> VD, 44 -> VKD, anything else -> None.
TDeviceModel ModelFromDeviceType(int code);
// Model key "VD" / "VKD" (empty for None).
QString ModelKey(TDeviceModel model);
// Model name "N4100-VD" / "N4100-VKD" (empty for None).
QString ModelName(TDeviceModel model);

// ---- Byte groups ------------------------------------------------------------

using TImageBytes = std::array<uint8_t, ConfigSize>;
using TCodeBytes = std::array<uint8_t, CodeSize>;           // one code, ROM order
using TCodesBytes = std::array<uint8_t, CodeCount * CodeSize>; // code k at 8(k-1)
using TStateMask = std::array<uint8_t, 8>;

// ---- UsedMap ----------------------------------------------------------------

// The 8444 flags of the bytes that belong to the configuration (8069 set):
// only these are read from, compared with and written to a device.
const std::array<bool, ConfigSize> &UsedMap();
// Whether offset n is a configuration byte; false outside 0..8443.
bool InUsedMap(int n);

// ---- Access code (PIN block) ------------------------------------------------

// Encodes an access code of 0..12 decimal digits. Empty -> eight zero bytes;
// otherwise 0xF0, the digits packed from the last one (low nibble first),
// 0xF / 0xFF fill, CRC-8 of bytes 0..6 in byte 7.
// Refuses (no value) a text with any character other than "0".."9" or with
// more than 12 digits: the stored code must be exactly what the installer sees.
std::optional<TCodeBytes> EncodePin(const QString &digits);
// Decodes a PIN block: empty when byte 0 is not 0xF0; otherwise the digits up
// to the first 0xF nibble or the end of byte 6. A nibble 0xA..0xE (no digit)
// ends the digits like 0xF. The CRC byte is not examined.
QString DecodePin(const TCodeBytes &block);

// ---- Colour pattern steps -----------------------------------------------------

enum class TColour : uint8_t { Off = 0, Green = 1, Red = 2, Yellow = 3, GreenHalf = 4 };

// Reading rule of a step: red non-zero -> yellow if green non-zero, else red;
// red zero -> off if green zero, green-half if green is 0x3 or 0xC, else green.
TColour ColourFromNibbles(uint8_t red, uint8_t green);
// Nibbles written for a colour: off 0/0, green 0/F, red F/0, yellow F/F,
// green-half 0/C.
uint8_t RedNibbleOf(TColour colour);
uint8_t GreenNibbleOf(TColour colour);

enum class TDeviceFlag { TwoPowerInputs = 0, ButtonBeep = 1, CredentialSilencing = 2 };

// Reader indication type codes as stored.
constexpr uint8_t ReaderIndicationIntrusion = 0;
constexpr uint8_t ReaderIndicationAccess = 2;

// ---- The image ----------------------------------------------------------------

class TConfigImage {
public:
    TImageBytes Image{};       // the configuration being edited
    TImageBytes DeviceImage{}; // what the attached device holds (UsedMap bytes only)
    TCodesBytes Codes{};       // credential codes 1..8
    TCodesBytes DeviceCodes{}; // codes the attached device holds
    TDeviceModel Model = TDeviceModel::None;
    uint16_t Version = 0;      // firmware version in hundredths
    uint8_t DeviceAddress = 0; // 0 = no device attached
    uint8_t DevicePort = 0;
    bool Loaded = false;

    // Byte access by offset / code number.
    uint8_t ImageByte(int n) const;
    void SetImageByte(int n, uint8_t value);
    uint8_t DeviceImageByte(int n) const;
    void SetDeviceImageByte(int n, uint8_t value);
    TCodeBytes Code(int k) const;        // k = 1..8
    void SetCode(int k, const TCodeBytes &code);
    TCodeBytes DeviceCode(int k) const;
    void SetDeviceCode(int k, const TCodeBytes &code);

    // Partition parameters, i = position - 1 (0..59).
    uint16_t PartitionNumber(int i) const;
    void SetPartitionNumber(int i, uint16_t number);
    uint8_t PartitionType(int i) const;
    void SetPartitionType(int i, uint8_t code);
    uint8_t ButtonFunction(int i) const;
    void SetButtonFunction(int i, uint8_t code);

    // System indicators 1..8; indicator 1 is stored after indicator 8.
    static int SystemIndicatorOffset(int indicator);
    uint8_t SystemIndicatorType(int indicator) const;
    void SetSystemIndicatorType(int indicator, uint8_t code);

    // Alarm sounding times in seconds.
    uint8_t AlarmTimeOther() const { return Image[AlarmTimeOtherOffset]; }
    uint8_t AlarmTimeFire() const { return Image[AlarmTimeFireOffset]; }
    uint8_t AlarmTimePanic() const { return Image[AlarmTimePanicOffset]; }
    uint8_t AlarmTimeIntrusion() const { return Image[AlarmTimeIntrusionOffset]; }
    uint8_t AlarmTimeTrouble() const { return Image[AlarmTimeTroubleOffset]; }
    uint8_t AlarmTimeDischarge() const { return Image[AlarmTimeDischargeOffset]; }
    void SetAlarmTimeOther(uint8_t s) { Image[AlarmTimeOtherOffset] = s; }
    void SetAlarmTimeFire(uint8_t s) { Image[AlarmTimeFireOffset] = s; }
    void SetAlarmTimePanic(uint8_t s) { Image[AlarmTimePanicOffset] = s; }
    void SetAlarmTimeIntrusion(uint8_t s) { Image[AlarmTimeIntrusionOffset] = s; }
    void SetAlarmTimeTrouble(uint8_t s) { Image[AlarmTimeTroubleOffset] = s; }
    void SetAlarmTimeDischarge(uint8_t s) { Image[AlarmTimeDischargeOffset] = s; }

    // Access code block and its digits.
    TCodeBytes PinBlock() const;
    void SetPinBlock(const TCodeBytes &block);
    QString Pin() const { return DecodePin(PinBlock()); }
    // Stores the encoding of the digits; false (image untouched) when refused.
    bool SetPin(const QString &digits);

    // Device flags: bits 0..2 only; writing stores bits 3..7 as 0.
    bool DeviceFlag(TDeviceFlag flag) const;
    void SetDeviceFlags(bool twoPowerInputs, bool buttonBeep, bool credentialSilencing);

    // Duress display: bit 0; written as 0 or 1.
    bool ShowDuress() const;
    void SetShowDuress(bool show);

    // Reader indication type: any non-zero byte reads as 2 (access); a
    // non-zero code is written as 2, zero as 0.
    uint8_t ReaderIndication() const;
    void SetReaderIndication(uint8_t code);

    // Indication table: type t 0..23, row r 0..15, step k 0..7.
    static int IndicationRowOffset(int t, int r);
    TStateMask StateMask(int t, int r) const;
    void SetStateMask(int t, int r, const TStateMask &mask);
    // A row is empty when its mask is eight 0xFF bytes, whatever else it holds.
    bool RowEmpty(int t, int r) const;
    // State (byteNumber 1..8, byteBit 1..8) in the row; never set in an empty row.
    bool RowHasState(int t, int r, int byteNumber, int byteBit) const;
    // Adds or removes a state keeping the row invariant: adding to an empty
    // row first clears the mask; removing the last state sets it to all 0xFF.
    void SetRowState(int t, int r, int byteNumber, int byteBit, bool present);
    TColour ColourStep(int t, int r, int k) const;
    void SetColourStep(int t, int r, int k, TColour colour);
    uint8_t Priority(int t, int r) const;
    void SetPriority(int t, int r, uint8_t priority);
    // Sound type 0..30; a stored value of 31 or more reads as 0.
    uint8_t SoundType(int t, int r) const;
    void SetSoundType(int t, int r, uint8_t soundType);

    // Sound patterns: sound type s 0..30, step j 0..31 = bit 7-(j mod 8) of
    // byte j div 8.
    bool SoundStep(int s, int j) const;
    void SetSoundStep(int s, int j, bool on);

    // Device copies.
    // DeviceImage := Image on UsedMap bytes, DeviceCodes := Codes (after a read).
    void CopyUsedToDevice();
    // DeviceImage := Image, all 8444 bytes (after a complete memory write).
    void CopyAllToDevice();
    // DeviceCodes := Codes (after the codes were written).
    void CopyCodesToDevice();
    // UsedMap offsets where Image and DeviceImage differ, ascending.
    std::vector<int> ChangedBytes() const;
    // Code numbers 1..8 whose bytes differ between Codes and DeviceCodes.
    std::vector<int> ChangedCodes() const;
};
