/*
 * Classifies answers to the event read by answer code (byte 2), length byte (byte 1) and event
 * code (byte 3), and pulls the credential code out of the layouts it accepts.
 */
#include "device/EventAnswers.h"

#include <algorithm>
#include <initializer_list>

namespace {

bool OneOf(uint8_t value, std::initializer_list<uint8_t> set)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

// The code is the eight answer bytes from `first` on, in that order.
TEventOutcome Take(const TBytes &answer, size_t first)
{
    TEventOutcome outcome;
    outcome.Decision = TEventDecision::Code;
    // Callers check the size first. The code ends at first + 8, so offset 5 needs 13 bytes, offset
    // 6 needs 14 and offset 7 needs 15.
    std::copy(answer.begin() + static_cast<std::ptrdiff_t>(first),
              answer.begin() + static_cast<std::ptrdiff_t>(first + CodeSize), outcome.Code.begin());
    outcome.Echo = answer[4];
    return outcome;
}

} // namespace

TEventOutcome DecideEventAnswer(const TBytes &answer)
{
    if (answer.size() < 3)
        return {};
    const uint8_t code = answer[2];
    // This is tested before the five-byte check, so a three-byte answer can already stop the
    // polling.
    if (code == 0x0A)
        return {TEventDecision::Stop, {}, 0};
    if (answer.size() < 5)
        return {};
    const uint8_t length = answer[1];
    const uint8_t event = answer[3];
    if (code == 0x04) {
        if (OneOf(event, {17, 22, 23, 24, 109}) && length == 13 && answer.size() >= 13)
            return Take(answer, 5);
        if (OneOf(event, {25, 26, 28, 29, 30, 32, 34, 84, 219}) && (length == 16 || length == 22)
            && answer.size() >= 16)
            return Take(answer, 6);
    } else if (code == 0x0E) {
        if (OneOf(event, {11, 12, 13}) && (length == 15 || length == 16) && answer.size() >= 15)
            return Take(answer, 7);
        // Event 14 is taken without any test of the length byte.
        if (event == 14 && answer.size() >= 14)
            return Take(answer, 6);
    }
    return {};
}

bool DrainEnds(uint8_t a, const TBytes &answer)
{
    return answer.size() >= 3 && answer[0] == a && answer[1] == 0x05 && answer[2] == 0x02;
}
