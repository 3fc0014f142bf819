#pragma once
// The command set spoken with an N4100-VD / N4100-VKD: the request bytes the
// operations hand to the bus session and the checks of the answers they accept.
//
// Everything here is a pure function over bytes. A request is the plain byte
// string given to the exchange (byte 0 address, byte 1 its own length, byte 2
// the key byte 0, byte 3 the command, then parameters, multi-byte values low
// byte first); the bus session adds the frame checksum. An answer is the byte
// string the exchange hands back: byte 0 address, byte 1 length L, byte 2
// answer code, data, byte L the checksum; empty when there was no valid answer.
// Every check looks at the address, the length and the codes itself: an
// answer that does not match is a failed step, whatever its data bytes hold.

#include "config/ConfigImage.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

using TBytes = std::vector<uint8_t>;

// Command codes (request byte 3).
enum : uint8_t {
    CmdEventRead = 0x01,
    CmdTypeQuery = 0x0D,
    CmdFinish = 0x17,
    CmdCodeRead = 0x1D,
    CmdCodeWrite = 0x25,
    CmdAcknowledge = 0x2B,
    CmdParamRead = 0x3F,
    CmdMemoryWrite = 0x41,
    CmdMemoryRead = 0x43,
};

// The parameter number of the configuration version.
constexpr uint8_t ConfigVersionParam = 0x29;
// The configuration version this program works with (2.45).
constexpr uint16_t SupportedConfigVersion = 245;
// Bytes per memory read and at most per memory write.
constexpr int MemoryBlockSize = 8;
constexpr int MaxWriteRun = 8;

// ---- Requests -------------------------------------------------------------

TBytes TypeQueryRequest(uint8_t a);                        // a 06 00 0D 00 00
TBytes ConfigVersionRequest(uint8_t a);                    // a 06 00 3F 29 00
TBytes MemoryReadRequest(uint8_t a, int address);          // a 08 00 43 lo mid 00 08
// a (07+n) 00 41 lo mid 00 d1..dn; n = 1..8 (more bytes are not sent).
TBytes MemoryWriteRequest(uint8_t a, int address, std::span<const uint8_t> data);
TBytes CodeReadRequest(uint8_t a, int k);                  // a 07 00 1D 0E k 00
TBytes CodeWriteRequest(uint8_t a, int k, const TCodeBytes &code); // a 0F 00 25 0E k 00 c0..c7
TBytes FinishRequest(uint8_t a);                           // a 06 00 17 00 00
TBytes EventReadRequest(uint8_t a);                        // a 06 00 01 00 01
TBytes AcknowledgeRequest(uint8_t a, uint8_t e);           // a 06 00 2B 03 e

// ---- Answers --------------------------------------------------------------

// Type query: byte 1 at least 5, byte 2 = 00; byte 3 is the device type code;
// the firmware version is byte 4 when byte 1 is 5, otherwise byte 4 + 256 x
// byte 5. An answer too short to hold the bytes it announces is refused.
struct TTypeAnswer {
    uint8_t Type = 0;
    uint16_t Version = 0; // hundredths: 245 = 2.45
};
std::optional<TTypeAnswer> ParseTypeAnswer(const TBytes &answer);

// Configuration version query as the search sees it.
enum class TConfigAnswerKind {
    Value,   // byte 1 = 08, byte 2 = 3E: the value is byte 4 + 256 x byte 5
    Unknown, // at least 2 bytes with byte 1 not 08: the device does not know the query
    Refused, // empty, too short, or byte 1 = 08 with another answer code
};
struct TConfigAnswer {
    TConfigAnswerKind Kind = TConfigAnswerKind::Refused;
    uint16_t Value = 0;
};
TConfigAnswer ParseConfigVersionAnswer(const TBytes &answer);

// Memory read of the block at address A: exactly 13 bytes a 0C 44 08, data,
// checksum. The 8 data bytes (for A..A+7) on success.
std::optional<std::array<uint8_t, MemoryBlockSize>> ParseMemoryReadAnswer(uint8_t a,
                                                                          const TBytes &answer);
// Memory write: exactly 6 bytes a 05 42 00 00, checksum.
bool MemoryWriteAccepted(uint8_t a, const TBytes &answer);
// Credential code read: 13 bytes a 0C 1E 0E with the code in stored order,
// or 6 bytes a 05 1E 00 00 for "no code k" (eight zero bytes).
std::optional<TCodeBytes> ParseCodeReadAnswer(uint8_t a, const TBytes &answer);
// Credential code write of code k: exactly 7 bytes a 06 26 01 k 00, checksum.
bool CodeWriteAccepted(uint8_t a, int k, const TBytes &answer);

// Whether a configuration memory block starting at A holds a used byte (only
// those offsets below 8444 count).
bool BlockHasUsedBytes(int address);

// Firmware version text: V div 100, a point, V mod 100 with two digits.
QString VersionText(uint16_t version);
