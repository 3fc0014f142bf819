/*
 * Builds request byte strings with Begin, the parameter bytes and Finished, and checks answers by
 * exact length and leading bytes through Starts. No check throws: a mismatch comes back as
 * nullopt, false or a non-Value kind, so each caller tests every step's result.
 */
#include "device/DeviceCommands.h"

#include <algorithm>

namespace {

// Starts a request: address, length (filled in by Finished), key byte 0, command.
TBytes Begin(uint8_t a, uint8_t command)
{
    return TBytes{a, 0, 0, command};
}

// Byte 1 is set last to the whole request size and must run after every parameter is appended,
// e.g. a memory read of 4 + 3 + 1 bytes gets 08.
TBytes Finished(TBytes request)
{
    request[1] = static_cast<uint8_t>(request.size());
    return request;
}

// Three bytes, low first, with the top byte 0, so only bits 0..15 of address are sent; 8440 gives
// F8 20 00.
void AppendAddress(TBytes &request, int address)
{
    request.push_back(static_cast<uint8_t>(address & 0xFF));
    request.push_back(static_cast<uint8_t>((address >> 8) & 0xFF));
    request.push_back(0);
}

// The size test keeps std::equal from reading past a short answer.
bool Starts(const TBytes &answer, std::initializer_list<uint8_t> head)
{
    return answer.size() >= head.size() && std::equal(head.begin(), head.end(), answer.begin());
}

} // namespace

TBytes TypeQueryRequest(uint8_t a)
{
    TBytes r = Begin(a, CmdTypeQuery);
    r.insert(r.end(), {0x00, 0x00});
    return Finished(r);
}

TBytes ConfigVersionRequest(uint8_t a)
{
    TBytes r = Begin(a, CmdParamRead);
    r.insert(r.end(), {ConfigVersionParam, 0x00});
    return Finished(r);
}

TBytes MemoryReadRequest(uint8_t a, int address)
{
    TBytes r = Begin(a, CmdMemoryRead);
    AppendAddress(r, address);
    r.push_back(MemoryBlockSize);
    return Finished(r);
}

TBytes MemoryWriteRequest(uint8_t a, int address, std::span<const uint8_t> data)
{
    TBytes r = Begin(a, CmdMemoryWrite);
    AppendAddress(r, address);
    // A longer span is cut to its first 8 bytes, and Finished then counts only what was kept.
    const size_t n = std::min<size_t>(data.size(), MaxWriteRun);
    r.insert(r.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return Finished(r);
}

TBytes CodeReadRequest(uint8_t a, int k)
{
    TBytes r = Begin(a, CmdCodeRead);
    // k is cast to one byte, so only its low 8 bits reach the device.
    r.insert(r.end(), {0x0E, static_cast<uint8_t>(k), 0x00});
    return Finished(r);
}

TBytes CodeWriteRequest(uint8_t a, int k, const TCodeBytes &code)
{
    TBytes r = Begin(a, CmdCodeWrite);
    r.insert(r.end(), {0x0E, static_cast<uint8_t>(k), 0x00});
    r.insert(r.end(), code.begin(), code.end());
    return Finished(r);
}

TBytes FinishRequest(uint8_t a)
{
    TBytes r = Begin(a, CmdFinish);
    r.insert(r.end(), {0x00, 0x00});
    return Finished(r);
}

TBytes EventReadRequest(uint8_t a)
{
    TBytes r = Begin(a, CmdEventRead);
    r.insert(r.end(), {0x00, 0x01});
    return Finished(r);
}

TBytes AcknowledgeRequest(uint8_t a, uint8_t e)
{
    TBytes r = Begin(a, CmdAcknowledge);
    r.insert(r.end(), {0x03, e});
    return Finished(r);
}

std::optional<TTypeAnswer> ParseTypeAnswer(const TBytes &answer)
{
    // Byte 1 is the announced length: 5 means a one-byte version at byte 4, anything larger a
    // two-byte version at bytes 4 and 5.
    if (answer.size() < 2 || answer[1] < 5)
        return std::nullopt;
    // The bytes read below must be there; an answer announcing more than it
    // holds is not taken.
    const size_t needed = answer[1] == 5 ? 5 : 6;
    if (answer.size() < needed || answer[2] != 0x00)
        return std::nullopt;
    TTypeAnswer t;
    t.Type = answer[3];
    // e.g. bytes 4 and 5 of F5 00 give 245.
    t.Version = answer[1] == 5 ? answer[4] : static_cast<uint16_t>(answer[4] + 256 * answer[5]);
    return t;
}

TConfigAnswer ParseConfigVersionAnswer(const TBytes &answer)
{
    TConfigAnswer c;
    if (answer.size() < 2)
        return c;
    // The length byte is judged before the size: a 3-byte answer with byte 1 = 07 is Unknown,
    // while one with 08 and fewer than 6 bytes stays Refused.
    if (answer[1] != 0x08) {
        c.Kind = TConfigAnswerKind::Unknown;
        return c;
    }
    if (answer.size() < 6 || answer[2] != 0x3E)
        return c;
    c.Kind = TConfigAnswerKind::Value;
    c.Value = static_cast<uint16_t>(answer[4] + 256 * answer[5]);
    return c;
}

std::optional<std::array<uint8_t, MemoryBlockSize>> ParseMemoryReadAnswer(uint8_t a,
                                                                          const TBytes &answer)
{
    // Byte 3 must echo the block size 08; bytes 4..11 are copied and byte 12 is not looked at.
    if (answer.size() != 13 || !Starts(answer, {a, 0x0C, 0x44, 0x08}))
        return std::nullopt;
    std::array<uint8_t, MemoryBlockSize> data{};
    std::copy(answer.begin() + 4, answer.begin() + 12, data.begin());
    return data;
}

bool MemoryWriteAccepted(uint8_t a, const TBytes &answer)
{
    return answer.size() == 6 && Starts(answer, {a, 0x05, 0x42, 0x00, 0x00});
}

std::optional<TCodeBytes> ParseCodeReadAnswer(uint8_t a, const TBytes &answer)
{
    // Any other size or head, including a 13-byte answer with a different answer code, is nullopt,
    // which ReadCodes treats as a failed step.
    if (answer.size() == 13 && Starts(answer, {a, 0x0C, 0x1E, 0x0E})) {
        TCodeBytes code{};
        std::copy(answer.begin() + 4, answer.begin() + 12, code.begin());
        return code;
    }
    if (answer.size() == 6 && Starts(answer, {a, 0x05, 0x1E, 0x00, 0x00}))
        return TCodeBytes{};
    return std::nullopt;
}

bool CodeWriteAccepted(uint8_t a, int k, const TBytes &answer)
{
    // k must fit in one byte to match the echo at byte 4.
    return answer.size() == 7
        && Starts(answer, {a, 0x06, 0x26, 0x01, static_cast<uint8_t>(k), 0x00});
}

bool BlockHasUsedBytes(int address)
{
    // The loop also stops at ConfigSize, so the last block, starting at 8440, checks only
    // 8440..8443.
    for (int n = address; n < address + MemoryBlockSize && n < ConfigSize; ++n)
        if (InUsedMap(n))
            return true;
    return false;
}

QString VersionText(uint16_t version)
{
    // 245 gives 2.45 and 207 gives 2.07, because the remainder is padded with 0 to two digits.
    return QStringLiteral("%1.%2").arg(version / 100).arg(version % 100, 2, 10, QLatin1Char('0'));
}
