#pragma once
// The frame checksum of the bus: an 8-bit CRC with initial value 0, taken byte by byte as
// crc := FrameChecksumTable[crc XOR byte], with no final XOR. Both directions use it: the
// session writes it after the last byte of a request and checks it as the last byte of an
// answer.
//
// The table is the 1-Wire CRC-8 table with one entry changed (see the .cpp). It is not
// the checksum of the credential codes inside the configuration, which use the published
// table unchanged; the two are not interchangeable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

extern const std::array<uint8_t, 256> FrameChecksumTable;

uint8_t FrameChecksum(const uint8_t* bytes, size_t n);

inline uint8_t FrameChecksum(std::span<const uint8_t> bytes)
{
    return FrameChecksum(bytes.data(), bytes.size());
}
