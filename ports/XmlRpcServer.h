#pragma once
// The XML-RPC callback server.
//
// Two halves:
//  - TRpcServerCore: the method table and all request handling as plain functions
//    (no sockets, no threads). HandleRequestBytes() takes one raw HTTP request and
//    returns the raw reply; the network half uses the same pieces step by step.
//  - TRpcServer: a QObject living in its owner's thread. Connections are accepted
//    and read on a network thread of its own; each call is handed to the owner's
//    thread through its event queue (dispatch, handler and the request log run
//    there), and the answer goes back to the network thread for the reply.
//
// The owner's thread must run its event loop (or the nested loops of a waiting
// TRpcClient) for calls to be answered. A call the owner does not take within the
// hand-over time-out is dropped and answered with an empty body; a call that was
// taken is always answered.
//
// Refused input: a head above 64 KB, a Content-Length above 1 MB (the connection is
// closed without reading the body), a peer that stays silent mid-request longer
// than the read time-out, a failed key exchange. Malformed documents are answered
// with fault 601.
//
// Limits against a peer that holds connections open: at most MaxConnections at
// once (a further one is accepted and closed at once, so its peer sees the
// close); a new connection must complete its first request head (key exchange
// included) within HeadTimeout of its start, and a later request its head within
// HeadTimeout of its first byte (trickling bytes do not extend it); a connection
// idle between requests is closed after IdleTimeout.

#include "ports/XmlRpcHttp.h"
#include "ports/XmlRpcValue.h"

#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

struct TRpcPeer {
    QString Host;
    quint16 Port = 0;
};

// A registered method: receives the method name as called, the parameters, the
// function to fill with return values (or an error), and the caller info struct
// ("IP" string, "Port" integer). Throwing ERpcError or any std::exception answers
// with fault 1001 and the error's message.
using TRpcMethodHandler = std::function<void(const QString& methodName, const QList<TRpcCustomItem>& params,
                                             TRpcFunction& ret, const TRpcStruct& callerInfo)>;

// What the layer takes from the system's configuration at start-up: the log
// folder of the program and the log write switch ("CreateWriteFile").
struct TXmlRpcSettings {
    QString LogFolder;  // empty: the program's log folder and write switch (ports/LogFiles.h)
    bool CreateWriteFile = false;
};

namespace RpcFaults {
inline constexpr int32_t kNotRegistered = 1000;
inline constexpr int32_t kHandlerError = 1001;
inline constexpr int32_t kChecksum = 1002;
inline constexpr int32_t kInvalidRequest = 601;
inline constexpr const char* kNotRegisteredText = "Requested method was not registered on the server: ";
inline constexpr const char* kChecksumText = "Checksum MD5 error of client request \r\nShould be: ";
inline constexpr const char* kInvalidRequestText = "Invalid payload received from xml-rpc client";
}  // namespace RpcFaults

inline constexpr const char* kRequestLogFile = "xmlrpcdata.txt";

class TRpcServerCore {
public:
    // Names are matched without regard to case; a second registration replaces.
    void RegisterMethod(const QString& name, TRpcMethodHandler handler, const QString& help = {},
                        const QList<QStringList>& signatures = {});
    void UnregisterMethod(const QString& name);
    QStringList MethodNames() const;

    void SetIntrospection(bool on);
    void SetSettings(const TXmlRpcSettings& s);

    // Owner-thread half: log the request, parse it, look the method up, run it;
    // returns the response document.
    QString Dispatch(const QString& requestText, const TRpcPeer& peer) const;

    // The plain-text help page.
    QString HelpText() const;

    // Network half. Checks the body's digest and decodes it: either the request
    // text to dispatch, or (Dispatch == false) the answer already decided.
    struct TPrepared {
        bool Dispatch = false;
        QString Text;
    };
    static TPrepared PrepareBody(const XmlRpcHttp::THttpHead& head, const QByteArray& body,
                                 const QByteArray* workKey);
    // The reply bytes for an answer text (encrypted when workKey is given).
    static QByteArray ReplyFor(const QString& answerText, const QByteArray* workKey);

    // One whole request in, the reply out, dispatching on the calling thread.
    // Empty result: the connection is closed without an answer (incomplete or
    // refused head, no body, body over the limit). A GET gets the help page when
    // helpPage is set.
    QByteArray HandleRequestBytes(const QByteArray& raw, const TRpcPeer& peer, const QByteArray* workKey = nullptr,
                                  bool helpPage = true) const;

private:
    struct TEntry {
        QString Name;
        TRpcMethodHandler Handler;
        QString Help;
        QList<QStringList> Signatures;
    };
    bool Lookup(const QString& name, TEntry& out) const;
    void Introspect(const QString& lowerName, const QList<TRpcCustomItem>& params, TRpcFunction& ret) const;
    void LogRequest(const QString& text) const;

    mutable QMutex FLock;
    QMap<QString, TEntry> FMethods;  // key: lower-case name
    bool FIntrospection = false;
    TXmlRpcSettings FSettings;
};

class TRpcListener;

class TRpcServer : public QObject {
public:
    explicit TRpcServer(QObject* parent = nullptr);
    ~TRpcServer() override;

    TRpcServerCore& Core() { return FCore; }
    void RegisterMethod(const QString& name, TRpcMethodHandler handler, const QString& help = {},
                        const QList<QStringList>& signatures = {}) {
        FCore.RegisterMethod(name, std::move(handler), help, signatures);
    }

    // Taken at activation.
    void SetListenPort(quint16 port) { FListenPort = port; }  // 0: any free port
    void SetListenAddress(const QHostAddress& a) { FListenAddress = a; }
    void SetCrypt(bool on) { FConfig.Crypt = on; }
    void SetPreSharedKey(const QByteArray& key) { FConfig.PreSharedKey = key; }
    void SetHelpPage(bool on) { FConfig.HelpPage = on; }
    void SetHandOverTimeout(int ms) { FConfig.HandOverTimeout = ms; }
    void SetReadTimeout(int ms) { FConfig.ReadTimeout = ms; }
    void SetKeyExchangeTimeout(int ms) { FConfig.KeyExchangeTimeout = ms; }
    void SetIdleTimeout(int ms) { FConfig.IdleTimeout = ms; }
    void SetHeadTimeout(int ms) { FConfig.HeadTimeout = ms; }
    void SetMaxConnections(int n) { FConfig.MaxConnections = n; }

    // Starts or stops listening; true when the server is in the asked state.
    // Activating an active server with changed settings restarts it.
    bool SetActive(bool on);
    bool Active() const { return FListener != nullptr; }
    quint16 ServerPort() const { return FServerPort; }  // the port actually bound
    QString ErrorString() const { return FError; }

    // Called on the owner's thread when a peer connects and when it goes.
    std::function<void(const TRpcPeer&)> OnClientConnect;
    std::function<void(const TRpcPeer&)> OnClientDisconnect;

    struct TConfig {
        bool Crypt = false;
        QByteArray PreSharedKey;
        bool HelpPage = true;
        int HandOverTimeout = 21 * 10;  // 21 attempts, 10 ms apart
        int ReadTimeout = 10000;        // silence allowed in the middle of a request
        int KeyExchangeTimeout = 1000;  // for the 32 key bytes after the first data
        int IdleTimeout = 30000;        // silence allowed between requests
        int HeadTimeout = 5000;         // for a whole request head
        int MaxConnections = 16;        // at once
    };

private:
    friend class TRpcListener;
    friend class TRpcConnection;
    void Stop();

    TRpcServerCore FCore;
    TConfig FConfig;
    TConfig FActiveConfig;
    quint16 FListenPort = 0;
    quint16 FActivePort = 0;
    QHostAddress FListenAddress = QHostAddress::Any;
    QHostAddress FActiveAddress;
    quint16 FServerPort = 0;
    QString FError;
    class QThread* FThread = nullptr;
    TRpcListener* FListener = nullptr;
    quint64 FGeneration = 0;
};
