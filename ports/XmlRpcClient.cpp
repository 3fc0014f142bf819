/*
 * Makes one XML-RPC call at a time over a kept-open TCP connection. Execute marks the client busy
 * and runs Exchange, at most twice. Exchange reopens the connection through Open when needed,
 * writes the HTTP request, then reads the head and body into FBuffer. Every wait goes through
 * WaitFor, a nested event loop that moves socket bytes into FBuffer until a condition holds, the
 * time runs out, or the socket errors or closes. Failures go through ReportError, which sets the
 * errno and message and calls OnSocketError; Drop discards the connection together with its key
 * and buffered bytes.
 */
#include "ports/XmlRpcClient.h"

#include "ports/AesChannel.h"
#include "ports/XmlRpcDocument.h"
#include "ports/XmlRpcHttp.h"
#include "ports/XmlRpcWin1251.h"

#include <QEventLoop>
#include <QMetaEnum>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>

using XmlRpcHttp::THeadScan;
using XmlRpcHttp::THttpHead;

namespace {

// The response bodies the client will read at all; above this the text is empty.
constexpr qint64 kLargestAnnouncedBody = 1000000000;

// Returns the enum key name, such as "ConnectionRefusedError", which is passed to OnSocketError as
// the error class.
QString ErrorClass(QAbstractSocket::SocketError e) {
    return QString::fromLatin1(QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(e));
}

// The peer went away under us: worth one more try on a new connection.
bool PeerDropped(QAbstractSocket::SocketError e) {
    // Exchange returns Retry only for these two errors, and only when the failure was not a
    // time-out.
    return e == QAbstractSocket::RemoteHostClosedError || e == QAbstractSocket::NetworkError;
}

// The errno value that names a socket failure for the user.
int ErrnoOf(QAbstractSocket::SocketError e) {
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
    case QAbstractSocket::HostNotFoundError: return EHOSTUNREACH;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::NetworkError: return ECONNRESET;
    default: return EIO;
    }
}

}  // namespace

// Starts with the channel's default key, so Crypt works without calling SetPreSharedKey.
TRpcClient::TRpcClient(QObject* parent) : QObject(parent), FPreSharedKey(AesChannel::DefaultPreSharedKey()) {}

TRpcClient::~TRpcClient() { Drop(); }

// With Crypt on, a connected socket is not enough: the key exchange must also have finished.
bool TRpcClient::GetConnected() const {
    return FSocket && FSocket->state() == QAbstractSocket::ConnectedState && (!FCrypt || FKeyed);
}

void TRpcClient::Disconnect() {
    // Drop would null FSocket while the running call's WaitFor and Exchange still use it; abort
    // instead ends that wait through the disconnected or error signal.
    if (FBusy) {
        // The call's own wait still uses the socket; it sees the abort and fails.
        if (FSocket) FSocket->abort();
        return;
    }
    Drop();
}

void TRpcClient::Drop() {
    if (!FSocket) return;
    FSocket->disconnect(this);
    FSocket->abort();
    FSocket->deleteLater();
    FSocket = nullptr;
    // The key and leftover bytes belong to the old connection, so the next Open must exchange keys
    // again from an empty buffer.
    FKeyed = false;
    FWorkKey.clear();
    FBuffer.clear();
}

void TRpcClient::ReportError(const QString& errorClass, const QString& message, int errnoValue) {
    FLastError = message;
    FErrno = errnoValue;
    // Passes the configured host and port, which may differ from the connected ones.
    if (OnSocketError) OnSocketError(FHostName, errorClass, message, FHostPort);
}

// Checks the condition on the bytes already available before starting a loop. A timeoutMs of 0
// means FTimeout. FTimedOut tells callers a time-out apart from a socket error.
bool TRpcClient::WaitFor(const std::function<bool()>& done, int timeoutMs) {
    FTimedOut = false;
    FBuffer += FSocket->readAll();
    if (done()) return true;
    // No signal can arrive on an unconnected socket, so waiting would only run out the timer.
    if (FSocket->state() == QAbstractSocket::UnconnectedState) return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QTcpSocket* socket = FSocket;
    auto check = [&] {
        FBuffer += socket->readAll();
        if (done()) loop.quit();
    };
    QObject::connect(socket, &QTcpSocket::readyRead, &loop, check);
    QObject::connect(socket, &QTcpSocket::bytesWritten, &loop, check);
    QObject::connect(socket, &QTcpSocket::connected, &loop, check);
    QObject::connect(socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        FTimedOut = true;
        loop.quit();
    });
    timer.start(timeoutMs > 0 ? timeoutMs : FTimeout);
    loop.exec();
    // Picks up bytes that came with the close or error signal, so an answer followed by a close
    // still satisfies the condition.
    FBuffer += socket->readAll();
    return done();
}

bool TRpcClient::Connect() {
    FErrno = 0;
    // Refuses a Connect made from a handler that runs during a call's wait.
    if (FBusy) {
        FLastError = QStringLiteral("A call is already in progress on this client");
        return false;
    }
    FBusy = true;
    const bool ok = Open();
    FBusy = false;
    return ok;
}

bool TRpcClient::Open() {
    if (FHostName.isEmpty() || FHostPort <= 0 || FHostPort > 65535) {
        ReportError(QStringLiteral("HostNotFoundError"), QStringLiteral("Host name or port not set"), EHOSTUNREACH);
        return false;
    }
    Drop();
    // The key size is checked before any socket is created, so a bad key costs no connection
    // attempt.
    if (FCrypt && FPreSharedKey.size() != AesChannel::kKeySize) {
        ReportError(QStringLiteral("UnknownSocketError"), QStringLiteral("The pre-shared key must be 16 bytes"),
                    EPROTO);
        return false;
    }
    FSocket = new QTcpSocket(this);
    FSocket->setReadBufferSize(XmlRpcHttp::kMaxHeadSize);
    // Exchange compares these with FHostName and FHostPort to notice a changed target.
    FConnectedHost = FHostName;
    FConnectedPort = FHostPort;
    if (!FLocalAddress.isNull()) FSocket->bind(FLocalAddress);
    FSocket->connectToHost(FHostName, static_cast<quint16>(FHostPort));
    const int connectLimit = FConnectTimeout > 0 ? FConnectTimeout : FTimeout;
    if (!WaitFor([this] { return FSocket->state() == QAbstractSocket::ConnectedState; }, connectLimit)) {
        ReportError(FTimedOut ? QStringLiteral("SocketTimeoutError") : ErrorClass(FSocket->error()),
                    FTimedOut ? QStringLiteral("Connection timed out") : FSocket->errorString(),
                    FTimedOut ? ETIMEDOUT : ErrnoOf(FSocket->error()));
        Drop();
        return false;
    }
    if (!FCrypt) return true;
    const QByteArray hello = AesChannel::ClientHello(FPreSharedKey);
    FSocket->write(hello);
    // The server's reply is taken to be as long as the hello; only those bytes are passed on to
    // the work-key check.
    if (!WaitFor([&] { return FBuffer.size() >= hello.size(); }, connectLimit)) {
        // Silence is no answer; a peer that closes on our key refused it.
        ReportError(FTimedOut ? QStringLiteral("SocketTimeoutError") : ErrorClass(FSocket->error()),
                    QStringLiteral("Key exchange failed"), FTimedOut ? ETIMEDOUT : EPROTO);
        Drop();
        return false;
    }
    const auto key = AesChannel::ClientWorkKey(FPreSharedKey, FBuffer.left(hello.size()));
    FBuffer.remove(0, hello.size());
    // An empty result means the server's reply does not fit the pre-shared key.
    if (!key) {
        ReportError(QStringLiteral("SslHandshakeFailedError"), QStringLiteral("Key exchange failed"), EPROTO);
        Drop();
        return false;
    }
    FWorkKey = *key;
    FKeyed = true;
    return true;
}

TRpcResult TRpcClient::Failed() {
    // Without ShowException, the empty text gives the error result of an empty response.
    if (FShowException) throw ERpcError(FLastError, XmlRpcDocument::kInvalidPayloadCode);
    return XmlRpcDocument::ParseResponse(QString());
}

TRpcClient::TStep TRpcClient::Exchange(const QString& requestText, QString& responseText) {
    // Reconnects when there is no live socket, when host or port changed since Open, or when the
    // keyed state no longer matches the current Crypt setting.
    const bool reconnect = !FSocket || FSocket->state() != QAbstractSocket::ConnectedState ||
                           FConnectedHost != FHostName || FConnectedPort != FHostPort || (FCrypt && !FKeyed) ||
                           (!FCrypt && FKeyed);
    if (reconnect && !Open()) return TStep::Failed;
    // Stale bytes would otherwise be scanned as the start of this response.
    FBuffer.clear();
    const auto body = XmlRpcHttp::EncodeBody(requestText, FCrypt ? &FWorkKey : nullptr);
    if (!body) {
        ReportError(QStringLiteral("UnknownSocketError"), QStringLiteral("Cannot encrypt the request"), EPROTO);
        return TStep::Failed;
    }
    const QByteArray request = XmlRpcHttp::ClientRequest(FEndPoint, FHostName, *body);
    // Fails when the write was partial or the bytes were not flushed within the time-out.
    if (FSocket->write(request) != request.size() || !WaitFor([this] { return FSocket->bytesToWrite() == 0; })) {
        const auto e = FSocket->error();
        // The socket is not dropped here; Execute drops it before the second attempt.
        if (!FTimedOut && PeerDropped(e)) return TStep::Retry;
        ReportError(FTimedOut ? QStringLiteral("SocketTimeoutError") : ErrorClass(e),
                    FTimedOut ? QStringLiteral("Write timed out") : FSocket->errorString(),
                    FTimedOut ? ETIMEDOUT : ErrnoOf(e));
        Drop();
        return TStep::Failed;
    }

    THttpHead head;
    THeadScan scan = THeadScan::NeedMore;
    // The result of the wait is ignored; the scan state decides what follows.
    WaitFor([&] {
        scan = XmlRpcHttp::ScanResponseHead(FBuffer, head);
        return scan != THeadScan::NeedMore;
    });
    if (scan == THeadScan::NeedMore) {
        // Retries only when the peer closed the connection before the head was complete, not on a
        // time-out.
        if (!FTimedOut && FSocket->state() != QAbstractSocket::ConnectedState && PeerDropped(FSocket->error()))
            return TStep::Retry;
        ReportError(FTimedOut ? QStringLiteral("SocketTimeoutError") : ErrorClass(FSocket->error()),
                    FTimedOut ? QStringLiteral("Read timed out") : FSocket->errorString(),
                    FTimedOut ? ETIMEDOUT : ErrnoOf(FSocket->error()));
        Drop();
        return TStep::Failed;
    }
    if (scan == THeadScan::Refused) {
        ReportError(QStringLiteral("UnknownSocketError"), QStringLiteral("Response head too long"), EPROTO);
        Drop();
        return TStep::Failed;
    }
    // After this the body starts at FBuffer's first byte.
    FBuffer.remove(0, head.Size);

    responseText.clear();
    FChecksumError.clear();
    // A missing length or one above 1e9 gives Ok with empty text, which Execute parses like an
    // empty response.
    if (head.ContentLength <= 0 || head.ContentLength > kLargestAnnouncedBody) return TStep::Ok;
    if (head.ContentLength > XmlRpcHttp::kMaxBodySize) {
        // Not read into memory; the rest of the stream is unusable.
        ReportError(QStringLiteral("UnknownSocketError"), QStringLiteral("Response body too large"), EPROTO);
        Drop();
        // Ok rather than Failed, so no retry is made; the empty text still gives an error result.
        return TStep::Ok;
    }
    const qint64 length = head.ContentLength;
    if (!WaitFor([&] { return FBuffer.size() >= length; })) {
        ReportError(FTimedOut ? QStringLiteral("SocketTimeoutError") : ErrorClass(FSocket->error()),
                    FTimedOut ? QStringLiteral("Read timed out") : FSocket->errorString(),
                    FTimedOut ? ETIMEDOUT : ErrnoOf(FSocket->error()));
        Drop();
        return TStep::Failed;
    }
    const QByteArray bodyBytes = FBuffer.left(length);
    FBuffer.remove(0, length);
    // A mismatch is only recorded; the body is decoded and used all the same.
    if (!head.ContentMd5.isEmpty() && !XmlRpcHttp::Md5Matches(head.ContentMd5, bodyBytes))
        FChecksumError = QStringLiteral("Checksum Error from Server response: ") +
                         QString::fromLatin1(XmlRpcHttp::Md5Base64(bodyBytes)) + QStringLiteral(", ") +
                         QString::fromLatin1(head.ContentMd5);
    const auto text = XmlRpcHttp::DecodeBody(bodyBytes, FCrypt ? &FWorkKey : nullptr);
    // When decoding fails the response text stays empty.
    if (text) {
        qsizetype end = text->size();
        while (end > 0 && text->at(end - 1).isSpace()) --end;
        responseText = text->left(end);
    }
    return TStep::Ok;
}

TRpcResult TRpcClient::Execute(const TRpcFunction& function, const QString& endPoint, int hostPort,
                               const QString& hostName) {
    // A host without a port, or a port without a host, changes neither setting.
    if (!hostName.isEmpty() && hostPort > 0) {
        FHostName = hostName;
        FHostPort = hostPort;
    }
    if (!endPoint.isEmpty()) FEndPoint = endPoint;
    const QString requestText = function.RequestXML();
    FErrno = 0;
    if (FBusy) {
        FLastError = QStringLiteral("A call is already in progress on this client");
        return Failed();
    }
    FBusy = true;
    // Clears FBusy on every exit, including when Failed throws.
    struct TClearBusy {
        bool& B;
        ~TClearBusy() { B = false; }
    } clearBusy{FBusy};

    QString response;
    // A first Retry drops the connection and tries once more on a new one; a second Retry is
    // reported as ECONNRESET. Failed steps already reported their own cause.
    for (int attempt = 0;; ++attempt) {
        const TStep step = Exchange(requestText, response);
        if (step == TStep::Ok) break;
        if (step == TStep::Retry && attempt == 0) {
            Drop();
            continue;
        }
        if (step == TStep::Retry) {
            // FSocket may already be null here, so the error class falls back to
            // RemoteHostClosedError.
            ReportError(ErrorClass(FSocket ? FSocket->error() : QAbstractSocket::RemoteHostClosedError),
                        QStringLiteral("The connection was closed by the peer"), ECONNRESET);
            Drop();
        }
        return Failed();
    }
    return XmlRpcDocument::ParseResponse(response);
}
