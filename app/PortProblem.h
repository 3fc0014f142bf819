#pragma once
// Telling the user why the selected port could not be opened.

#include "config/TextTables.h"

#include <QString>

// The kind of problem for the operating system's reason (errno): no
// permission, in use, missing (absent, unplugged) or anything else.
TPortError PortErrorKindOf(int osError);

// The message for port COM n: what is wrong and what to do, in the working
// language, naming the port and the device it stands for (when known), with
// the operating system's reason on a line of its own (when known).
QString PortProblemText(int comPort, const QString &devicePath, int osError);
