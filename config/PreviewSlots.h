#pragma once
// The preview's grid of 16 slots of 125 ms (one pass = 2 s) for the LED and
// the sound of an indication row, and the colours the slots are drawn in.
// Shared by the preview window and the HTML report; no widget code.

#include "config/ConfigImage.h"

#include <array>
#include <cstdint>

constexpr int PreviewSlotCount = 16;
constexpr int PreviewSlotMs = 125;

constexpr int SlotOff = 0;
constexpr int SlotGreen = 1;
constexpr int SlotRed = 2;
constexpr int SlotYellow = 3;

// Slot colours: 0 off, 1 green, 2 red, 3 yellow (the LED picture indices).
using TPreviewSlots = std::array<uint8_t, PreviewSlotCount>;

// The 16 LED slots of row r (0..15) of indication type t. Byte j of the red and
// green nibbles gives slots 4j, 4j+1 from its high nibbles (the odd colour
// column) and 4j+2, 4j+3 from its low nibbles (the even column); a nibble pair
// gives two slots: both non-zero yellow/yellow, red only red/red, neither
// off/off, green 0x3 or 0xC green/off, any other green green/green.
TPreviewSlots LedSlots(const TConfigImage &image, int t, int r);
// The 16 sound slots (1 tone, 0 silence) of sound type s: per byte j, slot 4j
// when the high nibble is not 0, 4j+1 when it is 0xF, 4j+2 and 4j+3 likewise
// from the low nibble.
TPreviewSlots SoundSlots(const TConfigImage &image, int s);
// Number of consecutive slots from position (1..16) equal to the slot there,
// counting on past slot 16 to slot 1; at most 16.
int SlotRun(const TPreviewSlots &grid, int position);

// The body colour of the LED picture of a colour index 0..4 (off, green, red,
// yellow, green-half); any other index gives the off colour.
struct TRgb {
    uint8_t Red, Green, Blue;
};
TRgb LedColour(int colour);
