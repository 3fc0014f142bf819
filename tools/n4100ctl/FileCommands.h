#pragma once
// The file commands of n4100ctl: new, show, diff, check.

#include <QStringList>

// Exit statuses shared by every command.
enum TExitStatus { ExitOk = 0, ExitDeviceFailure = 1, ExitUsage = 2, ExitFileError = 3 };

// Runs one file command (args[0] is its name). Returns an exit status; usage
// errors and file errors are reported on stderr in the working language.
int RunFileCommand(const QStringList &args);
bool IsFileCommand(const QString &name);
