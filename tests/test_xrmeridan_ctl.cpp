// n4100ctl reads and writes a whole configuration through the line-driver
// service: the registry file names the work type "ObmenXMLRPC" and where the
// service is; the simulator's service mode runs in this process on 127.0.0.1.

#include "support/CtlRun.h"
#include "support/QtApplication.h"
#include "config/ConfigFile.h"
#include "config/ConfigImage.h"
#include "ports/XRMeridan.h"
#include "support/SimFixture.h"
#include "tools/n4100sim/engine/SimLineDriverService.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const auto *const kQtEnvironment = n4100test::AddQtApplication("test_xrmeridan_ctl");

using TRun = n4100test::TCtlRun;

// Runs the tool in the test's folder (its transport logs go there).
TRun RunCtl(const QString &folder, const QStringList &args) { return n4100test::RunCtl(args, folder); }

TEST(XRMeridanCtl, ReadAndWriteAConfigurationThroughTheService)
{
    n4100test::ResetRegistry();
    n4100test::WriteTestTiming(n4100test::TTestTiming());
    SimBus bus;
    bus.AddDevice(9, SimTypeVKD, 245);
    SimLineDriverService service(bus);  // encrypted channel, as the port's default
    ASSERT_TRUE(service.Start()) << service.ErrorString().toStdString();

    n4100test::WriteLineDriverRegistry(service.Port());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString readFile = dir.filePath(QStringLiteral("read.vconf"));
    const QString editedFile = dir.filePath(QStringLiteral("edited.vconf"));

    const TRun read = RunCtl(dir.path(), {QStringLiteral("--com"), QStringLiteral("4"), QStringLiteral("read"),
                                          QStringLiteral("9"), QStringLiteral("-o"), readFile});
    ASSERT_EQ(read.Status, 0) << read.Err.toStdString();
    TConfigImage image;
    ASSERT_EQ(LoadConfigFile(image, readFile), TLoadResult::Ok);
    EXPECT_EQ(image.Model, TDeviceModel::VKD);
    const TImageBytes memory = bus.WithDevice(9, [](SimDevice &d) { return d.Memory; });
    for (int n = 0; n < ConfigSize; ++n)
        if (InUsedMap(n)) {
            ASSERT_EQ(image.Image[n], memory[n]) << "offset " << n;
        }
    // Every frame went to the device by the MAC the registry forms for its address.
    const auto sent = service.CallsOf(QStringLiteral("SendData"));
    ASSERT_FALSE(sent.empty());
    for (const TSimServiceCall &c : sent)
        ASSERT_EQ(c.Params.value(1), QStringLiteral("ADDR:9"));

    image.SetPartitionNumber(0, 300);
    ASSERT_EQ(SaveConfigFile(image, editedFile), TSaveResult::Ok);
    const TRun write = RunCtl(dir.path(), {QStringLiteral("--com"), QStringLiteral("4"), QStringLiteral("--yes"),
                                           QStringLiteral("write"), QStringLiteral("9"), editedFile});
    ASSERT_EQ(write.Status, 0) << write.Err.toStdString();
    EXPECT_EQ(write.Out, QStringLiteral("Written 2 bytes in 1 runs and 0 codes\n"));
    const TImageBytes written = bus.WithDevice(9, [](SimDevice &d) { return d.Memory; });
    for (int n = 0; n < ConfigSize; ++n)
        if (InUsedMap(n)) {
            ASSERT_EQ(written[n], image.Image[n]) << "offset " << n;
        }
    // Each run of the tool subscribed once and left cleanly.
    EXPECT_EQ(service.CallsOf(QStringLiteral("AddMessageSubscriber")).size(), 2u);
    EXPECT_EQ(service.CallsOf(QStringLiteral("DeleteMessageSubscriber")).size(), 2u);
    service.Stop();
}

}  // namespace
