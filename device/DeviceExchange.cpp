/*
 * Wraps the TRSSession calls so that device code sees only byte vectors: Transact pairs Exchange
 * with LastAnswer and turns a std::exception into an empty answer, which callers treat as no
 * answer.
 */
#include "device/DeviceExchange.h"

#include "CoreComp/rssess.h"

#include <exception>

void Exchange(TRSSession &session, const TBytes &request)
{
    const TStringBytes data(request);
    session.LongSession(data, true, nullptr, nullptr, false);
}

TBytes LastAnswer(const TRSSession &session)
{
    return session.Answer.AsBytes();
}

void PrepareSession(TRSSession &session, int comPort, int retries)
{
    session.SetComPort(comPort);
    session.ReloadParams();
    session.SetAssignmentReloop(static_cast<uint16_t>(retries));
}

TBytes Transact(TRSSession &session, const TBytes &request)
{
    try {
        Exchange(session, request);
        return LastAnswer(session);
    } catch (const std::exception &) {
        return {};
    }
}
