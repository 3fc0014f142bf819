#pragma once
// TfrRPC: the client of the line-driver service.
//
// The line-driver service owns the RS-485 line; we reach a device by asking the
// service to send a frame ("SendData") and receive the device's answer as a call
// the service makes back into us ("OnData"). TfrRPC holds both ends: the XML-RPC
// client towards the service and the callback server that receives "OnData" and
// "OnState". It keeps the subscription ("AddMessageSubscriber" ... "ReleaseLinesAndDevices",
// "DeleteMessageSubscriber"), the sequence numbers of the frames and the answer
// frame rebuilt from the last "OnData".
//
// Threads: the object belongs to the thread that created it, which must run Qt
// events (the main thread or a QThread). The callback server hands every call to
// that thread. All waits (subscribing, the answer after "SendData", unsubscribing)
// run a local event loop until their deadline or until the awaited "OnData" has
// been handled, so the callbacks are served meanwhile; nothing spins.
//
// Every service call is written to "logmeridan21.txt" in the current directory.
//
// Refused input from the service: an "OnData" whose parameters are not two
// strings, whose data decode to fewer than 4 bytes, or whose type byte is not 3,
// 4, 7 or 8 is ignored (a pending wait goes on). Hexadecimal text is decoded only
// as far as it holds pairs of hex digits; an answer frame longer than 255 bytes is
// cut there (its length byte then no longer matches and the bus session rejects it).

#include "CoreComp/uStringBytes.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TRpcClient;
class TRpcServer;
class TRpcCustomItem;
class TRpcStruct;
class QEventLoop;

// The initial timing of a subscription (milliseconds). The client's timing
// fields are set to these whenever a subscription is opened or closed.
struct TXRTiming {
    uint32_t RPCTimeOut = 2000;    // answer wait after "SendData"
    uint32_t InitTimeOut = 2000;   // settling wait after subscribing
    uint32_t CloseTimeOut = 1000;  // settling wait after unsubscribing
    uint32_t TimeLoop = 10;        // step of every wait
};

// Log texts of the client (byte for byte what goes into "logmeridan21.txt").
namespace XRLogTexts {
inline constexpr const char *kClientCreateExcept = "XMLRPCClient Create Except ";
inline constexpr const char *kConnectExcept = "Client.Connect Except: ";
inline constexpr const char *kNotConnected = "Client not connected";
inline constexpr const char *kAddError = "AddMsgSubscr Error= ";
inline constexpr const char *kAddExcept = "AddMsgSubscr Except= ";
inline constexpr const char *kReleaseSucces = "ReleaseLinesAndDevices Succes";
inline constexpr const char *kReleaseError = "ReleaseLinesAndDevices Error: ";
inline constexpr const char *kReleaseExcept = "ReleaseLinesAndDevices Except: ";
inline constexpr const char *kDeleteSucces = "DeleteMsgSubscriber Succes";
inline constexpr const char *kDeleteError = "DeleteMsgSubscriber Error: ";
inline constexpr const char *kDeleteExcept = "DeleteMsgSubscriber Except: ";
inline constexpr const char *kCloseError = "CloseXRError=";
inline constexpr const char *kSendData = "SendData MAC=";
inline constexpr const char *kSendError = "SendData Error: ";
inline constexpr const char *kSendExcept = "SendData Except: ";
inline constexpr const char *kReceive = "Receive, MAC=";
inline constexpr const char *kStateIn = "OnDeviceState In Method...";
inline constexpr const char *kState = "MethodState";
inline constexpr const char *kStateExcept = "OnDeviceState Except: ";
}  // namespace XRLogTexts

// Decoding of the service's hexadecimal data: the text is lower-cased and read
// in pairs of hex digits from the start, one byte per pair, up to the first pair
// that is not two hex digits (an odd last digit is dropped).
std::vector<uint8_t> XRDecodeHex(const QString &text);
// Two uppercase hex digits per byte.
QString XREncodeHex(const std::vector<uint8_t> &bytes);

// The "SendData" payload of a frame (bytes counted from 1: address, length L,
// key byte, command and data up to byte L): L + 1, 3, seq low, seq high, then
// frame bytes 4..L. Empty when the frame holds fewer than 4 bytes or L does
// not fit the frame.
std::vector<uint8_t> XRSendDataPayload(const std::vector<uint8_t> &frame, uint16_t seq);

class TfrRPC : public QObject {
public:
    explicit TfrRPC(QObject *parent = nullptr);
    ~TfrRPC() override;
    TfrRPC(const TfrRPC &) = delete;
    TfrRPC &operator=(const TfrRPC &) = delete;

    // 1 when a subscription was established, else 0 (also when one already exists).
    int InitXRSession();
    // 1 when unsubscribing reported an error, else 0.
    int CloseXRSession();
    // Sends one plain frame (address, L, key byte, command, data; no checksum)
    // and waits for its answer. True when the wait ended with the answer's
    // "OnData" (or one carrying another sequence number), false on a time-out
    // or when the frame could not be sent. The answer frame is rebuilt with
    // answerAddress as its address byte: the service leaves the bus address
    // out, and only the port knows whether the MAC named this address.
    // A call that does not reach the service (refused, no answer, dropped)
    // ends the subscription: fInitXRRes is cleared and LastErrno() says why.
    bool SendRmtCmd(const TStringBytes &s, uint8_t answerAddress = 1);
    bool GetBuf() const { return !fStrBuf.empty(); }
    // The answer frame of the last "OnData" (at most 255 bytes, no checksum).
    TStringBytes GetStrBuf() const;
    bool GetLineBusy() const { return fLineBusy; }
    void SetDriverIP(const QString &ClientIP, int ClientPort, const QString &DriverIP, int DrvPort);

    // Settings that come from the registry when the port opens.
    void SetCryptWanted(bool on) { fCryptWanted = on; }   // InitXRSession sets fCrypt from it
    void SetPreSharedKey(const QByteArray &key) { fPreSharedKey = key; }  // empty = default key
    void SetListenAddress(const QHostAddress &a) { fListenAddress = a; }
    void SetInitialTiming(const TXRTiming &t) { fInitialTiming = t; }
    const TXRTiming &InitialTiming() const { return fInitialTiming; }
    // Limit for each wait on the service's response bytes.
    void SetCallTimeout(int ms) { fCallTimeout = ms; }
    // Limit for connecting to the service and for the key exchange.
    void SetConnectTimeout(int ms) { fConnectTimeout = ms; }
    // Why the last subscription or call did not reach the service (errno:
    // ECONNREFUSED, ETIMEDOUT, EPROTO, ...); 0 after one that did.
    int LastErrno() const { return fErrno; }
    // The callback server, for its limits (connections, head and idle times).
    TRpcServer &CallbackServer() { return *server; }
    // How long the callback server keeps a call for this thread to take.
    void SetHandOverTimeout(int ms);

    // The port the callback server is bound to (0 while it is inactive).
    quint16 CallbackPort() const;

    // The subscriber name: "Indikon", then "Indikon dd.mm.yyyy hh:mm:ss" of the
    // latest InitXRSession (one name for the whole process).
    static QString SubscriberName();

    // ---- state (read by the port and by tests; set by the operations above) ----
    QString fServHost;
    int fServPort = 0;
    QString fClientHost;
    int fClientPort = 0;
    QString fCert;
    bool fCrypt = false;
    uint16_t fNum = 0;
    uint16_t fOldNum = 0;
    bool fInitXRRes = false;
    bool fLineBusy = false;
    bool fSubscriberExist = false;
    uint32_t fRPCTimeOut = 2000;
    uint32_t fInitTimeOut = 2000;
    uint32_t fCloseTimeOut = 1000;
    uint32_t fTimeLoop = 10;
    QString fCurrentMAC;
    QString fErrMsg;
    bool fError = false;
    QDateTime Time1, Time2;

    // Notifications; called only when assigned.
    std::function<void(int LineState)> fOnLineChange;
    // State code, second integer, then the texts of parameters 6, 5, 4, 3.
    std::function<void(int State, int Value, const QString &P6, const QString &P5, const QString &P4,
                       const QString &P3)>
        fOnDeviceStateChange;
    // Device MAC and its version text.
    std::function<void(const QString &MAC, const QString &Info)> fOnLineDevices;
    // A message for the user (the window shows it in a message box).
    std::function<void(const QString &Text)> OnUserMessage;

private:
    void OnDataCall(const QList<TRpcCustomItem> &params);
    void OnStateCall(const QList<TRpcCustomItem> &params);
    void ResetTiming();
    // Serves this thread's events for ms milliseconds, or until done() holds.
    void Pause(uint32_t ms, const std::function<bool()> &done = {});
    void Log(const QString &text);
    bool StartCallbackServer();

    std::unique_ptr<TRpcClient> client;
    std::unique_ptr<TRpcServer> server;
    std::vector<uint8_t> fStrBuf;
    uint8_t fAnswerAddress = 1;
    bool fCryptWanted = true;
    QByteArray fPreSharedKey;
    QHostAddress fListenAddress = QHostAddress::LocalHost;
    TXRTiming fInitialTiming;
    int fCallTimeout = 5000;
    int fConnectTimeout = 3000;
    int fErrno = 0;
    // The service's own addresses (resolved at subscription): "OnData" and
    // "OnState" are taken only from these.
    QList<QHostAddress> fServAddresses;
    bool FromService(const TRpcStruct &callerInfo) const;
    void ResolveService();
    void LoseService(int errnoValue);
    std::vector<QEventLoop *> fWaitLoops;  // the waits now running, innermost last
    // Ends every running wait's current round; each checks its own condition again.
    void WakeWaits();
};
