// The line-driver service port and its client against the simulator's service
// mode on 127.0.0.1: frames into "SendData", answers out of "OnData", sequence
// numbers, the cipher mask of answers, refused input, a failed subscription and
// the log texts.

#include "support/QtApplication.h"
#include "CoreComp/FrameChecksum.h"
#include "CoreComp/Frames.h"
#include "CoreComp/rssess.h"
#include "ports/LogFiles.h"
#include "platform/RegistryStore.h"
#include "ports/XRMeridan.h"
#include "ports/XmlRpcClient.h"
#include "ports/XmlRpcServer.h"
#include "ports/frRPC.h"
#include "support/SimFixture.h"
#include "tools/n4100sim/engine/SimLineDriverService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Runs the TXRMeridan port against the simulator's line-driver service, or against a scripted
// TRpcServer on its own thread, all on 127.0.0.1. Each fixture test resets the registry, puts two
// simulated devices on a SimBus, starts a service and writes the settings it needs. It then opens
// the port through a TRSSession and drives it with RunExchange, which writes a frame and its
// checksum and reads the answer as the session would. Checks compare the payloads recorded in
// SendData calls, the requests the devices saw and the answers returned, and read the two logs
// that TLogFolder sends to a fresh temporary folder.
const auto *const kQtEnvironment = n4100test::AddQtApplication("test_xrmeridan");

// The registry key under which every XR setting in these tests is written.
const QString kKey = QString::fromLatin1(XRRegistry::kKey);
// Written as the RPC time-out. Tests that expect a time-out lower fRPCTimeOut on the port's client
// directly.
constexpr uint32_t kLongWait = 20000;  // ms; answers that come always come well before

Bytes WithChecksum(Bytes frame)
{
    // The checksum byte is appended after the frame and is computed over every byte before it.
    frame.push_back(FrameChecksum(frame.data(), frame.size()));
    return frame;
}

// A port that gets nothing back from the registry: no service listens there.
quint16 UnusedPort()
{
    // Binds an ephemeral port and releases it at once, so a connect made shortly afterwards is
    // refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The log folder (and the current directory) is a fresh folder for each
// test: the two transport logs are written there.
class TLogFolder {
public:
    // The old current directory is saved before the temporary folder becomes current. The
    // destructor restores it after clearing the log folder, so no test leaves logs behind.
    TLogFolder() : fOld(QDir::currentPath())
    {
        QDir::setCurrent(fDir.path());
        TLogFile::SetLogFolder(fDir.path());
    }
    ~TLogFolder()
    {
        TLogFile::SetLogFolder(QString());
        QDir::setCurrent(fOld);
    }
    QStringList Lines(const char *file) const
    {
        QFile f(QDir(fDir.path()).filePath(QString::fromLatin1(file)));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Logs are written in Windows-1251 with CR LF line ends; blank lines are dropped.
        return FromCp1251(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    // Lines whose message (after the time stamp) starts with text.
    QStringList Messages(const char *file, const QString &text) const
    {
        QStringList out;
        for (const QString &line : Lines(file)) {
            // The stamp itself contains a double blank, so the message's double blank is searched
            // for only after the stamp's "S, mS::" part.
            const qsizetype at = line.indexOf(QStringLiteral("  "), line.indexOf(QStringLiteral("S, mS::")));
            if (at >= 0 && line.mid(at + 2).startsWith(text))
                out << line.mid(at + 2);
        }
        return out;
    }

private:
    QTemporaryDir fDir;
    QString fOld;
};

// One exchange as the session makes it: the frame, then its checksum alone,
// then the answer in two reads (6 bytes, then the rest).
struct TExchange {
    bool FrameWriteOk = false;
    // The count reported by the write of the frame. It is 0 when the port saw no answer in time,
    // even though the write itself returns true.
    uint32_t FrameWritten = 0;
    bool ChecksumWriteOk = false;
    uint32_t ChecksumWritten = 0;
    Bytes Answer;
};

TExchange RunExchange(TXRMeridan &port, const Bytes &frame)
{
    TExchange x;
    const Bytes wire = WithChecksum(frame);
    // Writes the frame's own bytes first and then the checksum byte by itself, from one buffer
    // holding both.
    x.FrameWriteOk = port.WriteFile(wire.data(), static_cast<uint32_t>(frame.size()), x.FrameWritten);
    x.ChecksumWriteOk = port.WriteFile(wire.data() + frame.size(), 1, x.ChecksumWritten);
    uint8_t buf[256] = {};
    uint32_t got = 0;
    // Reads six bytes, then takes byte 1 as the length L. An answer of length L has L + 1 bytes
    // including its checksum, so L = 12 gives 13 bytes: 6, then 7 more.
    if (port.ReadFile(buf, 6, got) && got == 6) {
        x.Answer.assign(buf, buf + 6);
        const uint32_t rest = buf[1] + 1u > 6 ? buf[1] + 1u - 6 : 0;
        if (rest > 0 && port.ReadFile(buf, rest, got))
            x.Answer.insert(x.Answer.end(), buf, buf + got);
    } else if (got > 0) {
        x.Answer.assign(buf, buf + got);
    }
    return x;
}

// The address comes first and the length L second; L is the frame's size without its checksum, 6
// here and 8 for MemRead.
Bytes TypeQuery(uint8_t address) { return {address, 6, 0, 0x0D, 0, 0}; }
// The memory address is split low byte first, so 0x120 gives 0x20, 0x01.
Bytes MemRead(uint8_t address, int at) { return {address, 8, 0, 0x43, uint8_t(at & 0xFF), uint8_t(at >> 8), 0, 8}; }

// The device's answer to the last request it saw, as it put it on the line.
Bytes LastDeviceAnswer(const SimBus &bus)
{
    const auto log = bus.Log();
    // Empty when the device has seen no request.
    return log.empty() ? Bytes{} : log.back().Answer;
}

// ---------------------------------------------------------------------------

class XRMeridanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears XR settings left by earlier tests; each test writes its own.
        n4100test::ResetRegistry();
        // Devices at addresses 5 and 9, of two simulated types.
        Bus.AddDevice(5, SimTypeVD);
        Bus.AddDevice(9, SimTypeVKD);
    }

    void TearDown() override
    {
        // The port is closed first, so it can release and unsubscribe while the service still
        // runs. The session it reads keys from is dropped after it, and the service is stopped
        // last.
        if (Port)
            Port->ClosePortFileHandle();
        Port.reset();
        Session.reset();
        if (Service)
            Service->Stop();
    }

    // The service's port is known only after Start, so the settings are written afterwards, with
    // the same crypt flag.
    void StartService(bool crypt = true)
    {
        TSimServiceOptions options;
        options.Crypt = crypt;
        Service = std::make_unique<SimLineDriverService>(Bus, options);
        ASSERT_TRUE(Service->Start()) << Service->ErrorString().toStdString();
        WriteSettings(Service->Port(), crypt);
    }

    void WriteSettings(quint16 servicePort, bool crypt)
    {
        n4100test::WriteRegString(kKey, XRRegistry::kServHost, "127.0.0.1");
        n4100test::WriteRegInt(kKey, XRRegistry::kServPort, servicePort);
        // %ADDR% is replaced by the frame's address, so a frame for address 5 is sent to MAC
        // "ADDR:5".
        n4100test::WriteRegString(kKey, XRRegistry::kDeviceMAC, "ADDR:%ADDR%");
        n4100test::WriteRegInt(kKey, XRRegistry::kCrypt, crypt ? 1 : 0);
        n4100test::WriteRegInt(kKey, XRRegistry::kInitTimeOut, 5);
        n4100test::WriteRegInt(kKey, XRRegistry::kCloseTimeOut, 5);
        n4100test::WriteRegInt(kKey, XRRegistry::kRPCTimeOut, kLongWait);
    }

    // The port, owned by a session (whose keys it reads), opened.
    TXRMeridan &OpenPort()
    {
        // The port reads its cipher keys from the session, so the session must outlive it;
        // TearDown resets Port first.
        Session = std::make_unique<TRSSession>(&Owner);
        Port = std::make_unique<TXRMeridan>(Session.get());
        EXPECT_NE(Port->frRPC, nullptr);
        // Callback requests may wait up to 10 s to be taken by this thread.
        Port->frRPC->SetHandOverTimeout(10000);
        // Opening subscribes to the service. The name and flags are those a serial port open would
        // take.
        Port->CreateFile(u"COM1", GENERIC_READ_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
        return *Port;
    }

    QStringList SentPayloads() const
    {
        QStringList out;
        // The third SendData parameter is the hex payload; a call with fewer parameters shows as
        // an empty string.
        for (const TSimServiceCall &c : Service->CallsOf(QStringLiteral("SendData")))
            out << (c.Params.size() >= 3 ? c.Params.at(2) : QString());
        return out;
    }

    TLogFolder Logs;
    SimBus Bus;
    std::unique_ptr<SimLineDriverService> Service;
    QObject Owner;
    std::unique_ptr<TRSSession> Session;
    std::unique_ptr<TXRMeridan> Port;
};

TEST_F(XRMeridanTest, FrameThenItsChecksumMakesExactlyOneSendData)
{
    StartService();
    TXRMeridan &port = OpenPort();
    // The subscription succeeded during CreateFile.
    ASSERT_TRUE(port.frRPC->fInitXRRes);

    const TExchange x = RunExchange(port, TypeQuery(5));
    EXPECT_TRUE(x.FrameWriteOk);
    EXPECT_EQ(x.FrameWritten, 6u);
    EXPECT_TRUE(x.ChecksumWriteOk);
    EXPECT_EQ(x.ChecksumWritten, 1u);  // absorbed, never sent
    // The payload for address 5 with L = 6: 07 (L + 1), 03, sequence number 0000, then the frame
    // from byte 3 on (0D 00 00). The address travels in the MAC instead.
    EXPECT_EQ(SentPayloads(), QStringList{QStringLiteral("070300000D0000")});
    ASSERT_EQ(Service->CallsOf(QStringLiteral("SendData")).size(), 1u);
    EXPECT_EQ(Service->CallsOf(QStringLiteral("SendData")).front().Params.at(1), QStringLiteral("ADDR:5"));
    // The device saw the plain request, checksum and all, and its answer
    // reaches the session byte for byte.
    ASSERT_EQ(Bus.LogSize(), 1u);
    // The device got the request exactly as the session built it, checksum included.
    EXPECT_EQ(Bus.Log().front().Raw, WithChecksum(TypeQuery(5)));
    EXPECT_EQ(x.Answer, LastDeviceAnswer(Bus));
}

TEST_F(XRMeridanTest, OneWriteOfFrameAndChecksumAlsoSendsOnce)
{
    StartService();
    TXRMeridan &port = OpenPort();
    const Bytes wire = WithChecksum(MemRead(9, 0x120));
    uint32_t written = 0;
    // One write carrying both frame and checksum still produces a single SendData.
    EXPECT_TRUE(port.WriteFile(wire.data(), static_cast<uint32_t>(wire.size()), written));
    EXPECT_EQ(written, wire.size());
    // 09 = L + 1 for L = 8, sequence 0000, then 43 20 01 00 08 from the frame.
    EXPECT_EQ(SentPayloads(), QStringList{QStringLiteral("090300004320010008")});
}

TEST(XRSendDataPayload, LayoutOfFramesAndRefusals)
{
    struct TCase {
        const char *Name;
        Bytes Frame;
        uint16_t Seq;
        Bytes Expected;  // empty = refused
    };
    // The payload's first byte is L + 1, its own length. The request's byte 2 is replaced by the
    // sequence number, low byte first, so 0x1234 gives 34 12. A frame holding fewer than L bytes,
    // a frame with L = 3, and a 3-byte frame are all refused.
    const TCase cases[] = {
        {"type query, L = 6", {5, 6, 0, 0x0D, 0, 0}, 0, {7, 3, 0, 0, 0x0D, 0, 0}},
        {"sequence low byte first", {5, 6, 0x55, 0x0D, 1, 2}, 0x1234, {7, 3, 0x34, 0x12, 0x0D, 1, 2}},
        {"memory read, L = 8", {9, 8, 0, 0x43, 0x20, 0x01, 0, 8}, 1, {9, 3, 1, 0, 0x43, 0x20, 0x01, 0, 8}},
        {"bytes past L are not sent", {5, 6, 0, 0x0D, 0, 0, 0xEE, 0xEE}, 2, {7, 3, 2, 0, 0x0D, 0, 0}},
        {"fewer bytes than L", {5, 8, 0, 0x43, 0, 0}, 0, {}},
        {"L too small for a command", {5, 3, 0, 0x0D, 0}, 0, {}},
        {"too short to hold a length", {5, 6, 0}, 0, {}},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(XRSendDataPayload(c.Frame, c.Seq), c.Expected) << c.Name;
}

TEST(XRHex, DecodingStopsAtTheFirstPairThatIsNotHex)
{
    struct TCase {
        const char *Text;
        Bytes Expected;
    };
    const TCase cases[] = {
        {"", {}},
        {"0A0b", {0x0A, 0x0B}},
        {"FF00e", {0xFF, 0x00}},   // an odd last digit is dropped
        {"12zz34", {0x12}},        // stops at "zz"
        {"1 23", {}},              // a blank is no digit
        {"0x12", {}},
    };
    // Pairs are read two characters at a time, and hex digits of either case are taken. "0x12"
    // stops at once because 'x' is no digit.
    for (const TCase &c : cases)
        EXPECT_EQ(XRDecodeHex(QString::fromLatin1(c.Text)), c.Expected) << c.Text;
    // Encoding gives upper-case digits with no separators.
    EXPECT_EQ(XREncodeHex({0x07, 0x03, 0xAB}), QStringLiteral("0703AB"));
}

TEST_F(XRMeridanTest, ConsecutiveFramesUseConsecutiveNumbersAndAStaleAnswerEndsTheWaitEmpty)
{
    StartService();
    TXRMeridan &port = OpenPort();
    const TExchange first = RunExchange(port, TypeQuery(5));
    ASSERT_FALSE(first.Answer.empty());

    // The second frame is answered with the first frame's number.
    Service->AddFault({TSimServiceFaultKind::WrongSequence, -1, 1});
    const TExchange second = RunExchange(port, TypeQuery(5));
    EXPECT_EQ(second.FrameWritten, 6u);  // the wait ended by the stale answer, not by the time-out
    EXPECT_TRUE(second.Answer.empty());
    // No buffered answer is left and the line is free, so the next frame can go out at once.
    EXPECT_FALSE(port.frRPC->GetBuf());
    EXPECT_FALSE(port.frRPC->GetLineBusy());

    // The next frame takes a number of its own and gets its answer.
    const TExchange third = RunExchange(port, TypeQuery(5));
    EXPECT_EQ(third.Answer, LastDeviceAnswer(Bus));

    const QStringList sent = SentPayloads();
    ASSERT_EQ(sent.size(), 3);
    // Characters 4 to 7 of the hex payload are the sequence number, low byte first: 0000, 0100 and
    // 0200 are 0, 1 and 2.
    EXPECT_EQ(sent[0].mid(4, 4), QStringLiteral("0000"));
    EXPECT_EQ(sent[1].mid(4, 4), QStringLiteral("0100"));
    EXPECT_EQ(sent[2].mid(4, 4), QStringLiteral("0200"));
    // The service records a call back once the client has answered it.
    ASSERT_TRUE(Service->WaitForCalls(QStringLiteral("OnData"), 3, 10s));
    const auto answers = Service->CallsOf(QStringLiteral("OnData"));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[1].Ok);
    // The stale callback was still answered successfully, although it ended the wait with no data
    // for the session.
    EXPECT_EQ(answers[1].Params.at(1).mid(4, 4), QStringLiteral("0000"));  // the stale number
}

TEST_F(XRMeridanTest, TypeFiveIsIgnoredAndTheWaitRunsToItsTimeOut)
{
    StartService();
    TXRMeridan &port = OpenPort();
    // Shortens this one wait to 1.5 s instead of kLongWait.
    port.frRPC->fRPCTimeOut = 1500;
    Service->AddFault({TSimServiceFaultKind::TypeFive, 0, 1});
    const TExchange x = RunExchange(port, TypeQuery(5));
    // A wait that runs out is reported as 0 bytes written.
    EXPECT_EQ(x.FrameWritten, 0u);  // SendRmtCmd reported the time-out
    EXPECT_TRUE(x.Answer.empty());
    EXPECT_FALSE(port.frRPC->GetLineBusy());
    // The type-5 answer did arrive during the wait: the client logged it.
    const QStringList received = Logs.Messages(kLogMeridan21, QStringLiteral("Receive, MAC=ADDR:5 Data="));
    ASSERT_EQ(received.size(), 1);
    // 08 is L + 1 for an answer with L = 7, and the next byte is 05, the type that is ignored,
    // followed by sequence number 0000.
    EXPECT_TRUE(received[0].startsWith(QStringLiteral("Receive, MAC=ADDR:5 Data=0805000000")))
        << received[0].toStdString();
    // A time-out uses the number up as well.
    const TExchange next = RunExchange(port, TypeQuery(5));
    EXPECT_FALSE(next.Answer.empty());
    // The second SendData takes number 1 even though the first one timed out.
    EXPECT_EQ(SentPayloads().value(1).mid(4, 4), QStringLiteral("0100"));
}

TEST_F(XRMeridanTest, SilenceIsATimeOutWithNothingToRead)
{
    StartService();
    TXRMeridan &port = OpenPort();
    port.frRPC->fRPCTimeOut = 300;
    Service->AddFault({TSimServiceFaultKind::Silence, 0, 1});
    const TExchange x = RunExchange(port, TypeQuery(5));
    EXPECT_TRUE(x.FrameWriteOk);
    // The write returns true but reports 0 bytes, the same as a timed-out exchange.
    EXPECT_EQ(x.FrameWritten, 0u);
    EXPECT_TRUE(x.Answer.empty());
    uint8_t buf[8];
    uint32_t got = 99;
    // With nothing buffered, a read fails and reports 0 bytes, overwriting the 99.
    EXPECT_FALSE(port.ReadFile(buf, 8, got));
    EXPECT_EQ(got, 0u);
}

TEST_F(XRMeridanTest, AnAnswerCalledBackBeforeSendDataReturnsIsTaken)
{
    StartService();
    TXRMeridan &port = OpenPort();
    // The service calls OnData back before its SendData reply, and the port must keep that answer.
    Service->AddFault({TSimServiceFaultKind::EarlyAnswer, 0, 1});
    const TExchange x = RunExchange(port, MemRead(9, 0x40));
    EXPECT_EQ(x.FrameWritten, 8u);
    // 13 bytes: L = 12 plus the checksum, read as 6 and then 7.
    EXPECT_EQ(x.Answer.size(), 13u);
    EXPECT_EQ(x.Answer, LastDeviceAnswer(Bus));
}

TEST_F(XRMeridanTest, AnswersAreMaskedFromByteThreeOnAndCarryTheRequestAddress)
{
    StartService();
    TXRMeridan &port = OpenPort();
    Session->Keys[9] = 0x0121;  // only the low byte takes part

    struct TCase {
        const char *Name;
        Bytes Frame;     // as the session hands it to the port
        uint8_t Mask;    // b of the exchange
        Bytes Plain;     // what the device must receive (before its checksum)
    };
    const uint8_t k = 0x5A;
    // m is the mask expected when the request's byte 2 holds k: the device key's low byte 0x21 XOR
    // k.
    const uint8_t m = 0x21 ^ k;
    // Bit 7 of the address byte marks a coded frame. The port clears that bit and XORs bytes 3
    // onward with m before sending, as the third case shows.
    const TCase cases[] = {
        {"uncoded, key byte 0: b = device key", {9, 6, 0, 0x0D, 0, 0}, 0x21, {9, 6, 0, 0x0D, 0, 0}},
        {"uncoded, key byte k: b = key ^ k, request left as it is",
         {9, 6, k, 0x0D, 0, 0},
         m,
         {9, 6, 0, 0x0D, 0, 0}},
        {"coded: the port takes the coding off",
         {0x89, 6, k, uint8_t(0x0D ^ m), uint8_t(0 ^ m), uint8_t(0 ^ m)},
         m,
         {9, 6, 0, 0x0D, 0, 0}},
    };
    for (const TCase &c : cases) {
        const TExchange x = RunExchange(port, c.Frame);
        EXPECT_EQ(port.b, c.Mask) << c.Name;
        ASSERT_FALSE(Bus.Log().empty()) << c.Name;
        const Bytes request = Bus.Log().back().Raw;
        // The device's request without its checksum must equal Plain, so byte 2 always reaches the
        // device as 0.
        EXPECT_EQ(Bytes(request.begin(), request.end() - 1), c.Plain) << c.Name;

        const Bytes device = LastDeviceAnswer(Bus);
        ASSERT_GE(device.size(), 6u) << c.Name;
        Bytes expected(device.begin(), device.end() - 1);
        // Starting at index 2, the third byte, every answer byte before the checksum is XORed with
        // b, and a new checksum is computed over the result.
        for (size_t i = 2; i < expected.size(); ++i)
            expected[i] ^= c.Mask;
        expected = WithChecksum(expected);
        EXPECT_EQ(x.Answer, expected) << c.Name;
        // Byte 0 carries the plain address 9, not the coded 0x89.
        EXPECT_EQ(x.Answer[0], 9) << c.Name;
        // With the session's own mask the answer decodes to the device's.
        if (c.Frame[0] & 0x80) {
            const TAcceptResult accepted = AcceptAnswerBytes(x.Answer, 9, 0x0D, c.Mask);
            ASSERT_TRUE(accepted.Accepted) << c.Name;
            const Bytes decoded = accepted.Answer.AsBytes();
            EXPECT_EQ(Bytes(decoded.begin(), decoded.end() - 1), Bytes(device.begin(), device.end() - 1))
                << c.Name;
        }
    }
}

TEST_F(XRMeridanTest, FailedSubscriptionMakesThePortUnusableAndSilent)
{
    const quint16 unused = UnusedPort();
    WriteSettings(unused, true);
    TXRMeridan &port = OpenPort();
    EXPECT_TRUE(port.IsInvalidHandleValue());
    // The errno of the refused connect and the peer text are kept so they can be reported.
    EXPECT_EQ(port.LastError(), ECONNREFUSED);
    EXPECT_EQ(port.PeerDescription(), "127.0.0.1:" + std::to_string(unused));
    EXPECT_FALSE(port.frRPC->fInitXRRes);
    EXPECT_FALSE(port.frRPC->fSubscriberExist);
    EXPECT_TRUE(port.frRPC->fError);

    // Within the hold-off a frame is taken without a new attempt.
    const TExchange x = RunExchange(port, TypeQuery(5));
    EXPECT_TRUE(x.FrameWriteOk);
    EXPECT_EQ(x.FrameWritten, 0u);
    EXPECT_TRUE(x.Answer.empty());
    EXPECT_TRUE(port.IsInvalidHandleValue());
    // The missing connection is logged once, for the one frame written.
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("Client not connected")).size(), 1);

    port.ClosePortFileHandle();
    // Closing a port that never opened leaves its handle invalid.
    EXPECT_TRUE(port.IsInvalidHandleValue());
}

TEST_F(XRMeridanTest, TheFirstFrameOpensAPortTheSessionNeverOpened)
{
    StartService();
    Session = std::make_unique<TRSSession>(&Owner);
    Port = std::make_unique<TXRMeridan>(Session.get());
    // Without CreateFile there is no subscription yet; the first write makes it.
    ASSERT_FALSE(Port->frRPC->fInitXRRes);
    const TExchange x = RunExchange(*Port, TypeQuery(5));
    EXPECT_TRUE(Port->frRPC->fInitXRRes);
    EXPECT_EQ(x.Answer, LastDeviceAnswer(Bus));
    // Exactly one subscription, made by that first frame.
    EXPECT_EQ(Service->CallsOf(QStringLiteral("AddMessageSubscriber")).size(), 1u);
}

TEST_F(XRMeridanTest, SubscriptionAndReleaseCallsAndTheirLogTexts)
{
    StartService();
    TXRMeridan &port = OpenPort();
    const auto subscribe = Service->CallsOf(QStringLiteral("AddMessageSubscriber"));
    ASSERT_EQ(subscribe.size(), 1u);
    ASSERT_EQ(subscribe[0].Params.size(), 4);
    // The first parameter is the port of the port's own callback server.
    EXPECT_EQ(subscribe[0].Params[0].toInt(), port.frRPC->CallbackPort());
    EXPECT_TRUE(subscribe[0].Params[1].startsWith(QStringLiteral("Indikon ")));
    EXPECT_EQ(subscribe[0].Params[1], TfrRPC::SubscriberName());
    EXPECT_EQ(subscribe[0].Params[2], QStringLiteral("OnData"));
    EXPECT_EQ(subscribe[0].Params[3], QStringLiteral("OnState"));
    // The certificate returned by the subscription is what release and unsubscribe send later.
    const QString cert = port.frRPC->fCert;
    EXPECT_FALSE(cert.isEmpty());

    RunExchange(port, TypeQuery(5));
    port.ClosePortFileHandle();
    // Closing stops the callback server, and its port then reads 0.
    EXPECT_FALSE(port.frRPC->fInitXRRes);
    EXPECT_EQ(port.frRPC->CallbackPort(), 0);
    ASSERT_EQ(Service->CallsOf(QStringLiteral("ReleaseLinesAndDevices")).size(), 1u);
    EXPECT_EQ(Service->CallsOf(QStringLiteral("ReleaseLinesAndDevices"))[0].Params, QStringList{cert});
    EXPECT_EQ(Service->CallsOf(QStringLiteral("DeleteMessageSubscriber"))[0].Params, QStringList{cert});

    // Exactly one SendData line, giving the MAC and the payload as sent.
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("SendData MAC=")),
              QStringList{QStringLiteral("SendData MAC=ADDR:5 Data=070300000D0000")});
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("Receive, MAC=ADDR:5 Data=")).size(), 1);
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("ReleaseLinesAndDevices Succes")).size(), 1);
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("DeleteMsgSubscriber Succes")).size(), 1);
    // Every line carries the stamp "H:mm:ss  S, mS::s:ms".
    for (const QString &line : Logs.Lines(kLogMeridan21))
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{1,2}:\\d\\d:\\d\\d  S, mS::\\d+:\\d+  ")).match(line).hasMatch())
            << line.toStdString();
}

TEST_F(XRMeridanTest, UnusableRegistryValuesAreLoggedAndTheDefaultsKept)
{
    StartService();
    n4100test::WriteRegString(kKey, XRRegistry::kPreSharedKey, "too short");
    n4100test::WriteRegString(kKey, XRRegistry::kClientPort, "many");
    TXRMeridan &port = OpenPort();
    EXPECT_TRUE(port.frRPC->fInitXRRes);  // the default key matches the service's
    const QStringList lines = Logs.Lines(kXRMeridanLog);
    // The setup log gets exactly two lines: the client port first, then the key.
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression stamp(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d{1,2}:\\d\\d:\\d\\d  "));
    for (const QString &line : lines)
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("  Registry value ignored: XRClientPort: not a number")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(
        QStringLiteral("  Registry value ignored: XRPreSharedKey: not 16 characters or 32 hexadecimal digits")))
        << lines[1].toStdString();
}

TEST_F(XRMeridanTest, ServiceFaultsAreLoggedAndFailTheCall)
{
    StartService();
    TXRMeridan &port = OpenPort();
    // A service restarted meanwhile no longer knows our certificate.
    const quint16 servicePort = Service->Port();
    // Stops and restarts the service on the same port, while the port keeps its old certificate.
    Service->Stop();
    TSimServiceOptions options;
    options.Port = servicePort;
    Service = std::make_unique<SimLineDriverService>(Bus, options);
    ASSERT_TRUE(Service->Start()) << Service->ErrorString().toStdString();

    const TExchange x = RunExchange(port, TypeQuery(5));
    // The refused SendData counts as a failed exchange: 0 bytes written and no answer.
    EXPECT_EQ(x.FrameWritten, 0u);
    EXPECT_TRUE(x.Answer.empty());
    EXPECT_FALSE(port.frRPC->GetLineBusy());
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("SendData Error: Unknown subscriber certificate")).size(), 1);

    EXPECT_EQ(port.frRPC->CloseXRSession(), 1);  // unsubscribing failed
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("ReleaseLinesAndDevices Error: Unknown subscriber certificate")).size(), 1);
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("DeleteMsgSubscriber Error: Unknown subscriber certificate")).size(), 1);
}

TEST_F(XRMeridanTest, SerialOnlyCallsSucceedWithoutEffect)
{
    StartService();
    TXRMeridan &port = OpenPort();
    TPortDCB dcb;
    dcb.BaudRate = 1234;
    TCommTimeouts t;
    t.ReadTotalTimeoutConstant = 77;
    uint32_t errors = 5;
    // Serial calls return true and leave their structures as they were. Only ClearCommError
    // writes, setting the error mask to 0.
    EXPECT_TRUE(port.GetCommState(dcb));
    EXPECT_EQ(dcb.BaudRate, 1234u);
    EXPECT_TRUE(port.SetCommState(dcb));
    EXPECT_TRUE(port.GetCommTimeOuts(t));
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 77u);
    EXPECT_TRUE(port.SetCommTimeOuts(t));
    EXPECT_TRUE(port.SetupComm(300, 0));
    EXPECT_TRUE(port.EscapeCommFunction(SETRTS));
    EXPECT_TRUE(port.PurgeComm(15));
    EXPECT_TRUE(port.ClearCommError(errors, nullptr));
    EXPECT_EQ(errors, 0u);
    port.Send();
    port.Recv();
    // None of these calls, Send and Recv included, produced a SendData.
    EXPECT_TRUE(Service->CallsOf(QStringLiteral("SendData")).empty());
}

TEST(XRSettings, RegistryValuesAndDefaults)
{
    n4100test::ResetRegistry();
    {
        // With an empty registry every field takes its default.
        const TXRSettings d = TXRSettings::Load();
        EXPECT_EQ(d.ServHost, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(d.ServPort, 8090);
        EXPECT_EQ(d.ClientHost, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(d.ClientPort, 0);
        EXPECT_TRUE(d.DeviceMAC.isEmpty());
        EXPECT_TRUE(d.Crypt);
        EXPECT_TRUE(d.PreSharedKey.isEmpty());
        EXPECT_EQ(d.Timing.RPCTimeOut, 2000u);
        EXPECT_EQ(d.Timing.InitTimeOut, 2000u);
        EXPECT_EQ(d.Timing.CloseTimeOut, 1000u);
        // Without a MAC template, no address has a MAC.
        EXPECT_EQ(d.MacFor(5), QString());
    }
    n4100test::WriteRegString(kKey, XRRegistry::kServHost, "127.0.0.2");
    n4100test::WriteRegString(kKey, XRRegistry::kServPort, "9001");
    // 70000 is beyond the 16-bit port range, so it is refused and 0 is kept.
    n4100test::WriteRegInt(kKey, XRRegistry::kClientPort, 70000);  // refused
    n4100test::WriteRegString(kKey, XRRegistry::kDeviceMAC, "00:1A:%ADDR%");
    // A value for one address, XRDeviceMAC7, overrides the template for address 7 only.
    n4100test::WriteRegString(kKey, QStringLiteral("XRDeviceMAC7"), "AA:BB");
    n4100test::WriteRegInt(kKey, XRRegistry::kCrypt, 0);
    n4100test::WriteRegString(kKey, XRRegistry::kPreSharedKey, "00112233445566778899aabbccddeeff");
    // A negative time-out is refused and the default 2000 is kept.
    n4100test::WriteRegInt(kKey, XRRegistry::kRPCTimeOut, -5);  // refused
    const TXRSettings s = TXRSettings::Load();
    EXPECT_EQ(s.ServHost, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(s.ServPort, 9001);
    EXPECT_EQ(s.ClientPort, 0);
    EXPECT_FALSE(s.Crypt);
    EXPECT_EQ(s.PreSharedKey, QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(s.Timing.RPCTimeOut, 2000u);
    // Two refusals are recorded: the client port and the time-out.
    EXPECT_EQ(s.Problems.size(), 2);
    EXPECT_EQ(s.MacFor(5), QStringLiteral("00:1A:5"));
    EXPECT_EQ(s.MacFor(7), QStringLiteral("AA:BB"));

    struct TKeyCase {
        const char *Text;
        std::optional<QByteArray> Expected;
    };
    // A key is either 16 characters taken as bytes or 32 hex digits decoded to 16 bytes. Short
    // text and 31 digits are refused.
    const TKeyCase keys[] = {
        {"0123456789abcdef", QByteArray("0123456789abcdef")},
        {"000102030405060708090A0B0C0D0E0F", QByteArray::fromHex("000102030405060708090A0B0C0D0E0F")},
        {"short", std::nullopt},
        {"000102030405060708090A0B0C0D0E0", std::nullopt},
    };
    for (const TKeyCase &k : keys)
        EXPECT_EQ(TXRSettings::ParsePreSharedKey(QString::fromLatin1(k.Text)), k.Expected) << k.Text;
}

// ---------------------------------------------------------------------------
// Input the service may send that must be refused: a scripted service whose
// "SendData" calls back the given "OnData" parameter lists, in order.

class TScriptedService {
public:
    using TScript = std::vector<QList<TRpcCustomItem>>;

    // The server lives on fThread, so it keeps answering while the test thread blocks in the
    // port's reads. Its setup runs there, and the constructor waits until it is done.
    explicit TScriptedService(bool crypt) : fCrypt(crypt)
    {
        fThread.start();
        fContext.moveToThread(&fThread);
        QMetaObject::invokeMethod(&fContext, [this] {
            fServer = std::make_unique<TRpcServer>();
            fServer->SetListenAddress(QHostAddress::LocalHost);
            fServer->SetCrypt(fCrypt);
            fServer->RegisterMethod(QStringLiteral("AddMessageSubscriber"),
                                    [this](const QString &, const QList<TRpcCustomItem> &p, TRpcFunction &ret,
                                           const TRpcStruct &) {
                                        // The subscriber's first parameter is its callback port,
                                        // where Play later sends OnData.
                                        fCallbackPort = p.value(0).AsInteger();
                                        ret.AddReturn(TRpcCustomItem::FromString(QStringLiteral("cert")));
                                    });
            fServer->RegisterMethod(QStringLiteral("SendData"),
                                    [this](const QString &, const QList<TRpcCustomItem> &, TRpcFunction &ret,
                                           const TRpcStruct &) {
                                        ret.AddReturn(TRpcCustomItem::FromBoolean(true));
                                        // Play is queued, so SendData returns its answer before
                                        // the callbacks start.
                                        QTimer::singleShot(0, &fContext, [this] { Play(); });
                                    });
            fServer->RegisterMethod(QStringLiteral("ReleaseLinesAndDevices"),
                                    [](const QString &, const QList<TRpcCustomItem> &, TRpcFunction &ret,
                                       const TRpcStruct &) { ret.AddReturn(TRpcCustomItem::FromBoolean(true)); });
            fServer->RegisterMethod(QStringLiteral("DeleteMessageSubscriber"),
                                    [](const QString &, const QList<TRpcCustomItem> &, TRpcFunction &ret,
                                       const TRpcStruct &) { ret.AddReturn(TRpcCustomItem::FromBoolean(true)); });
            fServer->SetActive(true);
            // Read on fThread before the constructor returns, so Port() is valid afterwards.
            fPort = fServer->ServerPort();
        }, Qt::BlockingQueuedConnection);
    }

    ~TScriptedService()
    {
        // May run inside a call back still waiting for its answer: abort it,
        // and destroy the client and server when the thread ends.
        QMetaObject::invokeMethod(&fContext, [this] {
            fServer->SetActive(false);
            if (fClient)
                fClient->Disconnect();
        }, Qt::BlockingQueuedConnection);
        // Connected directly to finished, so the client and server are destroyed on fThread, the
        // thread that made them, right before it ends.
        QObject::connect(&fThread, &QThread::finished, &fContext, [this] {
            fClient.reset();
            fServer.reset();
        }, Qt::DirectConnection);
        fThread.quit();
        fThread.wait();
    }

    quint16 Port() const { return fPort; }
    void SetScript(TScript script) { fScript = std::move(script); }

private:
    void Play()
    {
        // Made on the first Play and reused for every later SendData.
        if (!fClient) {
            fClient = std::make_unique<TRpcClient>();
            fClient->SetCrypt(fCrypt);
            fClient->SetTimeout(10000);
        }
        // Each scripted list is sent as one OnData, in order, and each Execute waits for its
        // answer before the next is sent.
        for (const auto &params : fScript) {
            TRpcFunction f(QStringLiteral("OnData"));
            for (const TRpcCustomItem &item : params)
                f.AddItem(item);
            fClient->Execute(f, QString(), fCallbackPort, QStringLiteral("127.0.0.1"));
        }
    }

    QThread fThread;
    QObject fContext;
    std::unique_ptr<TRpcServer> fServer;
    std::unique_ptr<TRpcClient> fClient;
    TScript fScript;
    bool fCrypt;
    int fCallbackPort = 0;
    quint16 fPort = 0;
};

// Short helpers for building parameter lists in the scripts below.
TRpcCustomItem S(const QString &s) { return TRpcCustomItem::FromString(s); }
TRpcCustomItem I(int v) { return TRpcCustomItem::FromInteger(v); }

TEST_F(XRMeridanTest, RefusedOnDataInputLeavesTheWaitRunningUntilAValidAnswer)
{
    TScriptedService service(true);
    WriteSettings(service.Port(), true);
    const QString valid = QStringLiteral("0703000000AB0C");  // answer code 00, data AB 0C
    service.SetScript({
        {S("ADDR:5")},                                     // one parameter
        {I(5), S(valid)},                                  // MAC not a string
        {S("ADDR:5"), I(7)},                               // data not a string
        {S("ADDR:5"), S("")},                              // nothing
        {S("ADDR:5"), S("070300")},                        // three bytes: no sequence number
        {S("ADDR:5"), S("07zz000000")},                    // decoding stops after one byte
        {S("ADDR:5"), S("0703000")},                       // odd: three bytes and a half
        {S("ADDR:5"), S("0706000000AB0C")},                // type 6 is not taken
        {S("ADDR:5"), S(valid)},
    });
    TXRMeridan &port = OpenPort();
    ASSERT_TRUE(port.frRPC->fInitXRRes);
    const TExchange x = RunExchange(port, TypeQuery(5));
    EXPECT_EQ(x.FrameWritten, 6u);
    // The seven payload bytes become a five-byte frame: address 5, length 5, then the bytes that
    // follow the sequence number, plus a checksum.
    EXPECT_EQ(x.Answer, WithChecksum({5, 5, 0x00, 0xAB, 0x0C}));
    // The calls go out one after the other, each waiting for its answer: all
    // six with two texts were seen (and logged) before the valid one.
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("Receive, MAC=")).size(), 6);
}

TEST_F(XRMeridanTest, AnOverlongAnswerIsCutAt255Bytes)
{
    TScriptedService service(true);
    WriteSettings(service.Port(), true);
    // A 600-byte payload whose first byte holds 600 truncated to 8 bits, which is 88.
    Bytes d = {0, 3, 0, 0};
    d.resize(600, 0x5A);
    d[0] = static_cast<uint8_t>(d.size());
    service.SetScript({{S("ADDR:5"), S(XREncodeHex(d))}});
    TXRMeridan &port = OpenPort();
    Bytes wire = WithChecksum(TypeQuery(5));
    uint32_t written = 0;
    ASSERT_TRUE(port.WriteFile(wire.data(), 6, written));
    EXPECT_EQ(written, 6u);
    ASSERT_TRUE(port.frRPC->GetBuf());
    const Bytes frame = port.frRPC->GetStrBuf().AsBytes();
    // The frame is cut at 255 bytes. Its length byte is 598, the payload length minus the two
    // sequence bytes, truncated to 86.
    ASSERT_EQ(frame.size(), 255u);
    EXPECT_EQ(frame[0], 5);
    EXPECT_EQ(frame[1], static_cast<uint8_t>(600 - 2));
    // The port serves the 255 bytes and their checksum, and nothing more.
    std::vector<uint8_t> buf(1000, 0);
    uint32_t got = 0;
    ASSERT_TRUE(port.ReadFile(buf.data(), 1000, got));
    // 255 frame bytes plus one checksum byte make 256, although the buffer had room for 1000.
    EXPECT_EQ(got, 256u);
}

TEST_F(XRMeridanTest, OnStateIsLoggedAndHandedOnByStateCode)
{
    TScriptedService service(false);
    WriteSettings(service.Port(), false);
    TXRMeridan &port = OpenPort();
    ASSERT_TRUE(port.frRPC->fInitXRRes);
    struct TSeen {
        int State, Value;
        QString P6, P5, P4, P3;
    };
    std::vector<TSeen> seen;
    // Receives the state, the value and up to four texts, named by position from P6 down to P3.
    port.frRPC->fOnDeviceStateChange = [&](int st, int v, const QString &p6, const QString &p5, const QString &p4,
                                           const QString &p3) { seen.push_back({st, v, p6, p5, p4, p3}); };

    // The calls come through the callback server while the client waits.
    TRpcClient caller;
    caller.SetTimeout(10000);
    const quint16 callback = port.frRPC->CallbackPort();
    struct TCase {
        QList<TRpcCustomItem> Params;
        TSeen Expected;
    };
    // Which later parameters fill P3 to P6 depends on the state code: 6 takes four, 2 takes three
    // (an integer shown as its digits), 5 takes two, 0 and 7 one, and 9 none.
    const std::vector<TCase> cases = {
        {{I(0), I(1), S("line")}, {0, 1, "", "", "", "line"}},
        {{I(1), I(2), I(3)}, {1, 2, "", "", "", ""}},  // parameter 3 only when it is a string
        {{I(2), I(0), S("a"), I(4), S("c"), S("d")}, {2, 0, "", "c", "4", "a"}},
        {{I(5), I(9), S("a"), S("b"), S("c")}, {5, 9, "", "", "b", "a"}},
        {{I(6), I(0), S("a"), S("b"), S("c"), S("d")}, {6, 0, "d", "c", "b", "a"}},
        {{I(7), I(0), S("a"), S("b")}, {7, 0, "", "", "", "a"}},
        {{I(9), I(0), S("a")}, {9, 0, "", "", "", ""}},
    };
    for (const TCase &c : cases) {
        TRpcFunction f(QStringLiteral("OnState"));
        for (const auto &p : c.Params)
            f.AddItem(p);
        // The call waits on this thread's events, which hand it to the client.
        const TRpcResult r = caller.Execute(f, QString(), callback, QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(r.IsError()) << r.FErrorMsg.toStdString();
    }
    TRpcFunction tooFew(QStringLiteral("OnState"));
    tooFew.AddItem(I(1));
    // An OnState with a single parameter is logged but not handed on, hence one log line more than
    // the number of handled cases.
    caller.Execute(tooFew, QString(), callback, QStringLiteral("127.0.0.1"));

    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const TSeen &e = cases[i].Expected;
        EXPECT_EQ(seen[i].State, e.State) << i;
        EXPECT_EQ(seen[i].Value, e.Value) << i;
        EXPECT_EQ(seen[i].P6, e.P6) << i;
        EXPECT_EQ(seen[i].P5, e.P5) << i;
        EXPECT_EQ(seen[i].P4, e.P4) << i;
        EXPECT_EQ(seen[i].P3, e.P3) << i;
    }
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("OnDeviceState In Method...")).size(),
              static_cast<qsizetype>(cases.size() + 1));
    // The log line lists the state, the value and every parameter, separated by " - ".
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("MethodState - 2 - 0 - a - 4 - c - d")).size(), 1);

    // A handler that throws: the user is told, and the log says the same.
    QString told;
    // Set before the throwing handler, so the text of its exception can be captured.
    port.frRPC->OnUserMessage = [&](const QString &text) { told = text; };
    port.frRPC->fOnDeviceStateChange = [](int, int, const QString &, const QString &, const QString &,
                                          const QString &) { throw std::runtime_error("no panel"); };
    TRpcFunction f(QStringLiteral("OnState"));
    f.AddItem(I(0));
    f.AddItem(I(0));
    caller.Execute(f, QString(), callback, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(told, QStringLiteral("OnDeviceState Except: no panel"));
    EXPECT_EQ(Logs.Messages(kLogMeridan21, QStringLiteral("OnDeviceState Except: no panel")).size(), 1);
}

}  // namespace
