// n4100ctl apply / write --verify: the read-back catches a device that keeps
// another byte than it acknowledged, and a device of the other model is refused.

#include "test_ctl_apply_support.h"

namespace n4100test {
namespace {

TEST_F(CtlApply, VerifyCatchesADeviceThatKeepsAnotherByteAndAnOtherModelIsRefused)
{
    Bus.AddDevice(3, SimTypeVD, 245);
    Bus.AddDevice(4, SimTypeVD, 245);
    Bus.AddDevice(6, SimTypeVKD, 245);
    // Device 4 acknowledges its first memory write but keeps its first byte
    // changed.
    Bus.AddFault(4, TSimFault::Named("altered write").WithArg(0x40).Next(1));
    Start();
    Session.reset();
    TConfigImage templ;
    const QString templatePath = WriteTemplate(templ);
    TConfigImage base;
    base.Image = BaseImage();
    base.Model = TDeviceModel::VD;
    base.DeviceImage = base.Image;
    base.Image = templ.Image;
    const int firstWritten = base.ChangedBytes().front();

    const TRun run = RunCtl(Device() << QStringLiteral("--yes") << QStringLiteral("apply") << templatePath
                                     << QStringLiteral("--to") << QStringLiteral("3,4,6") << QStringLiteral("--verify"));
    EXPECT_EQ(run.Status, 1) << run.Out.toStdString() << run.Err.toStdString();
    const QString failure = QStringLiteral("verify failed at byte %1").arg(firstWritten);
    const QStringList lines = run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 4) << run.Out.toStdString();
    const QString three = lines[lines.size() - 3], four = lines[lines.size() - 2], six = lines.back();
    EXPECT_TRUE(three.startsWith(QStringLiteral("3 ")) && three.contains(QStringLiteral("Written")))
        << run.Out.toStdString();
    EXPECT_TRUE(four.startsWith(QStringLiteral("4 ")) && four.endsWith(failure)) << run.Out.toStdString();
    // The N4100-VKD at 6 was read, refused with message 33 and not written.
    EXPECT_TRUE(six.startsWith(QStringLiteral("6 ")) && six.contains(QStringLiteral("N4100-VKD"))
                && six.endsWith(Message(33)))
        << run.Out.toStdString();
    EXPECT_FALSE(LogFor(6, CmdMemoryRead).empty());
    EXPECT_TRUE(LogFor(6, CmdMemoryWrite).empty());
    EXPECT_TRUE(LogFor(6, CmdCodeWrite).empty());
    ExpectDeviceHolds(3, templ);

    // write --verify alone: the same device, the same fault once more.
    Bus.AddFault(4, TSimFault::Named("altered write").WithArg(0x40).Next(1));
    TConfigImage other = templ;
    other.SetPartitionNumber(0, 4321);
    const QString file = Dir.filePath(QStringLiteral("other.vconf"));
    ASSERT_EQ(SaveConfigFile(other, file), TSaveResult::Ok);
    const TRun write = RunCtl(Device() << QStringLiteral("--yes") << QStringLiteral("write") << QStringLiteral("4")
                                       << file << QStringLiteral("--verify"));
    EXPECT_EQ(write.Status, 1) << write.Err.toStdString();
    EXPECT_TRUE(write.Err.contains(QStringLiteral("verify failed at byte %1").arg(PartitionNumberOffset)))
        << write.Err.toStdString();
}

} // namespace
} // namespace n4100test
