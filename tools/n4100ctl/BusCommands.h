#pragma once
// The commands of n4100ctl that talk to devices on the bus: search, read,
// write and read-code.

#include "tools/n4100ctl/CtlOptions.h"

#include <QString>
#include <QStringList>

// Whether command is one of the bus commands.
bool IsBusCommand(const QString &command);

// Runs a bus command; args[0] is the command. Returns the exit status.
int RunBusCommand(const QStringList &args, const TCtlOptions &opts);

// Usage lines of the bus commands (English).
QString BusCommandsUsage();
