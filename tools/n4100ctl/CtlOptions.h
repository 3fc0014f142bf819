#pragma once
// Global options of n4100ctl.

#include "config/TextTables.h"
#include "tools/n4100ctl/FileCommands.h" // the exit statuses shared by every command

#include <QString>
#include <QStringList>

struct TCtlOptions {
    QString DevicePath;     // --device PATH: the serial device to open
    int ComPort = 0;        // --com N: 1..127; 0 = not given
    TLanguage Language = TLanguage::English; // --lang ru|en
    bool Yes = false;       // --yes: answer Yes to confirmations

    // The COM port the operations use (the one selected): --com, or 1.
    int SelectedPort() const { return ComPort > 0 ? ComPort : 1; }
};

// Takes the global options out of args (wherever they stand) and leaves the
// command and its own arguments in rest. False with a reason on a bad option
// value, or on an unknown option before the command (the information options
// excepted).
bool ParseGlobalOptions(const QStringList &args, TCtlOptions &opts, QStringList &rest,
                        QString &error);

// --help, --version, --list-ports: answered instead of running a command.
bool IsInformationOption(const QString &arg);

// The first line of the usage text (English); each command group adds its own lines.
QString UsageText();
