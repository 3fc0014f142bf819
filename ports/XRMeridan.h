#pragma once
// The line-driver service port (work type "ObmenXMLRPC").
//
// The bus session drives this port as if it were a serial line: it sends the
// whole serial set-up and line-control sequence (all accepted without effect),
// writes each frame, and reads the answer in pieces. Underneath, the frame goes
// to the line-driver service with "SendData" (TfrRPC) and the answer comes back
// as an "OnData" call:
//
//  - WriteFile takes the coding off the frame (the service sends plain frames),
//    drops the frame checksum and hands the frame to the client. The session's
//    separate one-byte write of the checksum is absorbed.
//  - ReadFile serves the answer frame coded again with the exchange's cipher
//    mask and followed by the frame checksum, so the session's answer check
//    works unchanged.
//
// Where the service is: registry values under "SOFTWARE\KVARTA\MERIDAN\RS"
// (TXRSettings), read whenever the port opens. The port opens when the session
// calls CreateFile, or on the first frame written while it is not open.
//
// A service that cannot be reached fails fast: connecting and the key exchange
// are bounded (TfrRPC), and after a failed subscription (or a call that did
// not reach the service) the port reports itself unusable (IsInvalidHandleValue)
// with the cause in LastError() (ECONNREFUSED refused, ETIMEDOUT no answer,
// EPROTO key exchange or subscription refused). For ResubscribeHoldOffMs,
// counted from the end of that attempt, opening and writing fail at once
// without a new attempt; frames are taken with count written 0.
//
// Answer address: the service leaves the bus address out of its answers. The
// answer frame carries address 1, unless the MAC of the request's address is
// one of its own ("XRDeviceMAC<address>", or "%ADDR%" in "XRDeviceMAC"); only
// then does it carry the request's address. So a fixed MAC is one device, at
// address 1, not the same device at every address of a search.

#include "ports/CommMeridanAbstract.h"
#include "platform/MonoClock.h"
#include "ports/frRPC.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Registry key and value names of the line-driver service settings.
namespace XRRegistry {
inline constexpr const char *kKey = "SOFTWARE\\KVARTA\\MERIDAN\\RS";
inline constexpr const char *kServHost = "XRServHost";          // string, "127.0.0.1"
inline constexpr const char *kServPort = "XRServPort";          // dword, 8090
inline constexpr const char *kClientHost = "XRClientHost";      // string, "127.0.0.1"
inline constexpr const char *kClientPort = "XRClientPort";      // dword, 0 = a free port
inline constexpr const char *kDeviceMAC = "XRDeviceMAC";        // string, empty; "%ADDR%" = bus address
inline constexpr const char *kCrypt = "XRCrypt";                // dword, 1 = encrypted channel
inline constexpr const char *kPreSharedKey = "XRPreSharedKey";  // string: 16 characters or 32 hex digits
inline constexpr const char *kRPCTimeOut = "XRRPCTimeOut";      // dword ms, 2000
inline constexpr const char *kInitTimeOut = "XRInitTimeOut";    // dword ms, 2000
inline constexpr const char *kCloseTimeOut = "XRCloseTimeOut";  // dword ms, 1000
}  // namespace XRRegistry

// The settings of the line-driver service port.
struct TXRSettings {
    QString ServHost = QStringLiteral("127.0.0.1");
    int ServPort = 8090;
    QString ClientHost = QStringLiteral("127.0.0.1");
    int ClientPort = 0;
    QString DeviceMAC;                    // template for every address
    QMap<int, QString> DeviceMACByAddress;  // "XRDeviceMAC<address>" values
    bool Crypt = true;
    QByteArray PreSharedKey;              // empty: the channel's default key
    TXRTiming Timing;
    QStringList Problems;                 // values that could not be used, with why

    // Reads the registry (the machine registry file, or storeFile when given).
    // Missing or unusable values keep their defaults.
    static TXRSettings Load(const QString &storeFile = QString());
    // The MAC the service knows the device at this bus address by:
    // "XRDeviceMAC<address>" when set, else "XRDeviceMAC" with every "%ADDR%"
    // replaced by the address in decimal.
    QString MacFor(uint8_t address) const;
    // The MAC of this address is its own: "XRDeviceMAC<address>" is set, or
    // "XRDeviceMAC" holds "%ADDR%".
    bool MacNamesAddress(uint8_t address) const;
    // A pre-shared key as written in the registry: exactly 16 characters (taken
    // as Latin-1 bytes) or 32 hexadecimal digits; nothing otherwise.
    static std::optional<QByteArray> ParsePreSharedKey(const QString &text);
};

class TXRMeridan : public TCommMeridanAbstract {
public:
    // Time after a failed subscription before a written frame tries again.
    static constexpr uint32_t kResubscribeHoldOffMs = 5000;

    explicit TXRMeridan(QObject *owner);
    ~TXRMeridan() override;

    void Send() override;
    void Recv() override;
    void ClosePortFileHandle() override;
    bool IsInvalidHandleValue() override;
    void CreateFile(const std::u16string &lpFileName, uint32_t dwDesiredAccess, uint32_t dwShareMode,
                    void *lpSecurityAttributes, uint32_t dwCreationDistribution, uint32_t dwFlagsAndAttributes,
                    uint32_t hTemplateFile) override;
    bool GetCommState(TPortDCB &lpDCB) override;
    bool SetCommState(const TPortDCB &lpDCB) override;
    bool GetCommTimeOuts(TCommTimeouts &OurCommTimeOuts) override;
    bool SetCommTimeOuts(const TCommTimeouts &OurCommTimeOuts) override;
    bool SetupComm(uint32_t dwInQueue, uint32_t dwOutQueue) override;
    bool EscapeCommFunction(uint32_t dwFunc) override;
    bool PurgeComm(uint32_t dwFlags) override;
    bool WriteFile(const uint8_t *lpBuffer, uint32_t nNumberOfBytesToWrite,
                   uint32_t &lpNumberOfBytesWritten) override;
    bool ReadFile(uint8_t *Buffer, uint32_t nByteToRead, uint32_t &NumberOfByte) override;
    bool ClearCommError(uint32_t &lpErrors, TComStat *lpStat) override;
    // The service as configured, "host:port".
    std::string PeerDescription() const override;

    // Hold-off after a failed attempt; tests shorten it.
    uint32_t ResubscribeHoldOffMs = kResubscribeHoldOffMs;

    // The client; null when it could not be created.
    std::unique_ptr<TfrRPC> frRPC;
    std::vector<uint8_t> fSendBuffer;     // the plain frame last sent
    std::vector<uint8_t> fReceiveBuffer;  // answer bytes not yet read by the session
    uint8_t b = 0;                        // cipher mask of the current exchange

    // The settings in use since the port last opened.
    const TXRSettings &Settings() const { return fSettings; }

private:
    void OpenSession();
    // Records why the service was not reached and starts the hold-off.
    void Unreachable(int errnoValue);
    uint16_t SessionKey(uint8_t address) const;

    TXRSettings fSettings;
    bool fSettingsLoaded = false;
    bool fFailed = false;
    TDeadline fRetryAfter = TDeadline::Never();
};
