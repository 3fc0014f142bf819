#pragma once
// What the benchmarks share: CPU clocks, an operation user interface that
// shows nothing, and the time the session's own timing requires for the
// exchanges a simulated line logged (the model every figure is measured
// against).

#include "CoreComp/rssess.h"
#include "config/TextTables.h"
#include "device/OperationUi.h"
#include "support/SimFixture.h"
#include "tools/n4100sim/engine/SimBus.h"
#include "tools/n4100sim/engine/SimPtyLine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace n4100bench {

// The state every bench starts from: a registry and named objects of its own
// (the registry's defaults: 9600 baud, 600 ms answer wait), English texts.
inline void StartBench()
{
    n4100test::IsolateProcessState();
    n4100test::ResetRegistry();
    SelectWorkingLanguage(TLanguage::English);
}

// The simulated line of the bus benches: 9600 baud, one stop bit, 5 ms turnaround.
inline TSimLineTiming BenchLine()
{
    TSimLineTiming line;
    line.Baud = 9600;
    line.StopBits = 1;
    line.TurnaroundMs = 5.0;
    return line;
}

inline double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs an operation under no user interface at all.
class TSilentUi : public TOperationUi {
public:
    void ProgressStart(int) override {}
    void ProgressStep(int) override {}
    void ProgressEnd() override {}
    void SetBusy(bool) override {}
    TMessageAnswer ShowMessage(TMessageKind, const QString &text, TMessageButtons) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return TMessageAnswer::Yes;
    }
    void ProcessEvents() override {}
    bool Cancelled() const override { return false; }
};

// The time the session's timing requires for one exchange in the log, in ms:
// pause before sending + request line time + the longer of the session's tail
// and the device's turnaround + answer line time + pause after the answer.
// An unanswered request costs the tail and, when silentWaitMs(entry) is
// given, the answer wait the session spent on it.
template <class SilentWait>
double RequiredMs(const TSimLogEntry &entry, const TRSSession &session, const TSimLineTiming &line,
                  SilentWait silentWaitMs)
{
    const double byteMs = 1000.0 * (9 + line.StopBits) / session.SpeedRSS;
    const double tailMs = (session.TailinUS + 200) / 1000.0;
    double ms = session.PauseFromSession + entry.Raw.size() * byteMs;
    // Tail and turnaround both run from the request's last bit: the later of
    // them ends the silence before the answer.
    if (entry.Answer.empty())
        ms += tailMs + silentWaitMs(entry);
    else
        ms += std::max(tailMs, line.TurnaroundMs) + entry.Answer.size() * byteMs + session.StartTimeOut;
    return ms;
}

inline double RequiredMs(const TSimLogEntry &entry, const TRSSession &session, const TSimLineTiming &line)
{
    return RequiredMs(entry, session, line, [](const TSimLogEntry &) { return 0.0; });
}

// The time the session's timing requires for the exchanges in the log, in s.
// An attempt followed by the same request again was repeated: whatever the
// simulator sent, the session did not take it (it came while the session was
// stalled) and waited its whole answer wait, so it counts as unanswered.
template <class SilentWait>
double RequiredSeconds(const std::vector<TSimLogEntry> &log, const TRSSession &session,
                       const TSimLineTiming &line, SilentWait silentWaitMs)
{
    double ms = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (i + 1 < log.size() && log[i + 1].Raw == log[i].Raw && !log[i].Answer.empty()) {
            TSimLogEntry lost = log[i];
            lost.Answer.clear();
            ms += RequiredMs(lost, session, line, silentWaitMs);
        } else {
            ms += RequiredMs(log[i], session, line, silentWaitMs);
        }
    }
    return ms / 1000.0;
}

// The same with every exchange taken as the simulator saw it and no answer
// wait counted (the model of the read/write bench).
inline double RequiredSeconds(const std::vector<TSimLogEntry> &log, const TRSSession &session,
                              const TSimLineTiming &line)
{
    double ms = 0;
    for (const TSimLogEntry &entry : log)
        ms += RequiredMs(entry, session, line);
    return ms / 1000.0;
}

// The median, over the exchanges the device answered, of the time from one
// request to the next against what the timing requires: the cost of the
// session's own waits, without the machine's stalls and the repeats.
inline double MedianSpanRatio(const std::vector<TSimLogEntry> &log, const TRSSession &session,
                       const TSimLineTiming &line)
{
    std::vector<double> ratios;
    for (size_t i = 0; i + 1 < log.size(); ++i) {
        if (log[i].Answer.empty())
            continue;
        const double span = std::chrono::duration<double, std::milli>(log[i + 1].Time - log[i].Time).count();
        ratios.push_back(span / RequiredMs(log[i], session, line));
    }
    if (ratios.empty())
        return 0;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    return ratios[ratios.size() / 2];
}

// The log without the attempts that were repeated: of consecutive identical
// requests only the last (the one that counted) is kept; an operation never
// sends the same request twice in a row otherwise. What the operation needs
// on a quiet line, without what the machine's stalls cost (an answer that
// came while the session was stalled is lost and the request repeated).
inline std::vector<TSimLogEntry> WithoutRepeats(const std::vector<TSimLogEntry> &log)
{
    std::vector<TSimLogEntry> kept;
    for (const TSimLogEntry &entry : log) {
        if (!kept.empty() && kept.back().Raw == entry.Raw)
            kept.back() = entry;
        else
            kept.push_back(entry);
    }
    return kept;
}

} // namespace n4100bench
