#pragma once
// Telling the user why a port could not be used: the window and n4100ctl
// compose the same texts here.
//
// A message names the port (its COM number and where it leads: a device path
// or a network peer), says what is wrong and what to do, and ends with the
// operating system's reason in the language of the run: the program's own
// words for the common reasons, the system's text otherwise.

#include "config/TextTables.h"

#include <QString>

class TRSSession;

// The kind of problem for the operating system's reason (errno): no
// permission, in use, missing (absent, unplugged, lost) or anything else.
TPortError PortErrorKindOf(int osError);

// True for the reasons that mean the line went away under an open port (an
// unplugged adapter, a closed peer): the port is lost, not silent.
bool IsPortLoss(int osError);

// The reason in the working language; empty for 0.
QString PortReason(int osError);

// How a message names a port: "COM3 — /dev/ttyUSB0", "COM3" when where it
// leads is unknown, only the path when comPort is 0 (a device named directly).
QString PortName(int comPort, const QString &peer);

// The message for a port: what is wrong and what to do in the working
// language, naming the port, then "<port>: <reason>" on a line of its own
// (when the reason is known).
QString PortProblemText(int comPort, const QString &peer, int osError);

// The same for the port of a session after a failed open or exchange: its
// last error and where it leads (the port's own description, else fallback).
QString SessionPortProblem(const TRSSession &session, int comPort, const QString &fallbackPeer);

// True when the session's port has been lost: it reports itself unusable
// (the reopen after a failure failed too) or its last error is a loss. Never
// true while the demonstration server stands in for the line.
bool SessionPortLost(const TRSSession &session);
