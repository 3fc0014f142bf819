// Reading a configuration from a simulated device through the real serial
// port code on a pseudo-terminal.

#include "test_device_support.h"

#include "config/ConfigImage.h"
#include "device/DeviceCommands.h"
#include "device/DeviceOperations.h"

#include <algorithm>

namespace n4100test {
namespace {

constexpr uint8_t A = 12;

// A device memory that differs from the base configuration everywhere, so a
// byte that was not read shows.
TImageBytes Pattern()
{
    TImageBytes memory{};
    for (int n = 0; n < ConfigSize; ++n)
        memory[n] = static_cast<uint8_t>(n * 7 + 3);
    return memory;
}

TCodesBytes CodesOf(const TSimCodes &codes)
{
    TCodesBytes all{};
    for (int k = 0; k < CodeCount; ++k)
        std::copy(codes[k].begin(), codes[k].end(), all.begin() + k * CodeSize);
    return all;
}

// The starts of the blocks below `end` that hold a used byte, ascending.
std::vector<int> UsedBlocksUpTo(int end)
{
    std::vector<int> blocks;
    for (int block = 0; block < end; block += MemoryBlockSize)
        if (BlockHasUsedBytes(block))
            blocks.push_back(block);
    return blocks;
}

class DeviceRead : public DeviceBusTest {
protected:
    SimDevice &AddDevice()
    {
        SimDevice &device = Bus.AddDevice(A, SimTypeVKD, 245);
        device.Memory = Pattern();
        device.Codes[0] = {0x01, 0xB2, 0x3C, 0x44, 0x05, 0x06, 0x07, 0x9A};
        device.Codes[4] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
        return device;
    }
};

TEST_F(DeviceRead, WholeConfigurationWhileBlocksWithoutUsedBytesStaySilent)
{
    AddDevice();
    Bus.AddFault(A, TSimFault::Named("silent unused blocks"));
    // The silent blocks are never asked for, so the answer wait can stay generous.
    TRSSession &session = Start();

    TConfigImage image;
    image.Image.fill(0xEE);
    TDeviceOperations ops(session, image, Ui, Port);
    ASSERT_EQ(ops.ReadDevice(A, TDeviceModel::VKD, 245), TOperationResult::Success);

    const TImageBytes memory = Pattern();
    int unusedKept = 0;
    for (int n = 0; n < ConfigSize; ++n) {
        if (InUsedMap(n)) {
            ASSERT_EQ(image.Image[n], memory[n]) << "offset " << n;
        } else {
            unusedKept += image.Image[n] == 0xEE;
        }
    }
    EXPECT_EQ(unusedKept, ConfigSize - UsedByteCount) << "bytes outside the used map are not stored";
    EXPECT_EQ(image.Codes, Bus.WithDevice(A, [](SimDevice &d) { return CodesOf(d.Codes); }));

    // Every block with a used byte was asked for once, in ascending order,
    // the last one at 8440; the 45 blocks without one were not asked for at
    // all (the silent device would have cost seven waits each).
    std::vector<int> blocks;
    for (const auto &entry : Requests(A, CmdMemoryRead))
        blocks.push_back(entry.Raw[4] | entry.Raw[5] << 8);
    EXPECT_EQ(blocks, UsedBlocksUpTo(ConfigSize));
    EXPECT_EQ(blocks.size(), 1011u);
    EXPECT_EQ(blocks.back(), 8440);
    for (const auto &entry : LogFor(A, CmdMemoryRead)) {
        const int block = entry.Raw[4] | entry.Raw[5] << 8;
        ASSERT_TRUE(BlockHasUsedBytes(block)) << "block " << block << " was asked for";
    }
    for (int block : {144, 152, 168, 248, 384, 632})
        EXPECT_EQ(std::count(blocks.begin(), blocks.end(), block), 0) << "block " << block;

    // The device is recorded.
    EXPECT_TRUE(image.Loaded);
    EXPECT_EQ(image.DeviceAddress, A);
    EXPECT_EQ(image.DevicePort, Port);
    EXPECT_EQ(image.Model, TDeviceModel::VKD);
    EXPECT_TRUE(image.ChangedBytes().empty());
    EXPECT_TRUE(image.ChangedCodes().empty());
    EXPECT_TRUE(Ui.Messages.empty());
    EXPECT_EQ(Ui.BusyChanges, (std::vector<bool>{true, false, true, false}));
}

TEST_F(DeviceRead, DeviceFallingSilentFailsAndKeepsEarlierBytes)
{
    AddDevice();
    // From the 201st memory read request on (block 1960 when nothing had to
    // be repeated: the 45 blocks without a used byte lie before it and are
    // not asked for) the device says nothing.
    Bus.AddFault(A, TSimFault::Named("silence").ForCommand(CmdMemoryRead).FromRequest(201));
    TRSSession &session = Start(200);

    TConfigImage image;
    image.Image.fill(0xEE);
    TDeviceOperations ops(session, image, Ui, Port);
    EXPECT_EQ(ops.ReadDevice(A, TDeviceModel::VD, 245), TOperationResult::Failure);

    // The read stopped at the block where the device fell silent (around
    // block 1960; a retry on a stalled machine moves it a little earlier).
    const auto reads = Requests(A, CmdMemoryRead);
    ASSERT_FALSE(reads.empty());
    const int silentBlock = reads.back().Raw[4] | reads.back().Raw[5] << 8;
    EXPECT_GT(silentBlock, 1000);
    EXPECT_LE(silentBlock, 1960);
    EXPECT_EQ(reads.size(), UsedBlocksUpTo(silentBlock + 1).size())
        << "every block with a used byte up to it, once";
    size_t failing = 0;
    for (const auto &entry : LogFor(A, CmdMemoryRead))
        failing += entry.Raw == reads.back().Raw;
    EXPECT_EQ(failing, 7u) << "the silent block is tried seven times, nothing after it";

    const TImageBytes memory = Pattern();
    for (int n = 0; n < ConfigSize; ++n) {
        if (!InUsedMap(n))
            continue;
        if (n < silentBlock) {
            ASSERT_EQ(image.Image[n], memory[n]) << "offset " << n;
        } else {
            ASSERT_EQ(image.Image[n], 0xEE) << "offset " << n;
        }
    }
    EXPECT_TRUE(LogFor(A, CmdCodeRead).empty()) << "codes are read only after the memory";

    EXPECT_FALSE(image.Loaded);
    EXPECT_EQ(image.DeviceAddress, 0);
    EXPECT_EQ(image.Model, TDeviceModel::VD);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, Message(5));
    EXPECT_EQ(Ui.Messages[0].Kind, TMessageKind::Error);
    EXPECT_FALSE(Ui.Busy);
}

TEST_F(DeviceRead, WrongCodeAnswerFailsTheCodeRead)
{
    AddDevice();
    // The answer to the third code read comes from another address.
    Bus.AddFault(A, TSimFault::Named("wrong address").ForCommand(CmdCodeRead).FromRequest(3));
    TRSSession &session = Start(200);

    TConfigImage image;
    TDeviceOperations ops(session, image, Ui, Port);
    EXPECT_FALSE(ops.ReadCodes(A));

    // It stopped at code 3 (or earlier, when a stalled machine made the
    // session repeat a request and the fault struck that repetition).
    const auto reads = Requests(A, CmdCodeRead);
    ASSERT_FALSE(reads.empty());
    const int stoppedAt = reads.back().Raw[5];
    EXPECT_GE(stoppedAt, 1);
    EXPECT_LE(stoppedAt, 3);
    EXPECT_EQ(reads.size(), static_cast<size_t>(stoppedAt)) << "nothing after the failing code";
    const TSimCodes codes = Bus.WithDevice(A, [](SimDevice &d) { return d.Codes; });
    for (int k = 1; k < stoppedAt; ++k)
        EXPECT_EQ(image.Code(k), codes[k - 1]) << "code " << k;
}

TEST_F(DeviceRead, CancelledSearchReadsNothing)
{
    AddDevice();
    TRSSession &session = Start();
    TConfigImage image;
    image.DeviceAddress = 5;
    image.Loaded = true;
    TDeviceOperations ops(session, image, Ui, Port);
    EXPECT_EQ(ops.ReadDevice(0, TDeviceModel::None, 0), TOperationResult::Cancelled);
    EXPECT_EQ(image.DeviceAddress, 0);
    EXPECT_FALSE(image.Loaded);
    EXPECT_EQ(Bus.LogSize(), 0u);
    EXPECT_TRUE(Ui.Messages.empty());
}

} // namespace
} // namespace n4100test
