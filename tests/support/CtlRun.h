#pragma once
// Runs the built n4100ctl as a separate process, the way a user runs it.

#include <QString>
#include <QStringList>

namespace n4100test {

struct TCtlRun {
    int Status = -1; // exit code; -1 when it did not start, crashed or hung
    QString Out;
    QString Err;
};

// folder: working directory (where transport logs go); empty = the current one.
TCtlRun RunCtl(const QStringList &args, const QString &folder = {});

} // namespace n4100test
