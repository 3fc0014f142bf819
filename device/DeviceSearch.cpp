/*
 * Runs the bus search. Each address in SearchAddresses order gets the type query and, when it
 * answers, the configuration version query. Each device found is appended to three parallel lists
 * (records, configuration versions, list lines) that share one index. Start prepares the session's
 * port and timing once, then loops on the caller's thread. After every address it lets UI events
 * run, so Stop() or the UI's cancel can clear fSearching before the next address. A lost port ends
 * the search with an error message. Select applies the selection rule to a listed record.
 */
#include "device/DeviceSearch.h"

#include "CoreComp/rssess.h"
#include "config/TextTables.h"
#include "device/DeviceExchange.h"
#include "device/PortProblem.h"
#include "platform/RegistryStore.h"

#include <cmath>
#include <exception>

namespace {

// A type answer with a two-byte firmware version: a 06 00 type lo hi + checksum.
constexpr int TypeAnswerBytes = 7;
constexpr int QuickWaitAnswers = 4;
constexpr int QuickWaitMarginMs = 20;

} // namespace

std::optional<TFoundDevice> ProbeAddress(TRSSession &session, uint8_t i, int typeWaitMs,
                                         TBytes *configAnswer)
{
    TBytes typeAnswer;
    if (typeWaitMs > 0) {
        // Only the type query is hurried: a device that answered it gets the
        // full wait for its configuration version.
        const int32_t standardWait = session.CmdTimeoutConstant;
        session.CmdTimeoutConstant = typeWaitMs;
        typeAnswer = Transact(session, TypeQueryRequest(i));
        session.CmdTimeoutConstant = standardWait;
    } else {
        typeAnswer = Transact(session, TypeQueryRequest(i));
    }
    // An absent or unparsable type answer means no device here, so the configuration version query
    // is never sent to that address.
    if (!ParseTypeAnswer(typeAnswer))
        return std::nullopt;
    const TBytes config = Transact(session, ConfigVersionRequest(i));
    if (configAnswer)
        *configAnswer = config;
    // ExamineTypeAnswer parses the type answer again and can still give no device when the
    // configuration answer is refused.
    return ExamineTypeAnswer(i, typeAnswer, config);
}

int QuickTypeAnswerWaitMs(const TRSSession &session)
{
    TRegistry reg;
    if (reg.OpenKeyReadOnly(QString::fromLatin1(RSRegistryKey))) {
        // A registry value above 0 overrides the computed wait. A value of 0 or below, or a key
        // that cannot be opened, falls through to the line-time formula.
        const int configured = reg.ReadInteger(QStringLiteral("QuickSearchWait"), 0);
        if (configured > 0)
            return configured;
    }
    const double baud = session.SpeedRSS > 0 ? session.SpeedRSS : 9600;
    // Bit times per byte are 9 plus 2 when StopBits is 2, plus 1.5 when it is 1, and plus 1
    // otherwise; a speed of 0 counts as 9600. At 9600 baud with 10 bits: ceil(4 x 7 x 10 x 1000 /
    // 9600) = ceil(29.17) = 30, plus 20 gives 50 ms.
    const double bits = 9.0 + (session.PortDC.StopBits == 2 ? 2.0 : session.PortDC.StopBits == 1 ? 1.5 : 1.0);
    return static_cast<int>(std::ceil(QuickWaitAnswers * TypeAnswerBytes * bits * 1000.0 / baud))
        + QuickWaitMarginMs;
}

TDeviceSearch::TDeviceSearch(TRSSession &session, TOperationUi &ui, int selectedPort)
    : fSession(session), fUi(ui), fSelectedPort(selectedPort)
{
}

void TDeviceSearch::Start()
{
    // A Start called while a search runs, for example from a handler run by ProcessEvents, returns
    // at once and leaves the running search untouched.
    if (fSearching)
        return;
    fFound.clear();
    fConfigVersions.clear();
    fLines.clear();
    fSelected = -1;
    fSearching = true;
    fOutcome = TSearchOutcome::Completed;
    int typeWaitMs = 0;
    try {
        fSession.SetComPort(fSelectedPort);
        fSession.ReloadParams();
        if (fQuick)
            typeWaitMs = QuickTypeAnswerWaitMs(fSession);
    } catch (const std::exception &) {
        // Bad timing parameters: every exchange fails the same way; nothing is found.
        fSearching = false;
    }
    for (uint8_t i : SearchAddresses()) {
        if (!fSearching)
            break;
        if (OnAddress)
            OnAddress(i);
        fSession.SetAssignmentReloop(SearchRetries);
        TBytes configAnswer;
        const auto found = ProbeAddress(fSession, i, typeWaitMs, &configAnswer);
        // Loss is checked only when the address gave no device, since an answering device shows
        // the port still carries traffic.
        if (!found && SessionPortLost(fSession)) {
            fSearching = false;
            fOutcome = TSearchOutcome::PortLost;
            fUi.ShowMessage(TMessageKind::Error, SessionPortProblem(fSession, fSelectedPort, QString()),
                            TMessageButtons::Ok);
            break;
        }
        if (found) {
            fFound.push_back(found->Record);
            const TConfigAnswer config = ParseConfigVersionAnswer(configAnswer);
            // An entry is pushed even without a value, so index k of fFound, fConfigVersions and
            // fLines always names the same device.
            fConfigVersions.push_back(config.Kind == TConfigAnswerKind::Value
                                          ? std::optional<uint16_t>(config.Value)
                                          : std::nullopt);
            fLines.append(SearchListLine(found->Record, found->Form));
            // Only the first device found sets the selection; later finds leave fSelected as it
            // is.
            if (fFound.size() == 1)
                fSelected = 0;
            if (OnFound)
                OnFound(static_cast<int>(fFound.size()) - 1);
        }
        // A port that cannot be used (nothing to open, a service that cannot
        // be reached) fails every further address the same way: one failure
        // is the answer of the whole search.
        if (fSession.IsInvalidHandleValue())
            fSearching = false;
        fUi.ProcessEvents();
        if (fUi.Cancelled())
            fSearching = false;
        // Any reason that cleared the flag in this pass is recorded as Stopped: an invalid handle,
        // a cancel, or Stop() from a handler.
        if (!fSearching)
            fOutcome = TSearchOutcome::Stopped;
    }
    fSearching = false;
}

void TDeviceSearch::SetSelectedIndex(int index)
{
    fSelected = index >= 0 && index < static_cast<int>(fFound.size()) ? index : -1;
}

std::optional<TSearchChoice> TDeviceSearch::Select(int index)
{
    // An index outside the list becomes a null record, which SelectDevice refuses, so message 25
    // is shown for it as well.
    const TAdressList *record =
        index >= 0 && index < static_cast<int>(fFound.size()) ? &fFound[index] : nullptr;
    const auto choice = SelectDevice(record);
    if (!choice)
        fUi.ShowMessage(TMessageKind::Information, Message(25), TMessageButtons::Ok);
    return choice;
}
