/*
 * Turns a caller's request buffer into the bytes to transmit, checks received bytes against the
 * request that caused them, and does the device's half of the same exchange. CryptRequest marks a
 * request for coding and fills its key byte; BuildRequestWire then runs ApplyCipherStep and
 * appends the frame checksum, returning the mask that AcceptAnswer needs to decode the reply.
 * AcceptAnswer reads in two steps and rejects at the first failed check, with AnswerMatchesCommand
 * deciding the last one. ParseRequest and BuildAnswerFrame use the same mask formula and checksum
 * from the device side.
 */
#include "CoreComp/Frames.h"

#include <algorithm>
#include <random>

#include "CoreComp/AnswerPairing.h"
#include "CoreComp/FrameChecksum.h"

namespace {

// Indexes into a frame (wire position - 1).
constexpr size_t AddressAt = 0;
constexpr size_t LengthAt = 1;
constexpr size_t KeyByteAt = 2;   // request
constexpr size_t CommandAt = 3;   // request
constexpr size_t AnswerCodeAt = 2;
// Equal to MinAnswerFrame: the first read takes exactly one minimal answer.
constexpr size_t FirstReadSize = 6;

uint8_t lowByte(uint16_t w)
{
    return static_cast<uint8_t>(w & 0xFF);
}

} // namespace

// --- coded session -------------------------------------------------------------------

uint8_t ApplyCipherStep(uint8_t* frame, size_t n, const TKeyTable& keys)
{
    // With n <= 3 there is no command byte to code.
    if (n <= CommandAt)
        return 0;
    // Keys are indexed by the address without its flag, so a is 0..127.
    const uint8_t a = frame[AddressAt] & ~CodedFlag;
    const uint8_t keyByte = frame[KeyByteAt];
    // A device without a key is always addressed uncoded; a key-setting request keeps
    // the flag so that the device can take its first key from a coded frame.
    if (a != BroadcastAddress && keys[a] == 0 && frame[CommandAt] != KeySettingCommand)
        frame[AddressAt] &= ~CodedFlag;
    // Example: key low byte 0x5A and key byte 0x33 give mask 0x69; a key byte of 0 gives mask 0,
    // so the frame goes in clear even with the flag set.
    const uint8_t mask =
        (keyByte != 0 && (frame[AddressAt] & CodedFlag)) ? uint8_t(lowByte(keys[a]) ^ keyByte) : 0;
    // Address, length and key byte stay plain so the receiver can pick the key.
    for (size_t i = CommandAt; i < n; ++i)
        frame[i] ^= mask;
    return mask;
}

TStringBytes CryptRequest(const TStringBytes& value, bool codeSession, const TKeyTable& keys,
                          const std::function<uint8_t()>& randomKeyByte)
{
    TStringBytes result = value;
    if (value.Size() < MinRequestSize || !codeSession)
        return result;
    const uint8_t address = value.getByte(1);
    if (address == BroadcastAddress)
        return result;
    // Raised before keys is indexed.
    if (address > MaxDeviceAddress)
        throw ERangeError();
    if (keys[address] == 0)
        return result;
    result.setByte(1, address | CodedFlag);
    // Position 3 is the key byte; a non-zero one from the caller is kept.
    if (result.getByte(3) == 0) {
        uint8_t k = randomKeyByte();
        // Folding: 0 becomes 1, 255 becomes 1 + 255 % 254 = 2.
        if (k < 1 || k > 254)
            k = static_cast<uint8_t>(1 + k % 254);
        result.setByte(3, k);
    }
    return result;
}

uint8_t RandomKeyByte()
{
    // One generator per thread, seeded once, so concurrent callers share no state.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> range(1, 254);
    return static_cast<uint8_t>(range(generator));
}

// --- request ---------------------------------------------------------------------------

TWireRequest BuildRequestWire(const TStringBytes& request, const TKeyTable& keys)
{
    TWireRequest wire;
    const size_t n = request.Size();
    if (n < MinRequestSize || n > MaxRequestSize)
        return wire;
    // Copies the n content bytes starting at mvalue index 1, the byte getByte(1) returns.
    wire.Bytes.assign(request.mvalue.begin() + 1, request.mvalue.begin() + 1 + n);
    wire.Address = wire.Bytes[AddressAt] & ~CodedFlag;
    // Taken before the cipher so Command stays plain for the answer check.
    wire.Command = wire.Bytes[CommandAt];
    wire.Mask = ApplyCipherStep(wire.Bytes.data(), n, keys);
    // The checksum covers the coded bytes, as they go on the line.
    wire.Bytes.push_back(FrameChecksum(wire.Bytes.data(), n));
    return wire;
}

// --- answer ------------------------------------------------------------------------------

const char* AnswerRejectName(TAnswerReject reason)
{
    switch (reason) {
    case TAnswerReject::None: return "accepted";
    case TAnswerReject::TooShort: return "too short";
    case TAnswerReject::LengthMismatch: return "length mismatch";
    case TAnswerReject::Checksum: return "checksum";
    case TAnswerReject::Address: return "address";
    case TAnswerReject::AnswerCode: return "answer code";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

TAcceptResult AcceptAnswer(const ReadFn& read, uint8_t requestAddress, uint8_t requestCommand,
                           uint8_t mask)
{
    TAcceptResult result;
    result.Answer.Clear();

    std::array<uint8_t, MaxAnswerFrame> buf{};
    const auto readUpTo = [&](size_t at, uint32_t want) {
        // Capping at want keeps count from exceeding what buf was sized for: at most 6 + 250 = 256
        // bytes.
        return std::min(read(buf.data() + at, want), want);
    };

    // 1. Six bytes first, then what the length byte announces.
    uint32_t count = readUpTo(0, FirstReadSize);
    // Example: L = 9 asks for 9 + 1 - 6 = 4 more bytes, 10 in all. With L <= 5 no second read
    // happens.
    if (count == FirstReadSize && buf[LengthAt] > 5)
        count += readUpTo(FirstReadSize, uint32_t(buf[LengthAt]) + 1 - FirstReadSize);
    result.Count = count;

    // 2. Count and length byte.
    if (count < MinAnswerFrame) {
        result.Reason = TAnswerReject::TooShort;
        return result;
    }
    // Example: L = 9 but only 8 bytes arrived gives 10 != 8.
    if (count > MaxAnswerFrame || uint32_t(buf[LengthAt]) + 1 != count) {
        result.Reason = TAnswerReject::LengthMismatch;
        return result;
    }

    // 3. Checksum over the bytes as received.
    if (FrameChecksum(buf.data(), count - 1) != buf[count - 1]) {
        result.Reason = TAnswerReject::Checksum;
        return result;
    }

    // 4. Decode; the buffer keeps 255 bytes, so a 256-byte answer loses its checksum.
    TStringBytes answer;
    answer.setSize(int(std::min<size_t>(count, TStringBytes::MaxSize)));
    const int kept = answer.Size();
    for (int i = 1; i <= kept; ++i) {
        uint8_t b = buf[size_t(i) - 1];
        // The length byte is left as received; from position 3 on, including a kept checksum byte,
        // bytes are XORed with the mask.
        if (i == 1)
            b &= ~CodedFlag;
        else if (i >= 3)
            b ^= mask;
        answer.setByte(i, b);
    }

    // 5. Size.
    if (answer.Size() <= 5) {
        result.Reason = TAnswerReject::TooShort;
        return result;
    }

    // 6. Address.
    if (requestCommand != AnyAddressCommand && answer.getByte(1) != (requestAddress & ~CodedFlag)) {
        result.Reason = TAnswerReject::Address;
        return result;
    }

    // 7. Answer code.
    if (!AnswerMatchesCommand(requestCommand, answer.getByte(AnswerCodeAt + 1))) {
        result.Reason = TAnswerReject::AnswerCode;
        return result;
    }

    result.Accepted = true;
    result.Reason = TAnswerReject::None;
    // Answer is filled only on acceptance.
    result.Answer = answer;
    return result;
}

TAcceptResult AcceptAnswerBytes(std::span<const uint8_t> received, uint8_t requestAddress,
                                uint8_t requestCommand, uint8_t mask)
{
    size_t taken = 0;
    const ReadFn read = [&](uint8_t* out, uint32_t want) -> uint32_t {
        // Reads take from the front; once received is used up they return 0, as a time-out would.
        const size_t n = std::min<size_t>(want, received.size() - taken);
        std::copy_n(received.begin() + std::ptrdiff_t(taken), n, out);
        taken += n;
        return uint32_t(n);
    };
    return AcceptAnswer(read, requestAddress, requestCommand, mask);
}

// --- device side ---------------------------------------------------------------------------

std::vector<uint8_t> BuildAnswerFrame(uint8_t address, const std::vector<uint8_t>& payload,
                                      uint8_t mask)
{
    // Up to 253 payload bytes keep the frame within MaxAnswerFrame: 253 + 3 = 256.
    if (payload.empty() || payload.size() > MaxAnswerFrame - 3)
        return {};
    std::vector<uint8_t> frame;
    frame.reserve(payload.size() + 3);
    frame.push_back(mask != 0 ? uint8_t(address | CodedFlag) : address);
    // L + 1 equals the frame length; a 3-byte payload gives L = 5 and a 6-byte frame.
    frame.push_back(static_cast<uint8_t>(payload.size() + 2));
    for (uint8_t b : payload)
        frame.push_back(b ^ mask);
    frame.push_back(FrameChecksum(frame.data(), frame.size()));
    return frame;
}

std::optional<TParsedRequest> ParseRequest(std::span<const uint8_t> wire, const TKeyTable& keys)
{
    const size_t size = wire.size();
    // Accepts 6..256 bytes, the request content plus its checksum.
    if (size < MinRequestSize + 1 || size > MaxRequestSize + 1)
        return std::nullopt;
    if (wire[LengthAt] != size - 1)
        return std::nullopt;
    if (FrameChecksum(wire.data(), size - 1) != wire[size - 1])
        return std::nullopt;

    TParsedRequest req;
    req.Address = wire[AddressAt] & ~CodedFlag;
    req.Coded = (wire[AddressAt] & CodedFlag) != 0;
    req.KeyByte = wire[KeyByteAt];
    // Same mask as ApplyCipherStep; Address <= 127 stays inside the 129-entry table, and a coded
    // request with key byte 0 gets mask 0.
    req.Mask = (req.Coded && req.KeyByte != 0) ? uint8_t(lowByte(keys[req.Address]) ^ req.KeyByte) : 0;
    req.Command = wire[CommandAt] ^ req.Mask;
    // Stops before the last byte, the checksum.
    for (size_t i = CommandAt + 1; i + 1 < size; ++i)
        req.Params.push_back(wire[i] ^ req.Mask);
    return req;
}
