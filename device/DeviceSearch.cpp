#include "device/DeviceSearch.h"

#include "CoreComp/rssess.h"
#include "config/TextTables.h"
#include "device/DeviceExchange.h"
#include "device/PortProblem.h"

#include <exception>

std::optional<TFoundDevice> ProbeAddress(TRSSession &session, uint8_t i)
{
    const TBytes typeAnswer = Transact(session, TypeQueryRequest(i));
    if (!ParseTypeAnswer(typeAnswer))
        return std::nullopt;
    return ExamineTypeAnswer(i, typeAnswer, Transact(session, ConfigVersionRequest(i)));
}

TDeviceSearch::TDeviceSearch(TRSSession &session, TOperationUi &ui, int selectedPort)
    : fSession(session), fUi(ui), fSelectedPort(selectedPort)
{
}

void TDeviceSearch::Start()
{
    if (fSearching)
        return;
    fFound.clear();
    fLines.clear();
    fSelected = -1;
    fSearching = true;
    fOutcome = TSearchOutcome::Completed;
    try {
        fSession.SetComPort(fSelectedPort);
        fSession.ReloadParams();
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
        const auto found = ProbeAddress(fSession, i);
        if (!found && SessionPortLost(fSession)) {
            fSearching = false;
            fOutcome = TSearchOutcome::PortLost;
            fUi.ShowMessage(TMessageKind::Error, SessionPortProblem(fSession, fSelectedPort, QString()),
                            TMessageButtons::Ok);
            break;
        }
        if (found) {
            fFound.push_back(found->Record);
            fLines.append(SearchListLine(found->Record, found->Form));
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
    const TAdressList *record =
        index >= 0 && index < static_cast<int>(fFound.size()) ? &fFound[index] : nullptr;
    const auto choice = SelectDevice(record);
    if (!choice)
        fUi.ShowMessage(TMessageKind::Information, Message(25), TMessageButtons::Ok);
    return choice;
}
