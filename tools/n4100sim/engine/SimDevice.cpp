/*
 * Simulates one device's side of the protocol. Handle decodes a request frame with the device's
 * own key, Execute runs the command against the public state (memory image, code slots, event
 * queue, key) and returns an answer payload, and Handle wraps that payload into a masked answer
 * frame unless the request was a broadcast or the command stays silent. Reading and confirming
 * events share FrontEventDelivered, so an event leaves the queue only after it has been read and
 * then confirmed.
 */
#include "tools/n4100sim/engine/SimDevice.h"

#include <algorithm>

namespace {
// Events of answer code 0x04 with these event codes put the code right after the echo byte, with
// no zero gap.
bool IsShortCodeEvent04(uint8_t eventCode)
{
    switch (eventCode) {
    case 17: case 22: case 23: case 24: case 109:
        return true;
    default:
        return false;
    }
}
} // namespace

TSimEvent TSimEvent::WithCode(uint8_t answerCode, uint8_t eventCode, const TSimCode& code,
                              uint8_t echo)
{
    // Zero bytes between the echo byte and the code, and after it, fill the
    // layout to its length.
    size_t gap = 1, tail = 0;
    // For an 8-byte code the body sizes are: 04/17 gives 3+0+8 = 11 bytes, any other 04 event
    // gives 3+1+8+2 = 14, 0E/12 gives 3+2+8 = 13, and any other case keeps the default gap of one,
    // giving 3+1+8 = 12.
    if (answerCode == 0x04 && IsShortCodeEvent04(eventCode)) {
        gap = 0;
    } else if (answerCode == 0x04) {
        tail = 2;
    } else if (answerCode == 0x0E && eventCode >= 11 && eventCode <= 13) {
        gap = 2;
    }
    TSimEvent ev;
    ev.Body = {answerCode, eventCode, echo};
    ev.Body.insert(ev.Body.end(), gap, 0);
    ev.Body.insert(ev.Body.end(), code.begin(), code.end());
    ev.Body.insert(ev.Body.end(), tail, 0);
    return ev;
}

// The body is taken as given, with no padding and no check.
TSimEvent TSimEvent::Raw(std::vector<uint8_t> body) { return TSimEvent{std::move(body)}; }

std::vector<uint8_t> SimWithChecksum(std::vector<uint8_t> bytes)
{
    // The checksum covers every byte given, address and length included, and becomes the last
    // byte.
    bytes.push_back(FrameChecksum(bytes.data(), bytes.size()));
    return bytes;
}

SimDevice::SimDevice(uint8_t address, uint8_t typeCode, uint16_t firmware)
    : Address(address), TypeCode(typeCode), Firmware(firmware), Memory(SimBaseImage())
{
}

bool SimDevice::LoadVconf(const std::string& path)
{
    TSimModel model = Model();
    if (!SimLoadVconf(path, Memory, Codes, model))
        return false;
    return true;
}

bool SimDevice::SaveVconf(const std::string& path) const
{
    return SimSaveVconf(path, Memory, Codes, Model());
}

TKeyTable SimDevice::KeyTable() const
{
    TKeyTable keys{};
    // Only the slot of the device's own address (low seven bits) is filled; every other slot stays
    // zero.
    keys[Address & 0x7F] = Key;
    return keys;
}

std::vector<uint8_t> SimDevice::Handle(const std::vector<uint8_t>& frame)
{
    const auto req = ParseRequest(frame, KeyTable());
    // A frame that ParseRequest rejects gets no answer at all.
    if (!req)
        return {};
    // The mask comes from the key the request was sent under: a key-setting
    // request is answered under the old key, the new one holds from the next
    // request on.
    const std::vector<uint8_t> payload = Execute(req->Command, req->Params);
    // A broadcast still runs the command for its effect on the state, but it is never answered.
    if (req->Address == BroadcastAddress || payload.empty())
        return {};
    return BuildAnswerFrame(Address, payload, req->Mask);
}

std::vector<uint8_t> SimDevice::Execute(uint8_t cmd, const std::vector<uint8_t>& p)
{
    // p holds the request's bytes after the command (wire positions 5..N).
    const size_t n = p.size();
    // A parameter missing from a short request reads as 0.
    auto param = [&](size_t i) -> uint8_t { return i < n ? p[i] : 0; };
    // The first two parameters form a little-endian address, e.g. bytes 34 12 give 0x1234.
    const int addr = param(0) | (param(1) << 8);

    switch (cmd) {
    case SimCmdType:
        // With ShortTypeAnswer the firmware's high byte is dropped: firmware 245 gives [00, type,
        // F5] instead of [00, type, F5, 00].
        if (ShortTypeAnswer)
            return {0x00, TypeCode, static_cast<uint8_t>(Firmware & 0xFF)};
        return {0x00, TypeCode, static_cast<uint8_t>(Firmware & 0xFF), static_cast<uint8_t>(Firmware >> 8)};

    case SimCmdParamRead:
        // Only the 0x29 query is known; any other parameter read gets silence.
        if (param(0) != 0x29)
            return {};
        switch (ConfigQuery) {
        case TSimConfigQuery::Answers:
            return {0x3E, 0x29, static_cast<uint8_t>(ConfigVersion & 0xFF),
                    static_cast<uint8_t>(ConfigVersion >> 8), 0x00, 0x00};
        case TSimConfigQuery::Unknown:
            return {0x3E, 0x29, 0x00};
        case TSimConfigQuery::Silent:
            return {};
        }
        return {};

    case SimCmdMemRead: {
        // A missing, zero or over-8 count reads 8 bytes; addresses at or past SimMemorySize read
        // as 0, so a read two bytes before the end with count 4 returns two memory bytes and then
        // two zeros.
        uint8_t count = n >= 4 ? p[3] : 8;
        if (count == 0 || count > 8)
            count = 8;
        std::vector<uint8_t> body{0x44, count};
        for (int i = 0; i < count; ++i) {
            const int a = addr + i;
            body.push_back(a < static_cast<int>(SimMemorySize) ? Memory[a] : 0);
        }
        return body;
    }

    case SimCmdMemWrite:
        if (n < 4)
            return {};
        // Data starts at p[3], so p[2] is skipped; bytes that would land past the memory are
        // dropped, but the write is still answered.
        for (size_t i = 3; i < n; ++i) {
            const size_t a = addr + (i - 3);
            if (a < SimMemorySize)
                Memory[a] = p[i];
        }
        return {0x42, 0x00, 0x00};

    case SimCmdCodeRead: {
        const uint8_t k = param(1);
        // Slot numbers 1..8 map to Codes[0..7]; any other slot number, or a first parameter other
        // than 0x0E, gets silence.
        if (param(0) != 0x0E || k < 1 || k > 8)
            return {};
        const TSimCode& code = Codes[k - 1];
        if (std::all_of(code.begin(), code.end(), [](uint8_t b) { return b == 0; }))
            return {0x1E, 0x00, 0x00};
        std::vector<uint8_t> body{0x1E, 0x0E};
        body.insert(body.end(), code.begin(), code.end());
        return body;
    }

    case SimCmdCodeWrite: {
        const uint8_t k = param(1);
        // Exactly 11 parameter bytes are needed, three header bytes and then the code bytes; any
        // other length is silent and leaves the slot unchanged.
        if (param(0) != 0x0E || k < 1 || k > 8 || n != 11)
            return {};
        std::copy(p.begin() + 3, p.end(), Codes[k - 1].begin());
        return {0x26, 0x01, k, 0x00};
    }

    case SimCmdFinish:
        ++FinishCount;
        return {0x18, 0x00, 0x00};

    case SimCmdEventRead:
        if (Events.empty())
            return {0x02, 0x00, 0x00};
        // Reading again before a confirmation returns the same front event.
        FrontEventDelivered = true;
        return Events.front().Body;

    case SimCmdEventConfirm:
        // Only a delivered event is removed: a confirmation that crosses a
        // lost event answer must not drop an event nobody has seen.
        if (FrontEventDelivered && !Events.empty()) {
            Events.pop_front();
            FrontEventDelivered = false;
        }
        // By default the confirmation itself stays silent.
        if (AnswerConfirmation)
            return {0x03, 0x00, 0x00};
        return {};

    case SimCmdAcknowledge:
        if (param(0) != 0x03)
            return {};
        // Each echo byte is appended in arrival order; duplicates are kept.
        Acknowledged.push_back(param(1));
        return {0x2C, 0x00, 0x00};

    case SimCmdSetKey: {
        const uint8_t newKey = param(0);
        // The new key is used to decode requests from the next one on, because Handle builds its
        // key table afresh for every frame.
        Key = newKey;
        return {0x12, newKey, newKey, 0x00};
    }

    default:
        return {};
    }
}
