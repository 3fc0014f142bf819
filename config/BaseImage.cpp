/*
 * Builds the default configuration image once and lays it over a configuration. Typed setters on a
 * scratch TConfigImage fill the partitions, system indicators, alarm times and flags. The raw
 * bytes are then copied, and two tables are written into them by offset: the indication table, row
 * by row from a compact description, and the sound patterns. BaseImage caches the result in a
 * static. CreateConfiguration first confirms the base settings or picks a model, then replaces the
 * image bytes and the codes.
 */
#include "config/BaseImage.h"

#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

// ---- Base values ------------------------------------------------------------

constexpr uint8_t BasePartitionType = 0;   // "0 Intrusion"
constexpr uint8_t BaseButtonFunction = 11; // "Arming\Disarming"
constexpr uint8_t BaseAlarmTime = 255;     // all six alarm times
constexpr bool BaseShowDuress = true;
constexpr uint8_t BaseReaderIndication = ReaderIndicationAccess;
// System indicator types of indicators 1..8.
constexpr uint8_t BaseSystemIndicatorTypes[SystemIndicatorCount] = {22, 23, 13, 14, 15, 16, 18, 19};

// Row of an empty indication row.
constexpr uint8_t EmptyRowPriority = 99;

// ---- Base sound patterns (4 bytes at 8320 + 4s) ------------------------------

struct TBaseSound {
    int Type;
    uint8_t Bytes[4];
};
// Each entry goes to the four bytes at 4 * Type past SoundPatternOffset; types run 1..9, so the
// four bytes for type 0 are not written.
constexpr TBaseSound BaseSounds[] = {
    {1, {0xFF, 0x1F, 0xFF, 0x1F}},
    {2, {0x0F, 0x0F, 0x00, 0x00}},
    {3, {0x0F, 0x0F, 0x0F, 0x0F}},
    {4, {0x0F, 0x0F, 0x0F, 0x0F}},
    {5, {0x33, 0x33, 0x33, 0x33}},
    {6, {0x0F, 0x00, 0x00, 0x00}},
    {7, {0xFF, 0x00, 0xFF, 0x00}},
    {8, {0xFF, 0xFF, 0x00, 0x00}},
    {9, {0xFF, 0x01, 0xFF, 0x01}},
};

// ---- Base indication table ----------------------------------------------------

// A state of the state table by its key ByteNumber.ByteBit, e.g. {6, 5} = 6.5.
struct TStateKey {
    int ByteNumber;
    int ByteBit;
    // The defaulted equality is what lets std::erase in Without find matching keys.
    bool operator==(const TStateKey &) const = default;
};
using TStates = std::vector<TStateKey>;

// One row: states, pattern of steps 0..7 ('-' off, 'G' green, 'R' red,
// 'Y' yellow, 'H' green-half stored as 0xC, 'h' green-half stored as 0x3),
// priority, sound type.
struct TBaseRow {
    TStates States;
    std::string_view Pattern;
    uint8_t Priority;
    uint8_t Sound;
};
using TBaseType = std::vector<TBaseRow>;

// Works on a copy, so the shared set F stays whole; every equal key is removed, so Without(F, {8,
// 1}) leaves twelve states.
TStates Without(TStates states, TStateKey key)
{
    std::erase(states, key);
    return states;
}

// Appends to a copy without a duplicate check.
TStates And(TStates states, TStateKey key)
{
    states.push_back(key);
    return states;
}

std::vector<TBaseType> BaseIndicationTable()
{
    // The set F of thirteen states shared by many types.
    const TStates F = {{2, 5}, {2, 8}, {3, 1}, {3, 2}, {3, 4}, {3, 6}, {3, 7},
                       {4, 4}, {4, 8}, {6, 2}, {6, 3}, {6, 4}, {8, 1}};

    // A type given no rows here stays an empty vector, and BuildBaseImage then fills it with empty
    // rows only.
    std::vector<TBaseType> types(IndicationTypeCount);
    // The position of a row in the list is its row index r in the image.
    types[0] = {
        {{{6, 5}, {6, 6}}, "HHHHHHHH", 99, 0},
        {{{2, 1}},         "RR--RR--", 13, 3},
        {{{2, 2}, {2, 7}}, "RR--RR--", 14, 4},
        {{{3, 8}},         "Y-------", 16, 6},
        {F,                "Y-------", 16, 6},
        {{{2, 4}},         "YY--YY--", 99, 0},
        {{{2, 3}},         "R---R---", 99, 0},
        {{{4, 2}, {4, 3}}, "GGGGGGGG", 99, 0},
        {{{3, 5}},         "hhhhhhhh", 99, 0},
        {{{3, 3}, {4, 7}}, "RRRRRRRR", 99, 0},
        {{{1, 5}},         "YYYYYYYY", 99, 0},
    };
    // Type 1: as type 0, except r0 has priority 16 and r7 the pattern "--------".
    types[1] = types[0];
    types[1][0].Priority = 16;
    types[1][7].Pattern = "--------";
    types[2] = {
        {{{6, 5}, {6, 6}},         "HHHHHHHH", 99, 0},
        {{{5, 3}},                 "RRRRRRRR", 4, 1},
        {{{1, 3}},                 "R-R-R-R-", 5, 9},
        {{{1, 4}},                 "R-------", 12, 2},
        {{{2, 1}},                 "RR--RR--", 13, 3},
        {{{2, 2}, {2, 7}},         "RR--RR--", 14, 4},
        {{{3, 8}},                 "Y-------", 16, 6},
        {F,                        "Y-------", 16, 6},
        {{{2, 4}},                 "YY--YY--", 99, 0},
        {{{2, 3}},                 "R---R---", 99, 0},
        {{{4, 2}, {4, 3}},         "YYYYYYYY", 99, 0},
        {{{3, 5}},                 "hhhhhhhh", 99, 0},
        {{{3, 3}, {4, 7}, {8, 2}}, "GGGGGGGG", 99, 0},
        {{{1, 5}},                 "YYYYYYYY", 99, 0},
    };
    types[3] = {
        {{{6, 5}, {6, 6}}, "HHHHHHHH", 99, 0},
        {{{3, 8}},         "Y-------", 16, 6},
        {F,                "Y-------", 16, 6},
        {{{4, 2}, {4, 3}}, "YYYYYYYY", 99, 0},
        {{{2, 6}},         "RRRRRRRR", 99, 0},
        {{{4, 6}},         "GGGGGGGG", 99, 0},
        {{{1, 5}},         "YYYYYYYY", 99, 0},
    };
    types[4] = {
        {{{6, 5}, {6, 6}},     "HHHHHHHH", 99, 0},
        {{{3, 8}, {8, 1}},     "Y-------", 16, 6},
        {Without(F, {8, 1}),   "Y-------", 16, 6},
        {{{4, 2}, {4, 3}},     "YYYYYYYY", 99, 0},
        {{{2, 6}},             "YY--YY--", 16, 6},
        {{{4, 6}},             "GGGGGGGG", 99, 0},
        {{{1, 5}},             "YYYYYYYY", 99, 0},
    };
    types[5] = {
        {{{6, 5}, {6, 6}}, "HHHHHHHH", 99, 0},
        {{{2, 1}},         "RR--RR--", 13, 3},
        {{{2, 2}, {2, 7}}, "RR--RR--", 14, 4},
        {{{2, 4}},         "YY--YY--", 99, 0},
        {{{2, 3}},         "R---R---", 99, 0},
        {{{4, 2}, {4, 3}}, "GGGGGGGG", 99, 0},
        {{{3, 5}},         "hhhhhhhh", 99, 0},
        {{{3, 3}, {4, 7}}, "RRRRRRRR", 99, 0},
        {{{3, 8}},         "Y-------", 16, 6},
        {F,                "Y-------", 16, 6},
        {{{1, 5}},         "YYYYYYYY", 99, 0},
    };
    types[6] = {
        {{{6, 5}, {6, 6}}, "HHHHHHHH", 99, 0},
        {{{3, 8}},         "Y-------", 16, 6},
        {F,                "Y-------", 16, 6},
        {{{4, 2}, {4, 3}}, "YYYYYYYY", 99, 0},
        {{{1, 5}},         "YYYYYYYY", 99, 0},
    };
    types[7] = {
        {{{6, 5}, {6, 6}}, "HHHHHHHH", 99, 0},
        {{{2, 7}},         "RR--RR--", 14, 4},
        {And(F, {3, 8}),   "Y-------", 16, 6},
        {{{3, 3}},         "GGGGGGGG", 99, 0},
        {{{4, 2}, {4, 3}}, "--------", 99, 0},
        {{{1, 5}},         "YYYYYYYY", 99, 0},
    };
    types[8] = {
        {{{2, 1}},         "RR--RR--", 13, 3},
        {{{3, 8}, {8, 1}}, "Y-------", 16, 6},
        {{{7, 3}},         "RR--RR--", 99, 0},
        {{{7, 1}},         "R-------", 99, 0},
        {{{7, 2}},         "GG--GG--", 99, 0},
        {{{7, 4}},         "GGGGGGGG", 99, 0},
        {{{1, 5}},         "YYYYYYYY", 99, 0},
    };
    types[9] = {
        {{{3, 8}, {8, 1}}, "Y-------", 16, 6},
        {{{5, 5}},         "RRRRRRRR", 99, 0},
        {{{6, 7}},         "GG--GG--", 99, 0},
        {{{5, 6}},         "GGGGGGGG", 99, 0},
        {{{1, 5}},         "YYYYYYYY", 99, 0},
    };
    types[10] = {
        {{{7, 6}}, "YYYYYYYY", 99, 0},
        {{{7, 5}}, "--------", 99, 0},
    };
    types[11] = {
        {{{6, 5}, {6, 6}}, "HHHHHHHH", 99, 0},
        {{{3, 8}},         "Y-------", 16, 6},
        {F,                "Y-------", 16, 6},
        {{{4, 2}},         "YYYYYYYY", 99, 0},
        {{{5, 1}, {6, 1}}, "R-R-R-R-", 99, 0},
        {{{5, 4}, {5, 7}}, "RR--RR--", 99, 0},
        {{{5, 2}, {5, 8}}, "GGGGGGGG", 99, 0},
        {{{1, 5}},         "YYYYYYYY", 99, 0},
    };
    types[12] = {
        {{{5, 3}}, "RRRRRRRR", 99, 0},
        {{{1, 3}}, "R-R-R-R-", 99, 0},
    };
    types[13] = {{{{1, 4}}, "R-------", 99, 0}};
    types[14] = {{{{2, 2}, {2, 7}}, "RR--RR--", 99, 0}};
    types[15] = {{{{2, 1}}, "RR--RR--", 99, 0}};
    types[16] = {{{{2, 4}}, "RR--RR--", 99, 0}};
    types[17] = {{{{3, 8}, {8, 1}}, "R-------", 99, 0}};
    types[18] = {{And(F, {3, 8}), "R-------", 99, 0}};
    types[19] = {{{{1, 5}}, "RRRRRRRR", 99, 0}};
    types[20] = {
        {{{6, 5}, {6, 6}},   "HHHHHHHH", 99, 0},
        {{{1, 7}},           "RRRRRRRR", 1, 8},
        {{{1, 2}},           "RR--RR--", 2, 7},
        {{{1, 1}},           "YY--YY--", 2, 7},
        {{{3, 2}, {6, 4}},   "Y-------", 16, 6},
        {{{3, 8}},           "Y-------", 16, 6},
        {Without(F, {6, 4}), "Y-------", 16, 6},
        {{{4, 2}},           "YYYYYYYY", 99, 0},
        {{{4, 5}},           "RRRRRRRR", 99, 0},
        {{{1, 6}},           "YYYYYYYY", 99, 0},
        {{{4, 1}},           "GGGGGGGG", 99, 0},
        {{{1, 5}},           "YYYYYYYY", 99, 0},
    };
    types[21] = {
        {{{6, 5}, {6, 6}},   "HHHHHHHH", 99, 0},
        {{{2, 6}},           "RRRRRRRR", 99, 0},
        {{{4, 6}},           "GGGGGGGG", 99, 0},
        {{{3, 8}, {8, 1}},   "Y-------", 16, 6},
        {Without(F, {8, 1}), "Y-------", 16, 6},
        {{{4, 2}},           "YYYYYYYY", 99, 0},
        {{{1, 5}},           "YYYYYYYY", 99, 0},
    };
    types[22] = {{{{5, 3}}, "RRRRRRRR", 99, 0}};
    types[23] = {{{{1, 3}}, "R-R-R-R-", 99, 0}};
    return types;
}

// Red and green nibble of a pattern character.
void PatternNibbles(char step, uint8_t &red, uint8_t &green)
{
    switch (step) {
    case '-': red = 0x0; green = 0x0; return;
    case 'G': red = 0x0; green = 0xF; return;
    case 'R': red = 0xF; green = 0x0; return;
    case 'Y': red = 0xF; green = 0xF; return;
    case 'H': red = 0x0; green = 0xC; return;
    case 'h': red = 0x0; green = 0x3; return;
    }
    throw std::logic_error("unknown pattern step in the base indication table");
}

// A row is 18 bytes. Bytes 0..7 are a state mask, where key n.b sets bit b - 1 of byte n - 1.
// Bytes 8..11 hold red nibbles and 12..15 green ones, two steps per byte. Byte 16 holds the
// priority and byte 17 the sound.
void WriteRow(TImageBytes &image, int t, int r, const TBaseRow &row)
{
    const int at = TConfigImage::IndicationRowOffset(t, r);
    // Only the state bytes are cleared; the nibble bytes below are ORed in, so they rely on the
    // scratch image holding zero there.
    for (int g = 0; g < 8; ++g)
        image[at + g] = 0;
    // For example, key {6, 5} ORs 0x10 into byte at + 5.
    for (const TStateKey &key : row.States)
        image[at + key.ByteNumber - 1] |= uint8_t(1u << (key.ByteBit - 1));
    if (row.Pattern.size() != PatternSteps)
        throw std::logic_error("base indication pattern must have 8 steps");
    for (int k = 0; k < PatternSteps; ++k) {
        uint8_t red = 0, green = 0;
        PatternNibbles(row.Pattern[k], red, green);
        // Even steps take the low nibble and odd steps the high one: "RR--RR--" gives red bytes FF
        // 00 FF 00 and green bytes all zero.
        const int shift = (k % 2) * 4;
        image[at + 8 + k / 2] |= uint8_t(red << shift);
        image[at + 12 + k / 2] |= uint8_t(green << shift);
    }
    image[at + 16] = row.Priority;
    image[at + 17] = row.Sound;
}

// An empty row gets every state bit set and the empty priority; its pattern and sound bytes keep
// whatever the scratch image holds.
void WriteEmptyRow(TImageBytes &image, int t, int r)
{
    const int at = TConfigImage::IndicationRowOffset(t, r);
    for (int g = 0; g < 8; ++g)
        image[at + g] = 0xFF;
    image[at + 16] = EmptyRowPriority;
}

TImageBytes BuildBaseImage()
{
    // Typed accessors on a scratch image keep the memory map in one place.
    TConfigImage base;
    // Partition numbers are 1-based: position 0 gets number 1.
    for (int i = 0; i < PositionCount; ++i) {
        base.SetPartitionNumber(i, uint16_t(i + 1));
        base.SetPartitionType(i, BasePartitionType);
        base.SetButtonFunction(i, BaseButtonFunction);
    }
    for (int indicator = 1; indicator <= SystemIndicatorCount; ++indicator)
        base.SetSystemIndicatorType(indicator, BaseSystemIndicatorTypes[indicator - 1]);
    base.SetAlarmTimeOther(BaseAlarmTime);
    base.SetAlarmTimeFire(BaseAlarmTime);
    base.SetAlarmTimePanic(BaseAlarmTime);
    base.SetAlarmTimeIntrusion(BaseAlarmTime);
    base.SetAlarmTimeTrouble(BaseAlarmTime);
    base.SetAlarmTimeDischarge(BaseAlarmTime);
    base.SetPinBlock(TCodeBytes{});
    base.SetDeviceFlags(false, false, false);
    base.SetShowDuress(BaseShowDuress);
    base.SetReaderIndication(BaseReaderIndication);
    // Offsets 384..639 (a table nothing here uses) stay zero.

    TImageBytes image = base.Image;
    const std::vector<TBaseType> table = BaseIndicationTable();
    for (int t = 0; t < IndicationTypeCount; ++t) {
        for (int r = 0; r < IndicationRowCount; ++r) {
            // Rows past the described ones become empty rows, and described rows beyond
            // IndicationRowCount are never written.
            if (r < int(table[t].size()))
                WriteRow(image, t, r, table[t][r]);
            else
                WriteEmptyRow(image, t, r);
        }
    }
    for (const TBaseSound &sound : BaseSounds)
        for (int b = 0; b < 4; ++b)
            image[SoundPatternOffset + 4 * sound.Type + b] = sound.Bytes[b];
    return image;
}

} // namespace

// The function-local static is built on the first call, with initialization the language makes
// thread-safe, and every later call returns the same reference. If building throws, the exception
// reaches the caller, and the next call tries again.
const TImageBytes &BaseImage()
{
    static const TImageBytes image = BuildBaseImage();
    return image;
}

// Returns false and leaves the image untouched when a callback is empty, declines, or chooses code
// 0. Otherwise it marks the image loaded, overwrites all its bytes with the base image and zeroes
// the codes.
bool CreateConfiguration(TConfigImage &image,
                         const std::function<bool()> &confirmBaseSettings,
                         const std::function<int()> &chooseNewModel)
{
    // With a nonzero device address the model and version stay as they are, and only the
    // confirmation is asked for.
    if (image.DeviceAddress != 0) {
        if (!confirmBaseSettings || !confirmBaseSettings())
            return false;
    } else {
        const int code = chooseNewModel ? chooseNewModel() : 0;
        if (code == 0)
            return false;
        // Any nonzero code other than DeviceTypeVKD gives the VD model.
        image.Model = code == DeviceTypeVKD ? TDeviceModel::VKD : TDeviceModel::VD;
        image.Version = ConfigVersion;
    }
    image.Loaded = true;
    image.Image = BaseImage();
    image.Codes = TCodesBytes{};
    return true;
}
