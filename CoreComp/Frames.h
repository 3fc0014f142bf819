#pragma once
// Bus frames: building a request's wire image, the cipher of the coded session, and
// accepting an answer. Pure functions over bytes; how the bytes travel is the session's
// and the port's business.
//
// Positions in comments count from 1 as on the wire: request [1 address][2 length N]
// [3 key byte][4 command][5..N parameters][N+1 frame checksum]; answer [1 address]
// [2 length L][3 answer code][4..L data][L+1 frame checksum]. Bit 7 of the address is
// the coded flag. In C++ arrays the same bytes sit at index position - 1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "CoreComp/uStringBytes.h"

// The key of each device address (index 0, broadcast, is never used); 0 = no key.
// Only the low byte takes part in the cipher.
using TKeyTable = std::array<uint16_t, 129>;

constexpr uint8_t CodedFlag = 0x80;
constexpr uint8_t MaxDeviceAddress = 127;
constexpr uint8_t BroadcastAddress = 0;
constexpr uint8_t KeySettingCommand = 17;  // [address, 6, 0, 17, key, key]
constexpr uint8_t AnyAddressCommand = 15;  // its answer may come from any address

constexpr size_t MinRequestSize = 5;    // content bytes of a request buffer
constexpr size_t MaxRequestSize = 255;
constexpr size_t MinAnswerFrame = 6;    // bytes on the wire, checksum included
constexpr size_t MaxAnswerFrame = 256;

// --- coded session -------------------------------------------------------------------

// The cipher step on the first n bytes of a transmit area (before the checksum):
// a := address without bit 7; when a is not 0, keys[a] is 0 and the command is not 17,
// bit 7 of the address is cleared. Mask := low byte of keys[a] XOR key byte when the key
// byte is not 0 and bit 7 is still set, else 0. Bytes 4..n are XORed with the mask.
// Returns the mask, which also decodes the answer. n < 4 leaves the area alone (mask 0).
uint8_t ApplyCipherStep(uint8_t* frame, size_t n, const TKeyTable& keys);

// Marks a request for coding (the session's CryptString): unchanged when it holds fewer
// than 5 bytes, codeSession is false, its address is 0 or keys[address] is 0; otherwise
// the address gets bit 7 and a key byte of 0 is replaced by randomKeyByte(). A random
// value outside 1..254 is folded into that range. An address above 127 (with coding on)
// raises ERangeError.
TStringBytes CryptRequest(const TStringBytes& value, bool codeSession, const TKeyTable& keys,
                          const std::function<uint8_t()>& randomKeyByte);

// A uniformly drawn key byte 1..254.
uint8_t RandomKeyByte();

// --- request ---------------------------------------------------------------------------

struct TWireRequest {
    std::vector<uint8_t> Bytes; // N + 1 bytes to transmit; empty when the size is not 5..255
    uint8_t Mask = 0;           // cipher mask of this exchange (0 = uncoded)
    uint8_t Address = 0;        // the address without the coded flag
    uint8_t Command = 0;        // the command as the caller gave it (before the cipher)
};

// Copies the N content bytes, applies the cipher step and appends the frame checksum
// computed over the N transmitted bytes. The length byte is sent as given.
TWireRequest BuildRequestWire(const TStringBytes& request, const TKeyTable& keys);

// --- answer ------------------------------------------------------------------------------

enum class TAnswerReject : uint8_t {
    None,           // accepted
    TooShort,       // fewer than 6 bytes arrived (or the decoded answer is too short)
    LengthMismatch, // length byte + 1 differs from the number of bytes received
    Checksum,       // frame checksum over the received bytes is wrong
    Address,        // answer from another address (command 15 excepted)
    AnswerCode,     // the answer code does not answer the command
};

const char* AnswerRejectName(TAnswerReject reason);

struct TAcceptResult {
    bool Accepted = false;
    TAnswerReject Reason = TAnswerReject::TooShort;
    // When accepted: the decoded frame (address bit 7 cleared, bytes 3..count XORed with
    // the mask, checksum byte included, at most 255 bytes). Otherwise initialized, empty.
    TStringBytes Answer;
    uint32_t Count = 0; // bytes received
};

// Reads up to want bytes into buf and returns how many arrived (fewer on time-out).
// A source that returns more than want is taken as having returned want.
using ReadFn = std::function<uint32_t(uint8_t* buf, uint32_t want)>;

// Receives and checks an answer: one read of 6 bytes; if exactly 6 arrived and their
// length byte L is above 5, one read of the remaining L + 1 - 6 bytes. Then count,
// length, checksum (on the bytes as received), decoding with mask, size, address
// (requestAddress without bit 7, not checked for command 15) and
// AnswerMatchesCommand(requestCommand, decoded answer code). Pass the command as the
// caller built it, not as the cipher left it in the transmit area.
TAcceptResult AcceptAnswer(const ReadFn& read, uint8_t requestAddress, uint8_t requestCommand,
                           uint8_t mask);

// The same over bytes already received (the two reads take from the front of received).
TAcceptResult AcceptAnswerBytes(std::span<const uint8_t> received, uint8_t requestAddress,
                                uint8_t requestCommand, uint8_t mask);

// --- device side ---------------------------------------------------------------------------

// An answer frame [address, L, payload..., checksum] with L = payload size + 2, where the
// payload is the answer code and its data. A mask other than 0 codes it the way a device
// answers a coded request: bit 7 set on the address, payload XORed with the mask, the
// checksum over the coded bytes. Empty when the payload is empty or longer than 253 bytes.
std::vector<uint8_t> BuildAnswerFrame(uint8_t address, const std::vector<uint8_t>& payload,
                                      uint8_t mask = 0);

struct TParsedRequest {
    uint8_t Address = 0;  // without the coded flag
    bool Coded = false;   // the coded flag was set
    uint8_t KeyByte = 0;
    uint8_t Mask = 0;     // mask the device answers with
    uint8_t Command = 0;  // decoded
    std::vector<uint8_t> Params; // decoded bytes 5..N
};

// Checks a request as a device receives it: 6..256 bytes, length byte = size - 1, frame
// checksum; then decodes it with the device's key table. nullopt when a check fails.
std::optional<TParsedRequest> ParseRequest(std::span<const uint8_t> wire, const TKeyTable& keys);
