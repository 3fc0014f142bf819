// The monotonic clock helper: stopwatch, deadlines and the precise wait.
// Only ordering and lower bounds are checked; a loaded machine may wake late.

#include "platform/MonoClock.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace std::chrono;

TEST(MonoClock, ElapsedNeverGoesBackwards)
{
    TMonoClock clock;
    auto previous = clock.Elapsed();
    EXPECT_GE(previous, TMonoClock::Duration::zero());
    // 10000 successive reads, each no earlier than the one before.
    for (int i = 0; i < 10000; ++i) {
        const auto now = clock.Elapsed();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(MonoClock, StartBeginsAgainFromNow)
{
    TMonoClock clock;
    SleepFor(milliseconds(20));
    const auto before = clock.Started();
    // After the 20 ms sleep, the new start point is at least 20 ms later than the old one, and
    // Elapsed from it is bounded by the time since the old start.
    clock.Start();
    EXPECT_GT(clock.Started(), before);
    EXPECT_GE(clock.Started() - before, milliseconds(20));
    EXPECT_LE(clock.Elapsed(), TMonoClock::Now() - before);
}

TEST(MonoClock, ElapsedUnitsAgree)
{
    TMonoClock clock;
    SleepFor(milliseconds(15));
    // Milliseconds are read first, so microseconds, read later, can only be equal or larger.
    const int64_t ms = clock.ElapsedMs();
    const int64_t us = clock.ElapsedUs();
    EXPECT_GE(ms, 15);
    EXPECT_GE(us, ms * 1000);  // read later, so never smaller
}

TEST(Deadline, ReachedOnlyAfterItsTime)
{
    // A negative offset is already reached; Remaining clamps to zero instead of going negative,
    // and the poll time-out is 0.
    const TDeadline past = TDeadline::In(-milliseconds(1));
    EXPECT_TRUE(past.Reached());
    EXPECT_EQ(past.Remaining(), TDeadline::Duration::zero());
    EXPECT_EQ(past.PollTimeoutMs(), 0);

    const TDeadline zero = TDeadline::InMs(0);
    EXPECT_TRUE(zero.Reached());

    const TDeadline later = TDeadline::InMs(60000);
    EXPECT_FALSE(later.Reached());
    EXPECT_GT(later.Remaining(), seconds(0));
    EXPECT_LE(later.Remaining(), seconds(60));
    EXPECT_GT(later.PollTimeoutMs(), 0);
    EXPECT_LE(later.PollTimeoutMs(), 60000);
}

TEST(Deadline, RemainingShrinksAsTimePasses)
{
    const TDeadline d = TDeadline::InMs(60000);
    auto previous = d.Remaining();
    for (int i = 0; i < 1000; ++i) {
        const auto now = d.Remaining();
        ASSERT_LE(now, previous);
        previous = now;
    }
}

TEST(Deadline, PollTimeoutRoundsUpSoAPollDoesNotWakeEarly)
{
    // A poll of the returned length must not end before the deadline: a
    // remainder of a fraction of a millisecond gives 1, not 0. Remaining() is
    // read after PollTimeoutMs(), so it can only be smaller.
    for (const auto ahead : {microseconds(300), microseconds(1500), microseconds(10700)}) {
        const TDeadline d = TDeadline::In(ahead);
        const int ms = d.PollTimeoutMs();
        EXPECT_GE(milliseconds(ms), d.Remaining()) << ahead.count() << " us";
        // The bound is the rounded-up span: 300 us allows at most 1 ms, 1500 us at most 2 and
        // 10700 us at most 11.
        EXPECT_LE(milliseconds(ms), ceil<milliseconds>(ahead)) << ahead.count() << " us";
    }
}

TEST(Deadline, NeverIsNeverReached)
{
    const TDeadline never = TDeadline::Never();
    EXPECT_TRUE(never.IsNever());
    EXPECT_FALSE(never.Reached());
    // -1 is poll's wait-forever time-out, and Remaining is the largest duration.
    EXPECT_EQ(never.PollTimeoutMs(), -1);
    EXPECT_EQ(never.Remaining(), TDeadline::Duration::max());
}

TEST(Deadline, HugeSpansSaturateToNever)
{
    // Products of large time-out fields (multiplier * count + constant).
    EXPECT_TRUE(TDeadline::InMs(UINT64_MAX).IsNever());
    // (2^32-1)^2 + (2^32-1) equals 2^64 - 2^32, which still fits in 64 bits; as milliseconds it is
    // far beyond the clock's range, so it must saturate to Never.
    EXPECT_TRUE(TDeadline::InMs(uint64_t(0xFFFFFFFFu) * 0xFFFFFFFFu + 0xFFFFFFFFu).IsNever());
    const TDeadline big = TDeadline::InMs(0xFFFFFFFFu);  // 49 days: still a real deadline
    EXPECT_FALSE(big.IsNever());
    EXPECT_FALSE(big.Reached());
    EXPECT_GT(big.When(), TMonoClock::Now());
}

TEST(Deadline, EarlierPicksTheFirstAndIgnoresNever)
{
    // Earlier is symmetric, and Never counts as later than any real deadline.
    const TDeadline a = TDeadline::InMs(1000);
    const TDeadline b = TDeadline::InMs(5000);
    EXPECT_EQ(TDeadline::Earlier(a, b).When(), a.When());
    EXPECT_EQ(TDeadline::Earlier(b, a).When(), a.When());
    EXPECT_EQ(TDeadline::Earlier(TDeadline::Never(), b).When(), b.When());
    EXPECT_EQ(TDeadline::Earlier(a, TDeadline::Never()).When(), a.When());
    EXPECT_TRUE(TDeadline::Earlier(TDeadline::Never(), TDeadline::Never()).IsNever());
}

TEST(SleepUntil, ReturnsNoEarlierThanTheDeadline)
{
    // Deadlines below, around and above the spin window.
    for (const auto wait : {microseconds(0), microseconds(100), microseconds(500), microseconds(900),
                            microseconds(3000), microseconds(20000)}) {
        const auto deadline = TMonoClock::Now() + wait;
        // This uses the time-point overload; the next test uses the TDeadline overload.
        SleepUntil(deadline);
        EXPECT_GE(TMonoClock::Now(), deadline) << wait.count() << " us";
    }
}

TEST(SleepUntil, SuccessiveDeadlinesAreMetInOrder)
{
    const auto start = TMonoClock::Now();
    TMonoClock::TimePoint previousWake = start;
    for (int i = 1; i <= 5; ++i) {
        // Deadlines of 2, 4, ..., 10 ms are all measured from the one start, so a late wake does
        // not push the later deadlines back.
        const auto deadline = start + milliseconds(2 * i);
        SleepUntil(TDeadline::At(deadline));
        const auto woke = TMonoClock::Now();
        EXPECT_GE(woke, deadline);
        EXPECT_GE(woke, previousWake);
        previousWake = woke;
    }
}
