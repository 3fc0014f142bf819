#pragma once
// Start-up of the system services the window and the command-line tool share.
//
// StartSystemServices, called once near the start of main:
// 1. opens the core key "\Software\KVARTA\MERIDAN_PRO\MERCORE" of the registry
//    (created when missing) and sets the log write switch when its value
//    "CreateWriteFile" exists;
// 2. resolves the system paths (ports/SystemPaths.h): the log directory is the
//    one the system configuration names, else $XDG_STATE_HOME (~/.local/state);
// 3. creates the program's log folder in it (its own name, mode 0700), where
//    the transport logs and, with the switch on, "xmlrpcdata.txt" go.
// Nothing is written into the current directory. Returns the log folder.

#include <QString>

QString StartSystemServices();
