#pragma once
// The commands of n4100ctl that talk to devices on the bus: search, read,
// write and read-code.

#include "CoreComp/rssess.h"
#include "config/ConfigFile.h"
#include "device/DeviceOperations.h"
#include "device/DeviceSearch.h"
#include "tools/n4100ctl/CtlOptions.h"
#include "tools/n4100ctl/TerminalUi.h"

#include <QString>
#include <QStringList>

#include <optional>

// ---- Shared by the bus commands (search, read, write, apply) -----------------

// The bus session of the run, pointed at --device or --com.
class TBusContext {
public:
    explicit TBusContext(const TCtlOptions &opts);

    // Opens the port before anything is sent. A port that cannot be used ends
    // the command with the port message (naming the port, the cause and what
    // to do) and false. From then on a port lost during the operation is
    // reported with the port message in place of the operation's own error.
    bool OpenPort();

    // The port message for the session's port as it stands.
    QString Problem() const;

    TRSSession Session;
    TTerminalUi Ui;
    int Port;
    int Named;          // the COM number a message names; 0 with --device alone
    QString DevicePath; // --device
};

// Prints a line on standard output at once.
void Out(const QString &line);

// "Written N bytes in R runs and C codes" in the working language.
QString WriteSummary(const TWriteCounts &counts);

// Asks the device for its type and configuration version as the search does
// and applies the selection rule. Shows message 35 when the device does not
// answer as a device, message 25 when it cannot be configured.
std::optional<TSearchChoice> Identify(TBusContext &bus, uint8_t a);

// Identifies the device and reads its configuration into image.
int ReadFromDevice(TBusContext &bus, TConfigImage &image, uint8_t a);

// Messages of a file that could not be loaded; the status to exit with.
int LoadFailure(TTerminalUi &ui, TLoadResult result, const QString &path, int error);

// ---- The commands -------------------------------------------------------------

// Whether command is one of the bus commands.
bool IsBusCommand(const QString &command);

// Runs a bus command; args[0] is the command. Returns the exit status.
int RunBusCommand(const QStringList &args, const TCtlOptions &opts);

// Usage lines of the bus commands (English).
QString BusCommandsUsage();
