// A site backup: n4100ctl backup --quick of 4 simulated lines with 8 devices
// each (--devices N for fewer), every line a pseudo-terminal paced at 9600
// baud. The lines are served at the same time, so the wall time should be
// close to the longest single line's required time (the session's timing
// model summed over the exchanges that line's simulator saw, unanswered type
// queries costing the quick wait and other unanswered requests the answer
// wait), not the sum of the lines. Goals: wall <= 1.10 x the longest line,
// CPU of the tool <= 10 % of wall.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "CoreComp/rssess.h"
#include "bench/BenchSupport.h"
#include "config/TextTables.h"
#include "device/DeviceCommands.h"
#include "device/DeviceSearch.h"
#include "platform/MonoClock.h"
#include "support/SimFixture.h"

using namespace n4100bench;

namespace {

constexpr int Lines = 4;

double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    StartBench();
    QCoreApplication app(argc, argv);
    int devices = 8;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--devices") == 0)
            devices = std::max(1, std::min(125, std::atoi(argv[i + 1])));

    const TSimLineTiming line = BenchLine();
    std::vector<std::unique_ptr<SimBus>> buses;
    std::vector<std::unique_ptr<SimPtyLine>> ptys;
    QStringList args;
    for (int l = 0; l < Lines; ++l) {
        buses.push_back(std::make_unique<SimBus>());
        for (int d = 1; d <= devices; ++d)
            buses.back()->AddDevice(static_cast<uint8_t>(d), d % 2 ? 44 : 10, 245);
        ptys.push_back(std::make_unique<SimPtyLine>(*buses.back(), line));
        if (!ptys.back()->Start()) {
            std::fprintf(stderr, "cannot open a pseudo-terminal\n");
            return 1;
        }
        args << QStringLiteral("--device") << QString::fromStdString(ptys.back()->DevicePath());
    }
    QTemporaryDir dir;
    args << QStringLiteral("backup") << dir.filePath(QStringLiteral("site")) << QStringLiteral("--quick");

    const double cpu0 = ChildrenCpuSeconds();
    const double self0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const TMonoClock clock;
    QProcess tool;
    tool.start(QStringLiteral(N4100_BINARY_DIR "/n4100ctl"), args);
    tool.waitForFinished(-1);
    const double wall = std::chrono::duration<double>(clock.Elapsed()).count();
    const double cpu = ChildrenCpuSeconds() - cpu0;
    const double simCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - self0;
    for (auto &pty : ptys)
        pty->Stop();
    std::printf("%s", tool.readAllStandardOutput().constData());
    std::fprintf(stderr, "%s", tool.readAllStandardError().constData());

    // The session's parameters as the tool read them from the same registry.
    TRSSession session;
    session.ReloadParams();
    const double quickWait = QuickTypeAnswerWaitMs(session);
    const auto silentWait = [&](const TSimLogEntry &e) {
        return e.Command == CmdTypeQuery ? quickWait : double(session.CmdTimeoutConstant);
    };
    double longest = 0, longestOnce = 0, sum = 0;
    for (int l = 0; l < Lines; ++l) {
        const auto log = buses[static_cast<size_t>(l)]->Log();
        const double required = RequiredSeconds(log, session, line, silentWait);
        const auto once = WithoutRepeats(log);
        const double requiredOnce = RequiredSeconds(once, session, line, silentWait);
        std::printf("line %d: %zu exchanges (%zu without repeats), required by timing %.3f s (%.3f s without "
                    "repeats), median exchange/required %.3f\n",
                    l + 1, log.size(), once.size(), required, requiredOnce, MedianSpanRatio(log, session, line));
        longest = std::max(longest, required);
        longestOnce = std::max(longestOnce, requiredOnce);
        sum += required;
    }
    std::printf("%d lines x %d devices at 9600 baud, exit status %d\n", Lines, devices, tool.exitCode());
    std::printf("  measured wall time:             %.3f s\n", wall);
    std::printf("  longest line, required:         %.3f s\n", longest);
    std::printf("  all lines one after another:    %.3f s\n", sum);
    std::printf("  ratio wall/longest line:        %.4f  (goal <= 1.10)\n", wall / longest);
    std::printf("  the same, repeats left out:     %.4f  (longest line %.3f s)\n", wall / longestOnce,
                longestOnce);
    std::printf("  CPU of n4100ctl:                %.3f s = %.2f %% of wall  (goal <= 10 %%)\n", cpu,
                100.0 * cpu / wall);
    std::printf("  CPU of the simulated lines:     %.3f s = %.2f %% of wall\n", simCpu, 100.0 * simCpu / wall);
    return tool.exitCode() == 0 ? 0 : 2;
}
