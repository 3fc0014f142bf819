/*
 * Runs the credential read for one device address in two steps that share fAddress, fCode and
 * fDrained: StartDrain stores the address and resets the state, and each PollOnce call then reuses
 * that address. Both talk through Transact, so a session exception arrives here as an empty
 * answer.
 */
#include "device/CredentialReader.h"

#include "CoreComp/rssess.h"
#include "config/CredentialCodes.h"
#include "config/TextTables.h"
#include "device/DeviceExchange.h"

#include <exception>

TCredentialReader::TCredentialReader(TRSSession &session, TOperationUi &ui, int selectedPort)
    : fSession(session), fUi(ui), fSelectedPort(selectedPort)
{
}

TDrainResult TCredentialReader::StartDrain(uint8_t a)
{
    // Stored before anything can fail, so PollOnce still targets this address after a
    // NotResponding drain.
    fAddress = a;
    fCode.clear();
    fDrained = 0;
    bool prepared = true;
    try {
        PrepareSession(fSession, fSelectedPort, OperationRetries);
    } catch (const std::exception &) {
        // A failed preparation skips the loop and ends in message 35 and NotResponding, the same
        // as a silent device.
        prepared = false;
    }
    while (prepared) {
        const TBytes answer = Transact(fSession, EventReadRequest(a));
        if (answer.empty())
            break;
        // Only an answer DrainEnds accepts ends the drain; every other non-empty answer counts as
        // one discarded event, e.g. three such answers then an ending one leave DrainedEvents() at
        // 3.
        if (DrainEnds(a, answer))
            return TDrainResult::Drained;
        ++fDrained;
        if (fUi.Cancelled())
            return TDrainResult::Cancelled;
    }
    fUi.ShowMessage(TMessageKind::Error, Message(35), TMessageButtons::Ok);
    return TDrainResult::NotResponding;
}

TPollResult TCredentialReader::PollOnce()
{
    const TBytes answer = Transact(fSession, EventReadRequest(fAddress));
    if (answer.empty()) {
        fUi.ShowMessage(TMessageKind::Error, Message(35), TMessageButtons::Ok);
        return TPollResult::NotResponding;
    }
    const TEventOutcome outcome = DecideEventAnswer(answer);
    switch (outcome.Decision) {
    case TEventDecision::KeepPolling:
        return TPollResult::KeepPolling;
    case TEventDecision::Stop:
        return TPollResult::Stopped;
    case TEventDecision::Code:
        break;
    }
    fCode = CodeToText(outcome.Code);
    Transact(fSession, AcknowledgeRequest(fAddress, outcome.Echo));
    return TPollResult::GotCode;
}
