#pragma once
// The commands of n4100ctl that work on a whole site: several lines at once.
//
//   scan [--quick] [--json]   the search of every given line
//   backup DIR [--quick]      scan, then read every device that can be
//                             configured into DIR, with DIR/site.json
//   search [--quick]          (with several lines) the search list of each line
//
// Each line gets its own bus session on a thread of its own, so the lines are
// served at the same time; the devices of one line are served one after
// another. Output is printed once every line has finished, in the order the
// lines were given and, within a line, by ascending address.

#include "tools/n4100ctl/CtlOptions.h"

#include <QString>
#include <QStringList>

// One line of the run, as the commands name it.
struct TSiteLine {
    QString Name;       // "COM3", or the device path as given
    QString FileName;   // "COM3", or the file name of the device path (backup file names)
    QString DevicePath; // empty = the COM port's own device
    int ComPort = 1;    // the port number the session is pointed at
};

// The lines of the options in the order given; COM1 when none was given.
QList<TSiteLine> SiteLines(const TCtlOptions &opts);

bool IsSiteCommand(const QString &command);

// Runs scan or backup; args[0] is the command. Returns the exit status.
int RunSiteCommand(const QStringList &args, const TCtlOptions &opts);

// The search of several lines: for each line its name and a colon, then its
// list lines as the one-line search prints them. quick as for scan.
int RunSiteSearch(const TCtlOptions &opts, bool quick);

// Usage lines of the site commands (English).
QString SiteCommandsUsage();
