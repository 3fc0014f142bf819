#pragma once
// A set of simulated devices on one line, with scripted faults and a request
// log. `Exchange` is what a line (pseudo-terminal, demonstration socket) calls
// for every complete request frame; it is thread-safe, and so are the
// accessors, so a test may inspect the bus while a line runs.

#include "tools/n4100sim/engine/SimDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

enum class TSimFaultKind {
    Silence,            // the request is lost: not executed, not answered
    BadChecksum,        // the answer's last byte is wrong
    WrongAddress,       // the answer comes from another address (Arg, default a+1), checksum right
    Truncated,          // only the first Arg bytes of the answer (default: all but the last)
    Delay,              // the answer starts Arg ms later
    SilentUnusedBlocks, // memory reads of blocks without configuration bytes are not answered
    AlteredWrite,       // a memory write is acknowledged, but its first byte is kept XOR Arg (default 0x01)
};

// Names as the command line and the tests spell them: "silence", "bad checksum",
// "wrong address", "truncated", "delay", "silent unused blocks", "altered write" (dashes or
// underscores instead of spaces are accepted).
std::optional<TSimFaultKind> SimFaultKindFromName(std::string_view name);
std::string SimFaultName(TSimFaultKind kind);

// One scripted fault of one address. It looks at the requests to its address
// (and, with a command filter, only at those with that command) counted from
// 1 since it was added; it strikes from request `From` on, at most `Count`
// times (-1 = no limit), each time with `Probability` (drawn from the bus's
// seeded generator).
struct TSimFault {
    TSimFaultKind Kind = TSimFaultKind::Silence;
    int Arg = 0;
    double Probability = 1.0;
    int From = 1;
    int Count = -1;
    int Command = -1; // -1 = any command

    // Counters kept by the bus.
    int Seen = 0;
    int Struck = 0;

    static TSimFault Named(std::string_view name); // throws std::invalid_argument
    TSimFault& WithArg(int arg) { Arg = arg; return *this; }
    TSimFault& Next(int n) { Count = n; return *this; }
    TSimFault& FromRequest(int k) { From = k; return *this; }
    TSimFault& WithProbability(double p) { Probability = p; return *this; }
    TSimFault& ForCommand(int c) { Command = c; return *this; }
};

using TSimFaults = std::vector<TSimFault>;

// One request seen on the line.
struct TSimLogEntry {
    std::chrono::steady_clock::time_point Time;
    uint8_t Address = 0;     // without the coded flag
    uint8_t Command = 0;     // decoded when the device holds the key
    bool Coded = false;
    bool ChecksumOk = false;
    std::vector<uint8_t> Raw;    // the request as received, checksum included
    std::vector<uint8_t> Answer; // what went back (after faults); empty = silence
    std::string Faults;          // names of the faults that struck, comma-separated
};

// What the line should send back for a request.
struct TSimAnswer {
    std::vector<uint8_t> Bytes; // empty = silence
    int ExtraDelayMs = 0;
};

class SimBus {
public:
    explicit SimBus(uint32_t seed = 1);

    // Adds a device (replacing one at the same address) and returns it for
    // set-up. Use the reference only before a line starts.
    SimDevice& AddDevice(SimDevice device);
    SimDevice& AddDevice(uint8_t address, uint8_t typeCode, uint16_t firmware = 245);
    bool HasDevice(uint8_t address) const;
    std::vector<uint8_t> Addresses() const;

    // Runs f(SimDevice&) under the bus lock. The device must exist.
    template <class F>
    auto WithDevice(uint8_t address, F&& f)
    {
        std::lock_guard lock(fMutex);
        return f(fDevices.at(address));
    }

    void AddFault(uint8_t address, TSimFault fault);
    void SetFaults(uint8_t address, TSimFaults faults);
    void ClearFaults(uint8_t address);
    void Seed(uint32_t seed);

    void PushEvent(uint8_t address, TSimEvent event);

    // One request frame off the line -> the answer to put on it.
    TSimAnswer Exchange(const std::vector<uint8_t>& frame);

    std::vector<TSimLogEntry> Log() const;
    size_t LogSize() const;
    void ClearLog();
    // Waits until the log holds at least n entries; false on time-out.
    bool WaitForLog(size_t n, std::chrono::milliseconds timeout) const;
    // Called (under the bus lock) for every new log entry.
    void SetLogSink(std::function<void(const TSimLogEntry&)> sink);

    // Writes the device's memory and codes as a .vconf file.
    bool DumpVconf(uint8_t address, const std::string& path) const;

private:
    bool Strikes(TSimFault& fault, uint8_t command);

    mutable std::mutex fMutex;
    mutable std::condition_variable fLogChanged;
    std::map<uint8_t, SimDevice> fDevices;
    std::map<uint8_t, TSimFaults> fFaults;
    std::vector<TSimLogEntry> fLog;
    std::function<void(const TSimLogEntry&)> fSink;
    std::mt19937 fRandom;
};

// Hex text of bytes, "01 06 00 0D 00 00 BB".
std::string SimHex(const std::vector<uint8_t>& bytes);
