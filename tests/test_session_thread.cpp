// The bus session's poll loop against simulated devices: switching Work on
// starts polling the schedule, switching it off parks the loop, queued
// commands are served, and an exchange holds the loop off while it runs.

#include <gtest/gtest.h>

#include <thread>

#include "CoreComp/RSSessionThread.h"
#include "CoreComp/rssess.h"
#include "platform/MonoClock.h"
#include "support/SimFixture.h"

using namespace n4100test;
using namespace std::chrono_literals;

namespace {

class SessionThread : public SimSessionTest {
protected:
    // Waits until pred holds; false after a generous time.
    template <class Pred>
    static bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s)
    {
        // The deadline is fixed once before the loop, so the limit bounds the whole wait however
        // many times pred is retried; each retry sleeps 5 ms between checks.
        const TDeadline deadline = TDeadline::In(limit);
        while (!pred()) {
            if (deadline.Reached())
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Counts the logged requests to the address that carry command 1, the event read the poll loop
    // keeps sending, so a rising count means the schedule is being polled.
    size_t Polls(uint8_t address) const { return LogFor(address, 1).size(); }
};

TEST_F(SessionThread, WorkOnPollsWorkOffParks)
{
    Bus.AddDevice(5, 10);
    Bus.AddDevice(6, 10);
    StartLine();
    TRSSession &s = MakeSession(0);
    ASSERT_TRUE(s.TestAddress(5));
    ASSERT_TRUE(s.TestAddress(6));
    // Two successful address tests put both devices into the schedule the loop walks.
    ASSERT_EQ(s.MainSequenceCount, 2);
    TRSSessionThread *thread = s.SessionThread();
    // A fresh session's loop stays suspended until Work is switched on.
    ASSERT_TRUE(thread->Suspended());

    s.SetWork(true);
    EXPECT_TRUE(s.Work());
    EXPECT_FALSE(thread->Suspended());
    // Three polls of each device show the loop goes round the whole schedule repeatedly, not just
    // once.
    ASSERT_TRUE(WaitFor([&] { return Polls(5) >= 3 && Polls(6) >= 3; }));

    s.SetWork(false);
    EXPECT_FALSE(s.Work());
    // Switching Work off only asks the loop to park; FStopped is set once it has left its current
    // round, so the test waits for it.
    ASSERT_TRUE(WaitFor([&] { return thread->FStopped.load(); }));
    EXPECT_TRUE(s.LoopProcStoped.load());
    // The log size is taken only after the loop has parked, so any later growth would be traffic
    // from a loop that should be idle.
    const size_t parkedAt = Bus.LogSize();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Bus.LogSize(), parkedAt);  // parked: nothing more on the line

    // And on again.
    s.SetWork(true);
    // Four more log entries after the restart show polling resumed from the parked state.
    ASSERT_TRUE(WaitFor([&] { return Bus.LogSize() >= parkedAt + 4; }));
    EXPECT_FALSE(thread->FStopped.load());
    s.SetWork(false);
    ASSERT_TRUE(WaitFor([&] { return thread->FStopped.load(); }));
}

TEST_F(SessionThread, ExchangeHoldsTheLoopOffAndRestoresWork)
{
    Bus.AddDevice(5, 10);
    StartLine();
    TRSSession &s = MakeSession(0);
    ASSERT_TRUE(s.TestAddress(5));
    s.SetWork(true);
    ASSERT_TRUE(WaitFor([&] { return Polls(5) >= 2; }));

    // Three exchanges in a row check that each one releases its hold on the loop and leaves Work
    // on, not just the first.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(s.LongSession(TStringBytes(std::vector<uint8_t>{5, 8, 0, 0x43, 0, 0, 0, 8}))) << i;
        EXPECT_EQ(s.Answer.Size(), 13);
        EXPECT_EQ(s.Answer.getByte(3), 0x44);
        EXPECT_TRUE(s.Work());
    }
    // Polling goes on afterwards.
    const size_t polls = Polls(5);
    // New polls after the exchanges prove the loop was let go again, not merely left with Work
    // set.
    ASSERT_TRUE(WaitFor([&] { return Polls(5) > polls; }));
    s.SetWork(false);
}

TEST_F(SessionThread, QueuedCommandsAreServedWhileWorking)
{
    Bus.AddDevice(5, 10);
    StartLine();
    TRSSession &s = MakeSession(0);
    ASSERT_TRUE(s.TestAddress(5));

    std::vector<std::vector<uint8_t>> answers;
    std::mutex lock;
    // A direct connection runs the lambda on the emitting thread, which may be the loop's, so
    // answers is guarded by the mutex.
    QObject::connect(&s, &TRSSession::RSSMessage, &s,
                     [&](int msg, int wparam, TStringBytes frame) {
                         // Only messages with the 2000 and 77 given to the first two commands are
                         // kept; the third command's answer is never captured.
                         if (msg == 2000 && wparam == 77) {
                             std::lock_guard<std::mutex> guard(lock);
                             answers.push_back(frame.AsBytes());
                         }
                     },
                     Qt::DirectConnection);
    // Command 0x17 is the one the simulated device counts in FinishCount; the second command is
    // the type query 0x0D (13).
    const int first = s.CommandRSS(&s, 2000, TStringBytes(std::vector<uint8_t>{5, 6, 0, 0x17, 0, 0}),
                                   false, false, false, 0, 77, 1, nullptr);
    const int second = s.CommandRSS(&s, 2000, TStringBytes(std::vector<uint8_t>{5, 6, 0, 13, 0, 0}),
                                    false, false, false, 0, 77, 1, nullptr);
    EXPECT_NE(first, second);
    // With no receiver, the call returns the 4242 passed to it.
    EXPECT_EQ(s.CommandRSS(nullptr, 0, TStringBytes(std::vector<uint8_t>{5, 6, 0, 13, 0, 0}), false,
                           false, false, 4242, 0, 1, nullptr),
              4242);
    EXPECT_EQ(s.PostedCommandCount(), 3u);
    // Not served while the loop is off.
    std::this_thread::sleep_for(100ms);
    // FinishCount still 0 shows that queued commands stay unsent while Work is off.
    EXPECT_EQ(Bus.WithDevice(5, [](SimDevice &d) { return d.FinishCount; }), 0);

    s.SetWork(true);
    // The queue emptying and the answers arriving are waited for separately, since an answer may
    // be delivered after its command has left the queue.
    ASSERT_TRUE(WaitFor([&] { return s.PostedCommandCount() == 0; }));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return answers.size() == 2;
    }));
    s.SetWork(false);
    // Exactly one finish: the 0x17 command was executed once, not repeated.
    EXPECT_EQ(Bus.WithDevice(5, [](SimDevice &d) { return d.FinishCount; }), 1);
    EXPECT_EQ(answers[0][2], 0x18);  // answer to the finishing command, in queue order
    EXPECT_EQ(answers[1][2], 0x00);  // answer to the type request
}

TEST_F(SessionThread, KeyHandOverThroughTheLoop)
{
    Bus.AddDevice(5, 10);
    StartLine();
    TRSSession &s = MakeSession(0);
    ASSERT_TRUE(s.TestAddress(5));
    s.SetWork(true);
    // The key hand-over is made while the loop is running, so it has to pass through the loop
    // rather than use the line directly.
    s.AproachingNewCryptCode(5, false, true);
    s.SetWork(false);
    EXPECT_NE(s.Keys[5], 0);
    EXPECT_EQ(s.Keys[5], Bus.WithDevice(5, [](SimDevice &d) { return d.Key; }));
    // Command 17 (0x11) is key setting; exactly one such request means the key was set without
    // retries.
    EXPECT_EQ(LogFor(5, 17).size(), 1u);
}

TEST_F(SessionThread, DestroyingAWorkingSessionStopsTheLoop)
{
    Bus.AddDevice(5, 10);
    StartLine();
    TRSSession &s = MakeSession(0);
    ASSERT_TRUE(s.TestAddress(5));
    s.SetWork(true);
    ASSERT_TRUE(WaitFor([&] { return Polls(5) >= 1; }));
    // The session is destroyed while its loop is still polling; the reset has to return.
    Session.reset();  // must return, with the thread gone
    const size_t after = Bus.LogSize();
    std::this_thread::sleep_for(200ms);
    // No log growth after destruction shows the loop thread made no further requests.
    EXPECT_EQ(Bus.LogSize(), after);
}

}  // namespace
