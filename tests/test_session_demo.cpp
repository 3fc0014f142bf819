// The demonstration exchange: with the named object "RIDAD" present when the
// session is made, every exchange goes to the demonstration server instead of
// the port. The daemon-present flag is process-wide and stays set, so these
// tests live in their own executable.

#include <gtest/gtest.h>

#include "CoreComp/FrameChecksum.h"
#include "CoreComp/rssess.h"
#include "platform/NamedMutex.h"
#include "support/SimFixture.h"
#include "tools/n4100sim/engine/SimDemoServer.h"

using namespace n4100test;

namespace {

class SessionDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetRegistry();
        WriteTestTiming(TTestTiming());
    }
};

TEST_F(SessionDemo, ExchangesGoToTheDemonstrationServer)
{
    SimBus bus;
    bus.AddDevice(5, 10, 245);
    bus.PushEvent(5, TSimEvent::Raw({0x04, 0x21, 0x00, 0x00}));
    SimDemoServer server(bus);
    ASSERT_TRUE(server.Start());
    // The presence sign the session looks for.
    TNamedMutex ridad = TNamedMutex::Create(QStringLiteral("RIDAD"));
    ASSERT_TRUE(ridad.IsValid());

    ASSERT_FALSE(DaemonPresent());
    TRSSession s;
    ASSERT_TRUE(DaemonPresent());
    // No line at all: the port never opens and is still reported usable.
    s.SetDevicePathOverride(QStringLiteral("/nonexistent/tty-for-test"));
    EXPECT_FALSE(s.IsInvalidHandleValue());
    s.SetAssignmentReloop(0);

    ASSERT_TRUE(s.LongSession(TStringBytes(std::vector<uint8_t>{5, 6, 0, 13, 0, 0})));
    const std::vector<uint8_t> answer = s.Answer.AsBytes();
    ASSERT_EQ(answer.size(), 7u);
    EXPECT_EQ(answer[2], 0);
    EXPECT_EQ(answer[3], 10);
    EXPECT_EQ(answer[4] | answer[5] << 8, 245);

    // An event answer is confirmed through the server too.
    ASSERT_TRUE(s.LongSession(TStringBytes(std::vector<uint8_t>{5, 6, 0, 1, 0, 1})));
    EXPECT_EQ(s.Answer.getByte(3), 0x04);
    ASSERT_TRUE(bus.WaitForLog(3, std::chrono::seconds(5)));
    const auto log = bus.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].Raw, (std::vector<uint8_t>{5, 6, 0, 13, 0, 0, FrameChecksum(log[0].Raw.data(), 6)}));
    EXPECT_EQ(log[1].Command, 1);
    EXPECT_EQ(log[2].Command, 3);
    EXPECT_TRUE(bus.WithDevice(5, [](SimDevice &d) { return d.Events.empty(); }));

    // A silent address fails like on a line.
    EXPECT_FALSE(s.LongSession(TStringBytes(std::vector<uint8_t>{9, 6, 0, 13, 0, 0})));
    EXPECT_EQ(s.Answer.Size(), 0);
    // A broadcast is sent once and succeeds.
    EXPECT_TRUE(s.LongSession(TStringBytes(std::vector<uint8_t>{0, 6, 0, 0x17, 0, 0})));
    EXPECT_EQ(bus.WithDevice(5, [](SimDevice &d) { return d.FinishCount; }), 1);
    EXPECT_EQ(server.Running(), true);
}

}  // namespace
