// Ethernet converter transport: the port object and its socket set against
// the simulator's converter mode on the loopback interface, and the bus
// session reading and writing configuration memory through it.
//
// The simulated converters listen on 127.0.0.2 / 127.0.0.3; the port binds
// 127.0.0.1 on the same port numbers. Waits are generous; the assertions are
// on bytes, counts and order.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "CoreComp/rssess.h"
#include "CoreComp/uStringBytes.h"
#include "ports/ComMeridan.h"
#include "ports/EthernetComSimulator.h"
#include "ports/EthernetMeridan.h"
#include "platform/RegistryStore.h"
#include "support/SimFixture.h"
#include "tools/n4100sim/engine/SimBus.h"
#include "tools/n4100sim/engine/SimUdpConverter.h"

using namespace std::chrono_literals;
using n4100test::WriteRegInt;
using n4100test::WriteRegString;

namespace {

// Exercises TEthernetMeridan, a serial-style port object that carries bus frames in UDP datagrams
// to simulated converters, and TRSSession running over it. The registry key of the COM number
// supplies the work type, the converter list and an extra wait, and CreateFile loads them into the
// ECS object. ECS keeps one socket for each distinct converter port number, bound on 127.0.0.1.
// WriteFile collects a frame, Send wraps it in a numbered datagram for each converter, Recv waits
// for the answer and ReadFile hands its bytes out in pieces. The receive tests also check
// LastRecvStats: ignored datagrams, strangers, restarts and pre-wait sleeps.
constexpr int kCom = 3;

// Registry key of a COM number's port settings; IpKey is its ETHERNETIP subkey, which holds the
// converter list.
QString PortKey(int com = kCom) { return TEthernetMeridan::PortKey(com); }
QString IpKey(int com = kCom) { return PortKey(com) + QStringLiteral("\\ETHERNETIP"); }

// Whether 127.0.0.1:port can be bound now (the port's local side).
bool LocalPortFree(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A converter on address at a free port number (or at port), whose number is
// also free on 127.0.0.1.
std::unique_ptr<SimUdpConverter> StartConverter(SimBus &bus, const std::string &address = "127.0.0.2",
                                                uint16_t port = 0)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto c = std::make_unique<SimUdpConverter>(bus, address, port);
        if (c->Start() && LocalPortFree(c->Port()))
            return c;
        // A fixed port gets only one try, since a retry could not change its number.
        if (port != 0)
            break;
    }
    ADD_FAILURE() << "cannot start a converter on " << address;
    return nullptr;
}

QString Endpoint(const SimUdpConverter &c) { return QString::fromStdString(c.Endpoint()); }

std::vector<uint8_t> MemRead(uint8_t address, int at)
{
    // An 8-byte request to read 8 bytes at `at`, low offset byte first; Wire adds the checksum.
    return {address, 8, 0, 0x43, static_cast<uint8_t>(at & 0xFF), static_cast<uint8_t>(at >> 8), 0, 8};
}

std::vector<uint8_t> MemWrite(uint8_t address, int at, const std::vector<uint8_t> &data)
{
    // The vector starts zeroed, so bytes 2 and 6 stay 0; byte 1 is the frame length, 7 + data
    // size, and the data begins at byte 7.
    std::vector<uint8_t> r(7 + data.size());
    r[0] = address;
    r[1] = static_cast<uint8_t>(7 + data.size());
    r[3] = 0x41;
    r[4] = static_cast<uint8_t>(at & 0xFF);
    r[5] = static_cast<uint8_t>(at >> 8);
    std::copy(data.begin(), data.end(), r.begin() + 7);
    return r;
}

// The wire frame of a request: the bytes and their checksum.
std::vector<uint8_t> Wire(const std::vector<uint8_t> &request) { return SimWithChecksum(request); }

class EthernetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        n4100test::ResetRegistry();
        // The port object takes its COM number from the owner's ComPort property, as
        // TheComNumberComesFromTheOwner shows.
        Owner.setProperty("ComPort", kCom);
        // Device 5 gets 0xA0..0xA7 at 0x120, the block most reads below expect as the answer data.
        Bus.AddDevice(5, SimTypeVD);
        Bus.WithDevice(5, [](SimDevice &d) {
            for (int i = 0; i < 8; ++i)
                d.Memory[0x120 + i] = static_cast<uint8_t>(0xA0 + i);
            return 0;
        });
    }

    // Registry: converters as IPETHERNET1.., and optionally "ETHWAITTIME".
    void Configure(const std::vector<QString> &endpoints, int waitTime = -1)
    {
        // WORKTYPE makes TRSSession choose the Ethernet port; endpoints are numbered from
        // IPETHERNET1 in the order given.
        WriteRegString(PortKey(), QStringLiteral("WORKTYPE"), QStringLiteral("ObmenEthernet"));
        if (waitTime >= 0)
            WriteRegInt(PortKey(), QStringLiteral("ETHWAITTIME"), waitTime);
        int n = 1;
        for (const QString &e : endpoints)
            WriteRegString(IpKey(), QStringLiteral("IPETHERNET") + QString::number(n++), e);
    }

    std::unique_ptr<TEthernetMeridan> OpenPort()
    {
        auto port = std::make_unique<TEthernetMeridan>(&Owner);
        // CreateFile reads the registry for the owner's COM number and opens the sockets; the
        // tests check the outcome through ECS and IsInvalidHandleValue.
        port->CreateFile(u"COM3", GENERIC_READ_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
        return port;
    }

    // WriteFile + Send of one frame.
    static void SendFrame(TEthernetMeridan &port, const std::vector<uint8_t> &frame)
    {
        uint32_t written = 0;
        ASSERT_TRUE(port.WriteFile(frame.data(), static_cast<uint32_t>(frame.size()), written));
        ASSERT_EQ(written, frame.size());
        // Send puts one datagram on the wire for each converter in the list.
        port.Send();
    }

    // Recv and every byte ReadFile gives.
    static std::vector<uint8_t> ReceiveAll(TEthernetMeridan &port)
    {
        port.Recv();
        std::vector<uint8_t> all;
        uint8_t buf[64];
        uint32_t got = 0;
        // ReadFile returns false once the received answer is used up, which ends the loop.
        while (port.ReadFile(buf, sizeof buf, got))
            all.insert(all.end(), buf, buf + got);
        return all;
    }

    static void SetWait(TEthernetMeridan &port, uint32_t readConstant)
    {
        TCommTimeouts t;
        // Only the read constant is set; the ECS wait is this value plus ETHWAITTIME.
        t.ReadTotalTimeoutConstant = readConstant;
        ASSERT_TRUE(port.SetCommTimeOuts(t));
    }

    QObject Owner;
    SimBus Bus;
};

// ---------------------------------------------------------------------------
// Addresses

struct TAddressCase {
    const char *text;
    bool ok;
    const char *ip;
    uint16_t port;
};

TEST(EthernetAddress, HostAndPortAreSplitAtTheColon)
{
    // 70000 is accepted and wraps to 4464, and every rejected text leaves AIPStrings empty.
    const TAddressCase cases[] = {
        {"127.0.0.2:4001", true, "127.0.0.2", 4001},
        {"192.168.1.20:65535", true, "192.168.1.20", 65535},
        {"10.0.0.1:70000", true, "10.0.0.1", 70000 % 65536},  // modulo 65536
        {"10.0.0.1:1:2", false, "", 0},                      // ":" is not a digit
        {"10.0.0.1", false, "", 0},                          // no colon, no port
        {"10.0.0.1:", false, "", 0},
        {"10.0.0.1:40a1", false, "", 0},
        {"10.0.0.1:-5", false, "", 0},
        {"10.0.0.1:99999999999", false, "", 0},
    };
    for (const TAddressCase &c : cases) {
        SCOPED_TRACE(c.text);
        TEthernet_COM_Simulator ecs;
        EXPECT_EQ(ecs.AddStrAddress(c.text), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(ecs.AIPStrings.empty());
            continue;
        }
        ASSERT_EQ(ecs.AIPStrings.size(), 1u);
        EXPECT_EQ(ecs.AIPStrings[0].IP, c.ip);
        EXPECT_EQ(ecs.AIPStrings[0].Port, c.port);
    }
}

TEST(EthernetAddress, ValueIPHoldsTheFirstOctetInTheLowestByte)
{
    // Each dotted number fills the next byte from the lowest up: 192, 168, 1 and 20 become 0xC0,
    // 0xA8, 0x01 and 0x14, read as 0x1401A8C0; missing octets stay zero.
    EXPECT_EQ(TEthernet_COM_Simulator::ValueIPOf("192.168.1.20"), 0x1401A8C0u);
    EXPECT_EQ(TEthernet_COM_Simulator::ValueIPOf("127.0.0.2"), 0x0200007Fu);
    EXPECT_EQ(TEthernet_COM_Simulator::ValueIPOf(" 10 . 1.x2.3"), 0x0302010Au);  // non-digits skipped
    EXPECT_EQ(TEthernet_COM_Simulator::ValueIPOf("1.2."), 0x0201u);
    EXPECT_EQ(TEthernet_COM_Simulator::ValueIPOf(""), 0u);
}

TEST(EthernetAddress, ConvertersOnOnePortShareASocketSlot)
{
    TEthernet_COM_Simulator ecs;
    // Entries are split at semicolons. The first two share port 4001 and so share socket slot 0,
    // and 4002 gets slot 1, one slot for each distinct port in the order first seen.
    ecs.LoadAllIPLongFromStr("127.0.0.2:4001;127.0.0.3:4001;1.2.3:9;127.0.0.2:4002;");
    ASSERT_EQ(ecs.AIPStrings.size(), 3u);  // "1.2.3:9" is not longer than 9 characters
    EXPECT_EQ(ecs.AIPStrings[0].SocketIndex, 0);
    EXPECT_EQ(ecs.AIPStrings[1].SocketIndex, 0);
    EXPECT_EQ(ecs.AIPStrings[2].SocketIndex, 1);
    ASSERT_EQ(ecs.WorkSocketsPropertys.size(), 2u);
    EXPECT_EQ(ecs.WorkSocketsPropertys[0].Port, 4001);
    EXPECT_EQ(ecs.WorkSocketsPropertys[1].Port, 4002);
    EXPECT_EQ(ecs.GetIPList(), "127.0.0.2:4001;127.0.0.3:4001;127.0.0.2:4002;");
    EXPECT_FALSE(ecs.IsAllSocketOpen());  // not opened yet
}

// ---------------------------------------------------------------------------
// Configuration from the registry

TEST_F(EthernetTest, ConvertersAndSocketsComeFromThePortKey)
{
    // a answers from Bus, while b and c answer from an otherwise empty bus; b reuses a's port
    // number, so the two share one socket.
    SimBus other;
    auto a = StartConverter(Bus, "127.0.0.2");
    auto b = StartConverter(other, "127.0.0.3", a->Port());
    auto c = StartConverter(other, "127.0.0.2");
    ASSERT_TRUE(a && b && c);
    WriteRegString(IpKey(), QStringLiteral("IPETHERNET1"), Endpoint(*a));
    WriteRegString(IpKey(), QStringLiteral("COMMENT"), QStringLiteral("127.0.0.9:1"));  // ignored
    WriteRegString(IpKey(), QStringLiteral("IPETHERNET2"), Endpoint(*b));
    WriteRegString(IpKey(), QStringLiteral("XIPETHERNET3"), Endpoint(*c));

    auto port = OpenPort();
    // Three entries: the COMMENT value is not taken, but the XIPETHERNET3 value is.
    ASSERT_EQ(port->ECS->AIPStrings.size(), 3u);
    EXPECT_EQ(port->ECS->GetIPList(),
              a->Endpoint() + ";" + b->Endpoint() + ";" + c->Endpoint() + ";");
    // Two sockets: one bound to the shared port, one to the third converter's port.
    ASSERT_EQ(port->ECS->WorkSocketsPropertys.size(), 2u);
    for (const TPropertySockets &slot : port->ECS->WorkSocketsPropertys) {
        EXPECT_TRUE(slot.Open);
        EXPECT_TRUE(slot.RecvBind);
    }
    // The port counts as usable through its sockets, although PortFile stays INVALID_HANDLE.
    EXPECT_FALSE(port->IsInvalidHandleValue());
    EXPECT_EQ(port->PortFile, TCommMeridanAbstract::INVALID_HANDLE);

    // Each datagram leaves from the local port equal to its converter's port.
    SendFrame(*port, Wire(MemRead(9, 0)));
    ASSERT_TRUE(a->WaitForRequests(1, 5s));
    ASSERT_TRUE(b->WaitForRequests(1, 5s));
    ASSERT_TRUE(c->WaitForRequests(1, 5s));
    EXPECT_EQ(a->Requests()[0].FromPort, a->Port());
    // b's datagram leaves from a's port number, because the two share the socket bound for it.
    EXPECT_EQ(b->Requests()[0].FromPort, a->Port());
    EXPECT_EQ(c->Requests()[0].FromPort, c->Port());
    EXPECT_EQ(a->Requests()[0].FromAddress, "127.0.0.1");

    port->ClosePortFileHandle();
    EXPECT_TRUE(port->IsInvalidHandleValue());
}

TEST_F(EthernetTest, AnAddressWithoutPortStopsTheLoading)
{
    WriteRegString(IpKey(), QStringLiteral("IPETHERNET1"), QStringLiteral("127.0.0.2:4101"));
    WriteRegString(IpKey(), QStringLiteral("IPETHERNET2"), QStringLiteral("127.0.0.3"));
    WriteRegString(IpKey(), QStringLiteral("IPETHERNET3"), QStringLiteral("127.0.0.4:4103"));
    auto port = OpenPort();
    EXPECT_EQ(port->ECS->GetIPList(), "127.0.0.2:4101;");
}

TEST_F(EthernetTest, AValueThatIsNotAStringStopsTheLoading)
{
    WriteRegString(IpKey(), QStringLiteral("IPETHERNET1"), QStringLiteral("127.0.0.2:4101"));
    // A dword value in the list ends the loading in the same way.
    WriteRegInt(IpKey(), QStringLiteral("IPETHERNET2"), 4102);
    WriteRegString(IpKey(), QStringLiteral("IPETHERNET3"), QStringLiteral("127.0.0.4:4103"));
    auto port = OpenPort();
    EXPECT_EQ(port->ECS->GetIPList(), "127.0.0.2:4101;");
}

TEST_F(EthernetTest, WithoutConvertersThePortIsUnusable)
{
    auto port = OpenPort();
    EXPECT_TRUE(port->ECS->AIPStrings.empty());
    // With no converter list the port stays invalid.
    EXPECT_TRUE(port->IsInvalidHandleValue());
    // Both keys are created on the way.
    TRegistry reg;
    EXPECT_TRUE(reg.KeyExists(IpKey()));
}

TEST_F(EthernetTest, TheComNumberComesFromTheOwner)
{
    WriteRegString(TEthernetMeridan::PortKey(7) + QStringLiteral("\\ETHERNETIP"),
                   QStringLiteral("IPETHERNET1"), QStringLiteral("127.0.0.2:4107"));
    // After the owner's ComPort changes to 7, the reopen reads the COM 7 key.
    auto port = OpenPort();  // COM 3: nothing configured
    EXPECT_TRUE(port->ECS->AIPStrings.empty());
    Owner.setProperty("ComPort", 7);
    port->CreateFile(u"COM7", 0, 0, nullptr, 0, 0, 0);
    EXPECT_EQ(port->ECS->GetIPList(), "127.0.0.2:4107;");
}

struct TWaitCase {
    const char *name;
    int registryValue;  // -1 = absent; otherwise written as dword (may wrap negative)
    bool asString;
    uint32_t readConstant;
    int32_t expectedWait;
};

TEST_F(EthernetTest, TheWaitIsTheReadConstantPlusEthWaitTime)
{
    // An absent, negative or string ETHWAITTIME adds 500 ms to the read constant: 1200 - 700.
    const TWaitCase cases[] = {
        {"absent", -1, false, 700, 1200},
        {"zero", 0, false, 700, 700},
        {"250", 250, false, 700, 950},
        {"negative", -20, false, 700, 1200},
        {"not an integer", 250, true, 700, 1200},
    };
    for (const TWaitCase &c : cases) {
        SCOPED_TRACE(c.name);
        n4100test::ResetRegistry();
        WriteRegString(IpKey(), QStringLiteral("IPETHERNET1"), QStringLiteral("127.0.0.2:4201"));
        if (c.asString)
            WriteRegString(PortKey(), QStringLiteral("ETHWAITTIME"), QString::number(c.registryValue));
        else if (c.registryValue != -1)
            WriteRegInt(PortKey(), QStringLiteral("ETHWAITTIME"), c.registryValue);
        auto port = OpenPort();
        // Before SetWait the wait is ETHWAITTIME alone, so the read constant starts at zero.
        EXPECT_EQ(port->ECS->GetWaitTime(), c.expectedWait - static_cast<int32_t>(c.readConstant));
        SetWait(*port, c.readConstant);
        EXPECT_EQ(port->ECS->GetWaitTime(), c.expectedWait);
    }
}

TEST_F(EthernetTest, SerialOnlyCallsSucceedWithoutEffect)
{
    auto port = OpenPort();
    TPortDCB dcb;
    dcb.BaudRate = 1234;
    // The serial-only calls return true and leave the structures passed to them unchanged;
    // ClearCommError reports no errors by setting errors to 0.
    EXPECT_TRUE(port->GetCommState(dcb));
    EXPECT_EQ(dcb.BaudRate, 1234u);
    EXPECT_TRUE(port->SetCommState(dcb));
    TCommTimeouts t;
    t.ReadTotalTimeoutConstant = 77;
    t.ReadIntervalTimeout = 5;
    EXPECT_TRUE(port->GetCommTimeOuts(t));
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 77u);
    EXPECT_EQ(t.ReadIntervalTimeout, 5u);
    EXPECT_TRUE(port->SetupComm(300, 0));
    EXPECT_TRUE(port->EscapeCommFunction(SETRTS));
    EXPECT_TRUE(port->PurgeComm(15));
    uint32_t errors = 99;
    EXPECT_TRUE(port->ClearCommError(errors, nullptr));
    EXPECT_EQ(errors, 0u);
}

// ---------------------------------------------------------------------------
// Sending

TEST_F(EthernetTest, EveryConverterTakesTheNextSequenceNumber)
{
    SimBus silent;  // no devices: the converters only listen
    auto a = StartConverter(silent, "127.0.0.2");
    auto b = StartConverter(silent, "127.0.0.3", a->Port());
    auto c = StartConverter(silent, "127.0.0.4");
    ASSERT_TRUE(a && b && c);
    Configure({Endpoint(*a), Endpoint(*b), Endpoint(*c)});
    auto port = OpenPort();

    const std::vector<uint8_t> frame = Wire(MemRead(5, 0x120));
    SendFrame(*port, frame);
    SendFrame(*port, frame);
    ASSERT_TRUE(a->WaitForRequests(2, 5s));
    ASSERT_TRUE(b->WaitForRequests(2, 5s));
    ASSERT_TRUE(c->WaitForRequests(2, 5s));
    // List order; the first datagram after construction carries 0xFFFF, then it wraps.
    EXPECT_EQ(a->Requests()[0].Number, 0xFFFF);
    EXPECT_EQ(b->Requests()[0].Number, 0x0000);
    EXPECT_EQ(c->Requests()[0].Number, 0x0001);
    // Two sends to three converters use six numbers: 0xFFFF, then 0x0000 to 0x0004 in list order.
    EXPECT_EQ(a->Requests()[1].Number, 0x0002);
    EXPECT_EQ(b->Requests()[1].Number, 0x0003);
    EXPECT_EQ(c->Requests()[1].Number, 0x0004);
    // Every datagram carries version 0x10, packet type 0x10, the frame's length and the frame
    // itself.
    for (const TSimUdpRequest &r : a->Requests()) {
        EXPECT_EQ(r.Version, 0x10);
        EXPECT_EQ(r.PackType, 0x10);
        EXPECT_EQ(r.Length, frame.size());
        EXPECT_EQ(r.Frame, frame);
    }

    // Reopening does not reset the number.
    port->CreateFile(u"COM3", 0, 0, nullptr, 0, 0, 0);
    SendFrame(*port, frame);
    ASSERT_TRUE(a->WaitForRequests(3, 5s));
    // The counter stays in ECS through the reopen, so the next datagram takes 0x0005.
    EXPECT_EQ(a->Requests()[2].Number, 0x0005);
}

TEST_F(EthernetTest, AnUnreachableAddressStillTakesANumber)
{
    SimBus silent;
    auto a = StartConverter(silent, "127.0.0.2");
    ASSERT_TRUE(a);
    // The unresolvable first entry still uses 0xFFFF, a's datagram gets 0x0000, and Number then
    // holds the next value, 0x0001.
    Configure({QStringLiteral("not-an-ip:") + QString::number(a->Port()), Endpoint(*a)});
    auto port = OpenPort();
    SendFrame(*port, Wire(MemRead(5, 0)));
    ASSERT_TRUE(a->WaitForRequests(1, 5s));
    EXPECT_EQ(a->Requests()[0].Number, 0x0000);
    EXPECT_EQ(port->ECS->Number, 0x0001);
}

TEST_F(EthernetTest, WritesUpToASendGoOutAsOnePayload)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    Configure({Endpoint(*a)});
    auto port = OpenPort();
    const std::vector<uint8_t> frame = Wire(MemRead(5, 0x120));
    uint32_t written = 0;
    // Two WriteFile calls build one frame in SendBuf; Send puts it into a single datagram and
    // empties the buffer.
    ASSERT_TRUE(port->WriteFile(frame.data(), 3, written));
    EXPECT_EQ(written, 3u);
    ASSERT_TRUE(port->WriteFile(frame.data() + 3, static_cast<uint32_t>(frame.size() - 3), written));
    // A zero-length write is refused and reports 0 bytes written.
    EXPECT_FALSE(port->WriteFile(frame.data(), 0, written));
    EXPECT_EQ(written, 0u);
    port->Send();
    EXPECT_TRUE(port->SendBuf.empty());
    ASSERT_TRUE(a->WaitForRequests(1, 5s));
    EXPECT_EQ(a->Requests()[0].Frame, frame);
    EXPECT_EQ(a->Requests()[0].Length, frame.size());
}

TEST_F(EthernetTest, SendWithNothingWrittenIsARangeError)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    Configure({Endpoint(*a)});
    auto port = OpenPort();
    // Send with an empty buffer throws ERangeError and uses no sequence number, so the first real
    // datagram still carries 0xFFFF.
    try {
        port->Send();
        FAIL() << "Send without a frame must raise";
    } catch (const ERangeError &e) {
        EXPECT_STREQ(e.what(), "range check error");
    }
    EXPECT_EQ(port->ECS->Number, 0xFFFF);
    // A frame sent afterwards is the first datagram the converter sees.
    SendFrame(*port, Wire(MemRead(5, 0x120)));
    ASSERT_TRUE(a->WaitForRequests(1, 5s));
    EXPECT_EQ(a->RequestCount(), 1u);
    EXPECT_EQ(a->Requests()[0].Number, 0xFFFF);
}

TEST_F(EthernetTest, TwoPortObjectsCannotBothBindOnePort)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    Configure({Endpoint(*a)});
    auto first = OpenPort();
    auto second = OpenPort();
    ASSERT_EQ(first->ECS->WorkSocketsPropertys.size(), 1u);
    ASSERT_EQ(second->ECS->WorkSocketsPropertys.size(), 1u);
    EXPECT_TRUE(first->ECS->WorkSocketsPropertys[0].RecvBind);
    EXPECT_FALSE(second->ECS->WorkSocketsPropertys[0].RecvBind);
    EXPECT_NE(second->LastError(), 0);

    // The unbound socket sends nothing; the bound one still works.
    SendFrame(*second, Wire(MemRead(5, 0x120)));
    SendFrame(*first, Wire(MemRead(5, 0x128)));
    ASSERT_TRUE(a->WaitForRequests(1, 5s));
    EXPECT_EQ(a->Requests()[0].Frame, Wire(MemRead(5, 0x128)));

    // Once the first closes, the second binds at its next open.
    first->ClosePortFileHandle();
    second->CreateFile(u"COM3", 0, 0, nullptr, 0, 0, 0);
    EXPECT_TRUE(second->ECS->WorkSocketsPropertys[0].RecvBind);
}

// ---------------------------------------------------------------------------
// Receiving

TEST_F(EthernetTest, TheAnswerIsUnwrappedAndReadInPieces)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    Configure({Endpoint(*a)});
    auto port = OpenPort();
    SetWait(*port, 3000);
    SendFrame(*port, Wire(MemRead(5, 0x120)));
    // The datagram header is stripped. The 13-byte bus answer is read as 6 bytes, then the
    // remaining 7 come back for a 16-byte request.
    port->Recv();
    uint8_t head[6];
    uint32_t got = 0;
    ASSERT_TRUE(port->ReadFile(head, 6, got));
    ASSERT_EQ(got, 6u);
    uint8_t rest[16];
    ASSERT_TRUE(port->ReadFile(rest, 16, got));
    ASSERT_EQ(got, 7u);
    // Once the answer is used up, ReadFile returns false and sets got to 0.
    EXPECT_FALSE(port->ReadFile(rest, 16, got));
    EXPECT_EQ(got, 0u);
    std::vector<uint8_t> answer(head, head + 6);
    answer.insert(answer.end(), rest, rest + 7);
    // Device 5's answer: address, length 0x0C, 0x44, the count 8 and the eight bytes at 0x120,
    // then the checksum.
    EXPECT_EQ(answer, SimWithChecksum({5, 0x0C, 0x44, 8, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
    EXPECT_TRUE(port->ECS->LastRecvStats().Answered);
}

TEST_F(EthernetTest, StaleAnswersAreDrainedBeforeEverySend)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    Configure({Endpoint(*a)});
    auto port = OpenPort();
    SetWait(*port, 3000);
    // Wait until the converter has answered the first request, then give that datagram 50 ms to
    // reach the port's socket.
    SendFrame(*port, Wire(MemRead(5, 0x100)));  // its answer is never collected
    ASSERT_TRUE(a->WaitForRequests(1, 5s));
    for (int i = 0; i < 200 && a->DatagramsSent() < 1; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(a->DatagramsSent(), 1u);
    std::this_thread::sleep_for(50ms);  // let it land in the socket
    SendFrame(*port, Wire(MemRead(5, 0x120)));
    const std::vector<uint8_t> answer = ReceiveAll(*port);
    ASSERT_EQ(answer.size(), 13u);
    // Thirteen bytes starting with 0xA0 show that Send dropped the stale answer and Recv did not
    // take it.
    EXPECT_EQ(answer[4], 0xA0);  // the answer to the second request, not the first
}

// The drain before a send is bounded: of 3000 datagrams a stranger left in the
// socket, most are still there after the send (the answer wait deals with
// them, within its own bound).
TEST_F(EthernetTest, TheDrainBeforeASendTakesABoundedNumberOfDatagrams)
{
    // A port number that is free here (the converter itself is never asked).
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    socklen_t length = sizeof to;
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&to), &length), 0);
    ::close(fd);
    // The entry only decides which local port number the port object binds; no converter is
    // started for it.
    Configure({QStringLiteral("127.0.0.2:") + QString::number(ntohs(to.sin_port))});
    auto port = OpenPort();
    ASSERT_FALSE(port->IsInvalidHandleValue());
    const int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    const uint8_t datagram[] = {0x10, 1, 0, 1, 0x10, 0};
    constexpr int kLeft = 3000;
    // 3000 datagrams queue up in the port's receive socket before the send.
    for (int i = 0; i < kLeft; ++i)
        ASSERT_GT(::sendto(stranger, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
                  0);
    ::close(stranger);
    SendFrame(*port, Wire(MemRead(5, 0x120)));
    int remaining = 0;
    uint8_t buf[300];
    // Reads the socket without blocking until it is empty, counting what the drain left.
    while (::recv(port->ECS->WorkSockets.at(0), buf, sizeof buf, MSG_DONTWAIT) >= 0)
        ++remaining;
    // At least 1500 remain, so the drain stopped early; fewer than 3000 remain, so it took some.
    EXPECT_GE(remaining, kLeft / 2);
    EXPECT_LT(remaining, kLeft);  // the drain did run
}

TEST_F(EthernetTest, ALengthZeroDatagramGivesNothingToRead)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    // The converter answers with a datagram that announces length zero.
    a->AddFault(TSimUdpFault::Named("zero length"));
    Configure({Endpoint(*a)});
    auto port = OpenPort();
    SetWait(*port, 3000);
    SendFrame(*port, Wire(MemRead(5, 0x120)));
    port->Recv();
    // Answered is set, yet ReadFile finds nothing and resets got from 77 to 0.
    EXPECT_TRUE(port->ECS->LastRecvStats().Answered);
    uint8_t buf[6];
    uint32_t got = 77;
    EXPECT_FALSE(port->ReadFile(buf, 6, got));
    EXPECT_EQ(got, 0u);
}

struct TIgnoredCase {
    const char *fault;
    int datagrams;
    bool answered;  // with a wait of 1000 ms
};

// Each ignored datagram takes the whole time since the start of the wait off
// the remaining wait, and each is preceded by a 15 ms sleep: k of them take at
// least 15 x k(k+1)/2 ms off. Three leave most of 1000 ms; twelve (1170 ms)
// use it up although the answer is already waiting.
TEST_F(EthernetTest, IgnoredDatagramsShortenTheWait)
{
    // Three ignored datagrams take at least 15 x 6 = 90 ms of the 1000 ms; twelve take at least 15
    // x 78 = 1170 ms, more than the whole wait.
    const TIgnoredCase cases[] = {
        {"wrong version", 3, true},
        {"type two", 3, true},
        {"wrong version", 12, false},
        {"type 2", 12, false},
    };
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    // ETHWAITTIME 0 makes the wait equal the read constant, 1000 ms.
    Configure({Endpoint(*a)}, 0);
    auto port = OpenPort();
    for (const TIgnoredCase &c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " x" + std::to_string(c.datagrams));
        a->ClearFaults();
        a->AddFault(TSimUdpFault::Named(c.fault).Times(c.datagrams));
        const uint64_t sentBefore = a->DatagramsSent();
        SetWait(*port, 1000);
        SendFrame(*port, Wire(MemRead(5, 0x120)));
        const std::vector<uint8_t> answer = ReceiveAll(*port);
        const TEthRecvStats stats = port->ECS->LastRecvStats();
        if (c.answered) {
            ASSERT_EQ(answer.size(), 13u);
            EXPECT_EQ(answer[4], 0xA0);
            EXPECT_EQ(stats.Ignored, c.datagrams);
            // One pre-wait sleep comes before each ignored datagram and one before the answer.
            EXPECT_EQ(stats.PreSleeps, c.datagrams + 1);
        } else {
            EXPECT_TRUE(answer.empty());
            EXPECT_LE(stats.Ignored, c.datagrams);
            // At least one ignored datagram is counted before the wait runs out.
            EXPECT_GE(stats.Ignored, 1);
        }
        // These faults are not strangers, so they never restart the wait.
        EXPECT_EQ(stats.Strangers, 0);
        // Let the converter finish this exchange before the next one.
        for (int i = 0; i < 500 && a->DatagramsSent() < sentBefore + c.datagrams + 1; ++i)
            std::this_thread::sleep_for(10ms);
    }
}

TEST_F(EthernetTest, AStrangerStopsThePreWaitSleeps)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    // One datagram from a sender not in the converter list arrives before the answer.
    a->AddFault(TSimUdpFault::Named("unconfigured sender").Times(1));
    Configure({Endpoint(*a)}, 0);
    auto port = OpenPort();
    SetWait(*port, 3000);
    SendFrame(*port, Wire(MemRead(5, 0x120)));
    const std::vector<uint8_t> answer = ReceiveAll(*port);
    ASSERT_EQ(answer.size(), 13u);
    EXPECT_EQ(answer[4], 0xA0);
    const TEthRecvStats stats = port->ECS->LastRecvStats();
    EXPECT_EQ(stats.Strangers, 1);
    EXPECT_EQ(stats.Restarts, 1);
    EXPECT_EQ(stats.PreSleeps, 1);  // before the first wait only
}

// The stranger arrives 700 ms into a 1500 ms wait and restarts it; the answer
// comes 1900 ms after the request, past the first wait but well inside the
// restarted one (2200 ms) and the overall bound (3000 ms).
TEST_F(EthernetTest, AStrangerRestartsTheWait)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    // The stranger comes at 700 ms and the answer 1200 ms after it, 1900 ms in all.
    a->AddFault(TSimUdpFault::Named("stranger").After(700).AnswerAfter(1200));
    Configure({Endpoint(*a)}, 0);
    auto port = OpenPort();
    SetWait(*port, 1500);
    SendFrame(*port, Wire(MemRead(5, 0x120)));
    const std::vector<uint8_t> answer = ReceiveAll(*port);
    ASSERT_EQ(answer.size(), 13u);
    EXPECT_EQ(answer[4], 0xA0);
    EXPECT_EQ(port->ECS->LastRecvStats().Restarts, 1);
}

// Strangers at 1500, 3000 and 4500 ms into a wait of 2000 ms: the first two
// restart it, the third comes after twice the wait and ends the receive, so
// the answer behind it (4600 ms) is not taken.
TEST_F(EthernetTest, StrangersCannotStretchTheWaitPastTwiceItsLength)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    // Three strangers at 1500, 3000 and 4500 ms, against a limit of twice the wait, 4000 ms.
    a->AddFault(TSimUdpFault::Named("stranger").Times(3).After(1500).Every(1500).AnswerAfter(100));
    Configure({Endpoint(*a)}, 0);
    auto port = OpenPort();
    SetWait(*port, 2000);
    SendFrame(*port, Wire(MemRead(5, 0x120)));
    const std::vector<uint8_t> answer = ReceiveAll(*port);
    EXPECT_TRUE(answer.empty());
    const TEthRecvStats stats = port->ECS->LastRecvStats();
    EXPECT_EQ(stats.Strangers, 3);
    // Only the two strangers before 4000 ms restart the wait.
    EXPECT_EQ(stats.Restarts, 2);
}

TEST_F(EthernetTest, ASilentConverterGivesAnEmptyAnswer)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    // The converter takes the request but neither passes it to the bus nor answers.
    a->AddFault(TSimUdpFault::Named("silence"));
    Configure({Endpoint(*a)}, 0);
    auto port = OpenPort();
    SetWait(*port, 200);
    SendFrame(*port, Wire(MemRead(5, 0x120)));
    EXPECT_TRUE(ReceiveAll(*port).empty());
    EXPECT_FALSE(port->ECS->LastRecvStats().Answered);
    // An empty bus log shows the frame never reached device 5.
    EXPECT_EQ(Bus.LogSize(), 0u);
    EXPECT_EQ(a->RequestCount(), 1u);
}

// A datagram that is cut short gives the bytes that arrived, not the zeroes
// of the receive area behind them.
TEST_F(EthernetTest, AShortDatagramGivesOnlyWhatArrived)
{
    SimBus silent;
    auto a = StartConverter(silent, "127.0.0.2");
    ASSERT_TRUE(a);
    const uint16_t p = a->Port();
    Configure({Endpoint(*a)}, 0);
    a->Stop();  // its address and port are taken over by a plain socket
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(p);
    inet_pton(AF_INET, "127.0.0.2", &me.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me), 0);

    auto port = OpenPort();
    SetWait(*port, 3000);
    SendFrame(*port, Wire(MemRead(5, 0x120)));
    sockaddr_in from{};
    socklen_t len = sizeof from;
    uint8_t buf[300];
    ASSERT_GT(::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len), 0);
    const uint8_t datagram[] = {0x10, 13, 0, 0, 0x10, 5, 0x0C, 0x44};  // announces 13, carries 3
    ASSERT_EQ(::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr *>(&from), len),
              static_cast<ssize_t>(sizeof datagram));
    // Only the three bytes after the five-byte header come out, although the header announces 13.
    EXPECT_EQ(ReceiveAll(*port), (std::vector<uint8_t>{5, 0x0C, 0x44}));
    ::close(fd);
}

// ---------------------------------------------------------------------------
// The bus session through converters

class EthernetSessionTest : public EthernetTest {
protected:
    // Builds a session for kCom that reads its parameters from the registry. The reloop count sets
    // the retries: ASilentConverterFailsEveryAttempt shows reloop 2 giving three attempts.
    TRSSession &MakeSession(uint16_t reloop)
    {
        Session = std::make_unique<TRSSession>(&Owner);
        Session->SetComPort(kCom);
        Session->ReloadParams();
        Session->SetAssignmentReloop(reloop);
        return *Session;
    }
    // Releases the session before the fixture's owner and bus are destroyed.
    void TearDown() override { Session.reset(); }

    std::unique_ptr<TRSSession> Session;
};

TEST_F(EthernetSessionTest, TheWorkTypeChoosesTheEthernetPort)
{
    Configure({QStringLiteral("127.0.0.2:4301")});
    TRSSession &s = MakeSession(0);
    // WORKTYPE ObmenEthernet under COM 3 gives a TEthernetMeridan; COM 4 has no work type and
    // gives a TComMeridan, and switching back restores the Ethernet port.
    EXPECT_EQ(s.FWorkType, ObmenEthernet);
    EXPECT_NE(dynamic_cast<TEthernetMeridan *>(s.CommMeridan()), nullptr);
    s.SetComPort(4);  // no work type there: a serial port
    EXPECT_EQ(s.FWorkType, ObmenComPort);
    EXPECT_NE(dynamic_cast<TComMeridan *>(s.CommMeridan()), nullptr);
    s.SetComPort(kCom);
    EXPECT_EQ(s.FWorkType, ObmenEthernet);
}

TEST_F(EthernetSessionTest, ReadAndWriteConfigurationMemory)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    // ETHWAITTIME 200 and the test timings are written to the registry before the session reads
    // them.
    Configure({Endpoint(*a)}, 200);
    n4100test::WriteTestTiming(n4100test::TTestTiming());
    TRSSession &s = MakeSession(6);

    ASSERT_TRUE(s.LongSession(TStringBytes(MemRead(5, 0x120))));
    EXPECT_EQ(s.Answer.AsBytes(),
              SimWithChecksum({5, 0x0C, 0x44, 8, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
    // The session set the wait: its read constant plus "ETHWAITTIME".
    auto *port = dynamic_cast<TEthernetMeridan *>(s.CommMeridan());
    ASSERT_NE(port, nullptr);
    // The session's wait is its command timeout constant plus the 200 ms from the registry.
    EXPECT_EQ(port->ECS->GetWaitTime(), n4100test::TTestTiming().CmdTimeoutConstant + 200);

    const std::vector<uint8_t> data{1, 2, 3, 4, 5};
    ASSERT_TRUE(s.LongSession(TStringBytes(MemWrite(5, 0x200, data))));
    // The write's answer is a 5-byte frame with 0x42 and two zero bytes, plus the checksum.
    EXPECT_EQ(s.Answer.AsBytes(), SimWithChecksum({5, 0x05, 0x42, 0x00, 0x00}));
    Bus.WithDevice(5, [&](SimDevice &d) {
        EXPECT_EQ(std::vector<uint8_t>(d.Memory.begin() + 0x200, d.Memory.begin() + 0x205), data);
        return 0;
    });

    ASSERT_TRUE(s.LongSession(TStringBytes(MemRead(5, 0x200))));
    const std::vector<uint8_t> back = s.Answer.AsBytes();
    ASSERT_EQ(back.size(), 13u);
    // Bytes 4 to 8 of the read-back answer are the data just written.
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 4, back.begin() + 9), data);
    // One datagram per exchange, each with the frame the bus saw.
    const std::vector<TSimUdpRequest> requests = a->Requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::vector<TSimLogEntry> log = Bus.Log();
    ASSERT_EQ(log.size(), 3u);
    // Each of the three datagrams carried exactly the frame the bus logged.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(requests[i].Frame, log[i].Raw);
}

// Two converters on one line both answer; the first answer is taken and the
// other is drained before the next request, so every answer matches its request.
TEST_F(EthernetSessionTest, TwoConvertersOnOneLine)
{
    auto a = StartConverter(Bus, "127.0.0.2");
    ASSERT_TRUE(a);
    // Both converters sit on one bus and share a port number, so one socket sends every request to
    // both.
    auto b = StartConverter(Bus, "127.0.0.3", a->Port());
    ASSERT_TRUE(b);
    Configure({Endpoint(*a), Endpoint(*b)}, 0);
    n4100test::WriteTestTiming(n4100test::TTestTiming());
    TRSSession &s = MakeSession(6);
    Bus.WithDevice(5, [](SimDevice &d) {
        for (int i = 0; i < 64; ++i)
            d.Memory[0x300 + i] = static_cast<uint8_t>(i);
        return 0;
    });
    for (int block = 0; block < 8; ++block) {
        SCOPED_TRACE(block);
        ASSERT_TRUE(s.LongSession(TStringBytes(MemRead(5, 0x300 + 8 * block))));
        const std::vector<uint8_t> answer = s.Answer.AsBytes();
        ASSERT_EQ(answer.size(), 13u);
        // Memory at 0x300 + i holds i, so the first byte of block b is 8 x b.
        EXPECT_EQ(answer[4], 8 * block);
    }
    // Eight requests reach each converter, one per exchange, with no retries.
    EXPECT_EQ(a->RequestCount(), 8u);
    EXPECT_EQ(b->RequestCount(), 8u);
}

TEST_F(EthernetSessionTest, ASilentConverterFailsEveryAttempt)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    a->AddFault(TSimUdpFault::Named("silence"));
    Configure({Endpoint(*a)}, 0);
    n4100test::TTestTiming timing;
    // A 150 ms command timeout keeps the failing attempts short.
    timing.CmdTimeoutConstant = 150;
    n4100test::WriteTestTiming(timing);
    TRSSession &s = MakeSession(2);
    EXPECT_FALSE(s.LongSession(TStringBytes(MemRead(5, 0x120))));
    EXPECT_EQ(s.Answer.Size(), 0);
    ASSERT_TRUE(a->WaitForRequests(3, 5s));
    // Reloop 2 gives three attempts, each sent once and each counted as a bad command.
    EXPECT_EQ(a->RequestCount(), 3u);
    EXPECT_EQ(s.StatBadCommand, 3u);
}

TEST_F(EthernetSessionTest, WithoutConvertersNothingIsSent)
{
    Configure({});
    TRSSession &s = MakeSession(2);
    EXPECT_FALSE(s.LongSession(TStringBytes(MemRead(5, 0x120))));
    EXPECT_EQ(s.Answer.Size(), 0);
    // With no converters, no command is counted as sent.
    EXPECT_EQ(s.StatCommand, 0u);
}

TEST_F(EthernetSessionTest, AStrangersAnswerIsNotTaken)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    // The first request gets only a stranger's datagram and no answer; the next one is answered
    // normally.
    a->AddFault(TSimUdpFault::Named("stranger").NoAnswer().Next(1));
    Configure({Endpoint(*a)}, 0);
    n4100test::TTestTiming timing;
    timing.CmdTimeoutConstant = 300;
    n4100test::WriteTestTiming(timing);
    TRSSession &s = MakeSession(1);
    // The first attempt hears only the stranger; the second gets the converter's answer.
    ASSERT_TRUE(s.LongSession(TStringBytes(MemRead(5, 0x120))));
    // Reloop 1 allows the second attempt, and the first counts as one bad command.
    EXPECT_EQ(s.StatBadCommand, 1u);
    EXPECT_EQ(a->RequestCount(), 2u);
    ASSERT_EQ(s.Answer.Size(), 13);
}

} // namespace

// A stranger on 127.0.0.9 floods the port's socket with about 200,000
// well-formed datagrams a second (for at most 4 s and 800,000 datagrams)
// while the session reads: every block still comes back right, and no
// exchange is held much past twice its wait.
TEST_F(EthernetSessionTest, AFloodOfStrangersDatagramsDoesNotStallARead)
{
    auto a = StartConverter(Bus);
    ASSERT_TRUE(a);
    // The wait for each attempt is 300 + 200 = 500 ms.
    constexpr int kEthWait = 200;
    Configure({Endpoint(*a)}, kEthWait);
    n4100test::TTestTiming timing;
    timing.CmdTimeoutConstant = 300;
    n4100test::WriteTestTiming(timing);
    TRSSession &s = MakeSession(6);
    // A first exchange opens and binds the port's socket, so the flood has a target.
    ASSERT_TRUE(s.LongSession(TStringBytes(MemRead(5, 0x120))));  // sockets open

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        // The socket is nonblocking, so a full send buffer makes sendto fail instead of blocking;
        // only successful sends are counted.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.9", &from.sin_addr);
        ::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(a->Port());
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        const uint8_t datagram[] = {0x10, 6, 0, 1, 0x10, 5, 6, 0x44, 0, 0, 0};
        const auto start = std::chrono::steady_clock::now();
        for (long tick = 0; !stop && sent < 800000; ++tick) {
            // One tick per millisecond with 200 datagrams each gives about 200,000 a second, until
            // 4 s, 800,000 datagrams or stop.
            const auto due = start + std::chrono::microseconds(tick * 1000);
            if (due - start > 4s)
                break;
            std::this_thread::sleep_until(due);
            for (int i = 0; i < 200; ++i)
                if (::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) > 0)
                    ++sent;
        }
        ::close(fd);
    });

    const auto start = std::chrono::steady_clock::now();
    int blocks = 0;
    for (; blocks < 12 && std::chrono::steady_clock::now() - start < 3s; ++blocks) {
        // Alternates between the blocks at 0x120 and 0x128.
        const int at = 0x120 + 8 * (blocks % 2);
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(s.LongSession(TStringBytes(MemRead(5, at)))) << "block " << blocks;
        const std::vector<uint8_t> answer = s.Answer.AsBytes();
        const std::vector<uint8_t> memory =
            Bus.WithDevice(5, [&](SimDevice &d) { return std::vector<uint8_t>(d.Memory.begin() + at, d.Memory.begin() + at + 8); });
        ASSERT_EQ(answer.size(), 13u);
        EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 4, answer.begin() + 12), memory) << "block " << blocks;
        // One exchange, all its attempts included, stays far below what an
        // unbounded drain or endless restarts would take.
        const auto wait = std::chrono::milliseconds(timing.CmdTimeoutConstant + kEthWait);
        // Reloop 6 means up to seven attempts, each allowed twice the 500 ms wait plus 100 ms: 7 x
        // 1100 ms + 2 s = 9.7 s.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 7 * (2 * wait + 100ms) + 2s) << "block " << blocks;
    }
    stop = true;
    flood.join();
    // More than 10,000 datagrams sent shows the flood was running during the reads.
    EXPECT_GT(sent.load(), 10000);
    EXPECT_GT(blocks, 0);
}
