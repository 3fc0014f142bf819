// A full configuration read and a full write of a configuration whose used
// bytes all differ, through the device operations and the bus session,
// against a simulated device on a pseudo-terminal paced at 9600 baud.
//
// For each: the wall time; the time the session's own timing requires, summed
// over the exchanges the simulator saw (per exchange: pause before sending +
// request line time + the longer of the session's tail and the device's
// turnaround + answer line time + pause after the answer); their ratio; the
// attempts that had to be repeated; and the CPU time as a share of the wall
// time, both of the calling thread (where the operations and the session's
// exchange run) and of the whole process (which includes the simulator).

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "CoreComp/rssess.h"
#include "bench/BenchSupport.h"
#include "config/TextTables.h"
#include "device/DeviceOperations.h"
#include "platform/MonoClock.h"
#include "support/SimFixture.h"
#include "tools/n4100sim/engine/SimBus.h"
#include "tools/n4100sim/engine/SimPtyLine.h"

namespace {

using namespace n4100bench;

constexpr uint8_t Address = 1;
constexpr int SelectedPort = 1;

template <class F>
bool Measure(const char *name, SimBus &bus, const TRSSession &session, const TSimLineTiming &line, F run)
{
    bus.ClearLog();
    const uint32_t bad0 = session.StatBadCommand;
    const double thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const TMonoClock clock;
    const bool ok = run();
    const double wall = std::chrono::duration<double>(clock.Elapsed()).count();
    const double thread = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
    const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
    const std::vector<TSimLogEntry> log = bus.Log();
    const double required = RequiredSeconds(log, session, line);

    std::printf("%s: %s, %zu exchanges\n", name, ok ? "succeeded" : "FAILED", log.size());
    std::printf("  measured wall time:        %.3f s\n", wall);
    std::printf("  required by timing:        %.3f s\n", required);
    std::printf("  ratio measured/required:   %.4f\n", wall / required);
    std::printf("  median exchange/required:  %.4f\n", MedianSpanRatio(log, session, line));
    std::printf("  failed attempts (repeated): %u\n", session.StatBadCommand - bad0);
    std::printf("  CPU, operation thread:     %.3f s = %.2f %% of wall\n", thread, 100.0 * thread / wall);
    std::printf("  CPU, whole process:        %.3f s = %.2f %% of wall (simulator included)\n", process,
                100.0 * process / wall);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    StartBench();
    QCoreApplication app(argc, argv);

    const TSimLineTiming line = BenchLine();
    SimBus bus;
    bus.AddDevice(Address, 44, 245);
    SimPtyLine pty(bus, line);
    if (!pty.Start()) {
        std::fprintf(stderr, "cannot open a pseudo-terminal\n");
        return 1;
    }

    TRSSession session;
    session.SetDevicePathOverride(QString::fromStdString(pty.DevicePath()));
    session.ReloadParams();
    TSilentUi ui;
    TConfigImage image;
    TDeviceOperations ops(session, image, ui, SelectedPort);

    const bool read = Measure("full read", bus, session, line, [&] {
        return ops.ReadDevice(Address, TDeviceModel::VKD, 245) == TOperationResult::Success;
    });

    for (int n = 0; n < ConfigSize; ++n)
        if (InUsedMap(n))
            image.Image[n] ^= 0xFF;
    for (int k = 1; k <= CodeCount; ++k) {
        TCodeBytes code{};
        code.fill(static_cast<uint8_t>(k));
        image.SetCode(k, code);
    }
    const bool written = Measure("full write", bus, session, line, [&] {
        return ops.WriteDevice() == TOperationResult::Success;
    });
    std::printf("  (%d bytes in %d runs, %d codes)\n", ops.LastWrite().Bytes, ops.LastWrite().Runs,
                ops.LastWrite().Codes);

    pty.Stop();
    return read && written ? 0 : 2;
}
