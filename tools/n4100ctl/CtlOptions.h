#pragma once
// Global options of n4100ctl.

#include "config/TextTables.h"
#include "tools/n4100ctl/FileCommands.h" // the exit statuses shared by every command

#include <QString>
#include <QStringList>

// One bus line given on the command line: a COM port, a serial device path,
// or both (a single --device with a single --com: that path opened as that port).
struct TLineOption {
    int ComPort = 0;    // 0 = not given (the port number used is then 1)
    QString DevicePath; // empty = the COM port's own device
};

struct TCtlOptions {
    QString DevicePath;     // --device PATH: the serial device to open (the first given)
    int ComPort = 0;        // --com N: 1..127; 0 = not given (the first given)
    // Every line in the order given: each --com number (--com takes a list,
    // "--com 3,4,7") and each --device path. Empty when none was given.
    QList<TLineOption> Lines;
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
