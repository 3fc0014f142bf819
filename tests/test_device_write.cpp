// Writing a configuration to a simulated device through the real serial port
// code on a pseudo-terminal: the runs of changed bytes as the device sees
// them, the type check, the codes and the finishing command.

#include "test_device_support.h"

#include "config/ConfigImage.h"
#include "device/DeviceCommands.h"
#include "device/DeviceOperations.h"

namespace n4100test {
namespace {

// Each test puts a simulated device at bus address A and builds a configuration image that starts
// equal to the device's memory. It then changes the image and runs TDeviceOperations::WriteDevice
// through the session. The bus log is read back as memory-write runs (Runs), as command sequences
// (Requests) or per command (LogFor), and the device's memory and codes are compared with the
// image. A successful write copies the image into DeviceImage, so ChangedBytes is empty
// afterwards. A refused or failed write leaves the changes in place.
constexpr uint8_t A = 7;

// A memory write as the device saw it: address and length of the run.
struct TRun {
    int Address;
    int Length;
    // Defaulted equality lets EXPECT_EQ compare whole vectors of runs, and the operator<< below
    // prints a mismatch as {address, length}.
    bool operator==(const TRun &) const = default;
};

std::ostream &operator<<(std::ostream &os, const TRun &run)
{
    return os << "{" << run.Address << ", " << run.Length << "}";
}

// Fixture whose Image is the configuration under test; its helpers turn the bus log into runs and
// check the device memory against Image.
class DeviceWrite : public DeviceBusTest {
protected:
    // A device at A and an image that matches what it holds, as after a read.
    TRSSession &StartWithDevice(uint8_t type = SimTypeVKD, int answerWaitMs = 3000)
    {
        Bus.AddDevice(A, type, 245);
        TRSSession &session = Start(answerWaitMs);
        // Image and DeviceImage both take the device memory, so no byte counts as changed until a
        // test alters Image.
        Bus.WithDevice(A, [this](SimDevice &d) {
            Image.Image = d.Memory;
            Image.DeviceImage = d.Memory;
        });
        Image.Model = TDeviceModel::VKD;
        Image.DeviceAddress = A;
        // A DevicePort equal to the session's port keeps WriteDevice from asking the other-port
        // question that OtherPortQuestion tests.
        Image.DevicePort = Port;
        Image.Loaded = true;
        return session;
    }

    std::vector<TRun> Runs() const
    {
        std::vector<TRun> runs;
        for (const auto &entry : Requests(A, CmdMemoryWrite))
            runs.push_back({entry.Raw[4] | entry.Raw[5] << 8, entry.Raw[1] - 7});
        return runs;
    }

    TImageBytes DeviceMemory()
    {
        return Bus.WithDevice(A, [](SimDevice &d) { return d.Memory; });
    }

    void ExpectDeviceHoldsImage()
    {
        // Only offsets in the used map are compared, because unused bytes are never sent and may
        // differ.
        const TImageBytes memory = DeviceMemory();
        for (int n = 0; n < ConfigSize; ++n)
            if (InUsedMap(n)) {
                ASSERT_EQ(memory[n], Image.Image[n]) << "offset " << n;
            }
    }

    // The first offset from `from` on that starts `length` used bytes in a row.
    static int UsedStretch(int from, int length)
    {
        // n + length <= ConfigSize keeps n + k inside the image; the function returns -1 when no
        // such stretch exists.
        for (int n = from; n + length <= ConfigSize; ++n) {
            bool all = true;
            for (int k = 0; k < length && all; ++k)
                all = InUsedMap(n + k);
            if (all)
                return n;
        }
        return -1;
    }

    TConfigImage Image;
};

TEST_F(DeviceWrite, ChangedBytesGoOutInRuns)
{
    // The 20-byte case and the one-apart case need used bytes from stretch through stretch + 19,
    // so that every byte they change is one the write may send.
    const int stretch = UsedStretch(640, 20);
    ASSERT_GE(stretch, 0);
    ASSERT_TRUE(InUsedMap(8443) && InUsedMap(8442));

    struct Case {
        const char *name;
        std::function<void(TConfigImage &)> change;
        std::vector<TRun> runs;
    } cases[] = {
        {"partition number 5 -> 300 at position 1",
         [](TConfigImage &image) {
             // Setting 5, copying it to DeviceImage and then setting 300 leaves only the partition
             // number changed; 0x0005 and 0x012C differ in both bytes, so the run is {0, 2}.
             image.SetPartitionNumber(0, 5);
             image.DeviceImage = image.Image;
             image.SetPartitionNumber(0, 300);
         },
         {{0, 2}}},
        {"20 consecutive bytes",
         [stretch](TConfigImage &image) {
             // Twenty changed bytes in a row go out as runs of at most 8: {stretch, 8}, {stretch +
             // 8, 8} and {stretch + 16, 4}.
             for (int k = 0; k < 20; ++k)
                 image.Image[stretch + k] ^= 0x5A;
         },
         {{stretch, 8}, {stretch + 8, 8}, {stretch + 16, 4}}},
        {"two changes one byte apart",
         [stretch](TConfigImage &image) {
             // The unchanged byte at stretch + 1 is not sent to join the two changes, so each
             // change goes out as a run of one.
             image.Image[stretch] ^= 1;
             image.Image[stretch + 2] ^= 1;
         },
         {{stretch, 1}, {stretch + 2, 1}}},
        {"the last byte only",
         [](TConfigImage &image) { image.Image[8443] ^= 0xFF; },
         {{8443, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The session is started once and kept, so the memory one case leaves on the device is the
        // next case's baseline.
        if (!Session)
            StartWithDevice();
        Image.Image = DeviceMemory();
        Image.DeviceImage = Image.Image;
        c.change(Image);
        Bus.ClearLog();
        Ui.Messages.clear();

        TDeviceOperations ops(*Session, Image, Ui, Port);
        ASSERT_EQ(ops.WriteDevice(), TOperationResult::Success) << Ui.Texts().join('\n').toStdString();
        EXPECT_EQ(Runs(), c.runs);
        ExpectDeviceHoldsImage();
        // An empty ChangedBytes shows the write copied the image into DeviceImage.
        EXPECT_TRUE(Image.ChangedBytes().empty()) << "the device copy is recorded";
        // LastWrite().Runs counts the memory-write exchanges, one for each expected run.
        EXPECT_EQ(ops.LastWrite().Runs, static_cast<int>(c.runs.size()));
        EXPECT_TRUE(Ui.Messages.empty());
    }
}

TEST_F(DeviceWrite, UnchangedWriteCostsThreeExchanges)
{
    StartWithDevice();
    TDeviceOperations ops(*Session, Image, Ui, Port);
    ASSERT_EQ(ops.WriteDevice(), TOperationResult::Success);
    std::vector<uint8_t> commands;
    for (const auto &entry : Requests(A))
        commands.push_back(entry.Command);
    // Even with nothing changed, the write queries the type, reads the parameters and sends the
    // finishing command.
    EXPECT_EQ(commands, (std::vector<uint8_t>{CmdTypeQuery, CmdParamRead, CmdFinish}));
    EXPECT_GE(Bus.WithDevice(A, [](SimDevice &d) { return d.FinishCount; }), 1);
}

TEST_F(DeviceWrite, UnusedBytesAreNeverSent)
{
    StartWithDevice();
    int unused = -1;
    for (int n = 0; n < ConfigSize && unused < 0; ++n)
        if (!InUsedMap(n))
            unused = n;
    ASSERT_GE(unused, 0);
    Image.Image[unused] ^= 0xFF;
    TDeviceOperations ops(*Session, Image, Ui, Port);
    ASSERT_EQ(ops.WriteDevice(), TOperationResult::Success);
    EXPECT_TRUE(Runs().empty());
    // No run is sent, yet DeviceImage takes the whole image, unused byte included, so that byte no
    // longer shows as changed.
    EXPECT_EQ(Image.DeviceImage[unused], Image.Image[unused]) << "the whole image is recorded";
}

TEST_F(DeviceWrite, ChangedCodesThenFinish)
{
    StartWithDevice();
    const TCodeBytes code{0x01, 0xB2, 0x3C, 0x44, 0x05, 0x06, 0x07, 0x9A};
    // Codes 2 and 6 are set; the simulator holds them at indexes 1 and 5, while index 0 stays
    // empty.
    Image.SetCode(2, code);
    Image.SetCode(6, code);
    Image.Image[0] ^= 1;
    TDeviceOperations ops(*Session, Image, Ui, Port);
    ASSERT_EQ(ops.WriteDevice(), TOperationResult::Success);

    std::vector<uint8_t> commands;
    for (const auto &entry : Requests(A))
        commands.push_back(entry.Command);
    // Memory runs go first, then one code write for each changed code, then the finishing command.
    EXPECT_EQ(commands, (std::vector<uint8_t>{CmdTypeQuery, CmdParamRead, CmdMemoryWrite,
                                              CmdCodeWrite, CmdCodeWrite, CmdFinish}));
    const TSimCodes codes = Bus.WithDevice(A, [](SimDevice &d) { return d.Codes; });
    EXPECT_EQ(codes[1], code);
    EXPECT_EQ(codes[5], code);
    EXPECT_EQ(codes[0], TCodeBytes{});
    EXPECT_TRUE(Image.ChangedCodes().empty());
    EXPECT_EQ(ops.LastWrite().Codes, 2);
}

TEST_F(DeviceWrite, RefusedDevicesGetNothing)
{
    struct Case {
        const char *name;
        uint8_t type;
        uint16_t configVersion;
        TSimConfigQuery query;
    } cases[] = {
        {"configuration version 244", SimTypeVKD, 244, TSimConfigQuery::Answers},
        {"another device type", 11, 245, TSimConfigQuery::Answers},
        {"no configuration version query", SimTypeVD, 245, TSimConfigQuery::Unknown},
    };
    // Each case adds at A a device that the type check must refuse, and changes one byte in the
    // image.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice device(A, c.type, 245);
        device.ConfigVersion = c.configVersion;
        device.ConfigQuery = c.query;
        Bus.AddDevice(device);
        if (!Session)
            Start();
        Image.Image = DeviceMemory();
        Image.DeviceImage = Image.Image;
        Image.Image[0] ^= 1;
        Image.DeviceAddress = A;
        Image.DevicePort = Port;
        Image.Loaded = true;
        Bus.ClearLog();
        Ui.Messages.clear();

        TDeviceOperations ops(*Session, Image, Ui, Port);
        EXPECT_EQ(ops.WriteDevice(), TOperationResult::Failure);
        // A refused device gets message 31 and then 23, with no memory write and no finish, and
        // the changed byte stays unrecorded.
        EXPECT_EQ(Ui.Texts(), (QStringList{Message(31), Message(23)}));
        EXPECT_TRUE(Runs().empty());
        EXPECT_TRUE(LogFor(A, CmdFinish).empty());
        EXPECT_EQ(Image.ChangedBytes().size(), 1u) << "nothing recorded";
    }
}

TEST_F(DeviceWrite, EitherModelIsAccepted)
{
    StartWithDevice(SimTypeVKD);
    // The image model VD differs from the VKD device, yet the write goes ahead.
    Image.Model = TDeviceModel::VD;
    Image.Image[0] ^= 1;
    TDeviceOperations ops(*Session, Image, Ui, Port);
    EXPECT_EQ(ops.WriteDevice(), TOperationResult::Success);
    EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(DeviceWrite, OtherPortQuestion)
{
    StartWithDevice();
    // An image taken on another port makes WriteDevice ask message 30 before it sends anything.
    Image.DevicePort = Port + 1;
    Image.Image[0] ^= 1;

    Ui.Answers = {TMessageAnswer::Cancel};
    TDeviceOperations ops(*Session, Image, Ui, Port);
    EXPECT_EQ(ops.WriteDevice(), TOperationResult::Cancelled);
    EXPECT_EQ(Ui.Texts(), QStringList{Message(30)});
    EXPECT_EQ(Bus.LogSize(), 0u) << "nothing is sent after Cancel";
    EXPECT_FALSE(Ui.Busy);

    Ui.Messages.clear();
    // Answering Yes lets the same operations object carry out the whole write.
    Ui.Answers = {TMessageAnswer::Yes};
    EXPECT_EQ(ops.WriteDevice(), TOperationResult::Success);
    EXPECT_EQ(Ui.Texts(), QStringList{Message(30)});
    EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(DeviceWrite, FailedRunLeavesDeviceCopyForNextTime)
{
    // A 300 ms answer wait keeps the unanswered second run short.
    StartWithDevice(SimTypeVKD, 300);
    const int stretch = UsedStretch(640, 20);
    for (int k = 0; k < 20; ++k)
        Image.Image[stretch + k] ^= 0x33;
    // The second run is never acknowledged.
    Bus.AddFault(A, TSimFault::Named("silence").ForCommand(CmdMemoryWrite).FromRequest(2));
    TDeviceOperations ops(*Session, Image, Ui, Port);
    EXPECT_EQ(ops.WriteDevice(), TOperationResult::Failure);
    EXPECT_EQ(Ui.Texts(), QStringList{Message(23)});
    // None of the 20 bytes is recorded, not even the 8 the device acknowledged, so the retry sends
    // all three runs again.
    EXPECT_EQ(Image.ChangedBytes().size(), 20u) << "bytes already written are sent again next time";
    EXPECT_TRUE(LogFor(A, CmdCodeWrite).empty());
    EXPECT_TRUE(LogFor(A, CmdFinish).empty());

    Bus.ClearFaults(A);
    Bus.ClearLog();
    Ui.Messages.clear();
    EXPECT_EQ(ops.WriteDevice(), TOperationResult::Success);
    EXPECT_EQ(Runs(), (std::vector<TRun>{{stretch, 8}, {stretch + 8, 8}, {stretch + 16, 4}}));
    ExpectDeviceHoldsImage();
}

} // namespace
} // namespace n4100test
