#pragma once
// Global options of n4100ctl and its exit statuses.

#include "config/TextTables.h"

#include <QString>
#include <QStringList>

// Exit statuses.
constexpr int ExitOk = 0;
constexpr int ExitDevice = 1; // the device did not answer, refused, or the operation failed
constexpr int ExitUsage = 2;  // bad command line
constexpr int ExitFile = 3;   // a file could not be read, written or used

struct TCtlOptions {
    QString DevicePath;     // --device PATH: the serial device to open
    int ComPort = 0;        // --com N: 1..127; 0 = not given
    TLanguage Language = TLanguage::English; // --lang ru|en
    bool Yes = false;       // --yes: answer Yes to confirmations

    // The COM port the operations use (the one selected): --com, or 1.
    int SelectedPort() const { return ComPort > 0 ? ComPort : 1; }
};

// Takes the global options out of args (wherever they stand) and leaves the
// command and its own arguments in rest. False with a reason on a bad option.
bool ParseGlobalOptions(const QStringList &args, TCtlOptions &opts, QStringList &rest,
                        QString &error);

// The first line of the usage text (English); each command group adds its own lines.
QString UsageText();
