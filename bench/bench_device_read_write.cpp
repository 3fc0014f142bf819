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
//
// --load keeps the machine's other cores busy for the run (one spinning
// thread per further core), as a loaded machine would: the exchange must
// still need no repeated attempt. The goal is a ratio of at most 1.03.

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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
    std::printf("  ratio measured/required:   %.4f (goal <= 1.03: %s)\n", wall / required,
                wall / required <= 1.03 ? "met" : "NOT met");
    std::printf("  median exchange/required:  %.4f\n", MedianSpanRatio(log, session, line));
    std::printf("  failed attempts (repeated): %u\n", session.StatBadCommand - bad0);
    std::printf("  CPU, operation thread:     %.3f s = %.2f %% of wall\n", thread, 100.0 * thread / wall);
    std::printf("  CPU, whole process:        %.3f s = %.2f %% of wall (simulator included)\n", process,
                100.0 * process / wall);
    return ok;
}

// Spinning threads on the other cores while it lives.
class TBusyLoad {
public:
    explicit TBusyLoad(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
            fThreads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!fStop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~TBusyLoad()
    {
        fStop = true;
        for (std::thread &t : fThreads)
            t.join();
    }
    size_t Threads() const { return fThreads.size(); }

private:
    std::atomic<bool> fStop{false};
    std::vector<std::thread> fThreads;
};

std::string LoadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string line;
    std::getline(f, line);
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    bool load = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--load") == 0)
            load = true;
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

    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    std::unique_ptr<TBusyLoad> busy;
    if (load)
        busy = std::make_unique<TBusyLoad>(cores - 1);
    std::printf("load: %s; load average at start: %s\n",
                load ? (std::to_string(cores - 1) + " spinning thread(s) on the other core(s)").c_str()
                     : "none",
                LoadAverage().c_str());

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
    // Why the device side lost exchanges: an answer cut short because the
    // session spoke again, or a request whose bytes came too far apart.
    std::printf("line: %llu answers cut short, %llu partial requests dropped\n",
                static_cast<unsigned long long>(pty.CancelledAnswers()),
                static_cast<unsigned long long>(pty.DroppedFragments()));
    std::printf("  (%d bytes in %d runs, %d codes)\n", ops.LastWrite().Bytes, ops.LastWrite().Runs,
                ops.LastWrite().Codes);

    busy.reset();
    std::printf("load average at end: %s\n", LoadAverage().c_str());
    pty.Stop();
    return read && written ? 0 : 2;
}
