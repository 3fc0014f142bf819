#pragma once
// The device search: polls the bus addresses 127, 1, 2, ..., 125 with the type
// query and the configuration version query, one try each, and lists every
// device that answers. Only an N4100-VD or N4100-VKD with configuration
// version 245 can be chosen.
//
// The search dialog drives a TDeviceSearch: Start() runs the whole search on
// the caller's thread and lets pending user-interface events run after each
// address; the dialog's start/stop button calls Stop() (or the UI's
// Cancelled() turns true), and the search ends after the address being
// polled. The found records and their list lines stay available afterwards.
//
// A port that is lost during the search (an unplugged adapter, the peer of
// the line gone) is not an empty bus: the search stops at once, shows the
// port message (what is wrong, what to do, the system's reason) as an error
// and ends with the outcome PortLost; the devices found before stay listed.

#include "device/OperationUi.h"
#include "device/SearchList.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class TRSSession;

// Sends the type query to address i and, when it is answered as a device,
// the configuration version query, then examines the two answers as the
// search does. Uses the session as prepared by the caller. typeWaitMs, when
// above 0, replaces the answer wait of the type query (the quick search);
// configAnswer, when given, receives the configuration version answer.
std::optional<TFoundDevice> ProbeAddress(TRSSession &session, uint8_t i, int typeWaitMs = 0,
                                         TBytes *configAnswer = nullptr);

// The answer wait of the quick search's type query, in ms: the registry value
// "QuickSearchWait" under the RS key when set (above 0), otherwise four times
// the line time of a type answer (7 bytes) at the session's speed plus 20 ms,
// about 50 ms at 9600 baud. A device slower than this is missed.
int QuickTypeAnswerWaitMs(const TRSSession &session);

// How the last search ended.
enum class TSearchOutcome {
    Completed, // every address was polled
    Stopped,   // stopped by the user
    PortLost,  // the port went away; the port message has been shown
};

class TDeviceSearch {
public:
    TDeviceSearch(TRSSession &session, TOperationUi &ui, int selectedPort);

    // Runs a search (does nothing when one is already running): empties the
    // list, polls the addresses until the last one or until stopped.
    void Start();
    // Clears the searching flag: the search ends after the current address.
    void Stop() { fSearching = false; }
    bool Searching() const { return fSearching; }
    TSearchOutcome Outcome() const { return fOutcome; }

    const std::vector<TAdressList> &Found() const { return fFound; }
    // Line k belongs to record k.
    const QStringList &Lines() const { return fLines; }

    // The quick search: the type query waits QuickTypeAnswerWaitMs for its
    // answer instead of the session's answer wait. Off by default.
    void SetQuick(bool quick) { fQuick = quick; }
    // The configuration version of record k (byte 4 + 256 x byte 5 of its
    // answer); no value when the device answered that query with another
    // length (it does not know the query).
    const std::vector<std::optional<uint16_t>> &ConfigVersions() const { return fConfigVersions; }

    // The selected line: the first device found is selected; -1 = none.
    int SelectedIndex() const { return fSelected; }
    void SetSelectedIndex(int index);

    // The selection rule applied to line `index`; when it refuses, message 25
    // is shown as an information box and no value is returned.
    std::optional<TSearchChoice> Select(int index);

    // Called before each address is polled (dialog caption, progress bar).
    std::function<void(int address)> OnAddress;
    // Called when a device was appended as record `index`.
    std::function<void(int index)> OnFound;

private:
    TRSSession &fSession;
    TOperationUi &fUi;
    int fSelectedPort;
    bool fSearching = false;
    TSearchOutcome fOutcome = TSearchOutcome::Completed;
    bool fQuick = false;
    std::vector<TAdressList> fFound;
    std::vector<std::optional<uint16_t>> fConfigVersions;
    QStringList fLines;
    int fSelected = -1;
};
