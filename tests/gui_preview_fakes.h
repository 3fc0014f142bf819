#pragma once
// Test doubles for the preview: a clock whose timers fire only when the test
// advances it, and a tone player that records what it was asked to play and
// when. Together they give the LED and sound timelines without the wall clock.

#include "editors/PreviewClock.h"
#include "editors/Tones.h"

#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <vector>

class TManualClock final : public TPreviewTimerSource {
public:
    class TManualTimer final : public TPreviewTimer {
    public:
        explicit TManualTimer(TManualClock &clock) : FClock(clock) {}
        ~TManualTimer() override
        {
            auto &timers = FClock.FTimers;
            timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
        }
        void SetPeriod(int ms) override
        {
            FPeriod = std::max(ms, 0);
            Due = FClock.Now + FPeriod;
        }
        int Period() const override { return FPeriod; }
        qint64 Due = 0;

    private:
        TManualClock &FClock;
        int FPeriod = 0;
    };

    std::unique_ptr<TPreviewTimer> NewTimer() override
    {
        auto timer = std::make_unique<TManualTimer>(*this);
        FTimers.push_back(timer.get());
        return timer;
    }

    // Moves time on by ms, firing every expiry on the way in time order.
    void Advance(qint64 ms)
    {
        const qint64 end = Now + ms;
        for (int guard = 0; guard < 100000; ++guard) {
            TManualTimer *next = nullptr;
            for (TManualTimer *timer : FTimers)
                if (timer->Period() > 0 && timer->Due <= end && (!next || timer->Due < next->Due))
                    next = timer;
            if (!next)
                break;
            Now = next->Due;
            next->Due += next->Period(); // a repeating timer, unless the handler resets it
            if (next->OnTimer)
                next->OnTimer();
        }
        Now = end;
    }

    // Timers with a period, that is running.
    int Running() const
    {
        return int(std::count_if(FTimers.begin(), FTimers.end(), [](const TManualTimer *t) { return t->Period() > 0; }));
    }

    qint64 Now = 0;

private:
    std::vector<TManualTimer *> FTimers;
};

struct TToneEvent {
    qint64 At;
    int Hz;
    int Ms;
    bool operator==(const TToneEvent &) const = default;
};

class TRecordingTones final : public TTonePlayer {
public:
    explicit TRecordingTones(const TManualClock &clock) : FClock(clock) {}
    void Beep(int hz, int ms) override { Tones.push_back({FClock.Now, hz, ms}); }
    void Stop() override { ++Stops; }
    std::vector<TToneEvent> Tones;
    int Stops = 0;

private:
    const TManualClock &FClock;
};
