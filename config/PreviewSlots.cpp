/*
 * Expands the colour nibbles of an indication row and the pattern bytes of a sound type into 16
 * preview slots, four bytes each with two slots per nibble. It also measures runs of equal slots,
 * so a drawing can treat each run as one segment.
 */
#include "config/PreviewSlots.h"

namespace {

// Two slots from one (red, green) nibble pair.
void NibbleSlots(uint8_t red, uint8_t green, uint8_t &first, uint8_t &second)
{
    // Red is tested before green, so red with any non-zero green is yellow.
    if (red != 0 && green != 0)
        first = second = SlotYellow;
    else if (red != 0)
        first = second = SlotRed;
    else if (green == 0)
        first = second = SlotOff;
    else if (green == 0x3 || green == 0xC) {
        // Green-half blinks within its nibble: green for one slot, then off.
        first = SlotGreen;
        second = SlotOff;
    } else
        first = second = SlotGreen;
}

} // namespace

TPreviewSlots LedSlots(const TConfigImage &image, int t, int r)
{
    const int at = TConfigImage::IndicationRowOffset(t, r);
    TPreviewSlots grid{};
    for (int j = 0; j < 4; ++j) {
        const uint8_t red = image.Image[at + 8 + j];
        const uint8_t green = image.Image[at + 12 + j];
        NibbleSlots(uint8_t(red >> 4), uint8_t(green >> 4), grid[4 * j], grid[4 * j + 1]);
        NibbleSlots(uint8_t(red & 0x0F), uint8_t(green & 0x0F), grid[4 * j + 2], grid[4 * j + 3]);
    }
    return grid;
}

TPreviewSlots SoundSlots(const TConfigImage &image, int s)
{
    TPreviewSlots grid{};
    for (int j = 0; j < 4; ++j) {
        // Each sound type takes 4 bytes from offset 8320. Type 30 ends at 8320 + 120 + 3 = 8443,
        // the last image byte.
        const uint8_t byte = image.ImageByte(SoundPatternOffset + 4 * s + j);
        const uint8_t high = byte >> 4;
        const uint8_t low = byte & 0x0F;
        grid[4 * j] = high != 0;
        grid[4 * j + 1] = high == 0xF;
        grid[4 * j + 2] = low != 0;
        grid[4 * j + 3] = low == 0xF;
    }
    return grid;
}

int SlotRun(const TPreviewSlots &grid, int position)
{
    const uint8_t v = grid[position - 1];
    int n = 1;
    // Wraps from slot 16 back to slot 1. The count stops at 16, so a grid of one colour gives 16
    // instead of looping.
    while (n < PreviewSlotCount && grid[(position - 1 + n) % PreviewSlotCount] == v)
        ++n;
    return n;
}

TRgb LedColour(int colour)
{
    switch (colour) {
    case 1: return {40, 200, 60};
    case 2: return {225, 35, 35};
    case 3: return {245, 200, 30};
    case 4: return {140, 215, 140};
    default: return {110, 110, 110};
    }
}
