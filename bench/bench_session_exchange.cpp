// How closely the bus session's exchange follows the time its own timing
// requires: 1064 memory reads of 8 bytes (the shape of a full configuration
// read) against a simulated device on a pseudo-terminal paced at 9600 baud.
//
// Printed: the measured wall time; the time the session's timing requires
// (per exchange: pause before sending + request line time + the longer of
// the session's tail and the device's turnaround + answer line time + pause
// after the answer), summed; their ratio; and the session process's CPU time
// as a share of the wall time.
//
// The simulator runs in a child process so that its own pacing does not
// count in the session's CPU figure; its CPU time is printed separately.
// Usage: bench_session_exchange [exchanges] [--inprocess]

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CoreComp/rssess.h"
#include "platform/MonoClock.h"
#include "support/SimFixture.h"
#include "tools/n4100sim/engine/SimBus.h"
#include "tools/n4100sim/engine/SimPtyLine.h"

namespace {

constexpr uint8_t DeviceAddress = 1;

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double ChildrenCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

TSimLineTiming BenchLineTiming()
{
    TSimLineTiming timing;
    timing.Baud = 9600;
    timing.StopBits = 1;
    timing.TurnaroundMs = 5.0;
    return timing;
}

// Child: serves the device until the parent closes the pipe.
[[noreturn]] void RunSimulator(int pathPipe, int stopPipe)
{
    SimBus bus;
    bus.AddDevice(DeviceAddress, 10, 245);
    SimPtyLine line(bus, BenchLineTiming());
    std::string path;
    if (line.Start())
        path = line.DevicePath();
    path += '\n';
    if (write(pathPipe, path.data(), path.size()) < 0)
        _exit(1);
    close(pathPipe);
    char c;
    while (read(stopPipe, &c, 1) > 0) {
    }
    line.Stop();
    _exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    int exchanges = 1064;
    bool inProcess = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--inprocess") == 0)
            inProcess = true;
        else
            exchanges = std::max(1, std::atoi(argv[i]));
    }

    n4100test::IsolateProcessState();
    n4100test::ResetRegistry();

    // The device: in a child process, or here.
    pid_t child = -1;
    int stopWrite = -1;
    std::string devicePath;
    SimBus bus;
    std::unique_ptr<SimPtyLine> line;
    if (inProcess) {
        bus.AddDevice(DeviceAddress, 10, 245);
        line = std::make_unique<SimPtyLine>(bus, BenchLineTiming());
        if (!line->Start()) {
            std::fprintf(stderr, "cannot open a pseudo-terminal\n");
            return 1;
        }
        devicePath = line->DevicePath();
    } else {
        int pathPipe[2], stopPipe[2];
        if (pipe(pathPipe) != 0 || pipe(stopPipe) != 0)
            return 1;
        child = fork();
        if (child == 0) {
            close(pathPipe[0]);
            close(stopPipe[1]);
            RunSimulator(pathPipe[1], stopPipe[0]);
        }
        close(pathPipe[1]);
        close(stopPipe[0]);
        stopWrite = stopPipe[1];
        char buf[256];
        ssize_t n = 0, got;
        while (n < static_cast<ssize_t>(sizeof buf) - 1 &&
               (got = read(pathPipe[0], buf + n, sizeof buf - 1 - n)) > 0) {
            n += got;
            if (std::memchr(buf, '\n', n))
                break;
        }
        close(pathPipe[0]);
        buf[n > 0 ? n : 0] = 0;
        devicePath = std::string(buf, std::strcspn(buf, "\n"));
        if (devicePath.empty()) {
            std::fprintf(stderr, "the simulator did not start\n");
            return 1;
        }
    }

    QCoreApplication app(argc, argv);
    TRSSession session;
    session.SetDevicePathOverride(QString::fromStdString(devicePath));
    session.ReloadParams();
    session.SetAssignmentReloop(6);

    // The time the session's own timing requires for one exchange. The tail
    // and the device's turnaround both start when the request's last bit has
    // left the line and run side by side: the session turns the line round
    // after the tail, the device starts its answer after the turnaround. The
    // later of the two counts, not their sum.
    const TSimLineTiming timing = BenchLineTiming();
    const double baud = session.SpeedRSS;
    const int requestBytes = 8;
    const int answerBytes = 13;
    const double tailMs = (session.TailinUS + 200) / 1000.0;
    const double perExchangeMs = session.PauseFromSession + (requestBytes + 1) * 10.0 / baud * 1000.0 +
                                 std::max(tailMs, timing.TurnaroundMs) +
                                 answerBytes * 10.0 / baud * 1000.0 + session.StartTimeOut;

    // Open the port outside the measured span.
    session.LongSession(TStringBytes(std::vector<uint8_t>{DeviceAddress, 6, 0, 13, 0, 0}));

    int failures = 0;
    std::vector<double> spans;  // ms per exchange
    spans.reserve(static_cast<size_t>(exchanges));
    const double cpu0 = ProcessCpuSeconds();
    const TMonoClock clock;
    for (int i = 0; i < exchanges; ++i) {
        const int address = (i * 8) % 8448;
        const TStringBytes request = std::vector<uint8_t>{
            DeviceAddress, 8, 0, 0x43, static_cast<uint8_t>(address & 0xFF),
            static_cast<uint8_t>(address >> 8), 0, 8};
        const TMonoClock one;
        if (!session.LongSession(request) || session.Answer.Size() != answerBytes)
            ++failures;
        spans.push_back(std::chrono::duration<double, std::milli>(one.Elapsed()).count());
    }
    const double wall = std::chrono::duration<double>(clock.Elapsed()).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double required = exchanges * perExchangeMs / 1000.0;

    if (!inProcess) {
        close(stopWrite);
        int status = 0;
        waitpid(child, &status, 0);
    } else {
        line->Stop();
    }

    std::printf("exchanges:                 %d (%d failed, %u attempts)\n", exchanges, failures,
                session.StatCommand);
    std::printf("simulator:                 %s\n", inProcess ? "in this process" : "child process");
    std::printf("required by timing:        %.3f s (%.3f ms per exchange)\n", required, perExchangeMs);
    std::printf("measured wall time:        %.3f s (%.3f ms per exchange)\n", wall,
                wall * 1000.0 / exchanges);
    std::printf("ratio measured/required:   %.4f\n", wall / required);
    // The typical exchange shows what the session's own waits cost; the
    // slowest ones show the machine's stalls and the repeated attempts.
    std::sort(spans.begin(), spans.end());
    const auto at = [&](double q) { return spans[static_cast<size_t>(q * (spans.size() - 1))]; };
    std::printf("exchange time:             median %.3f ms (%.4f of required), 90 %% %.3f ms, "
                "99 %% %.3f ms, longest %.3f ms\n",
                at(0.5), at(0.5) / perExchangeMs, at(0.9), at(0.99), spans.back());
    std::printf("session CPU time:          %.3f s = %.2f %% of wall\n", cpu, 100.0 * cpu / wall);
    if (!inProcess)
        std::printf("simulator CPU time:        %.3f s = %.2f %% of wall\n", ChildrenCpuSeconds(),
                    100.0 * ChildrenCpuSeconds() / wall);
    return failures == 0 ? 0 : 2;
}
