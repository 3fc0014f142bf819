#include "tools/n4100sim/engine/SimDevice.h"

#include <algorithm>

namespace {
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

TSimEvent TSimEvent::Raw(std::vector<uint8_t> body) { return TSimEvent{std::move(body)}; }

std::vector<uint8_t> SimWithChecksum(std::vector<uint8_t> bytes)
{
    bytes.push_back(SimFrameChecksum(bytes.data(), bytes.size()));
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

std::vector<uint8_t> SimDevice::Answer(std::vector<uint8_t> body) const
{
    // address, length (the bytes after the address, checksum included), body
    body.insert(body.begin(), {Address, static_cast<uint8_t>(body.size() + 2)});
    return body;
}

std::vector<uint8_t> SimDevice::Handle(const std::vector<uint8_t>& frame)
{
    // Wire layout: address, length N, key byte, command, parameters, checksum;
    // N counts the bytes after the address, so the frame has N + 1 bytes.
    if (frame.size() < 6 || frame[1] + 1u != frame.size())
        return {};
    const bool coded = (frame[0] & 0x80) != 0;
    const uint8_t keyByte = frame[2];
    const uint8_t mask = (coded && keyByte != 0) ? static_cast<uint8_t>(Key ^ keyByte) : 0;

    std::vector<uint8_t> req(frame.begin(), frame.end() - 1);
    req[0] &= 0x7F;
    for (size_t i = 3; i < req.size(); ++i)
        req[i] ^= mask;

    std::vector<uint8_t> answer = Execute(req);
    if (req[0] == 0 || answer.empty())
        return {};
    if (coded) {
        answer[0] |= 0x80;
        for (size_t i = 2; i < answer.size(); ++i)
            answer[i] ^= mask;
    }
    // The checksum covers the bytes as they go on the line (coded); the host
    // decodes the checksum byte with the same mask after checking it, so the
    // checksum byte itself is not masked here.
    return SimWithChecksum(std::move(answer));
}

std::vector<uint8_t> SimDevice::Execute(const std::vector<uint8_t>& req)
{
    const size_t n = req.size();
    const uint8_t cmd = req[3];
    auto param = [&](size_t i) -> uint8_t { return i < n ? req[i] : 0; };
    const int addr = param(4) | (param(5) << 8);

    switch (cmd) {
    case SimCmdType:
        if (ShortTypeAnswer)
            return Answer({0x00, TypeCode, static_cast<uint8_t>(Firmware & 0xFF)});
        return Answer({0x00, TypeCode, static_cast<uint8_t>(Firmware & 0xFF),
                       static_cast<uint8_t>(Firmware >> 8)});

    case SimCmdParamRead:
        if (param(4) != 0x29)
            return {};
        switch (ConfigQuery) {
        case TSimConfigQuery::Answers:
            return Answer({0x3E, 0x29, static_cast<uint8_t>(ConfigVersion & 0xFF),
                           static_cast<uint8_t>(ConfigVersion >> 8), 0x00, 0x00});
        case TSimConfigQuery::Unknown:
            return Answer({0x3E, 0x29, 0x00});
        case TSimConfigQuery::Silent:
            return {};
        }
        return {};

    case SimCmdMemRead: {
        uint8_t count = n >= 8 ? req[7] : 8;
        if (count == 0 || count > 8)
            count = 8;
        std::vector<uint8_t> body{0x44, count};
        for (int i = 0; i < count; ++i) {
            const int a = addr + i;
            body.push_back(a < static_cast<int>(SimMemorySize) ? Memory[a] : 0);
        }
        return Answer(std::move(body));
    }

    case SimCmdMemWrite:
        if (n < 8)
            return {};
        for (size_t i = 7; i < n; ++i) {
            const size_t a = addr + (i - 7);
            if (a < SimMemorySize)
                Memory[a] = req[i];
        }
        return Answer({0x42, 0x00, 0x00});

    case SimCmdCodeRead: {
        const uint8_t k = param(5);
        if (param(4) != 0x0E || k < 1 || k > 8)
            return {};
        const TSimCode& code = Codes[k - 1];
        if (std::all_of(code.begin(), code.end(), [](uint8_t b) { return b == 0; }))
            return Answer({0x1E, 0x00, 0x00});
        std::vector<uint8_t> body{0x1E, 0x0E};
        body.insert(body.end(), code.begin(), code.end());
        return Answer(std::move(body));
    }

    case SimCmdCodeWrite: {
        const uint8_t k = param(5);
        if (param(4) != 0x0E || k < 1 || k > 8 || n != 15)
            return {};
        std::copy(req.begin() + 7, req.begin() + 15, Codes[k - 1].begin());
        return Answer({0x26, 0x01, k, 0x00});
    }

    case SimCmdFinish:
        ++FinishCount;
        return Answer({0x18, 0x00, 0x00});

    case SimCmdEventRead:
        if (Events.empty())
            return Answer({0x02, 0x00, 0x00});
        FrontEventDelivered = true;
        return Answer(Events.front().Body);

    case SimCmdEventConfirm:
        // Only a delivered event is removed: a confirmation that crosses a
        // lost event answer must not drop an event nobody has seen.
        if (FrontEventDelivered && !Events.empty()) {
            Events.pop_front();
            FrontEventDelivered = false;
        }
        if (AnswerConfirmation)
            return Answer({0x03, 0x00, 0x00});
        return {};

    case SimCmdAcknowledge:
        if (param(4) != 0x03)
            return {};
        Acknowledged.push_back(param(5));
        return Answer({0x2C, 0x00, 0x00});

    case SimCmdSetKey: {
        // The answer still goes out under the old key (the caller computed
        // the mask before); the new key holds from the next request on.
        const uint8_t newKey = param(4);
        Key = newKey;
        return Answer({0x12, newKey, newKey, 0x00});
    }

    default:
        return {};
    }
}
