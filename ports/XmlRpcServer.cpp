/*
 * Runs the XML-RPC server. TRpcServerCore keeps the registered methods under a mutex and turns a
 * request text into an answer text. TRpcServer runs a TRpcListener on its own thread, with one
 * TRpcConnection per socket that moves through key exchange, head, body, waiting, draining and
 * closed states. A complete call is posted to the TRpcServer object's thread, where Dispatch runs
 * the handler, and the answer is posted back to the listener, which finds the connection by id and
 * writes the reply. A generation counter and a per-call THandOver decide whether a late answer or
 * an unclaimed call is still wanted.
 */
#include "ports/XmlRpcServer.h"

#include "ports/LogFiles.h"

#include "ports/AesChannel.h"
#include "ports/XmlRpcDocument.h"
#include "ports/XmlRpcWin1251.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <map>

using XmlRpcHttp::THeadScan;
using XmlRpcHttp::THttpHead;

// ============================================================ TRpcServerCore

void TRpcServerCore::RegisterMethod(const QString& name, TRpcMethodHandler handler, const QString& help,
                                    const QList<QStringList>& signatures) {
    // Keys are lower-cased, so lookup ignores case and the same name in another case replaces the
    // earlier entry. The entry keeps the spelling given, for listing.
    QMutexLocker lock(&FLock);
    FMethods.insert(name.toLower(), TEntry{name, std::move(handler), help, signatures});
}

void TRpcServerCore::UnregisterMethod(const QString& name) {
    QMutexLocker lock(&FLock);
    FMethods.remove(name.toLower());
}

QStringList TRpcServerCore::MethodNames() const {
    QMutexLocker lock(&FLock);
    QStringList names;
    for (const TEntry& e : FMethods) names << e.Name;
    // The three built-in names follow the registered ones whenever introspection is on.
    if (FIntrospection)
        names << QStringLiteral("system.listMethods") << QStringLiteral("system.methodHelp")
              << QStringLiteral("system.methodSignature");
    return names;
}

void TRpcServerCore::SetIntrospection(bool on) {
    QMutexLocker lock(&FLock);
    FIntrospection = on;
}

void TRpcServerCore::SetSettings(const TXmlRpcSettings& s) {
    QMutexLocker lock(&FLock);
    FSettings = s;
}

bool TRpcServerCore::Lookup(const QString& name, TEntry& out) const {
    QMutexLocker lock(&FLock);
    const auto it = FMethods.constFind(name.toLower());
    if (it == FMethods.constEnd()) return false;
    // The entry is copied out so the handler runs after the lock is released.
    out = *it;
    return true;
}

// Serialises the request log of every server in the process.
static QMutex& LogLock() {
    static QMutex m;
    return m;
}

void TRpcServerCore::LogRequest(const QString& text) const {
    // Settings are copied under FLock and the file is written without holding it, so a slow write
    // does not block registration or dispatch.
    TXmlRpcSettings s;
    {
        QMutexLocker lock(&FLock);
        s = FSettings;
    }
    // Without a folder of its own the server logs like the rest of the
    // program: into its log folder, when the start-up's write switch is on.
    if (s.LogFolder.isEmpty()) {
        TLogFile::SafeThreadSaveTextToFile(QString::fromLatin1(kRequestLogFile), text,
                                           s.CreateWriteFile || TLogFile::WriteSwitch());
        return;
    }
    if (!s.CreateWriteFile || text.isEmpty()) return;
    // LogLock is shared by all servers in the process, so appends of concurrent requests do not
    // interleave.
    QMutexLocker lock(&LogLock());
    const QString folder = s.LogFolder;
    QDir dir(folder);
    if (!dir.exists()) QDir().mkdir(folder);  // one level only
    QFile f(dir.filePath(QString::fromLatin1(kRequestLogFile)));
    if (!f.open(QIODevice::ReadWrite)) return;  // the log never reports failures
    // Seeking to the end turns the write into an append. Each request is followed by an empty line
    // and written as UTF-8.
    f.seek(f.size());
    f.write((text + QStringLiteral("\r\n\r\n")).toUtf8());
}

QString TRpcServerCore::HelpText() const {
    QString text = QStringLiteral("XML-RPC server of the line-driver callbacks.\r\n"
                                  "Send method calls as HTTP POST requests with a text/xml body.\r\n"
                                  "Methods:\r\n");
    for (const QString& n : MethodNames()) text += QStringLiteral("  ") + n + QStringLiteral("\r\n");
    return text;
}

void TRpcServerCore::Introspect(const QString& lowerName, const QList<TRpcCustomItem>& params,
                                TRpcFunction& ret) const {
    // methodHelp and methodSignature take the method name as their first parameter and look it up
    // among registered methods only. Asking about a built-in name therefore gives the
    // not-registered error.
    if (lowerName == QLatin1String("system.listmethods")) {
        auto arr = std::make_shared<TRpcArray>();
        for (const QString& n : MethodNames()) arr->AddItem(TRpcCustomItem::FromString(n));
        ret.AddReturn(TRpcCustomItem::FromArray(arr));
        return;
    }
    if (params.isEmpty()) throw ERpcError(QStringLiteral("Method name expected"));
    const QString name = params.first().AsString();
    TEntry e;
    if (!Lookup(name, e)) throw ERpcError(QString::fromLatin1(RpcFaults::kNotRegisteredText) + name);
    if (lowerName == QLatin1String("system.methodhelp")) {
        ret.AddReturn(TRpcCustomItem::FromString(e.Help));
        return;
    }
    // A method registered without signatures answers the string undef. Otherwise each signature
    // becomes an array of type names inside one outer array.
    if (e.Signatures.isEmpty()) {
        ret.AddReturn(TRpcCustomItem::FromString(QStringLiteral("undef")));
        return;
    }
    auto all = std::make_shared<TRpcArray>();
    for (const QStringList& sig : e.Signatures) {
        auto one = std::make_shared<TRpcArray>();
        for (const QString& t : sig) one->AddItem(TRpcCustomItem::FromString(t));
        all->AddItem(TRpcCustomItem::FromArray(one));
    }
    ret.AddReturn(TRpcCustomItem::FromArray(all));
}

QString TRpcServerCore::Dispatch(const QString& requestText, const TRpcPeer& peer) const {
    // The raw text is logged before parsing, so rejected requests are logged too.
    LogRequest(requestText);
    XmlRpcDocument::TRpcCall call;
    try {
        call = XmlRpcDocument::ParseCall(requestText);
    } catch (const ERpcError&) {
        return XmlRpcDocument::FaultResponse(RpcFaults::kInvalidRequest,
                                             QString::fromLatin1(RpcFaults::kInvalidRequestText));
    }
    TRpcFunction ret(call.Method);
    const QString lower = call.Method.toLower();
    TEntry entry;
    const bool registered = Lookup(call.Method, entry);
    bool introspection = false;
    {
        // A registered method wins over a built-in name. The built-in runs only when the name is
        // not registered and introspection is on.
        QMutexLocker lock(&FLock);
        introspection = FIntrospection && !registered &&
                        (lower == QLatin1String("system.listmethods") || lower == QLatin1String("system.methodhelp") ||
                         lower == QLatin1String("system.methodsignature"));
    }
    if (!registered && !introspection)
        return XmlRpcDocument::FaultResponse(RpcFaults::kNotRegistered,
                                             QString::fromLatin1(RpcFaults::kNotRegisteredText) + call.Method);
    // The handler receives the peer as a struct with IP and Port.
    TRpcStruct caller;
    caller.AddItem(QStringLiteral("IP"), TRpcCustomItem::FromString(peer.Host));
    caller.AddItem(QStringLiteral("Port"), TRpcCustomItem::FromInteger(peer.Port));
    try {
        if (introspection) Introspect(lower, call.Params, ret);
        else entry.Handler(call.Method, call.Params, ret, caller);
        return ret.ResponseXML();
    } catch (const std::exception& e) {
        return XmlRpcDocument::FaultResponse(RpcFaults::kHandlerError, QString::fromUtf8(e.what()));
    } catch (...) {
        return XmlRpcDocument::FaultResponse(RpcFaults::kHandlerError, QStringLiteral("Unknown error"));
    }
}

TRpcServerCore::TPrepared TRpcServerCore::PrepareBody(const THttpHead& head, const QByteArray& body,
                                                      const QByteArray* workKey) {
    TPrepared p;
    // The result is either request text to dispatch (Dispatch set) or a finished fault text to
    // send back as it is. The digest is checked only when the peer sent Content-MD5, and on the
    // received bytes before any decryption.
    if (!head.ContentMd5.isEmpty() && !XmlRpcHttp::Md5Matches(head.ContentMd5, body)) {
        // The fault text names both the received digest and the computed one.
        p.Text = XmlRpcDocument::FaultResponse(
            RpcFaults::kChecksum, QString::fromLatin1(RpcFaults::kChecksumText) +
                                      QString::fromLatin1(head.ContentMd5) + QStringLiteral(" contains: ") +
                                      QString::fromLatin1(XmlRpcHttp::Md5Base64(body)) + QStringLiteral("\r\n"));
        return p;
    }
    const auto text = XmlRpcHttp::DecodeBody(body, workKey);
    if (!text) {
        p.Text = XmlRpcDocument::FaultResponse(RpcFaults::kInvalidRequest,
                                               QString::fromLatin1(RpcFaults::kInvalidRequestText));
        return p;
    }
    p.Dispatch = true;
    p.Text = *text;
    return p;
}

QByteArray TRpcServerCore::ReplyFor(const QString& answerText, const QByteArray* workKey) {
    // If encoding fails, the reply carries an empty body with Content-Length 0.
    return XmlRpcHttp::ServerReply(XmlRpcHttp::EncodeBody(answerText, workKey).value_or(QByteArray()));
}

QByteArray TRpcServerCore::HandleRequestBytes(const QByteArray& raw, const TRpcPeer& peer,
                                              const QByteArray* workKey, bool helpPage) const {
    THttpHead head;
    // Handles one whole request held in raw; an empty result means nothing is sent. Bytes after
    // the declared body are ignored.
    if (XmlRpcHttp::ScanRequestHead(raw, head) != THeadScan::Complete) return {};
    if (head.ContentLength <= 0) return head.HasGet && helpPage ? XmlRpcHttp::HelpReply(HelpText()) : QByteArray();
    // A body above kMaxBodySize, or one not yet complete in raw, gets no reply.
    if (head.ContentLength > XmlRpcHttp::kMaxBodySize || raw.size() - head.Size < head.ContentLength) return {};
    const QByteArray body = raw.mid(head.Size, head.ContentLength);
    const TPrepared p = PrepareBody(head, body, workKey);
    return ReplyFor(p.Dispatch ? Dispatch(p.Text, peer) : p.Text, workKey);
}

// ============================================================ network thread

namespace {

// What the server keeps per connection.
struct TClientRec {
    bool FNewClient = true;  // until the key exchange has run
    QByteArray FWorkKey;     // 16 bytes, a fresh GUID
    QString FHost;
    quint16 FPort = 0;
};

// The hand-over of one call to the owner's thread. Whoever moves the state on
// first wins: the owner takes the call, or the connection gives up on it.
struct THandOver {
    QMutex M;
    // State leaves Pending once, always under M: to Taken by the owner's thread or to Abandoned by
    // the connection. Both sides hold the record through a shared pointer, so it outlives
    // whichever side lets go first.
    enum { Pending, Taken, Abandoned } State = Pending;
};

}  // namespace

class TRpcConnection;

// Lives on the server's network thread and owns the QTcpServer and, as Qt parent, every
// connection. FConnections maps ids to live connections so posted answers can find theirs. FNextId
// only grows, so ids are not reused while the listener exists.
class TRpcListener : public QObject {
public:
    TRpcListener(TRpcServer* server, const TRpcServer::TConfig& cfg, quint64 generation)
        : FServer(server), FConfig(cfg), FGeneration(generation) {}

    bool Listen(const QHostAddress& address, quint16 port, QString& error, quint16& bound);
    void Deliver(quint64 id, const QString& answer);
    void Closed(quint64 id);

    TRpcServer* FServer;
    TRpcServer::TConfig FConfig;
    // The server generation at start. It is compared after each dispatch so that answers for a
    // stopped or restarted server are dropped.
    quint64 FGeneration;
    QTcpServer* FTcp = nullptr;
    std::map<quint64, TRpcConnection*> FConnections;
    quint64 FNextId = 1;
};

class TRpcConnection : public QObject {
public:
    // The socket is reparented so it is deleted with the connection, and its read buffer is capped
    // at kMaxHeadSize.
    TRpcConnection(TRpcListener* listener, QTcpSocket* socket, quint64 id)
        : FListener(listener), FSocket(socket), FId(id) {
        FRec.FWorkKey = AesChannel::NewWorkKey();
        FSocket->setParent(this);
        FSocket->setReadBufferSize(XmlRpcHttp::kMaxHeadSize);
        FRec.FHost = FSocket->peerAddress().toString();
        FRec.FPort = FSocket->peerPort();
        FRec.FNewClient = listener->FConfig.Crypt;
        // With Crypt on, the key exchange must finish before any head is read.
        FState = FRec.FNewClient ? KeyExchange : Head;
        FTimer.setParent(this);
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { OnTimer(); });
        QObject::connect(FSocket, &QTcpSocket::readyRead, this, [this] { Process(); });
        QObject::connect(FSocket, &QTcpSocket::disconnected, this, [this] { Close(); });
        // The head deadline starts at connect, so on an encrypted connection the key exchange uses
        // part of the first head's time. ArmForHead after the exchange arms only what remains.
        StartHeadDeadline();
        ArmTimer(listener->FConfig.HeadTimeout);
    }

    // Abandon keeps the owner's thread from running a call whose connection is gone.
    ~TRpcConnection() override { Abandon(); }

    void Deliver(const QString& answer) {
        // Only a waiting connection accepts an answer, so one arriving after a timeout reply or a
        // close is ignored. Afterwards the head deadline is reset to forever, which marks the
        // connection idle, and Process handles any request already buffered.
        if (FState != Waiting) return;
        FTimer.stop();
        FHandOver.reset();
        FSocket->write(TRpcServerCore::ReplyFor(answer, WorkKey()));
        FState = Head;
        FHeadDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
        Process();
    }

    TRpcPeer Peer() const { return TRpcPeer{FRec.FHost, FRec.FPort}; }

private:
    enum TState { KeyExchange, Head, Body, Waiting, Draining, Closed };

    // nullptr selects the plain channel in EncodeBody and DecodeBody.
    const QByteArray* WorkKey() const { return FListener->FConfig.Crypt ? &FRec.FWorkKey : nullptr; }

    void ArmTimer(int ms) { FTimer.start(ms); }
    void StartHeadDeadline() { FHeadDeadline = QDeadlineTimer(FListener->FConfig.HeadTimeout); }
    // Waits for the rest of a head: until the head deadline, started now when
    // this is the first byte after an answer.
    void ArmForHead() {
        if (FHeadDeadline.isForever()) StartHeadDeadline();
        // An expired deadline gives 0, so the timer fires at once and the connection closes.
        ArmTimer(static_cast<int>(std::max<qint64>(0, FHeadDeadline.remainingTime())));
    }

    // A call not yet taken by the owner will not be run.
    void Abandon() {
        if (!FHandOver) return;
        QMutexLocker lock(&FHandOver->M);
        if (FHandOver->State == THandOver::Pending) FHandOver->State = THandOver::Abandoned;
    }

    void Close() {
        // Aborting the socket can emit disconnected, which calls Close again; the state check
        // makes that second call do nothing.
        if (FState == Closed) return;
        FState = Closed;
        FTimer.stop();
        Abandon();
        // abort drops any bytes not yet sent.
        FSocket->abort();
        FListener->Closed(FId);  // deletes this later
    }

    void OnTimer() {
        // Outside Waiting, every timeout closes the connection: key exchange, head, body, idle or
        // draining.
        if (FState != Waiting) {
            Close();  // silent peer
            return;
        }
        {
            QMutexLocker lock(&FHandOver->M);
            // Once the call is taken, the timer is not rearmed and the connection waits for the
            // owner's answer however long it takes.
            if (FHandOver->State != THandOver::Pending) return;  // taken: the answer will come
            FHandOver->State = THandOver::Abandoned;
        }
        // An unclaimed call is answered with an empty answer text, encoded like any other answer.
        Deliver(QString());
    }

    void Process() {
        // The loop handles several requests already in the buffer in turn. It stops while a call
        // is out, while draining and after close.
        while (FState != Closed && FState != Waiting && FState != Draining) {
            FBuffer += FSocket->readAll();
            if (FState == KeyExchange) {
                if (FBuffer.isEmpty()) return;
                // The key exchange timer starts with the first partial bytes, and only once.
                // Before any bytes arrive, the head timer armed at connect applies.
                if (FBuffer.size() < AesChannel::kExchangeSize) {
                    if (!FKeyTimerStarted) {
                        FKeyTimerStarted = true;
                        ArmTimer(FListener->FConfig.KeyExchangeTimeout);
                    }
                    return;
                }
                const QByteArray hello = FBuffer.left(AesChannel::kExchangeSize);
                FBuffer.remove(0, AesChannel::kExchangeSize);
                const QByteArray& psk = FListener->FConfig.PreSharedKey;
                // A hello that fails the check closes the connection without a reply.
                if (!AesChannel::ServerAcceptsHello(psk, hello)) return Close();
                FSocket->write(AesChannel::ServerKeyReply(psk, FRec.FWorkKey));
                FRec.FNewClient = false;
                FState = Head;
                ArmForHead();
                continue;
            }
            if (FState == Head) {
                const THeadScan scan = XmlRpcHttp::ScanRequestHead(FBuffer, FHead);
                if (scan == THeadScan::Refused) return Close();
                // An empty buffer with a forever deadline means idle after an answer, which gets
                // IdleTimeout. Otherwise a head is under way and keeps its own deadline.
                if (scan == THeadScan::NeedMore) {
                    // Idle between requests (after an answer, nothing yet), or
                    // a head under way (or a new connection's first one).
                    if (FBuffer.isEmpty() && FHeadDeadline.isForever()) ArmTimer(FListener->FConfig.IdleTimeout);
                    else ArmForHead();
                    return;
                }
                // The head is removed from the buffer, so the body starts at offset 0.
                FBuffer.remove(0, FHead.Size);
                if (FHead.ContentLength <= 0) {
                    if (FHead.HasGet && FListener->FConfig.HelpPage) {
                        // disconnectFromHost closes once the page is written, and the disconnected
                        // signal then calls Close. ReadTimeout limits how long that may take.
                        FSocket->write(XmlRpcHttp::HelpReply(FListener->FServer->Core().HelpText()));
                        // Closed for good once the page has left (or the timer fires).
                        FState = Draining;
                        ArmTimer(FListener->FConfig.ReadTimeout);
                        FSocket->disconnectFromHost();
                        return;
                    }
                    // A request without a body that is not a help-page GET closes the connection.
                    return Close();
                }
                if (FHead.ContentLength > XmlRpcHttp::kMaxBodySize) return Close();
                FState = Body;
                continue;
            }
            // Body
            if (FBuffer.size() < FHead.ContentLength) {
                // The read timer restarts on every partial read, so it limits the gaps between
                // bytes and not the time for the whole body.
                ArmTimer(FListener->FConfig.ReadTimeout);
                return;
            }
            const QByteArray body = FBuffer.left(FHead.ContentLength);
            FBuffer.remove(0, FHead.ContentLength);
            const auto prepared = TRpcServerCore::PrepareBody(FHead, body, WorkKey());
            // A checksum or decoding failure is answered at once without going to the owner, and
            // the connection goes back to reading heads.
            if (!prepared.Dispatch) {
                FSocket->write(TRpcServerCore::ReplyFor(prepared.Text, WorkKey()));
                FState = Head;
                FHeadDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
                continue;
            }
            HandOver(prepared.Text);
        }
    }

    // Passes the call to the owner's thread; the answer comes back through
    // TRpcListener::Deliver.
    void HandOver(const QString& text) {
        // Everything the posted lambda needs is copied in, because it runs on the TRpcServer
        // object's thread and the connection may be deleted before it runs.
        FState = Waiting;
        FHandOver = std::make_shared<THandOver>();
        ArmTimer(FListener->FConfig.HandOverTimeout);
        auto ho = FHandOver;
        TRpcServer* server = FListener->FServer;
        TRpcListener* listener = FListener;
        const quint64 generation = FListener->FGeneration;
        const quint64 id = FId;
        const TRpcPeer peer = Peer();
        QMetaObject::invokeMethod(
            server,
            [ho, server, listener, generation, id, peer, text] {
                {
                    // Claiming the call under the mutex settles the race with OnTimer and Abandon:
                    // only one of them moves the state from Pending.
                    QMutexLocker lock(&ho->M);
                    if (ho->State != THandOver::Pending) return;
                    ho->State = THandOver::Taken;
                }
                const QString answer = server->Core().Dispatch(text, peer);
                // The handler may have stopped or restarted the server meanwhile.
                if (server->FListener != listener || server->FGeneration != generation) return;
                // The answer is posted to the listener's thread and looked up by id there, so an
                // answer for a connection closed meanwhile is dropped.
                QMetaObject::invokeMethod(
                    listener, [listener, id, answer] { listener->Deliver(id, answer); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    TRpcListener* FListener;
    QTcpSocket* FSocket;
    quint64 FId;
    TClientRec FRec;
    TState FState = Head;
    QByteArray FBuffer;
    THttpHead FHead;
    QTimer FTimer;
    bool FKeyTimerStarted = false;
    QDeadlineTimer FHeadDeadline{QDeadlineTimer::Forever};
    std::shared_ptr<THandOver> FHandOver;
};

bool TRpcListener::Listen(const QHostAddress& address, quint16 port, QString& error, quint16& bound) {
    FTcp = new QTcpServer(this);
    QObject::connect(FTcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = FTcp->nextPendingConnection()) {
            // Connections beyond MaxConnections are closed at once. The socket is deleted once it
            // has disconnected, or immediately if it is already unconnected.
            if (static_cast<int>(FConnections.size()) >= FConfig.MaxConnections) {
                // Full: the peer sees its connection closed at once.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                s->disconnectFromHost();
                if (s->state() == QAbstractSocket::UnconnectedState) s->deleteLater();
                continue;
            }
            const quint64 id = FNextId++;
            auto* c = new TRpcConnection(this, s, id);
            // The listener parents each connection, so deleting the listener deletes every
            // connection and its socket.
            c->setParent(this);
            FConnections[id] = c;
            const TRpcPeer peer = c->Peer();
            TRpcServer* server = FServer;
            // The connect callback runs on the TRpcServer object's thread, as the disconnect
            // callback does.
            QMetaObject::invokeMethod(
                server, [server, peer] { if (server->OnClientConnect) server->OnClientConnect(peer); },
                Qt::QueuedConnection);
        }
    });
    if (!FTcp->listen(address, port)) {
        error = FTcp->errorString();
        return false;
    }
    bound = FTcp->serverPort();
    return true;
}

void TRpcListener::Deliver(quint64 id, const QString& answer) {
    const auto it = FConnections.find(id);
    if (it != FConnections.end()) it->second->Deliver(answer);
}

void TRpcListener::Closed(quint64 id) {
    const auto it = FConnections.find(id);
    if (it == FConnections.end()) return;
    TRpcConnection* c = it->second;
    FConnections.erase(it);
    const TRpcPeer peer = c->Peer();
    TRpcServer* server = FServer;
    QMetaObject::invokeMethod(
        server, [server, peer] { if (server->OnClientDisconnect) server->OnClientDisconnect(peer); },
        Qt::QueuedConnection);
    // deleteLater is used because Closed is reached from inside the connection's own Close.
    c->deleteLater();
}

// ============================================================ TRpcServer

TRpcServer::TRpcServer(QObject* parent) : QObject(parent) {
    FConfig.PreSharedKey = AesChannel::DefaultPreSharedKey();
}

TRpcServer::~TRpcServer() { Stop(); }

void TRpcServer::Stop() {
    if (!FListener) return;
    TRpcListener* listener = FListener;
    // FListener is cleared and the generation raised first. A handler that calls Stop therefore
    // has its answer dropped by the check in HandOver.
    FListener = nullptr;
    ++FGeneration;
    // The listener is deleted on its own thread, taking its connections and sockets with it,
    // before that thread is stopped and joined.
    QMetaObject::invokeMethod(listener, [listener] { delete listener; }, Qt::BlockingQueuedConnection);
    FThread->quit();
    FThread->wait();
    delete FThread;
    FThread = nullptr;
    FServerPort = 0;
}

bool TRpcServer::SetActive(bool on) {
    if (!on) {
        Stop();
        return true;
    }
    if (FListener) {
        // A running server keeps running when the listen address, the port and the compared
        // configuration fields are unchanged; any difference restarts it.
        const bool same = FActivePort == FListenPort && FActiveAddress == FListenAddress &&
                          FActiveConfig.Crypt == FConfig.Crypt && FActiveConfig.PreSharedKey == FConfig.PreSharedKey &&
                          FActiveConfig.HelpPage == FConfig.HelpPage &&
                          FActiveConfig.HandOverTimeout == FConfig.HandOverTimeout &&
                          FActiveConfig.ReadTimeout == FConfig.ReadTimeout &&
                          FActiveConfig.KeyExchangeTimeout == FConfig.KeyExchangeTimeout &&
                          FActiveConfig.IdleTimeout == FConfig.IdleTimeout &&
                          FActiveConfig.HeadTimeout == FConfig.HeadTimeout &&
                          FActiveConfig.MaxConnections == FConfig.MaxConnections;
        if (same) return true;
        Stop();
    }
    FError.clear();
    // This check runs before any thread starts, so a wrong key size leaves the server stopped with
    // FError set.
    if (FConfig.Crypt && FConfig.PreSharedKey.size() != AesChannel::kKeySize) {
        FError = QStringLiteral("The pre-shared key must be 16 bytes");
        return false;
    }
    ++FGeneration;
    FThread = new QThread;
    FThread->setObjectName(QStringLiteral("XmlRpcServer"));
    auto* listener = new TRpcListener(this, FConfig, FGeneration);
    // The listener is moved before the thread starts, so its Qt objects are created and used on
    // that thread.
    listener->moveToThread(FThread);
    FThread->start();
    bool ok = false;
    QString error;
    quint16 bound = 0;
    const QHostAddress address = FListenAddress;
    const quint16 port = FListenPort;
    // Listen runs on the listener's thread while this thread blocks until it returns, which keeps
    // the by-reference captures valid.
    QMetaObject::invokeMethod(
        listener, [&] { ok = listener->Listen(address, port, error, bound); }, Qt::BlockingQueuedConnection);
    // FListener is set even on failure so Stop can tear the thread down. FError is assigned after
    // Stop so it survives.
    FListener = listener;
    if (!ok) {
        Stop();
        FError = error;
        return false;
    }
    // bound is the port actually taken, which differs from FListenPort when that is 0.
    FServerPort = bound;
    // The active values are kept for the comparison on the next SetActive(true).
    FActivePort = FListenPort;
    FActiveAddress = FListenAddress;
    FActiveConfig = FConfig;
    return true;
}
