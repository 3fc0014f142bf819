// Client and callback server on 127.0.0.1: dispatch, faults, encrypted channel,
// reconnection and the refusal of unsafe input.

#include "support/QtApplication.h"
#include "ports/AesChannel.h"
#include "ports/XmlRpcClient.h"
#include "ports/XmlRpcDocument.h"
#include "ports/XmlRpcHttp.h"
#include "ports/XmlRpcServer.h"
#include "ports/XmlRpcWin1251.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

const auto *const kQtEnvironment = n4100test::AddQtApplication("test_xmlrpc_exchange");

// Used for the server's hand-over limit, the client's time-out and Pump's default. A passing test
// finishes far sooner, so only a failure waits the full ten seconds.
constexpr int kGenerous = 10000;  // ms; only an upper bound for things that should happen

// Serves this thread's events until pred() holds or the time is up.
bool Pump(const std::function<bool()>& pred, int ms = kGenerous) {
    // A private loop lets this thread's sockets and timers run while the test waits. poll
    // re-checks pred every 5 ms and quits on success, and limit ends the wait after ms.
    QEventLoop loop;
    QTimer poll;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] { if (pred()) loop.quit(); });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Checked before the loop so a condition that already holds returns at once. The final pred()
    // gives the result however the loop ended, so success that lands together with the time limit
    // still reports true.
    if (pred()) return true;
    poll.start(5);
    limit.start(ms);
    loop.exec();
    return pred();
}

// Test literals are UTF-8 source text. Decoding them with fromUtf8 keeps the Cyrillic arguments
// intact on their way into QString.
QString Q(const char* s) { return QString::fromUtf8(s); }

// A raw connection: sends bytes, collects what comes back until the server closes.
struct TRawPeer {
    QTcpSocket Socket;
    QByteArray Received;
    bool Closed = false;
    explicit TRawPeer(quint16 port) {
        // Every chunk read is appended, so Received holds the whole reply however the server split
        // its writes.
        QObject::connect(&Socket, &QTcpSocket::readyRead, [this] { Received += Socket.readAll(); });
        // Closed is set only when the server side closes the connection, which is what the
        // unsafe-input and key-exchange tests wait for.
        QObject::connect(&Socket, &QTcpSocket::disconnected, [this] { Closed = true; });
        Socket.connectToHost(QHostAddress::LocalHost, port);
        // The constructor waits up to kGenerous for the connection. The result is ignored, so a
        // failed connect only shows in the later waits.
        Pump([this] { return Socket.state() == QAbstractSocket::ConnectedState; });
    }
    void Send(const QByteArray& b) { Socket.write(b); }
    // True once the server has closed the connection within kGenerous ms.
    bool WaitClosed() { return Pump([this] { return Closed; }); }
};

// Splits at the first blank line of the HTTP head: "HTTP/1.1 200 OK\r\n\r\n<x/>" gives "<x/>". A
// reply with no blank line, such as the empty result for an incomplete request, gives an empty
// body.
QByteArray BodyOfReply(const QByteArray& reply) {
    const qsizetype sep = reply.indexOf("\r\n\r\n");
    return sep < 0 ? QByteArray() : reply.mid(sep + 4);
}

class XmlRpcExchange : public ::testing::Test {
protected:
    // Server and client are configured here but not started. Tests may still change time-outs
    // before calling Start, which applies one crypt flag to both ends.
    void SetUp() override {
        FServer.SetListenAddress(QHostAddress::LocalHost);
        FServer.SetHandOverTimeout(kGenerous);
        // Joins its string parameters with a trailing '|', so arguments a, b, c come back as
        // "a|b|c|" and no arguments give an empty string. It also records the name as the client
        // spelled it, plus the caller's IP and port taken from the caller struct.
        FServer.RegisterMethod("OnData", [this](const QString& name, const QList<TRpcCustomItem>& params,
                                                TRpcFunction& ret, const TRpcStruct& caller) {
            ++FCalls;
            FCalledAs = name;
            FCallerIP = caller.Keys("IP").AsString();
            FCallerPort = caller.Keys("Port").AsInteger();
            QString joined;
            for (const auto& p : params) joined += p.AsString() + QLatin1Char('|');
            ret.AddReturn(TRpcCustomItem::FromString(joined));
        });
        // An ERpcError thrown from a handler reaches the client as fault 1001 carrying the
        // exception text, as FaultsOfTheServer checks.
        FServer.RegisterMethod("Broken", [](const QString&, const QList<TRpcCustomItem>&, TRpcFunction&,
                                            const TRpcStruct&) { throw ERpcError(Q("line is gone")); });
        // SetError gives a fault with the handler's own code and text, which pass through to the
        // client unchanged.
        FServer.RegisterMethod("Refuse", [](const QString&, const QList<TRpcCustomItem>&, TRpcFunction& ret,
                                            const TRpcStruct&) { ret.SetError(7, Q("refused")); });
        FClient.SetHostName("127.0.0.1");
        FClient.SetTimeout(kGenerous);
        // Only the error class is kept. Faults sent back by the server must leave this list empty,
        // while transport and key-exchange failures add to it.
        FClient.OnSocketError = [this](const QString&, const QString& cls, const QString&, int) {
            FSocketErrors << cls;
        };
    }

    // ServerPort is read after activation, so the client gets the port the system chose. The
    // client's crypt flag must match the server's, or the key exchange fails.
    void Start(bool crypt = false) {
        FServer.SetCrypt(crypt);
        // A fatal assertion inside a helper only returns from Start, so the calling test goes on
        // even if the server did not start.
        ASSERT_TRUE(FServer.SetActive(true)) << FServer.ErrorString().toStdString();
        FClient.SetHostPort(FServer.ServerPort());
        FClient.SetCrypt(crypt);
    }

    // Every argument is added as a string item, in the order given.
    TRpcResult Call(const char* method, std::initializer_list<const char*> args) {
        TRpcFunction f(Q(method));
        for (const char* a : args) f.AddItemString(Q(a));
        return FClient.Execute(f);
    }

    TRpcServer FServer;
    TRpcClient FClient;
    int FCalls = 0;
    QString FCalledAs;
    QString FCallerIP;
    int FCallerPort = 0;
    QStringList FSocketErrors;
};

TEST_F(XmlRpcExchange, CallIsDispatchedWithoutRegardToCaseAndKeepsTheConnection) {
    Start();
    int connects = 0;
    FServer.OnClientConnect = [&](const TRpcPeer&) { ++connects; };
    // The arguments include XML-special characters and Cyrillic text, so escaping and the text
    // encoding are checked in both directions.
    const TRpcResult r = Call("ondata", {"00:11", "0A0B<&>'", "Линия"});
    ASSERT_FALSE(r.IsError()) << r.FErrorCode << " " << r.FErrorMsg.toStdString();
    EXPECT_EQ(r.AsString(), Q("00:11|0A0B<&>'|Линия|"));
    // The handler sees the name exactly as the client sent it, in lower case, not as it was
    // registered.
    EXPECT_EQ(FCalledAs, Q("ondata"));
    EXPECT_EQ(FCallerIP, Q("127.0.0.1"));
    EXPECT_GT(FCallerPort, 0);

    const TRpcResult again = Call("ONDATA", {"x"});
    EXPECT_EQ(again.AsString(), Q("x|"));
    EXPECT_EQ(FCalls, 2);
    // OnClientConnect is set after Start but before the first call, so it sees every connection.
    // Pump gives a late notification time to arrive before the count is compared.
    EXPECT_TRUE(Pump([&] { return connects >= 1; }));
    EXPECT_EQ(connects, 1);  // one connection for both calls
}

TEST_F(XmlRpcExchange, FaultsOfTheServer) {
    Start();
    struct TCase {
        const char* Method;
        int Code;
        const char* Text;
    };
    // The unregistered name comes back as fault 1000 with the name in its text, the thrown
    // exception as 1001 with its message, and SetError with its own code 7.
    const TCase cases[] = {
        {"NoSuchMethod", 1000, "Requested method was not registered on the server: NoSuchMethod"},
        {"Broken", 1001, "line is gone"},
        {"Refuse", 7, "refused"},
    };
    for (const TCase& c : cases) {
        const TRpcResult r = Call(c.Method, {});
        EXPECT_TRUE(r.IsError()) << c.Method;
        EXPECT_EQ(r.FErrorCode, c.Code) << c.Method;
        EXPECT_EQ(r.FErrorMsg, Q(c.Text)) << c.Method;
    }
    // Faults travel inside a normal reply, so none of them reaches OnSocketError.
    EXPECT_TRUE(FSocketErrors.isEmpty());
}

TEST_F(XmlRpcExchange, EncryptedChannelRoundTrip) {
    Start(true);
    const TRpcResult r = Call("OnData", {"MAC", "0703010002"});
    ASSERT_FALSE(r.IsError()) << r.FErrorCode << " " << r.FErrorMsg.toStdString();
    EXPECT_EQ(r.AsString(), Q("MAC|0703010002|"));
    // The connection, together with the work key agreed for it, stays open after the call.
    EXPECT_TRUE(FClient.GetConnected());
    // A fault on the encrypted channel is decoded just like a plain one.
    const TRpcResult fault = Call("Nothing", {});
    EXPECT_EQ(fault.FErrorCode, 1000);
}

TEST_F(XmlRpcExchange, WrongPreSharedKeyFailsTheKeyExchange) {
    Start(true);
    // The client's key differs from the server's default, so the key exchange fails. The call ends
    // with 601 before any handler runs, is reported as a socket error, and leaves the client
    // disconnected.
    FClient.SetPreSharedKey("0123456789abcdef");
    const TRpcResult r = Call("OnData", {"a"});
    EXPECT_EQ(r.FErrorCode, 601);
    EXPECT_EQ(FCalls, 0);
    EXPECT_FALSE(FSocketErrors.isEmpty());
    EXPECT_FALSE(FClient.GetConnected());
}

TEST_F(XmlRpcExchange, EncryptedBodyIsOneBase64LineAndItsDigestCoversTheLineEnd) {
    // A fresh work key is made each run; the checks below hold for any key.
    const QByteArray key = AesChannel::NewWorkKey();
    TRpcFunction f("SendData");
    f.AddItemString("cert");
    const QString text = f.RequestXML();
    const auto body = XmlRpcHttp::EncodeBody(text, &key);
    ASSERT_TRUE(body.has_value());
    ASSERT_TRUE(body->endsWith("\r\n"));
    // Strips the final CR LF. What remains must be one base64 line with no line feed inside it,
    // decodable in strict mode.
    const QByteArray line = body->left(body->size() - 2);
    EXPECT_FALSE(line.contains('\n'));
    EXPECT_TRUE(QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors));
    const QByteArray request = XmlRpcHttp::ClientRequest("/xml-rpc", "127.0.0.1", *body);
    // Content-MD5 is computed over the whole body including its final CR LF, and Content-Length
    // counts those two bytes as well.
    EXPECT_TRUE(request.contains("Content-MD5: " + XmlRpcHttp::Md5Base64(*body) + "\r\n"));
    EXPECT_TRUE(request.contains("Content-Length: " + QByteArray::number(body->size()) + "\r\n"));
    // The text comes back with its last line end restored.
    EXPECT_EQ(XmlRpcHttp::DecodeBody(*body, &key).value(), text);
}

TEST(XmlRpcServerBytes, ChecksumMismatchGivesFault1002) {
    // The core handles raw bytes with no socket. The empty second argument stands in for the
    // caller information.
    TRpcServerCore core;
    int calls = 0;
    // auto&&... accepts the handler's four arguments without naming them, and the handler only
    // counts calls.
    core.RegisterMethod("OnData", [&](auto&&...) { ++calls; });
    TRpcFunction f("OnData");
    const QByteArray body = XmlRpcWin1251::Encode(f.RequestXML());
    const QByteArray good = XmlRpcHttp::ClientRequest("/xml-rpc", "h", body);
    QByteArray bad = good;
    const QByteArray digest = XmlRpcHttp::Md5Base64(body);
    // Swaps the true digest in the header for another value of the same length, leaving the body
    // untouched.
    bad.replace(digest, "AAAAAAAAAAAAAAAAAAAAAA==");

    // The reply carries fault 1002, and calls staying 0 shows the digest is checked before
    // dispatch.
    const QByteArray reply = core.HandleRequestBytes(bad, {});
    const TRpcResult r = XmlRpcDocument::ParseResponse(XmlRpcWin1251::Decode(BodyOfReply(reply)));
    EXPECT_EQ(r.FErrorCode, 1002);
    // The parser folds CR LF to LF inside text.
    EXPECT_EQ(r.FErrorMsg, Q("Checksum MD5 error of client request \nShould be: AAAAAAAAAAAAAAAAAAAAAA== contains: ") +
                               QString::fromLatin1(digest) + Q("\n"));
    EXPECT_EQ(calls, 0);

    // The digest is compared without regard to case.
    QByteArray lower = good;
    // Lower-casing the base64 digest changes its letters, yet the request is still accepted and
    // dispatched once.
    lower.replace(digest, digest.toLower());
    EXPECT_FALSE(XmlRpcDocument::ParseResponse(XmlRpcWin1251::Decode(BodyOfReply(core.HandleRequestBytes(lower, {}))))
                     .IsError());
    EXPECT_EQ(calls, 1);
}

TEST(XmlRpcServerBytes, ReplyHeadersAreExact) {
    TRpcServerCore core;
    core.RegisterMethod("OnState", [](const QString&, const QList<TRpcCustomItem>&, TRpcFunction& ret,
                                      const TRpcStruct&) { ret.AddReturn(TRpcCustomItem::FromBoolean(true)); });
    const QByteArray body = XmlRpcWin1251::Encode(TRpcFunction("OnState").RequestXML());
    const QByteArray reply = core.HandleRequestBytes(XmlRpcHttp::ClientRequest("/", "h", body), {});
    const QByteArray answer = BodyOfReply(reply);
    // The head is compared byte for byte, including header order and the double blank after
    // Server:. The length and the digest are computed from the answer body actually returned.
    const QByteArray expectedHead = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: " +
                                    QByteArray::number(answer.size()) +
                                    "\r\nContent-Type: text/xml\r\nContent-MD5: " + XmlRpcHttp::Md5Base64(answer) +
                                    "\r\nServer:  KvartaXMLRPC/1.10 (Windows NT) MERIDAN-KVARTA v1.10\r\n\r\n";
    // Only the head prefix is compared here; the body is checked by parsing it on the next line.
    EXPECT_EQ(reply.left(expectedHead.size()), expectedHead);
    EXPECT_TRUE(XmlRpcDocument::ParseResponse(XmlRpcWin1251::Decode(answer)).AsBoolean());
}

TEST(XmlRpcServerBytes, MalformedOrIncompleteRequests) {
    TRpcServerCore core;
    // Malformed documents get fault 601; an incomplete request gets nothing.
    const QByteArray docs[] = {"not xml", "<?xml version=\"1.0\"?><!DOCTYPE a><methodCall/>",
                               "<?xml version=\"1.0\"?><methodCall><methodName>x</methodName><params>"};
    for (const QByteArray& d : docs) {
        // The HTTP framing is correct in every case, so the fault comes from the XML alone. Even a
        // short document is refused when it carries a DOCTYPE.
        const QByteArray reply = core.HandleRequestBytes(XmlRpcHttp::ClientRequest("/", "h", d), {});
        EXPECT_EQ(XmlRpcDocument::ParseResponse(XmlRpcWin1251::Decode(BodyOfReply(reply))).FErrorCode, 601) << d.data();
    }
    // The head declares 50 bytes but only five follow, so the request is incomplete and there is
    // no reply.
    EXPECT_TRUE(core.HandleRequestBytes("POST / HTTP/1.1\r\nContent-Length: 50\r\n\r\nshort", {}).isEmpty());
    // A declared length of 2000000 with no body bytes gives an empty result as well, not a fault.
    EXPECT_TRUE(core.HandleRequestBytes("POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", {}).isEmpty());
    // A POST head without Content-Length also gives an empty result.
    EXPECT_TRUE(core.HandleRequestBytes("POST / HTTP/1.1\r\n\r\n", {}).isEmpty());
}

TEST(XmlRpcServerBytes, IntrospectionListsHelpsAndSigns) {
    TRpcServerCore core;
    // Stores a help text and one signature list with the method. As in XML-RPC introspection, the
    // return type comes first, so Items(1) is the first parameter type.
    core.RegisterMethod("OnData", [](auto&&...) {}, Q("Answer frame"), {{Q("int"), Q("string"), Q("string")}});
    core.SetIntrospection(true);
    auto call = [&](const char* m, std::initializer_list<const char*> args) {
        TRpcFunction f(Q(m));
        for (const char* a : args) f.AddItemString(Q(a));
        // Dispatch takes XML text and returns XML text, with no HTTP around it.
        return XmlRpcDocument::ParseResponse(core.Dispatch(f.RequestXML(), {}));
    };
    const auto list = call("system.listMethods", {}).AsArray();
    QStringList names;
    for (const auto& i : list->List()) names << i.AsString();
    EXPECT_TRUE(names.contains("OnData"));
    EXPECT_TRUE(names.contains("system.methodHelp"));
    // The help lookup ignores case in the same way dispatch does.
    EXPECT_EQ(call("system.methodHelp", {"ondata"}).AsString(), Q("Answer frame"));
    const auto sig = call("system.methodSignature", {"OnData"}).AsArray()->Items(0).AsArray();
    EXPECT_EQ(sig->Count(), 3);
    EXPECT_EQ(sig->Items(1).AsString(), Q("string"));
    // Asking for help on an unknown name gives fault 1001.
    EXPECT_EQ(call("system.methodHelp", {"nothing"}).FErrorCode, 1001);

    core.SetIntrospection(false);
    // With introspection off, the system.* names are treated as unregistered and give fault 1000.
    EXPECT_EQ(call("system.listMethods", {}).FErrorCode, 1000);
}

TEST(XmlRpcServerBytes, RequestLogFollowsTheWriteSwitch) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("prog");
    TRpcServerCore core;
    const QString request = TRpcFunction("OnData").RequestXML();
    // The settings are the log folder and the write switch. With the switch off, no log file
    // appears.
    core.SetSettings({folder, false});
    core.Dispatch(request, {});
    EXPECT_FALSE(QFile::exists(folder + "/xmlrpcdata.txt"));
    core.SetSettings({folder, true});
    core.Dispatch(request, {});
    QFile f(folder + "/xmlrpcdata.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Each logged request is the XML text followed by a blank line. The file holds only this
    // request because the folder is new.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), request + Q("\r\n\r\n"));
}

TEST_F(XmlRpcExchange, HelpPageForGet) {
    Start();
    TRawPeer peer(FServer.ServerPort());
    // A GET gets a plain-text page naming the registered methods, and the connection is then
    // closed.
    peer.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(peer.WaitClosed());
    EXPECT_TRUE(peer.Received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(peer.Received.contains("Content-Type: text/plain\r\n"));
    EXPECT_TRUE(peer.Received.contains("OnData"));
}

TEST_F(XmlRpcExchange, UnsafeInputClosesTheConnectionWithoutAnAnswer) {
    // Short read and key-exchange limits make the stalled cases end quickly instead of after
    // kGenerous.
    FServer.SetReadTimeout(300);
    FServer.SetKeyExchangeTimeout(300);
    Start();
    // 1048577 is one byte over 1 MiB (1048576).
    const QByteArray cases[] = {
        "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n",        // body over 1 MB
        "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n<?xml",       // body never completed
        "POST / HTTP/1.1\r\nContent-Le",                             // head never completed
        "POST / HTTP/1.1\r\nX: " + QByteArray(70000, 'a') + "\r\n",  // header line too long
        "POST / HTTP/1.1\r\n\r\n",                                   // no body
    };
    for (const QByteArray& c : cases) {
        TRawPeer peer(FServer.ServerPort());
        peer.Send(c);
        // Each case uses a new connection. The server must close it on its own and send nothing at
        // all.
        EXPECT_TRUE(peer.WaitClosed()) << c.left(40).data();
        EXPECT_TRUE(peer.Received.isEmpty()) << c.left(40).data();
    }
    // No case reached a handler.
    EXPECT_EQ(FCalls, 0);
}

TEST_F(XmlRpcExchange, BadKeyExchangeClosesTheConnection) {
    FServer.SetKeyExchangeTimeout(300);
    Start(true);
    const QByteArray cases[] = {
        QByteArray(32, 'x'),                                                       // not a cipher text of the key
        AesChannel::Encrypt("0123456789abcdef", "0123456789abcdef").value(),       // another key
        QByteArray(10, 'x'),                                                       // too short, then silence
    };
    for (const QByteArray& c : cases) {
        TRawPeer peer(FServer.ServerPort());
        peer.Send(c);
        EXPECT_TRUE(peer.WaitClosed());
        EXPECT_TRUE(peer.Received.isEmpty());
    }
    // The right hello gets 32 bytes that decrypt to a 16-byte work key.
    TRawPeer peer(FServer.ServerPort());
    // A hello made with the default pre-shared key is accepted.
    const QByteArray psk = AesChannel::DefaultPreSharedKey();
    peer.Send(AesChannel::ClientHello(psk));
    // Waits until at least 32 bytes have arrived; only the first 32 are used.
    ASSERT_TRUE(Pump([&] { return peer.Received.size() >= 32; }));
    EXPECT_TRUE(AesChannel::ClientWorkKey(psk, peer.Received.left(32)).has_value());
}

TEST_F(XmlRpcExchange, CallNotTakenInTimeIsAnsweredEmptyAndNeverRun) {
    // With a 100 ms hand-over, a request that this thread does not take in time is answered empty.
    FServer.SetHandOverTimeout(100);
    Start();
    std::atomic<int> code{0};
    QStringList errors;
    // The client runs on its own thread; this thread, which owns the server, does
    // not serve its events until the client has its answer.
    std::unique_ptr<QThread> caller(QThread::create([&] {
        TRpcClient client;
        client.SetHostPort(FServer.ServerPort());
        client.SetTimeout(kGenerous);
        client.OnSocketError = [&](const QString&, const QString& cls, const QString& msg, int) {
            errors << cls + " " + msg;
        };
        TRpcFunction f("OnData");
        // code is atomic because it is written on the caller thread and read here after wait().
        code = client.Execute(f).FErrorCode;
    }));
    caller->start();
    caller->wait();
    EXPECT_EQ(code.load(), 601);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();  // an empty answer, not a time-out
    // Serving events afterwards lets anything still queued run. FCalls staying 0 shows the late
    // request was dropped, not run.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(FCalls, 0);
}

TEST_F(XmlRpcExchange, ServerRestartIsSurvivedByReconnecting) {
    Start();
    ASSERT_FALSE(Call("OnData", {"1"}).IsError());
    const quint16 port = FServer.ServerPort();
    // Stopping and restarting on the same port ends the client's old connection. The next call
    // must still succeed, so the client has to connect again.
    FServer.SetActive(false);
    FServer.SetListenPort(port);
    ASSERT_TRUE(FServer.SetActive(true));
    const TRpcResult r = Call("OnData", {"2"});
    ASSERT_FALSE(r.IsError()) << r.FErrorMsg.toStdString();
    EXPECT_EQ(r.AsString(), Q("2|"));
}

TEST_F(XmlRpcExchange, HandlerUsingTheWaitingClientCannotBreakIt) {
    Start();
    int nestedCode = 0;
    // The handler runs inside the client's own wait (same thread).
    FServer.RegisterMethod("Nest", [&](const QString&, const QList<TRpcCustomItem>&, TRpcFunction& ret,
                                       const TRpcStruct&) {
        // The nested Execute is made while the same client is still waiting for Nest's answer. It
        // fails with 601 instead of re-entering that wait.
        nestedCode = FClient.Execute(TRpcFunction("OnData")).FErrorCode;
        ret.AddReturn(TRpcCustomItem::FromInteger(1));
    });
    FServer.RegisterMethod("Drop", [&](const QString&, const QList<TRpcCustomItem>&, TRpcFunction& ret,
                                       const TRpcStruct&) {
        // Disconnecting the client from inside its own wait makes that outer call end with 601.
        FClient.Disconnect();
        ret.AddReturn(TRpcCustomItem::FromInteger(1));
    });
    EXPECT_EQ(FClient.Execute(TRpcFunction("Nest")).AsInteger(), 1);
    EXPECT_EQ(nestedCode, 601);
    // FCalls stays 0, so the nested call never reached OnData.
    EXPECT_EQ(FCalls, 0);

    EXPECT_EQ(FClient.Execute(TRpcFunction("Drop")).FErrorCode, 601);
    // The next call opens a new connection.
    const TRpcResult r = Call("OnData", {"after"});
    EXPECT_EQ(r.AsString(), Q("after|"));
}

// ---- client against a scripted peer ----

// Answers each complete request with the next scripted reply (empty: stays silent),
// closing the connection after it when asked.
class TScriptedPeer {
public:
    // Listens on a port chosen by the system. Each connection gets its own buffer, shared with its
    // readyRead lambda.
    TScriptedPeer() {
        FTcp.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&FTcp, &QTcpServer::newConnection, [this] {
            QTcpSocket* s = FTcp.nextPendingConnection();
            ++Connections;
            auto buf = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
                *buf += s->readAll();
                XmlRpcHttp::THttpHead head;
                // A request counts only once its head is complete and Content-Length bytes of body
                // follow it.
                if (XmlRpcHttp::ScanRequestHead(*buf, head) != XmlRpcHttp::THeadScan::Complete) return;
                if (buf->size() < head.Size + head.ContentLength) return;
                buf->clear();
                // Requests counts every complete request, answered or not, and picks the reply
                // with the same index. Running past the script gives an empty reply, which means
                // silence.
                const int n = Requests++;
                const QByteArray reply = n < Replies.size() ? Replies[n] : QByteArray();
                if (reply.isEmpty()) return;
                s->write(reply);
                // Closing after each reply forces the client to reconnect for its next call.
                if (CloseAfterReply) s->disconnectFromHost();
            });
        });
    }
    quint16 Port() const { return FTcp.serverPort(); }

    QList<QByteArray> Replies;
    bool CloseAfterReply = false;
    int Requests = 0;
    int Connections = 0;

private:
    QTcpServer FTcp;
};

// Appends Content-Length and the blank line, so the head passed in must be the status line plus
// any extra headers, each ending in CR LF. The body is encoded as Windows-1251.
QByteArray Reply(const QByteArray& head, const QString& doc) {
    const QByteArray body = XmlRpcWin1251::Encode(doc);
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A methodResponse holding one string value, built by the library's own serializer.
QString StringResponse(const char* s) {
    TRpcFunction f;
    f.AddReturn(TRpcCustomItem::FromString(Q(s)));
    return f.ResponseXML();
}

class XmlRpcClientPeer : public ::testing::Test {
protected:
    void SetUp() override {
        FClient.SetHostPort(FPeer.Port());
        FClient.SetTimeout(kGenerous);
        FClient.OnSocketError = [this](const QString&, const QString& cls, const QString&, int) {
            FSocketErrors << cls;
        };
    }
    TScriptedPeer FPeer;
    TRpcClient FClient;
    QStringList FSocketErrors;
};

TEST_F(XmlRpcClientPeer, ContinueLinesAndLowerCaseHeadersAreRead) {
    // An interim 100 Continue response comes before the real one in the same write, and the client
    // must skip it.
    FPeer.Replies << "HTTP/1.1 100 Continue\r\n\r\n" + Reply("HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\n",
                                                              StringResponse("cert-1"));
    // Header names are matched without regard to case.
    FPeer.Replies.last().replace("Content-Length", "content-length");
    const TRpcResult r = FClient.Execute(TRpcFunction("AddMessageSubscriber"));
    ASSERT_FALSE(r.IsError()) << r.FErrorMsg.toStdString();
    EXPECT_EQ(r.AsString(), Q("cert-1"));
}

TEST_F(XmlRpcClientPeer, PeerClosingAfterEachAnswerMeansANewConnectionPerCall) {
    FPeer.CloseAfterReply = true;
    FPeer.Replies << Reply("HTTP/1.0 200 OK\r\n", StringResponse("a")) << Reply("HTTP/1.0 200 OK\r\n", StringResponse("b"));
    EXPECT_EQ(FClient.Execute(TRpcFunction("X")).AsString(), Q("a"));
    EXPECT_EQ(FClient.Execute(TRpcFunction("X")).AsString(), Q("b"));
    // One connection per call, because the peer closes after each answer.
    EXPECT_EQ(FPeer.Connections, 2);
    EXPECT_EQ(FPeer.Requests, 2);
}

TEST_F(XmlRpcClientPeer, EmptyOrRefusedResponsesGive601) {
    struct TCase {
        const char* Name;
        QByteArray Reply;
    };
    const TCase cases[] = {
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"no length", "HTTP/1.1 200 OK\r\n\r\n"},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n"},
        {"over 1 MB", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n" + QByteArray(4096, 'x')},
        {"not xml", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
    };
    for (const TCase& c : cases) {
        // Resetting Requests makes each case's call receive reply index 0.
        FPeer.Replies = {c.Reply};
        FPeer.Requests = 0;
        const TRpcResult r = FClient.Execute(TRpcFunction("X"));
        // All five cases give the same code and text, so the client does not tell them apart.
        EXPECT_EQ(r.FErrorCode, 601) << c.Name;
        EXPECT_EQ(r.FErrorMsg, Q("Invalid payload received from xml-rpc server")) << c.Name;
    }
}

TEST_F(XmlRpcClientPeer, ChecksumMismatchIsNotedButTheAnswerIsUsed) {
    FPeer.Replies << Reply("HTTP/1.1 200 OK\r\nContent-MD5: AAAAAAAAAAAAAAAAAAAAAA==\r\n", StringResponse("ok"));
    const TRpcResult r = FClient.Execute(TRpcFunction("X"));
    EXPECT_EQ(r.AsString(), Q("ok"));
    // The mismatch is kept for inspection, but the reply is still parsed and returned.
    EXPECT_TRUE(FClient.LastChecksumError().startsWith(Q("Checksum Error from Server response: ")));
    EXPECT_TRUE(FClient.LastChecksumError().endsWith(Q(", AAAAAAAAAAAAAAAAAAAAAA==")));
}

TEST_F(XmlRpcClientPeer, SilentPeerMeetsTheTimeOut) {
    FClient.SetTimeout(300);
    const TRpcResult r = FClient.Execute(TRpcFunction("X"));  // the peer never answers
    EXPECT_EQ(r.FErrorCode, 601);
    EXPECT_TRUE(FSocketErrors.contains("SocketTimeoutError"));
    // A time-out leaves the client disconnected.
    EXPECT_FALSE(FClient.GetConnected());

    // With show-exception on, the same failure throws ERpcError instead of returning 601.
    FClient.SetShowException(true);
    EXPECT_THROW(FClient.Execute(TRpcFunction("X")), ERpcError);
}

TEST(XmlRpcClient, NothingListeningIsReportedAnd601) {
    // Binds and then releases an ephemeral port, so nothing listens on it at the time of the call.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    TRpcClient client;
    QStringList errors;
    client.OnSocketError = [&](const QString& host, const QString& cls, const QString&, int p) {
        errors << host + ":" + QString::number(p) + " " + cls;
    };
    // Host and port are given with the call; the client itself was never configured with them.
    const TRpcResult r = client.Execute(TRpcFunction("X"), {}, port, "127.0.0.1");
    EXPECT_EQ(r.FErrorCode, 601);
    ASSERT_EQ(errors.size(), 1);
    // Exactly one report, naming the host, the port and the error class.
    EXPECT_EQ(errors[0], QString("127.0.0.1:%1 ConnectionRefusedError").arg(port));
}

}  // namespace
