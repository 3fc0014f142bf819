#pragma once
// CRC-8 of the Dallas/Maxim 1-Wire kind, as used by credential codes and the
// access-code block: reflected polynomial 0x8C, initial value 0, one table
// lookup per byte. The bus frame checksum uses a table that differs from this
// one in entry 249; it lives with the bus session and is not interchangeable.

#include <array>
#include <cstddef>
#include <cstdint>

// The published 256-entry table (entry 249 = 0xE8).
extern const std::array<uint8_t, 256> OneWireCrcTable;

// CRC over bytes data[0..size-1], taken in that order (byte 0 first).
uint8_t OneWireCrc(const uint8_t *data, size_t size);
