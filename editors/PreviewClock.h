#pragma once
// The timers of the preview window go through this seam, so that the LED and
// sound timelines can be driven by a controllable clock in tests and by the
// event loop in the program.

#include <functional>
#include <memory>

// A repeating timer in the manner of a window timer: a period of 0 means
// stopped, and setting any other period starts the timer anew with it.
class TPreviewTimer {
public:
    virtual ~TPreviewTimer() = default;
    virtual void SetPeriod(int ms) = 0;
    virtual int Period() const = 0;
    std::function<void()> OnTimer; // run on each expiry, on the user-interface thread
};

class TPreviewTimerSource {
public:
    virtual ~TPreviewTimerSource() = default;
    virtual std::unique_ptr<TPreviewTimer> NewTimer() = 0;
};

// Timers of the user-interface event loop (precise QTimer).
TPreviewTimerSource &EventLoopTimers();
