#pragma once
// The XML-RPC client: synchronous calls to the line-driver service over one
// kept-open TCP connection, optionally on the encrypted channel.
//
// The client belongs to the thread that created it, which must be a Qt thread
// (the main thread or a QThread). A call blocks its caller but serves the caller's event queue while it waits
// (nested event loop), so that calls handed over by a TRpcServer owned by the same
// thread are answered meanwhile. A call made from inside such a handler on the
// same client is refused (error 601) rather than nested.
//
// Failures never throw unless ShowException is set: a socket error or time-out is
// reported through OnSocketError and the call's result is error 601, as for an
// empty response. Faults from the server come back as error results with the
// server's code and text.
//
// Connection rules: the connection opens on the first call and stays open; it is
// re-established when the host or port changes or the peer has closed it. When a
// write fails because the peer aborted or reset the connection, or the peer closes
// it before the response head is complete, the exchange is started again once on
// a new connection.
//
// Refused input: a response head above 64 KB, a Content-Length above 1 MB (not
// read; the connection is closed and the result is error 601), a server silent for
// longer than the time-out.

#include "ports/XmlRpcValue.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTcpSocket;

class TRpcClient : public QObject {
public:
    explicit TRpcClient(QObject* parent = nullptr);
    ~TRpcClient() override;

    // One synchronous call. When both hostName and hostPort are given they become
    // the client's host and port for this and later calls; an empty endPoint
    // leaves the end point unchanged.
    TRpcResult Execute(const TRpcFunction& function, const QString& endPoint = {}, int hostPort = 0,
                       const QString& hostName = {});

    void SetHostName(const QString& host) { FHostName = host; }
    QString HostName() const { return FHostName; }
    void SetHostPort(int port) { FHostPort = port; }
    int HostPort() const { return FHostPort; }
    void SetEndPoint(const QString& endPoint) { FEndPoint = endPoint; }
    QString EndPoint() const { return FEndPoint; }
    void SetCrypt(bool on) { FCrypt = on; }
    bool Crypt() const { return FCrypt; }
    void SetPreSharedKey(const QByteArray& key) { FPreSharedKey = key; }
    void SetShowException(bool on) { FShowException = on; }
    // Limit for each wait for response bytes (and for connecting unless a
    // connect limit is set).
    void SetTimeout(int ms) { FTimeout = ms; }
    // Limit for connecting and for the key exchange; 0 = the call limit.
    void SetConnectTimeout(int ms) { FConnectTimeout = ms; }
    // The local address connections are made from (none: the system's choice).
    void SetLocalAddress(const QHostAddress& address) { FLocalAddress = address; }

    // Why the last connect or call failed on the way (errno values: ECONNREFUSED
    // refused, ETIMEDOUT no answer in time, EPROTO key exchange failed,
    // EHOSTUNREACH host unknown, ECONNRESET dropped, EIO anything else); 0 when
    // it reached the server (a fault from the server is not a transport failure).
    int LastErrno() const { return FErrno; }

    // Connects (and runs the key exchange with Crypt) when host and port are set;
    // refused while a call is in progress.
    bool Connect();
    bool GetConnected() const;
    // Closes the connection. During a call (from a handler run by its wait) the
    // connection is aborted and the call fails.
    void Disconnect();

    // "Checksum Error from Server response: " + computed + ", " + received when the
    // last response's Content-MD5 did not match its body; empty otherwise. The
    // response is used all the same.
    QString LastChecksumError() const { return FChecksumError; }

    // Host, error class, message, port.
    std::function<void(const QString&, const QString&, const QString&, int)> OnSocketError;

private:
    enum class TStep { Ok, Retry, Failed };
    bool Open();
    void Drop();
    TStep Exchange(const QString& requestText, QString& responseText);
    bool WaitFor(const std::function<bool()>& done, int timeoutMs = 0);
    void ReportError(const QString& errorClass, const QString& message, int errnoValue);
    TRpcResult Failed();

    QString FHostName = QStringLiteral("127.0.0.1");
    int FHostPort = 8080;
    QString FEndPoint = QStringLiteral("/xml-rpc");
    bool FCrypt = false;
    QByteArray FPreSharedKey;
    QByteArray FWorkKey;
    bool FShowException = false;
    int FTimeout = 10000;
    int FConnectTimeout = 0;
    QHostAddress FLocalAddress;
    int FErrno = 0;

    QTcpSocket* FSocket = nullptr;
    QString FConnectedHost;
    int FConnectedPort = 0;
    bool FKeyed = false;  // key exchange done on this connection
    QByteArray FBuffer;
    bool FBusy = false;
    bool FTimedOut = false;
    QString FChecksumError;
    QString FLastError;
};
