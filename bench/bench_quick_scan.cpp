// n4100ctl scan --quick of an empty line (a pseudo-terminal paced at 9600
// baud with no device on it): the wall time, against the goal of 15 s, and
// the time the standard search needs for the same line by the session's
// timing (126 type queries, each waiting the full answer wait), about 77 s.
// --standard also runs the standard scan and measures it.

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "CoreComp/rssess.h"
#include "bench/BenchSupport.h"
#include "config/TextTables.h"
#include "device/DeviceCommands.h"
#include "device/DeviceSearch.h"
#include "platform/MonoClock.h"
#include "support/SimFixture.h"

using namespace n4100bench;

namespace {

double RunScan(const SimPtyLine &pty, bool quick, int &status)
{
    QStringList args{QStringLiteral("--device"), QString::fromStdString(pty.DevicePath()), QStringLiteral("scan")};
    if (quick)
        args << QStringLiteral("--quick");
    const TMonoClock clock;
    QProcess tool;
    tool.start(QStringLiteral(N4100_BINARY_DIR "/n4100ctl"), args);
    tool.waitForFinished(-1);
    status = tool.exitCode();
    std::printf("%s", tool.readAllStandardOutput().constData());
    return std::chrono::duration<double>(clock.Elapsed()).count();
}

} // namespace

int main(int argc, char **argv)
{
    StartBench();
    QCoreApplication app(argc, argv);
    const bool standard = argc > 1 && std::strcmp(argv[1], "--standard") == 0;

    const TSimLineTiming line = BenchLine();
    SimBus bus;
    SimPtyLine pty(bus, line);
    if (!pty.Start()) {
        std::fprintf(stderr, "cannot open a pseudo-terminal\n");
        return 1;
    }
    TRSSession session;
    session.ReloadParams();

    int status = 0;
    const double quickWall = RunScan(pty, true, status);
    const auto quickLog = bus.Log();
    const double quickWait = QuickTypeAnswerWaitMs(session);
    const double quickRequired =
        RequiredSeconds(quickLog, session, line, [&](const TSimLogEntry &) { return quickWait; });
    // The standard search sends the same requests and waits the full answer wait for each.
    const double standardRequired = RequiredSeconds(
        quickLog, session, line, [&](const TSimLogEntry &) { return double(session.CmdTimeoutConstant); });

    std::printf("scan --quick of an empty line at 9600 baud: exit status %d, %zu requests\n", status,
                quickLog.size());
    std::printf("  type answer wait:            %.0f ms (standard %d ms)\n", quickWait, session.CmdTimeoutConstant);
    std::printf("  measured wall time:          %.3f s  (goal <= 15 s)\n", quickWall);
    std::printf("  required by timing:          %.3f s\n", quickRequired);
    std::printf("  standard search, required:   %.3f s\n", standardRequired);
    if (standard) {
        bus.ClearLog();
        const double standardWall = RunScan(pty, false, status);
        std::printf("  standard scan, measured:     %.3f s (exit status %d)\n", standardWall, status);
    }
    pty.Stop();
    return status == 0 ? 0 : 2;
}
