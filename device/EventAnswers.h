#pragma once
// The answers to the event read as the credential code reading sees them:
// when the drain of stored events ends, and what each polled answer means
// (no event, an event carrying a credential code in one of its layouts, the
// end of polling). Pure functions.

#include "config/ConfigImage.h"
#include "device/DeviceCommands.h"

// What one event answer means for the polling.
enum class TEventDecision {
    KeepPolling, // no event, an event without a code, or a layout not taken
    Code,        // the answer carries a credential code
    Stop,        // answer code 0A: polling ends without a code
};

struct TEventOutcome {
    TEventDecision Decision = TEventDecision::KeepPolling;
    TCodeBytes Code{};  // the code in stored order (Decision == Code)
    uint8_t Echo = 0;   // byte 4, returned in the acknowledgement
};

// The decision table of the event answers (answer code 02, 04, 0A, 0E with
// their event codes, length bytes, sizes and code positions).
TEventOutcome DecideEventAnswer(const TBytes &answer);

// Whether an answer to the event read from address a says "no event pending"
// (a 05 02): the end of the drain.
bool DrainEnds(uint8_t a, const TBytes &answer);
