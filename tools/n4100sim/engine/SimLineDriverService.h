#pragma once
// Line-driver service mode: the simulated bus behind an XML-RPC service on
// loopback, as the utility's line-driver port expects it.
//
// The service accepts "AddMessageSubscriber" (callback port, subscriber name,
// names of the data and state methods; returns a certificate), then
// "SendData" (certificate, device MAC, hexadecimal payload). The payload is
//   L+1, 3, seq low, seq high, frame bytes 4..L
// (the frame without address, length and key byte; the service finds the
// device by its MAC). The service rebuilds the plain request
//   [address, L, 0, bytes 4..L, checksum]
// hands it to the SimBus, and calls the subscriber's data method ("OnData")
// back with the device's MAC and the answer as hexadecimal text:
//   len, 3, seq low, seq high, answer bytes from the answer code on (no checksum)
// where len is the number of bytes of that text. "ReleaseLinesAndDevices" and
// "DeleteMessageSubscriber" succeed for a known certificate.
//
// Device address of a MAC: "ADDR:n" (n = 1..127) is the device at address n;
// any other MAC is the device at the default address of the options.
//
// The service runs on a thread of its own; every public operation may be
// called from any thread.

#include "tools/n4100sim/engine/SimBus.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TSimServiceOptions {
    quint16 Port = 0;  // 0: a free port, see Port()
    QHostAddress ListenAddress = QHostAddress(QHostAddress::LocalHost);
    bool Crypt = true;            // encrypted channel, both directions
    QByteArray PreSharedKey;      // empty: the channel's default key
    uint8_t DefaultAddress = 1;   // device of a MAC without "ADDR:n"
    int CallTimeoutMs = 10000;    // limit of each call back to a subscriber
};

enum class TSimServiceFaultKind {
    WrongSequence,  // the answer carries seq + Arg (Arg 0 counts as -1)
    TypeFive,       // the answer's type byte is 5 instead of 3
    Silence,        // the device's answer is not passed on
    EarlyAnswer,    // the answer is called back before "SendData" itself is answered
};

// "wrong-sequence", "type-5", "silence", "early-answer" (spaces or underscores
// instead of dashes are accepted).
std::optional<TSimServiceFaultKind> SimServiceFaultFromName(std::string_view name);

// A fault of the service: strikes on the next Count frames (-1 = all).
struct TSimServiceFault {
    TSimServiceFaultKind Kind = TSimServiceFaultKind::Silence;
    int Arg = 0;
    int Count = -1;
};

// One call the service took, or one call it made back ("OnData").
struct TSimServiceCall {
    QString Method;
    QStringList Params;  // integers in decimal
    bool Ok = true;      // answered without a fault / accepted by the subscriber
    QString Note;        // the fault text, or why nothing was passed on
};

class SimLineDriverService {
public:
    explicit SimLineDriverService(SimBus &bus, TSimServiceOptions options = {});
    ~SimLineDriverService();
    SimLineDriverService(const SimLineDriverService &) = delete;
    SimLineDriverService &operator=(const SimLineDriverService &) = delete;

    // Starts listening; false (ErrorString says why) when the port cannot be bound.
    bool Start();
    void Stop();
    bool Running() const;
    quint16 Port() const;  // the port bound
    QString ErrorString() const;

    void AddFault(TSimServiceFault fault);
    void ClearFaults();

    std::vector<TSimServiceCall> Calls() const;
    // Calls of one method, in order.
    std::vector<TSimServiceCall> CallsOf(const QString &method) const;
    void ClearCalls();
    // Waits until at least n calls of the method were recorded.
    bool WaitForCalls(const QString &method, size_t n, std::chrono::milliseconds timeout) const;

    // ---- the formats, for tests and the command line ----
    // n of a MAC "ADDR:n" with n in 1..127.
    static std::optional<uint8_t> AddressFromMac(const QString &mac);
    // Hexadecimal text of an even number of hex digits; nothing otherwise.
    static std::optional<std::vector<uint8_t>> DecodeHex(const QString &text);
    // The plain request (checksum included) of a "SendData" payload; nothing
    // when the payload's length byte or type byte is wrong.
    static std::optional<std::vector<uint8_t>> RequestFromPayload(const std::vector<uint8_t> &payload,
                                                                  uint8_t address);
    // The "OnData" bytes of an answer frame (checksum included); nothing when
    // the frame's length byte or checksum is wrong.
    static std::optional<std::vector<uint8_t>> OnDataFromAnswer(const std::vector<uint8_t> &answer,
                                                                uint16_t seq, uint8_t type = 3);

private:
    class TWorker;
    struct TShared;
    SimBus &fBus;
    TSimServiceOptions fOptions;
    std::shared_ptr<TShared> fShared;
    std::unique_ptr<class QThread> fThread;
    TWorker *fWorker = nullptr;
};
