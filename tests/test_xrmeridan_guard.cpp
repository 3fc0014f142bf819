// The line-driver port against a service that is not what it should be, and
// against local processes that are not the service: answers carry address 1
// unless the MAC names the address; a refused, mute or wrongly keyed service
// fails fast with the cause and the service address; the callback server takes
// "OnData" only from the service's address and for the device asked; it keeps
// at most 16 connections and closes silent and idle ones.
//
// The service runs on 127.0.0.2 (the simulator's service mode), the forger on
// 127.0.0.5; both are loopback addresses of this machine.

#include "support/QtApplication.h"
#include "CoreComp/Frames.h"
#include "CoreComp/rssess.h"
#include "config/ConfigImage.h"
#include "device/DeviceOperations.h"
#include "device/DeviceSearch.h"
#include "ports/XRMeridan.h"
#include "ports/XmlRpcClient.h"
#include "ports/XmlRpcServer.h"
#include "ports/frRPC.h"
#include "support/SimFixture.h"
#include "test_device_support.h"
#include "tools/n4100sim/engine/SimLineDriverService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const auto *const kQtEnvironment = n4100test::AddQtApplication("test_xrmeridan_guard");

const QString kKey = QString::fromLatin1(XRRegistry::kKey);
const QHostAddress kServiceAddress(QStringLiteral("127.0.0.2"));
const QHostAddress kForgerAddress(QStringLiteral("127.0.0.5"));
constexpr int kComPort = 3;

Bytes TypeQuery(uint8_t address) { return {address, 6, 0, 0x0D, 0, 0}; }
Bytes MemRead(uint8_t address, int at) { return {address, 8, 0, 0x43, uint8_t(at & 0xFF), uint8_t(at >> 8), 0, 8}; }

// Serves this thread's events for ms milliseconds.
void ServeEvents(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The registry of a session that reaches the service through the line-driver port.
void WriteServiceSettings(const QString &host, quint16 port, const QString &mac)
{
    n4100test::WriteRegString(kKey, QStringLiteral("WORKTYPE"), QStringLiteral("ObmenXMLRPC"));
    n4100test::WriteRegString(kKey, XRRegistry::kServHost, host);
    n4100test::WriteRegInt(kKey, XRRegistry::kServPort, port);
    n4100test::WriteRegString(kKey, XRRegistry::kDeviceMAC, mac);
    n4100test::WriteRegInt(kKey, XRRegistry::kInitTimeOut, 5);
    n4100test::WriteRegInt(kKey, XRRegistry::kCloseTimeOut, 5);
}

class XRGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir::setCurrent(fLogs.path());  // the transport logs go to the current directory
        n4100test::ResetRegistry();
    }

    void TearDown() override
    {
        Session.reset();
        if (Service)
            Service->Stop();
        QDir::setCurrent(fOldDir);
    }

    void StartService(uint8_t defaultAddress = 1, QByteArray key = {})
    {
        TSimServiceOptions options;
        options.ListenAddress = kServiceAddress;
        options.DefaultAddress = defaultAddress;
        options.PreSharedKey = key;
        Service = std::make_unique<SimLineDriverService>(Bus, options);
        ASSERT_TRUE(Service->Start()) << Service->ErrorString().toStdString();
    }

    void OpenSession(int retries)
    {
        Session = std::make_unique<TRSSession>(&Owner);
        Session->SetComPort(kComPort);
        Session->ReloadParams();
        Session->SetAssignmentReloop(static_cast<uint16_t>(retries));
        Port = dynamic_cast<TXRMeridan *>(Session->CommMeridan());
        ASSERT_NE(Port, nullptr);
        ASSERT_NE(Port->frRPC, nullptr);
        Port->frRPC->SetHandOverTimeout(10000);
    }

    // Addresses whose type query is answered, as a search lists them.
    std::vector<int> Answering(const std::vector<int> &addresses)
    {
        std::vector<int> found;
        for (int a : addresses)
            if (Session->LongSession(TypeQuery(static_cast<uint8_t>(a))))
                found.push_back(a);
        return found;
    }

    QTemporaryDir fLogs;
    QString fOldDir = QDir::currentPath();
    SimBus Bus;
    std::unique_ptr<SimLineDriverService> Service;
    QObject Owner;
    std::unique_ptr<TRSSession> Session;
    TXRMeridan *Port = nullptr;
    TConfigImage Image;
    n4100test::TRecordingUi Ui;
};

// ---------------------------------------------------------------------------
// Answer address

TEST_F(XRGuard, TheAnswerCarriesAddressOneUnlessTheMacNamesTheAddress)
{
    // The service's device of a MAC without "ADDR:n" is the one at address 5;
    // "ADDR:9" reaches the device at 9.
    Bus.AddDevice(5, SimTypeVD);
    Bus.AddDevice(9, SimTypeVKD);
    StartService(5);

    struct TCase {
        const char *Name;
        QString Mac;                  // "XRDeviceMAC"
        QString Mac9;                 // "XRDeviceMAC9", empty = not set
        std::vector<int> Expected;    // addresses that answer
    };
    const std::vector<int> probed{127, 1, 2, 5, 9, 100};
    const TCase cases[] = {
        {"one fixed MAC: one device, at address 1", QStringLiteral("DEV-A"), {}, {1}},
        {"%ADDR%: each device at its address", QStringLiteral("ADDR:%ADDR%"), {}, {5, 9}},
        {"fixed MAC and one per-address MAC: address 1 and the overridden one", QStringLiteral("DEV-A"),
         QStringLiteral("ADDR:9"), {1, 9}},
    };
    for (const TCase &c : cases) {
        n4100test::ResetRegistry();
        WriteServiceSettings(kServiceAddress.toString(), Service->Port(), c.Mac);
        if (!c.Mac9.isEmpty())
            n4100test::WriteRegString(kKey, QStringLiteral("XRDeviceMAC9"), c.Mac9);
        OpenSession(0);
        EXPECT_EQ(Answering(probed), c.Expected) << c.Name;
        Session.reset();
    }
}

// ---------------------------------------------------------------------------
// Failing fast

// A service that accepts connections and never says a word.
class TMuteService {
public:
    TMuteService()
    {
        fServer.listen(kServiceAddress, 0);
        QObject::connect(&fServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = fServer.nextPendingConnection()) {
                ++Connections;
                s->setParent(&fServer);
            }
        });
    }
    quint16 Port() const { return fServer.serverPort(); }
    int Connections = 0;

private:
    QTcpServer fServer;
};

quint16 UnusedPort()
{
    QTcpServer probe;
    probe.listen(kServiceAddress, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

TEST_F(XRGuard, AnUnreachableServiceFailsAReadFastWithItsCauseAndAddress)
{
    // The time bounds of a whole read and a whole search with default timing.
    constexpr qint64 kReadBoundMs = 30000;
    Bus.AddDevice(5, SimTypeVD);

    enum class TKind { Refused, Mute, WrongKey };
    struct TCase {
        const char *Name;
        TKind Kind;
        int Errno;
    };
    const TCase cases[] = {
        {"refused", TKind::Refused, ECONNREFUSED},
        {"accepts and never answers", TKind::Mute, ETIMEDOUT},
        {"another pre-shared key", TKind::WrongKey, EPROTO},
    };
    for (const TCase &c : cases) {
        n4100test::ResetRegistry();
        std::unique_ptr<TMuteService> mute;
        quint16 port = 0;
        switch (c.Kind) {
        case TKind::Refused:
            port = UnusedPort();
            break;
        case TKind::Mute:
            mute = std::make_unique<TMuteService>();
            port = mute->Port();
            break;
        case TKind::WrongKey:
            StartService(1, QByteArray("another key 16 b"));
            port = Service->Port();
            break;
        }
        WriteServiceSettings(kServiceAddress.toString(), port, QStringLiteral("ADDR:%ADDR%"));
        OpenSession(6);

        QElapsedTimer t;
        t.start();
        TDeviceOperations operations(*Session, Image, Ui, kComPort);
        EXPECT_FALSE(operations.ReadConfigMemory(5)) << c.Name;
        EXPECT_LT(t.elapsed(), kReadBoundMs) << c.Name;
        EXPECT_TRUE(Session->IsInvalidHandleValue()) << c.Name;
        EXPECT_EQ(Port->LastError(), c.Errno) << c.Name;
        EXPECT_EQ(Port->PeerDescription(), "127.0.0.2:" + std::to_string(port)) << c.Name;
        // Within the hold-off a further exchange makes no new attempt.
        EXPECT_FALSE(Session->LongSession(TypeQuery(5))) << c.Name;
        if (mute) {
            ServeEvents(100);
            EXPECT_EQ(mute->Connections, 1) << c.Name;
        }
        if (Service) {
            EXPECT_TRUE(Service->CallsOf(QStringLiteral("AddMessageSubscriber")).empty()) << c.Name;
            Service->Stop();
            Service.reset();
        }
        Session.reset();
    }
}

TEST_F(XRGuard, ASearchAgainstAMuteServiceStopsAfterTheFirstAddress)
{
    constexpr qint64 kSearchBoundMs = 60000;
    TMuteService mute;
    WriteServiceSettings(kServiceAddress.toString(), mute.Port(), QStringLiteral("ADDR:%ADDR%"));
    OpenSession(0);
    n4100test::TRecordingUi ui;
    TDeviceSearch search(*Session, ui, kComPort);
    int probed = 0;
    search.OnAddress = [&](int) { ++probed; };
    QElapsedTimer t;
    t.start();
    search.Start();
    EXPECT_LT(t.elapsed(), kSearchBoundMs);
    EXPECT_EQ(probed, 1);
    EXPECT_EQ(Port->LastError(), ETIMEDOUT);
}

TEST_F(XRGuard, AServiceLostAfterSubscribingEndsTheSubscriptionWithTheCause)
{
    Bus.AddDevice(5, SimTypeVD);
    StartService();
    WriteServiceSettings(kServiceAddress.toString(), Service->Port(), QStringLiteral("ADDR:%ADDR%"));
    OpenSession(6);
    ASSERT_TRUE(Session->LongSession(TypeQuery(5)));
    EXPECT_EQ(Port->LastError(), 0);
    Service->Stop();
    EXPECT_FALSE(Session->LongSession(TypeQuery(5)));
    EXPECT_TRUE(Session->IsInvalidHandleValue());
    EXPECT_NE(Port->LastError(), 0);
}

// ---------------------------------------------------------------------------
// Callbacks from others

TEST_F(XRGuard, OnDataFromAnotherAddressOrForAnotherDeviceChangesNothing)
{
    Bus.AddDevice(5, SimTypeVD);
    StartService();
    WriteServiceSettings(kServiceAddress.toString(), Service->Port(), QStringLiteral("ADDR:%ADDR%"));
    n4100test::WriteRegInt(kKey, XRRegistry::kRPCTimeOut, 1500);

    struct TCase {
        const char *Name;
        QHostAddress From;
        QString Mac;
        bool Fault;  // the forger's call is answered with a fault
    };
    const TCase cases[] = {
        {"another address, the device's MAC", kForgerAddress, QStringLiteral("ADDR:5"), true},
        {"the service's address, another device's MAC", kServiceAddress, QStringLiteral("ADDR:9"), false},
    };
    for (const TCase &c : cases) {
        OpenSession(6);
        // Subscribed, one frame done: the next frame awaits sequence number 1.
        ASSERT_TRUE(Session->LongSession(TypeQuery(5))) << c.Name;
        const quint16 callbackPort = Port->frRPC->CallbackPort();
        ASSERT_NE(callbackPort, 0) << c.Name;
        const uint16_t awaited = Port->frRPC->fNum;
        const size_t sentBefore = Service->CallsOf(QStringLiteral("SendData")).size();

        // The device's first answer to the next frame is lost; meanwhile the
        // forger answers in its place with what would be a valid answer.
        Service->AddFault({TSimServiceFaultKind::Silence, 0, 1});
        const Bytes forgedAnswer = BuildAnswerFrame(5, {0x44, 1, 2, 3, 4, 5, 6, 7, 8});
        const auto onData = SimLineDriverService::OnDataFromAnswer(forgedAnswer, awaited);
        ASSERT_TRUE(onData.has_value());
        QString hex;
        for (uint8_t b : *onData)
            hex += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        bool forgedDelivered = false;
        bool forgedFault = false;
        QThread *forger = QThread::create([&] {
            if (!Service->WaitForCalls(QStringLiteral("SendData"), sentBefore + 1, 20s))
                return;
            TRpcClient client;
            client.SetCrypt(true);
            client.SetLocalAddress(c.From);
            TRpcFunction call(QStringLiteral("OnData"));
            call.AddItemString(c.Mac);
            call.AddItemString(hex);
            const TRpcResult r = client.Execute(call, QString(), callbackPort, QStringLiteral("127.0.0.1"));
            forgedDelivered = client.LastErrno() == 0;
            forgedFault = r.IsError();
        });
        forger->start();
        const uint32_t badBefore = Session->StatBadCommand;
        const bool ok = Session->LongSession(MemRead(5, 0x40));
        forger->wait();
        delete forger;

        ASSERT_TRUE(forgedDelivered) << c.Name;
        EXPECT_EQ(forgedFault, c.Fault) << c.Name;
        ASSERT_TRUE(ok) << c.Name;
        // The lost answer cost one attempt; the next one brought the device's own.
        EXPECT_EQ(Session->StatBadCommand - badBefore, 1u) << c.Name;
        const TSimMemory memory = Bus.WithDevice(5, [](SimDevice &d) { return d.Memory; });
        const Bytes answer = Session->Answer.AsBytes();
        ASSERT_EQ(answer.size(), 13u) << c.Name;
        EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 12), Bytes(memory.begin() + 0x40, memory.begin() + 0x48))
            << c.Name;
        Session.reset();
    }
}

// ---------------------------------------------------------------------------
// Callback server limits

class XmlRpcServerLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        Server.RegisterMethod(QStringLiteral("Echo"), [](const QString &, const QList<TRpcCustomItem> &params,
                                                         TRpcFunction &ret, const TRpcStruct &) {
            ret.AddReturn(params.isEmpty() ? TRpcCustomItem::FromString(QString()) : params.first());
        });
        Server.SetListenAddress(QHostAddress::LocalHost);
    }

    std::unique_ptr<QTcpSocket> Connect()
    {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, Server.ServerPort());
        EXPECT_TRUE(s->waitForConnected(10000));
        return s;
    }

    // True when the server closed the connection within ms.
    static bool ClosedWithin(QTcpSocket &s, int ms)
    {
        if (s.state() == QAbstractSocket::UnconnectedState)
            return true;
        return s.waitForDisconnected(ms);
    }

    TRpcServer Server;
};

TEST_F(XmlRpcServerLimits, TheSeventeenthConnectionIsClosedAtOnce)
{
    Server.SetHeadTimeout(120000);  // the first sixteen stay, silent as they are
    ASSERT_TRUE(Server.SetActive(true));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 16; ++i)
        held.push_back(Connect());
    auto extra = Connect();
    EXPECT_TRUE(ClosedWithin(*extra, 10000));
    for (auto &s : held)
        EXPECT_FALSE(ClosedWithin(*s, 0));
    // A place that frees up is taken again.
    held.front()->abort();
    held.front().reset();
    QThread::msleep(300);
    auto again = Connect();
    EXPECT_FALSE(ClosedWithin(*again, 500));
}

TEST_F(XmlRpcServerLimits, AHeadMustBeCompleteInTimeEvenWhenItTrickles)
{
    Server.SetHeadTimeout(400);
    ASSERT_TRUE(Server.SetActive(true));
    auto silent = Connect();
    auto trickling = Connect();
    // A byte every 100 ms keeps the line busy but never completes the head.
    QElapsedTimer t;
    t.start();
    const QByteArray head = "POST /xml-rpc HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n";
    int sent = 0;
    while (trickling->state() == QAbstractSocket::ConnectedState && sent < head.size() && t.elapsed() < 10000) {
        trickling->write(head.mid(sent++, 1));
        trickling->waitForBytesWritten(1000);
        trickling->waitForDisconnected(100);
    }
    EXPECT_TRUE(ClosedWithin(*trickling, 10000));
    EXPECT_LT(sent, head.size());
    EXPECT_TRUE(ClosedWithin(*silent, 10000));
}

TEST_F(XmlRpcServerLimits, AnIdleKeepAliveConnectionIsClosedAfterTheIdleTime)
{
    struct TCase {
        const char *Name;
        int Idle;
        bool Closed;
    };
    // The head time does not apply to a connection idle between requests.
    const TCase cases[] = {{"idle time 400 ms", 400, true}, {"idle time 60 s", 60000, false}};
    for (const TCase &c : cases) {
        Server.SetActive(false);
        Server.SetHeadTimeout(400);
        Server.SetIdleTimeout(c.Idle);
        ASSERT_TRUE(Server.SetActive(true)) << c.Name;
        TRpcClient client;
        TRpcFunction call(QStringLiteral("Echo"));
        call.AddItemString(QStringLiteral("hello"));
        const TRpcResult r = client.Execute(call, QString(), Server.ServerPort(), QStringLiteral("127.0.0.1"));
        ASSERT_FALSE(r.IsError()) << c.Name << ": " << r.FErrorMsg.toStdString();
        ASSERT_TRUE(client.GetConnected()) << c.Name;
        ServeEvents(2000);
        EXPECT_EQ(!client.GetConnected(), c.Closed) << c.Name;
    }
}

}  // namespace
