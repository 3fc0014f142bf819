/*
 * Implements the monotonic clock's conversions, deadlines and precise sleeping. A deadline is
 * either a time point or Never. SleepUntil combines a coarse sleep with a busy wait for the last
 * stretch.
 */
#include "platform/MonoClock.h"

#include <climits>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

using namespace std::chrono;

int64_t TMonoClock::ElapsedMs() const noexcept
{
    // duration_cast truncates, so 1.9 ms reads as 1.
    return duration_cast<milliseconds>(Elapsed()).count();
}

int64_t TMonoClock::ElapsedUs() const noexcept
{
    return duration_cast<microseconds>(Elapsed()).count();
}

TDeadline TDeadline::In(Duration d) noexcept
{
    return TDeadline(TMonoClock::Now() + d);
}

TDeadline TDeadline::InMs(uint64_t ms) noexcept
{
    constexpr uint64_t kLongest = 10ull * 366 * 24 * 3600 * 1000;  // ten years
    // Longer waits count as Never, so a huge ms cannot overflow the conversion to the clock's
    // duration.
    if (ms > kLongest)
        return Never();
    return In(milliseconds(static_cast<int64_t>(ms)));
}

TDeadline TDeadline::Earlier(const TDeadline &a, const TDeadline &b) noexcept
{
    // A Never deadline loses to any real one.
    if (a.fNever)
        return b;
    if (b.fNever)
        return a;
    return a.fWhen <= b.fWhen ? a : b;
}

TDeadline::Duration TDeadline::Remaining() const noexcept
{
    if (fNever)
        return Duration::max();
    const Duration left = fWhen - TMonoClock::Now();
    // A deadline already past gives zero, never a negative time.
    return left > Duration::zero() ? left : Duration::zero();
}

int TDeadline::PollTimeoutMs() const noexcept
{
    if (fNever)
        return -1;
    const Duration left = Remaining();
    // Rounds up to whole milliseconds so that a poll never wakes early: 0.2 ms left gives 1 and
    // exactly 2 ms gives 2. Never gives -1, meaning wait forever.
    const auto ms = duration_cast<milliseconds>(left + milliseconds(1) - Duration(1)).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void UsePreciseTimers() noexcept
{
#ifdef __linux__
    // thread_local runs the prctl once per thread, because timer slack is set per thread.
    thread_local const bool done = [] {
        // 1 ns is the least the kernel takes (0 would restore the default).
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        return true;
    }();
    (void)done;
#endif
}

void SleepUntil(TMonoClock::TimePoint deadline)
{
    UsePreciseTimers();
    // Even without timer slack the wake-up comes a little late; stopping
    // kSpinWindow early leaves that to the spin.
    const TMonoClock::TimePoint wake = deadline - kSpinWindow;
    if (TMonoClock::Now() < wake)
        std::this_thread::sleep_until(wake);
    while (TMonoClock::Now() < deadline) {
        // spin: the remaining time is below the sleep's resolution
    }
}

void SleepUntil(const TDeadline &deadline)
{
    // A Never deadline returns at once, without sleeping.
    if (!deadline.IsNever())
        SleepUntil(deadline.When());
}

void SleepFor(TMonoClock::Duration d)
{
    SleepUntil(TMonoClock::Now() + d);
}
