#pragma once
// The one monotonic clock of the program.
//
// Every time-out, pause and transmission wait measures time here, on
// std::chrono::steady_clock: it never jumps with the wall clock, so a
// deadline taken now is reached after the stated time and not before.
// Nothing here promises an upper bound: a loaded machine may wake any wait late.

#include <chrono>
#include <cstdint>

// A stopwatch that starts when it is made.
class TMonoClock {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    static TimePoint Now() noexcept { return Clock::now(); }

    TMonoClock() noexcept : fStart(Now()) {}

    // Starts again from now.
    void Start() noexcept { fStart = Now(); }
    TimePoint Started() const noexcept { return fStart; }
    Duration Elapsed() const noexcept { return Now() - fStart; }
    // Whole milliseconds / microseconds since the start, rounded down.
    int64_t ElapsedMs() const noexcept;
    int64_t ElapsedUs() const noexcept;

private:
    TimePoint fStart;
};

// A moment after which a wait gives up, or none at all ("never").
class TDeadline {
public:
    using TimePoint = TMonoClock::TimePoint;
    using Duration = TMonoClock::Duration;

    // A deadline that is never reached.
    static TDeadline Never() noexcept { return TDeadline(); }
    static TDeadline At(TimePoint when) noexcept { return TDeadline(when); }
    // Now plus d; a negative d gives a deadline already reached.
    static TDeadline In(Duration d) noexcept;
    // Now plus ms milliseconds. Spans beyond ten years count as never, so
    // products of large time-out fields cannot overflow the clock.
    static TDeadline InMs(uint64_t ms) noexcept;
    // The earlier of two deadlines (never counts as the latest).
    static TDeadline Earlier(const TDeadline &a, const TDeadline &b) noexcept;

    bool IsNever() const noexcept { return fNever; }
    bool Reached() const noexcept { return !fNever && TMonoClock::Now() >= fWhen; }
    // Meaningless for a deadline that is never reached.
    TimePoint When() const noexcept { return fWhen; }
    // Time left; zero once reached, Duration::max() for never.
    Duration Remaining() const noexcept;
    // Time left as a poll()/select() argument: -1 for never, otherwise whole
    // milliseconds rounded up, so a wait of that length ends at or after the
    // deadline rather than just before it (no busy re-polling).
    int PollTimeoutMs() const noexcept;

private:
    TDeadline() noexcept : fNever(true) {}
    explicit TDeadline(TimePoint when) noexcept : fWhen(when), fNever(false) {}
    TimePoint fWhen{};
    bool fNever;
};

// Returns at or after the deadline: sleeps until shortly before it and spins
// only the last kSpinWindow, so the caller wakes close to the deadline without
// holding a core busy for the whole wait. A deadline in the past returns at once.
// The first call on a thread asks the kernel for the least timer slack for that
// thread (Linux lets a sleep end up to 50 us late by default), so the sleep
// part itself lands close to its end and the spin stays short.
inline constexpr std::chrono::microseconds kSpinWindow{300};
void SleepUntil(TMonoClock::TimePoint deadline);
void SleepUntil(const TDeadline &deadline);   // never: returns at once
void SleepFor(TMonoClock::Duration d);        // SleepUntil(now + d)

// Asks for the least timer slack on the calling thread, once per thread, so
// that its sleeps and poll time-outs end when asked rather than up to 50 us
// later. Threads that pace a line on their own (the simulator) call it too.
void UsePreciseTimers() noexcept;
