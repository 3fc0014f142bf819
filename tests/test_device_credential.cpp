// Reading a credential code from the events of a simulated device through the
// real serial port code on a pseudo-terminal.

#include "test_device_support.h"

#include "config/CredentialCodes.h"
#include "device/CredentialReader.h"
#include "device/DeviceCommands.h"

namespace n4100test {
namespace {

constexpr uint8_t A = 21;
const TCodeBytes Key{0x01, 0xB2, 0x3C, 0x44, 0x05, 0x06, 0x07, 0x9A};

class CredentialRead : public DeviceBusTest {
protected:
    // Polls as the dialog does until something other than "keep polling".
    TPollResult PollUntilDecided(TCredentialReader &reader, int maxPolls = 20)
    {
        TPollResult result = TPollResult::KeepPolling;
        for (int i = 0; i < maxPolls && result == TPollResult::KeepPolling; ++i)
            result = reader.PollOnce();
        return result;
    }
};

TEST_F(CredentialRead, CodeFromEachEventLayoutAfterTheStoredEventsAreDrained)
{
    struct Case {
        const char *name;
        uint8_t answerCode, eventCode;
    } cases[] = {
        {"04, event 17", 0x04, 17},
        {"04, event 219", 0x04, 219},
        {"0E, event 12", 0x0E, 12},
        {"0E, event 14", 0x0E, 14},
    };
    Bus.AddDevice(A, SimTypeVKD, 245);
    TRSSession &session = Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stored events, one of them carrying a code of its own: the drain
        // discards them all, so none can provide the code.
        const TCodeBytes stale{0x2D, 1, 2, 3, 4, 5, 6, 0x00};
        Bus.PushEvent(A, TSimEvent::WithCode(0x04, 17, stale, 0x10));
        Bus.PushEvent(A, TSimEvent::Raw({0x04, 40, 0x11, 0, 0}));
        Bus.PushEvent(A, TSimEvent::Raw({0x0E, 15, 0x12, 0, 0, 0}));
        Bus.ClearLog();

        TCredentialReader reader(session, Ui, Port);
        ASSERT_EQ(reader.StartDrain(A), TDrainResult::Drained);
        EXPECT_EQ(reader.DrainedEvents(), 3);
        EXPECT_TRUE(Bus.WithDevice(A, [](SimDevice &d) { return d.Events.empty(); }))
            << "every stored event was confirmed";

        // Nothing new yet, then an event without a code, then the key.
        EXPECT_EQ(reader.PollOnce(), TPollResult::KeepPolling);
        Bus.PushEvent(A, TSimEvent::Raw({0x04, 18, 0x13, 0, 0}));
        Bus.PushEvent(A, TSimEvent::WithCode(c.answerCode, c.eventCode, Key, 0x5C));
        ASSERT_EQ(PollUntilDecided(reader), TPollResult::GotCode);
        EXPECT_EQ(reader.Code(), CodeToText(Key));

        const auto acks = Requests(A, CmdAcknowledge);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].Raw[4], 0x03);
        EXPECT_EQ(acks[0].Raw[5], 0x5C) << "the acknowledgement echoes byte 4 of the event";
        EXPECT_TRUE(Ui.Messages.empty());
    }
}

TEST_F(CredentialRead, AnswerCode0AStopsPolling)
{
    Bus.AddDevice(A, SimTypeVKD, 245);
    TRSSession &session = Start();
    TCredentialReader reader(session, Ui, Port);
    ASSERT_EQ(reader.StartDrain(A), TDrainResult::Drained);
    Bus.PushEvent(A, TSimEvent::Raw({0x0A, 0, 0}));
    EXPECT_EQ(PollUntilDecided(reader), TPollResult::Stopped);
    EXPECT_TRUE(reader.Code().isEmpty());
    EXPECT_TRUE(LogFor(A, CmdAcknowledge).empty());
}

TEST_F(CredentialRead, SilentDeviceIsReported)
{
    Bus.AddDevice(A, SimTypeVKD, 245);
    TRSSession &session = Start(150);

    // Silent at the first event read.
    TCredentialReader reader(session, Ui, Port);
    EXPECT_EQ(reader.StartDrain(A + 1), TDrainResult::NotResponding);
    EXPECT_EQ(Ui.Texts(), QStringList{Message(35)});
    EXPECT_EQ(LogFor(A + 1).size(), 7u) << "six retries";

    // Silent while polling.
    Ui.Messages.clear();
    ASSERT_EQ(reader.StartDrain(A), TDrainResult::Drained);
    Bus.AddFault(A, TSimFault::Named("silence"));
    EXPECT_EQ(reader.PollOnce(), TPollResult::NotResponding);
    EXPECT_EQ(Ui.Texts(), QStringList{Message(35)});
}

} // namespace
} // namespace n4100test
