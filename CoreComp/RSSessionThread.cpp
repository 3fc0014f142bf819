#include "CoreComp/RSSessionThread.h"

#include <chrono>
#include <thread>

#include "CoreComp/rssess.h"

using namespace std::chrono_literals;

namespace {
// Consecutive failed opens after which every device counts as lost.
constexpr int OpenFailuresForLost = 20;
}  // namespace

TRSSessionThread::TRSSessionThread(TRSSession *session) : RSSession(session) {}

TRSSessionThread::~TRSSessionThread()
{
    Terminate();
    wait();
}

bool TRSSessionThread::Resume()
{
    bool expected = false;
    if (!fEverStarted.compare_exchange_strong(expected, true))
        return false;
    start();
    return true;
}

void TRSSessionThread::CheckWork() const
{
    if (!RSSession->Work())
        throw EThreadStopped();
}

// Opens the port while it is unusable; every twentieth failure in a row
// declares all known devices lost.
void TRSSessionThread::OpenLoopPort()
{
    TCommMeridanAbstract *port = RSSession->CommMeridan();
    while (port && port->IsInvalidHandleValue() && !DaemonPresent() && !Terminated()) {
        std::this_thread::sleep_for(10ms);
        CheckWork();
        if (RSSession->OpenPort()) {
            fOpenFailures = 0;
            break;
        }
        ++fOpenFailures;
        ++RSSession->StatReopenPort;
        if (fOpenFailures >= OpenFailuresForLost) {
            fOpenFailures = 0;
            for (int address = 1; address <= 127; ++address) {
                if (RSSession->Devices[address] == NoDeviceWeight ||
                    RSSession->PostLostDevice.test(address))
                    continue;
                RSSession->PostLostDevice.set(address);
                emit RSSession->RSSMessage(WM_RSSESSION, RSS_LOSTDEVICE,
                                           TStringBytes(static_cast<uint8_t>(address)));
            }
        }
        port = RSSession->CommMeridan();
    }
}

// One round of the direct-bus mode: 11 passes over the schedule after
// switching on, 1 otherwise, serving the queue after every tenth visit (every
// visit for a schedule shorter than 10).
void TRSSessionThread::DirectBusRound()
{
    if (!DaemonPresent())
        RSSession->LoopProcStoped.store(false);
    const int passes = First.load() ? 11 : 1;
    bool polled = false;
    for (int pass = 0; pass < passes; ++pass) {
        const int visits = RSSession->MainSequenceCount;
        for (int visit = 0; visit < visits; ++visit) {
            // One visit at a time holds the line: switching Work off waits
            // for the visit in progress, and the next one sees Work off.
            std::lock_guard<std::recursive_mutex> line(RSSession->fLineLock);
            CheckWork();
            if (Terminated())
                return;
            if (RSSession->PollEntry()) {
                polled = true;
                ++fPollCount;
            }
            if (visits < 10 || (visit + 1) % 10 == 0)
                RSSession->ServeQueue();
        }
    }
    First.store(false);
    {
        std::lock_guard<std::recursive_mutex> line(RSSession->fLineLock);
        CheckWork();
        RSSession->ServeQueue();
    }
    // An empty schedule would make this a busy loop; give the processor back
    // for a moment instead of only yielding.
    if (polled)
        QThread::yieldCurrentThread();
    else
        std::this_thread::sleep_for(5ms);
}

void TRSSessionThread::run()
{
    while (!Terminated()) {
        try {
            FStart.store(true);
            FStopped.store(false);
            fOpenFailures = 0;
            CheckWork();
            if (ClosedPort.load() && !DaemonPresent()) {
                RSSession->CloseLoopPort();
                RSSession->LoopProcStoped.store(true);
                std::this_thread::sleep_for(10ms);
                CheckWork();
            }
            if (!DaemonPresent())
                OpenLoopPort();
            if (Terminated())
                break;
            if (RSSession->RSLoopInterface == 1)
                DirectBusRound();
            else
                std::this_thread::sleep_for(5ms);  // panel mode: not served here
        } catch (const EThreadStopped &) {
            while (!Terminated() && !RSSession->Work()) {
                RSSession->LoopProcStoped.store(true);
                FStopped.store(true);
                std::this_thread::sleep_for(5ms);
            }
        } catch (const std::exception &) {
            std::this_thread::sleep_for(10ms);
            RSSession->LoopProcStoped.store(true);
        }
    }
    RSSession->LoopProcStoped.store(true);
    RSSession->fWork.store(false);
    PostMessageLoop.clear();
    FStart.store(false);
}
