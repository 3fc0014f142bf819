/*
 * Runs the n4100ctl tool from the build folder as a child process, optionally in a given working
 * folder, with its input closed, and returns its exit code and both outputs; a tool that does not
 * start or finish in time gives a default TCtlRun.
 */
#include "support/CtlRun.h"

#include <QProcess>

namespace n4100test {

TCtlRun RunCtl(const QStringList &args, const QString &folder)
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(QStringLiteral(N4100_BINARY_DIR "/n4100ctl"), args);
    TCtlRun run;
    if (!process.waitForStarted(30000))
        return run;
    process.closeWriteChannel();
    // Generous: a full read or write at 9600 baud takes about 45 s on a quiet machine.
    return FinishCtl(process, 500000);
}

TCtlRun FinishCtl(QProcess &process, int waitMs)
{
    TCtlRun run;
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash gives -1 rather than an exit code.
    run.Status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace n4100test
