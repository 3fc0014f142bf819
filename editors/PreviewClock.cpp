/*
 * Supplies the program's preview timers: each one is a precise QTimer whose expiry runs OnTimer,
 * and a single function-local source hands them out.
 */
#include "editors/PreviewClock.h"

#include <QTimer>

namespace {

class TEventLoopTimer final : public TPreviewTimer {
public:
    TEventLoopTimer()
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (OnTimer)
                OnTimer();
        });
    }

    void SetPeriod(int ms) override
    {
        // A negative period counts as 0 and stops the timer. QTimer::start restarts a running
        // timer, so the new period counts from now.
        FPeriod = ms > 0 ? ms : 0;
        if (FPeriod == 0)
            FTimer.stop();
        else
            FTimer.start(FPeriod);
    }

    int Period() const override { return FPeriod; }

private:
    QTimer FTimer;
    int FPeriod = 0;
};

class TEventLoopTimerSource final : public TPreviewTimerSource {
public:
    std::unique_ptr<TPreviewTimer> NewTimer() override { return std::make_unique<TEventLoopTimer>(); }
};

} // namespace

TPreviewTimerSource &EventLoopTimers()
{
    static TEventLoopTimerSource source;
    return source;
}
