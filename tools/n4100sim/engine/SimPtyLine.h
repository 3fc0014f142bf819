#pragma once
// Puts a SimBus behind a pseudo-terminal, so the program under test opens the
// slave side (/dev/pts/N, or a symlink to it) as if it were a serial port.
//
// The line behaves like a half-duplex RS-485 segment at the configured baud
// rate:
//  - requests are framed by their length byte (address, length N, N more
//    bytes); a frame that stalls for longer than the gap time-out is dropped;
//  - an answer starts one turnaround after the moment the request's last byte
//    would have left a real line (first byte seen + frame bytes x byte time),
//    and every answer byte is handed over one byte time after the previous;
//  - when the host starts a new frame while an answer is still due, the rest
//    of that answer is dropped, so a stale answer never lands in a later
//    exchange. A 0xFF before an answer has begun is taken as the host's filler
//    byte and ignored.
// The line runs on its own thread; it sleeps in ppoll to the next deadline.

#include "tools/n4100sim/engine/SimBus.h"

#include <atomic>
#include <string>
#include <thread>

struct TSimLineTiming {
    uint32_t Baud = 9600;
    int StopBits = 1;          // 1 or 2; a byte takes 1 + 8 + StopBits bit times
    double TurnaroundMs = 5.0; // device turnaround after the request has left the line
    int GapTimeoutMs = 50;     // a partial request older than this is discarded

    double ByteTimeMs() const { return 1000.0 * (9 + StopBits) / Baud; }
};

class SimPtyLine {
public:
    explicit SimPtyLine(SimBus& bus, TSimLineTiming timing = {});
    ~SimPtyLine();
    SimPtyLine(const SimPtyLine&) = delete;
    SimPtyLine& operator=(const SimPtyLine&) = delete;

    // Opens the pseudo-terminal and starts serving. linkPath, when given,
    // becomes a symlink to the slave (an existing symlink there is replaced).
    bool Start(const std::string& linkPath = {});
    // Stops the thread and closes the pseudo-terminal; safe to call twice.
    void Stop();

    bool Running() const { return fThread.joinable(); }
    // The slave path a program opens, e.g. "/dev/pts/7".
    const std::string& DevicePath() const { return fSlavePath; }
    // The symlink, or the slave path when none was asked for.
    std::string PortPath() const { return fLinkPath.empty() ? fSlavePath : fLinkPath; }
    const TSimLineTiming& Timing() const { return fTiming; }

    // Answers dropped (wholly or in part) because the host spoke first.
    uint64_t CancelledAnswers() const { return fCancelled.load(); }
    // Partial requests dropped after the gap time-out.
    uint64_t DroppedFragments() const { return fDropped.load(); }

private:
    void Run();

    SimBus& fBus;
    TSimLineTiming fTiming;
    int fMaster = -1;
    int fSlave = -1;
    int fWake = -1;
    std::string fSlavePath;
    std::string fLinkPath;
    std::thread fThread;
    std::atomic<uint64_t> fCancelled{0};
    std::atomic<uint64_t> fDropped{0};
};
