// One full configuration read as the device operations do it now (blocks
// without a used byte are not asked for) against the read that asks for all
// 1056 blocks, side by side in one run, against a simulated device on a
// pseudo-terminal paced at 9600 baud.
//
// The every-block read is rebuilt here from the same request and answer
// functions: the same 1056 memory reads and 8 code reads, through the same
// session. For each: wall time, the time the session's timing requires for
// the exchanges the simulator saw, and the ratio of the new read to the old
// (required and wall). The goal is a required-time ratio of at most 0.97.
// With --silent-unused the device leaves the unused blocks unanswered, as
// some do, and every such block costs the old read seven answer waits.

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "CoreComp/rssess.h"
#include "bench/BenchSupport.h"
#include "config/TextTables.h"
#include "device/DeviceExchange.h"
#include "device/DeviceOperations.h"
#include "platform/MonoClock.h"
#include "support/SimFixture.h"

namespace {

using namespace n4100bench;

constexpr uint8_t Address = 1;
constexpr int SelectedPort = 1;

// The read that asks for every block, the last one included, and the codes.
bool ReadEveryBlock(TRSSession &session, TConfigImage &image)
{
    PrepareSession(session, SelectedPort, OperationRetries);
    for (int block = 0; block < ConfigSize; block += MemoryBlockSize) {
        const TBytes answer = Transact(session, MemoryReadRequest(Address, block));
        if (!BlockHasUsedBytes(block))
            continue;
        const auto data = ParseMemoryReadAnswer(Address, answer);
        if (!data)
            return false;
        for (int k = 0; k < MemoryBlockSize && block + k < ConfigSize; ++k)
            if (InUsedMap(block + k))
                image.Image[block + k] = (*data)[k];
    }
    for (int k = 1; k <= CodeCount; ++k) {
        const auto code = ParseCodeReadAnswer(Address, Transact(session, CodeReadRequest(Address, k)));
        if (!code)
            return false;
        image.SetCode(k, *code);
    }
    return true;
}

struct TFigures {
    bool Ok = false;
    size_t Exchanges = 0;
    double Wall = 0;
    double Required = 0;
    double RequiredOnce = 0; // without the repeated attempts
};

template <class F>
TFigures Measure(const char *name, SimBus &bus, const TRSSession &session, const TSimLineTiming &line, F run)
{
    bus.ClearLog();
    const TMonoClock clock;
    TFigures f;
    f.Ok = run();
    f.Wall = std::chrono::duration<double>(clock.Elapsed()).count();
    const auto log = bus.Log();
    f.Exchanges = log.size();
    // An unanswered request costs the session its whole answer wait.
    const auto answerWait = [&](const TSimLogEntry &) { return double(session.CmdTimeoutConstant); };
    f.Required = RequiredSeconds(log, session, line, answerWait);
    const auto once = WithoutRepeats(log);
    f.RequiredOnce = RequiredSeconds(once, session, line, answerWait);
    std::printf("%-28s %s, %4zu exchanges (%zu without repeats), wall %7.3f s, required %7.3f s "
                "(%7.3f s without repeats), median exchange/required %.3f\n",
                name, f.Ok ? "ok" : "FAILED", f.Exchanges, once.size(), f.Wall, f.Required, f.RequiredOnce,
                MedianSpanRatio(log, session, line));
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    StartBench();
    QCoreApplication app(argc, argv);
    const bool silentUnused = argc > 1 && std::strcmp(argv[1], "--silent-unused") == 0;

    const TSimLineTiming line = BenchLine();
    SimBus bus;
    bus.AddDevice(Address, 44, 245);
    if (silentUnused)
        bus.AddFault(Address, TSimFault::Named("silent unused blocks"));
    SimPtyLine pty(bus, line);
    if (!pty.Start()) {
        std::fprintf(stderr, "cannot open a pseudo-terminal\n");
        return 1;
    }

    TRSSession session;
    session.SetDevicePathOverride(QString::fromStdString(pty.DevicePath()));
    session.ReloadParams();
    TSilentUi ui;

    TConfigImage everyImage, skipImage;
    const TFigures every = Measure("every block (the old read)", bus, session, line,
                                   [&] { return ReadEveryBlock(session, everyImage); });
    TDeviceOperations ops(session, skipImage, ui, SelectedPort);
    const TFigures skip = Measure("used blocks only (now)", bus, session, line, [&] {
        return ops.ReadDevice(Address, TDeviceModel::VKD, 245) == TOperationResult::Success;
    });
    pty.Stop();

    bool same = every.Ok && skip.Ok && everyImage.Codes == skipImage.Codes;
    for (int n = 0; same && n < ConfigSize; ++n)
        same = !InUsedMap(n) || everyImage.Image[n] == skipImage.Image[n];
    std::printf("same configuration read:      %s\n", same ? "yes" : "NO");
    std::printf("ratio now/old, required time without repeats: %.4f  (goal <= 0.97)\n",
                skip.RequiredOnce / every.RequiredOnce);
    std::printf("ratio now/old, required time with repeats:    %.4f\n", skip.Required / every.Required);
    std::printf("ratio now/old, wall time:                     %.4f\n", skip.Wall / every.Wall);
    return same ? 0 : 2;
}
