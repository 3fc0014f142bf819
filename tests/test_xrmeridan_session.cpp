// End to end: the bus session with the work type "ObmenXMLRPC" reads and writes
// a device's configuration memory through the simulator's line-driver service
// on 127.0.0.1, with the encrypted channel on and off.

#include "support/QtApplication.h"
#include "CoreComp/rssess.h"
#include "ports/LogFiles.h"
#include "ports/XRMeridan.h"
#include "support/SimFixture.h"
#include "tools/n4100sim/engine/SimLineDriverService.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const auto *const kQtEnvironment = n4100test::AddQtApplication("test_xrmeridan_session");

const QString kKey = QString::fromLatin1(XRRegistry::kKey);
// The only simulated device; with the "ADDR:%ADDR%" MAC a frame addressed to 5 reaches it.
constexpr uint8_t kDevice = 5;

// Byte 0 is the bus address, byte 1 the frame length 8, byte 3 the command 0x43, and bytes 4 and 5
// the start address low byte first, so 0x300 gives 0x00, 0x03; each answer then carries 8 data
// bytes at offsets 4..11.
Bytes MemRead(uint8_t address, int at)
{
    return {address, 8, 0, 0x43, uint8_t(at & 0xFF), uint8_t(at >> 8), 0, 8};
}

// The length byte is 7 plus the data size and the command is 0x41; for 3 bytes at 0x30B the frame
// is {5, 10, 0, 0x41, 0x0B, 0x03, 0, d0, d1, d2}.
Bytes MemWrite(uint8_t address, int at, const Bytes &data)
{
    Bytes r(7 + data.size(), 0);
    r[0] = address;
    r[1] = static_cast<uint8_t>(r.size());
    r[3] = 0x41;
    r[4] = static_cast<uint8_t>(at & 0xFF);
    r[5] = static_cast<uint8_t>(at >> 8);
    std::copy(data.begin(), data.end(), r.begin() + 7);
    return r;
}

// The bool parameter turns the encrypted channel on or off, on the service and in the registry
// alike, so every test runs once per channel.
class XRMeridanSession : public ::testing::TestWithParam<bool> {
protected:
    // The registry must be complete before the session is created, because ReloadParams reads it;
    // and the service must be started first, because its port goes into the registry.
    void SetUp() override
    {
        QDir::setCurrent(fLogs.path());
        TLogFile::SetLogFolder(fLogs.path());  // the transport logs go here
        n4100test::ResetRegistry();
        n4100test::WriteTestTiming(n4100test::TTestTiming());
        Bus.AddDevice(kDevice, SimTypeVD);
        TSimServiceOptions options;
        // This must match the kCrypt value written below, or the two ends would disagree about the
        // channel.
        options.Crypt = Crypt();
        Service = std::make_unique<SimLineDriverService>(Bus, options);
        ASSERT_TRUE(Service->Start()) << Service->ErrorString().toStdString();

        n4100test::WriteRegString(kKey, QStringLiteral("WORKTYPE"), QStringLiteral("ObmenXMLRPC"));
        n4100test::WriteRegInt(kKey, XRRegistry::kServPort, Service->Port());
        n4100test::WriteRegString(kKey, XRRegistry::kDeviceMAC, QStringLiteral("ADDR:%ADDR%"));
        n4100test::WriteRegInt(kKey, XRRegistry::kCrypt, Crypt() ? 1 : 0);
        n4100test::WriteRegInt(kKey, XRRegistry::kInitTimeOut, 5);
        n4100test::WriteRegInt(kKey, XRRegistry::kCloseTimeOut, 5);
        n4100test::WriteRegInt(kKey, XRRegistry::kRPCTimeOut, 20000);

        Session = std::make_unique<TRSSession>(&Owner);
        Session->SetComPort(3);
        Session->ReloadParams();
        // Up to 6 further attempts per frame; ReadsAndWritesConfigurationMemory still requires
        // that none was needed.
        Session->SetAssignmentReloop(6);
        // The cast yields null when the session did not pick the line-driver port from WORKTYPE,
        // and the assertion then stops the test.
        Port = dynamic_cast<TXRMeridan *>(Session->CommMeridan());
        ASSERT_NE(Port, nullptr);
        ASSERT_NE(Port->frRPC, nullptr);
        Port->frRPC->SetHandOverTimeout(10000);
    }

    // The session goes first, while the service still runs, and the log folder and working
    // directory are restored afterwards.
    void TearDown() override
    {
        Session.reset();
        if (Service)
            Service->Stop();
        TLogFile::SetLogFolder(QString());
        QDir::setCurrent(fOldDir);
    }

    bool Crypt() const { return GetParam(); }

    // Returns a copy taken through WithDevice, so later exchanges do not change a snapshot such as
    // before.
    TSimMemory DeviceMemory()
    {
        return Bus.WithDevice(kDevice, [](SimDevice &d) { return d.Memory; });
    }

    QTemporaryDir fLogs;
    QString fOldDir = QDir::currentPath();
    SimBus Bus;
    std::unique_ptr<SimLineDriverService> Service;
    QObject Owner;
    std::unique_ptr<TRSSession> Session;
    TXRMeridan *Port = nullptr;
};

TEST_P(XRMeridanSession, ReadsAndWritesConfigurationMemory)
{
    // Read a stretch of the configuration memory, 8 bytes per request.
    const int blocks = 64;
    // 64 blocks of 8 bytes cover 0x300..0x4FF.
    const int start = 0x300;
    const TSimMemory before = DeviceMemory();
    for (int i = 0; i < blocks; ++i) {
        const int at = start + 8 * i;
        ASSERT_TRUE(Session->LongSession(MemRead(kDevice, at))) << "block at " << at;
        const Bytes answer = Session->Answer.AsBytes();
        ASSERT_EQ(answer.size(), 13u) << "block at " << at;
        EXPECT_EQ(answer[0], kDevice);
        EXPECT_EQ(answer[2], 0x44);
        EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 12), Bytes(before.begin() + at, before.begin() + at + 8))
            << "block at " << at;
    }
    // One subscription served all 64 reads, so the port subscribes once and keeps it.
    EXPECT_TRUE(Port->frRPC->fInitXRRes);
    EXPECT_EQ(Service->CallsOf(QStringLiteral("AddMessageSubscriber")).size(), 1u);

    // Write changed bytes in runs of up to 8 and read them back.
    std::mt19937 random(7);
    std::vector<std::pair<int, Bytes>> runs;
    for (int i = 0; i < 16; ++i) {
        // Runs start 11 bytes apart and hold 1 to 8 bytes, so they never overlap and the order
        // they are applied to expected does not matter.
        const int at = start + 11 * i;
        Bytes data(1 + i % 8);
        for (uint8_t &b : data)
            b = static_cast<uint8_t>(random());
        runs.emplace_back(at, data);
        ASSERT_TRUE(Session->LongSession(MemWrite(kDevice, at, data))) << "write at " << at;
        EXPECT_EQ(Session->Answer.AsBytes().size(), 6u);
        EXPECT_EQ(Session->Answer.AsBytes().at(2), 0x42);
    }
    TSimMemory expected = before;
    for (const auto &[at, data] : runs)
        std::copy(data.begin(), data.end(), expected.begin() + at);
    // The whole memory is compared, so the writes must also have left every byte outside the runs
    // unchanged.
    EXPECT_EQ(DeviceMemory(), expected);
    for (const auto &[at, data] : runs) {
        ASSERT_TRUE(Session->LongSession(MemRead(kDevice, at)));
        const Bytes answer = Session->Answer.AsBytes();
        ASSERT_EQ(answer.size(), 13u);
        EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 4 + static_cast<long>(data.size())), data);
    }
    // No frame needed a second attempt.
    EXPECT_EQ(Session->StatBadCommand, 0u);
}

TEST_P(XRMeridanSession, ACodedExchangeComesBackPlain)
{
    // With a key set for the device the session codes the frame; the answer must still arrive
    // decoded.
    Session->Keys[kDevice] = 0x21;
    ASSERT_TRUE(Session->LongSession(Bytes{kDevice, 6, 0, 0x0D, 0, 0}));
    const Bytes answer = Session->Answer.AsBytes();
    ASSERT_GE(answer.size(), 6u);
    EXPECT_EQ(answer[0], kDevice);
    EXPECT_EQ(answer[2], 0x00);
    EXPECT_EQ(answer[3], SimTypeVD);
    // The device saw the frame uncoded; the session sent it coded.
    const auto log = Bus.Log();
    // One entry shows the frame reached the device once and was decoded before the device saw it.
    ASSERT_EQ(log.size(), 1u);
    const TSimLogEntry &seen = log.back();
    EXPECT_FALSE(seen.Coded);
    EXPECT_EQ(seen.Command, 0x0D);
    ASSERT_EQ(seen.Answer.size(), answer.size());
    // The final byte of each answer is left out of the comparison; all others must match.
    EXPECT_EQ(Bytes(answer.begin(), answer.end() - 1), Bytes(seen.Answer.begin(), seen.Answer.end() - 1));
}

TEST_P(XRMeridanSession, AServiceThatIsGoneMakesExchangesFailWithItsCause)
{
    // Stopped before the first exchange, so the connect is refused and no subscription is ever
    // made.
    Service->Stop();
    Session->SetAssignmentReloop(0);
    EXPECT_FALSE(Session->LongSession(MemRead(kDevice, 0)));
    EXPECT_EQ(Session->Answer.AsBytes().size(), 0u);
    EXPECT_TRUE(Session->IsInvalidHandleValue());
    EXPECT_EQ(Port->LastError(), ECONNREFUSED);
    EXPECT_FALSE(Port->frRPC->fInitXRRes);
}

// Names the instances "Encrypted" and "Plain" after the parameter.
INSTANTIATE_TEST_SUITE_P(Channel, XRMeridanSession, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("Encrypted") : std::string("Plain");
                         });

}  // namespace
