#pragma once
// Runs the built n4100ctl as a separate process, the way a user runs it.

#include <QString>
#include <QStringList>

class QProcess;

namespace n4100test {

struct TCtlRun {
    int Status = -1; // exit code; -1 when it did not start, crashed or hung
    QString Out;
    QString Err;
};

// folder: working directory (where transport logs go); empty = the current one.
TCtlRun RunCtl(const QStringList &args, const QString &folder = {});

// Waits up to waitMs for an n4100ctl the caller started itself (to act on the
// bus while it runs) and collects its status and output; killed when it hangs.
TCtlRun FinishCtl(QProcess &process, int waitMs);

} // namespace n4100test
