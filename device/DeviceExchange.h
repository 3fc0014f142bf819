#pragma once
// The thin wrapper through which every device operation talks to the bus:
// a request goes out with Exchange, the answer is picked up with LastAnswer
// right after. The session does the framing, checksum, coding, retries and
// event confirmation; an empty answer means the exchange got nothing valid.

#include "device/DeviceCommands.h"

class TRSSession;

// Retry counts: the read, the write and the credential reading repeat an
// unanswered request six times; the search tries each query once.
constexpr int OperationRetries = 6;
constexpr int SearchRetries = 0;

// Sends a request with LongSession (waiting for the answer, confirming event
// answers, no answer callback, no caption). The session's verdict is not
// used: the caller judges by LastAnswer.
void Exchange(TRSSession &session, const TBytes &request);

// A copy of the session's Answer: the whole answer, checksum byte included,
// or empty when the last exchange produced no answer.
TBytes LastAnswer(const TRSSession &session);

// Points the session at the selected COM port, reloads its timing
// parameters and sets its retry count.
void PrepareSession(TRSSession &session, int comPort, int retries);

// Exchange followed by LastAnswer. An exception out of the session (a range
// error from a bad timing parameter) fails the step: the answer is empty.
TBytes Transact(TRSSession &session, const TBytes &request);
