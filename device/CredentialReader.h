#pragma once
// Reading the code of a key or card presented to a reader on the device.
//
// First every event the device has stored is read out and so discarded (the
// bus session confirms each event answer), then new events are polled until
// one carries a credential code. The credential dialog drives a
// TCredentialReader: StartDrain() once, then PollOnce() from its 100 ms timer.
// The reader shows message 35 itself when the device does not answer; asking
// message 34 before the drain is the caller's.

#include "device/EventAnswers.h"
#include "device/OperationUi.h"

#include <QString>

class TRSSession;

enum class TDrainResult { Drained, NotResponding, Cancelled };
enum class TPollResult { KeepPolling, GotCode, Stopped, NotResponding };

class TCredentialReader {
public:
    TCredentialReader(TRSSession &session, TOperationUi &ui, int selectedPort);

    // Prepares the session (six retries) and reads events from address a until
    // the device reports none pending. An empty answer shows message 35. A
    // cancel request (Cancelled()) ends it between reads.
    TDrainResult StartDrain(uint8_t a);

    // One poll: reads the next event and decides. On a code the code is kept
    // (Code()) and the acknowledgement 2B 03 e is sent without looking at its
    // answer. An empty answer shows message 35.
    TPollResult PollOnce();

    // The code taken, as 16 characters (empty until one was taken).
    QString Code() const { return fCode; }
    // Events read and discarded by the drain.
    int DrainedEvents() const { return fDrained; }

private:
    TRSSession &fSession;
    TOperationUi &fUi;
    int fSelectedPort;
    uint8_t fAddress = 0;
    QString fCode;
    int fDrained = 0;
};
