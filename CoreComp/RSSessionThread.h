#pragma once
// The bus session's worker thread: the continuous poll loop.
//
// Created with the session and left waiting ("suspended"); the first switch of
// the session's Work to true opens the port and starts it. While Work is true
// it polls the devices of the session's schedule and serves the commands
// queued by CommandRSS; when Work goes false it stops at the next check by
// raising "Thread is Stopped" and parks until Work comes back or the thread
// is terminated.

#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "CoreComp/uStringBytes.h"

class TRSSession;

// The stop signal of the poll loop.
class EThreadStopped : public std::runtime_error {
public:
    EThreadStopped() : std::runtime_error("Thread is Stopped") {}
};

// A message the loop hands to the session's owner.
struct TPostMessageLoop {
    int Msg = 0;
    int WParam = 0;
    TStringBytes Frame;
};

class TRSSessionThread : public QThread {
public:
    explicit TRSSessionThread(TRSSession *session);
    ~TRSSessionThread() override;  // terminates the loop and waits for it

    int FIndexClearBufferCommand = 0;
    std::atomic<bool> FStart{false};    // the main routine runs
    std::atomic<bool> FStopped{false};  // parked because Work is off
    std::atomic<bool> First{true};      // next round is the first after switching on
    std::atomic<bool> ClosedPort{true}; // the loop closes the port when it finds it set
    bool WaitFreeTerminate = true;
    std::vector<TPostMessageLoop> PostMessageLoop;
    TRSSession *RSSession;

    // Never started yet (the state the session creates it in).
    bool Suspended() const { return !fEverStarted.load(); }
    // Starts a suspended thread; false when it had been started before.
    bool Resume();
    // Asks the loop to end; it stops at its next check.
    void Terminate() { fTerminated.store(true); }
    bool Terminated() const { return fTerminated.load(); }

    // Number of poll requests sent since the thread was created.
    uint64_t PollCount() const { return fPollCount.load(); }

protected:
    void run() override;

private:
    void CheckWork() const;  // raises EThreadStopped when Work is off
    void OpenLoopPort();
    void DirectBusRound();

    std::atomic<bool> fEverStarted{false};
    std::atomic<bool> fTerminated{false};
    std::atomic<uint64_t> fPollCount{0};
    int fOpenFailures = 0;

    friend class TRSSession;
};
