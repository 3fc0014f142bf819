#pragma once
// Converter mode: puts a SimBus behind a simulated Ethernet-to-RS-485
// converter, a UDP socket on a loopback address.
//
// Every request datagram (5-byte header, then one bus frame) is unwrapped, the
// frame goes to the bus, and the bus's answer goes back to the sender's
// address and port behind the header 0x10, length, the request's sequence
// number, 0x10. Datagrams whose version nibble is not 1 are dropped, as a
// converter would.
//
// The program under test binds its own socket to the converter's port number
// (on 127.0.0.1 when its converters are on the loopback network), so the
// converter must listen on another loopback address: 127.0.0.2 by default.
// Linux routes all of 127.0.0.0/8 to the loopback interface.
//
// Faults (scripted, counted per request, like the bus's faults):
//   "wrong version"  datagrams with version byte 0x20 before the answer
//   "type two"       datagrams with type byte 0x12 before the answer
//   "stranger"       datagrams from another loopback address (127.0.0.3 by
//                    default) before the answer: an unconfigured sender
//   "zero length"    the answer datagram announces Length 0
//   "silence"        the request is dropped: the bus never sees it
// The faulty datagrams carry the real answer frame, so only their header or
// their sender is wrong.
//
// Only loopback addresses are accepted (127.0.0.0/8); the converter never
// sends anywhere else. It runs on its own thread and sleeps in poll().

#include "tools/n4100sim/engine/SimBus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

enum class TSimUdpFaultKind { WrongVersion, TypeTwo, Stranger, ZeroLength, Silence };

// "wrong version", "type two" (or "type 2"), "stranger" (or "unconfigured
// sender"), "zero length", "silence"; dashes or underscores for spaces.
std::optional<TSimUdpFaultKind> SimUdpFaultKindFromName(std::string_view name);
std::string SimUdpFaultName(TSimUdpFaultKind kind);

struct TSimUdpFault {
    TSimUdpFaultKind Kind = TSimUdpFaultKind::Silence;
    int Datagrams = 1;       // faulty datagrams sent before the answer
    bool ThenAnswer = true;  // the correct answer follows them
    int DelayMs = 0;         // pause before the first faulty datagram
    int IntervalMs = 0;      // pause between two faulty datagrams
    int AnswerDelayMs = 0;   // pause between the faulty datagrams and the answer
    int Count = -1;          // requests it strikes (-1 = every one)

    int Struck = 0;          // kept by the converter

    static TSimUdpFault Named(std::string_view name);  // throws std::invalid_argument
    TSimUdpFault& Times(int n) { Datagrams = n; return *this; }
    TSimUdpFault& NoAnswer() { ThenAnswer = false; return *this; }
    TSimUdpFault& After(int ms) { DelayMs = ms; return *this; }
    TSimUdpFault& Every(int ms) { IntervalMs = ms; return *this; }
    TSimUdpFault& AnswerAfter(int ms) { AnswerDelayMs = ms; return *this; }
    TSimUdpFault& Next(int n) { Count = n; return *this; }
};

// One request datagram the converter received.
struct TSimUdpRequest {
    std::string FromAddress;  // dotted
    uint16_t FromPort = 0;
    uint8_t Version = 0;
    uint8_t Length = 0;
    uint16_t Number = 0;
    uint8_t PackType = 0;
    std::vector<uint8_t> Frame;  // the payload
};

class SimUdpConverter {
public:
    // address: where the converter listens (127.0.0.0/8); port 0 = any free port.
    SimUdpConverter(SimBus& bus, std::string address = "127.0.0.2", uint16_t port = 0,
                    std::string strangerAddress = "127.0.0.3");
    ~SimUdpConverter();
    SimUdpConverter(const SimUdpConverter&) = delete;
    SimUdpConverter& operator=(const SimUdpConverter&) = delete;

    // Binds the sockets and starts serving; false (with Error()) on failure.
    bool Start();
    // Stops the thread and closes the sockets; safe to call twice.
    void Stop();
    bool Running() const { return fThread.joinable(); }
    const std::string& Error() const { return fError; }

    const std::string& Address() const { return fAddress; }
    uint16_t Port() const { return fPort; }
    // "127.0.0.2:40001", as written in the registry.
    std::string Endpoint() const;

    void AddFault(TSimUdpFault fault);
    void ClearFaults();

    std::vector<TSimUdpRequest> Requests() const;
    size_t RequestCount() const;
    void ClearRequests();
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
    // Answer datagrams sent (faulty ones included).
    uint64_t DatagramsSent() const { return fSent.load(); }

private:
    void Run();
    void Serve(const TSimUdpRequest& request);
    // Sleeps ms, or less when stopped; false when stopped.
    bool Pause(int ms);
    void SendTo(int fd, const std::vector<uint8_t>& datagram, const std::string& address, uint16_t port);

    SimBus& fBus;
    std::string fAddress;
    uint16_t fPort;
    std::string fStrangerAddress;
    std::string fError;
    int fSocket = -1;
    int fStranger = -1;
    int fWake = -1;
    std::thread fThread;
    std::atomic<bool> fStop{false};
    std::atomic<uint64_t> fSent{0};

    mutable std::mutex fMutex;
    mutable std::condition_variable fChanged;
    std::vector<TSimUdpFault> fFaults;
    std::vector<TSimUdpRequest> fRequests;
};

// Whether a dotted address is on the loopback network 127.0.0.0/8.
bool SimIsLoopbackAddress(const std::string& address);
