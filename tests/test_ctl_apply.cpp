// n4100ctl apply / write --verify / --dry-run against simulated devices on a
// pseudo-terminal, through the tool's own serial port code.

#include "support/CtlRun.h"
#include "test_device_support.h"

#include "config/BaseImage.h"
#include "config/ConfigFile.h"
#include "config/CredentialCodes.h"
#include "config/OneWireCrc.h"
#include "config/TextTables.h"
#include "device/DeviceCommands.h"

#include <QFile>
#include <QTemporaryDir>

namespace n4100test {
namespace {

using TRun = n4100test::TCtlRun;

TCodeBytes ValidCode(uint8_t serial)
{
    TCodeBytes code{0x01, serial, 0x3C, 0x44, 0x05, 0x06, 0x07, 0x00};
    code[7] = OneWireCrc(code.data(), 7);
    return code;
}

class CtlApply : public DeviceBusTest {
protected:
    QStringList Device() const
    {
        return {QStringLiteral("--device"), QString::fromStdString(Line->DevicePath())};
    }

    // The template: the base configuration of an N4100-VD with a partition
    // number and a code of its own, so that every device gets a write.
    QString WriteTemplate(TConfigImage &templ)
    {
        templ.Image = BaseImage();
        templ.Model = TDeviceModel::VD;
        templ.Loaded = true;
        templ.SetPartitionNumber(0, 100);
        templ.SetPartitionNumber(5, 106);
        templ.SetCode(1, ValidCode(0x11));
        const QString path = Dir.filePath(QStringLiteral("template.vconf"));
        EXPECT_EQ(SaveConfigFile(templ, path), TSaveResult::Ok);
        return path;
    }

    QString WriteFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = Dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    void ExpectDeviceHolds(uint8_t a, const TConfigImage &expected)
    {
        const TImageBytes memory = Bus.WithDevice(a, [](SimDevice &d) { return d.Memory; });
        for (int n = 0; n < ConfigSize; ++n)
            if (InUsedMap(n)) {
                ASSERT_EQ(memory[n], expected.Image[n]) << "address " << int(a) << ", offset " << n;
            }
        const auto codes = Bus.WithDevice(a, [](SimDevice &d) { return d.Codes; });
        for (int k = 1; k <= CodeCount; ++k)
            EXPECT_EQ(codes[static_cast<size_t>(k - 1)], expected.Code(k)) << "address " << int(a) << ", code " << k;
    }

    bool AnythingWritten() const
    {
        for (const TSimLogEntry &entry : Bus.Log())
            if (entry.Command == CmdMemoryWrite || entry.Command == CmdCodeWrite)
                return true;
        return false;
    }

    QTemporaryDir Dir;
};

TEST_F(CtlApply, TemplateWithEachDevicesOwnValuesThenVerified)
{
    for (uint8_t a : {3, 4, 5})
        Bus.AddDevice(a, SimTypeVD, 245);
    Start();
    Session.reset();
    TConfigImage templ;
    const QString templatePath = WriteTemplate(templ);

    const TCodedItem fire = WorkingTables().PartitionTypes[2];
    const QString code3 = CodeToText(ValidCode(0x33));
    // Quoted cells, one holding the field's value with its space; an empty
    // cell keeps the template's value; address 5 has no row at all.
    const QByteArray csv = QStringLiteral(
        "address,position.1.partition,\"position.2.type\",device.pin,credential.3,device.button_beep\r\n"
        "3,11,\"%1\",1234,%2,no\r\n"
        "\"4\",12,,\"5678\",,\n").arg(fire.Name, code3).toUtf8();
    const QString values = WriteFile(QStringLiteral("values.csv"), csv);

    const TRun run = RunCtl(Device() << QStringLiteral("--yes") << QStringLiteral("apply") << templatePath
                                     << QStringLiteral("--to") << QStringLiteral("3-5")
                                     << QStringLiteral("--values") << values << QStringLiteral("--verify"));
    ASSERT_EQ(run.Status, 0) << run.Out.toStdString() << run.Err.toStdString();

    TConfigImage three = templ, four = templ, five = templ;
    three.SetPartitionNumber(0, 11);
    three.SetPartitionType(1, fire.Code);
    ASSERT_TRUE(three.SetPin(QStringLiteral("1234")));
    three.SetCode(3, ValidCode(0x33));
    three.SetDeviceFlags(three.DeviceFlag(TDeviceFlag::TwoPowerInputs), false,
                         three.DeviceFlag(TDeviceFlag::CredentialSilencing));
    four.SetPartitionNumber(0, 12);
    ASSERT_TRUE(four.SetPin(QStringLiteral("5678")));
    ExpectDeviceHolds(3, three);
    ExpectDeviceHolds(4, four);
    ExpectDeviceHolds(5, five);

    // The summary: one line per address with what was written; every
    // written block was read back (no failure text).
    const QStringList lines = run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 4) << run.Out.toStdString();
    for (int k = 0; k < 3; ++k) {
        const QString &line = lines[lines.size() - 3 + k];
        EXPECT_TRUE(line.startsWith(QString::number(3 + k))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("N4100-VD"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("Written"))) << line.toStdString();
    }
    EXPECT_FALSE(run.Out.contains(QStringLiteral("verify failed")));
    // Read-back requests went out after the writes of each device.
    for (uint8_t a : {3, 4, 5}) {
        const auto log = LogFor(a);
        const auto lastWrite = std::find_if(log.rbegin(), log.rend(), [](const TSimLogEntry &e) {
            return e.Command == CmdMemoryWrite;
        });
        ASSERT_NE(lastWrite, log.rend());
        EXPECT_TRUE(std::any_of(log.rbegin(), lastWrite,
                                [](const TSimLogEntry &e) { return e.Command == CmdMemoryRead; }))
            << "address " << int(a);
    }
}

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

    // Without a fault the read-back finds the device right.
    const TRun again = RunCtl(Device() << QStringLiteral("--yes") << QStringLiteral("write") << QStringLiteral("4")
                                       << file << QStringLiteral("--verify"));
    EXPECT_EQ(again.Status, 0) << again.Err.toStdString();
    ExpectDeviceHolds(4, other);
}

TEST_F(CtlApply, DryRunPrintsTheDiffAndWritesNothing)
{
    Bus.AddDevice(3, SimTypeVD, 245);
    Bus.AddDevice(4, SimTypeVD, 245);
    Start();
    Session.reset();
    TConfigImage templ;
    const QString templatePath = WriteTemplate(templ);
    const QString values = WriteFile(QStringLiteral("values.csv"), "address,position.1.partition\n4,44\n");
    const TImageBytes before = Bus.WithDevice(4, [](SimDevice &d) { return d.Memory; });
    Bus.ClearLog();

    const TRun run = RunCtl(Device() << QStringLiteral("apply") << templatePath << QStringLiteral("--to")
                                     << QStringLiteral("3-4") << QStringLiteral("--values") << values
                                     << QStringLiteral("--dry-run"));
    EXPECT_EQ(run.Status, 0) << run.Err.toStdString();
    EXPECT_FALSE(AnythingWritten());
    EXPECT_EQ(Bus.WithDevice(4, [](SimDevice &d) { return d.Memory; }), before);
    EXPECT_FALSE(LogFor(4, CmdMemoryRead).empty());

    // Device 4's section is exactly what diff prints for its file against
    // the file it would get.
    const QString deviceFile = Dir.filePath(QStringLiteral("device4.vconf"));
    ASSERT_TRUE(Bus.DumpVconf(4, deviceFile.toStdString()));
    TConfigImage target = templ;
    target.SetPartitionNumber(0, 44);
    const QString targetFile = Dir.filePath(QStringLiteral("target4.vconf"));
    ASSERT_EQ(SaveConfigFile(target, targetFile), TSaveResult::Ok);
    const TRun diff = RunCtl({QStringLiteral("diff"), deviceFile, targetFile});
    ASSERT_EQ(diff.Status, 1) << diff.Err.toStdString();
    const int section = run.Out.indexOf(QStringLiteral("Address 4 (N4100-VD):\n"));
    ASSERT_GE(section, 0) << run.Out.toStdString();
    EXPECT_TRUE(run.Out.mid(section + QStringLiteral("Address 4 (N4100-VD):\n").size()).startsWith(diff.Out))
        << run.Out.toStdString() << "\n---\n" << diff.Out.toStdString();
    EXPECT_TRUE(diff.Out.contains(QStringLiteral(": 1 -> 44\n"))) << diff.Out.toStdString();

    // write --dry-run: the same, for one device.
    const TRun write = RunCtl(Device() << QStringLiteral("write") << QStringLiteral("4") << targetFile
                                       << QStringLiteral("--dry-run"));
    EXPECT_EQ(write.Status, 0) << write.Err.toStdString();
    EXPECT_EQ(write.Out, diff.Out);
    EXPECT_FALSE(AnythingWritten());
}

TEST_F(CtlApply, ABadValuesTableIsRefusedBeforeTheBus)
{
    SelectWorkingLanguage(TLanguage::English);
    Bus.AddDevice(3, SimTypeVD, 245);
    Start();
    Session.reset();
    TConfigImage templ;
    const QString templatePath = WriteTemplate(templ);
    struct Case {
        const char *name;
        QByteArray csv;
        QString where; // row and column the refusal names
    } cases[] = {
        {"unknown field", "address,position.1.partition,position.61.partition\n3,1,2\n",
         "row 1, column \"position.61.partition\""},
        {"field that cannot be given", "address,model\n3,N4100-VD\n", "row 1, column \"model\""},
        {"value not in the list", "address,position.1.type\n1,\"0 Intrusion\"\n3,Bogus\n",
         "row 3, column \"position.1.type\""},
        {"address given twice", "address,position.1.partition\n3,1\n2,2\n3,3\n", "row 4, column \"address\""},
        {"quoted value holding a comma", "address,device.button_beep\n3,\"yes,no\"\n",
         "row 2, column \"device.button_beep\""},
        {"number out of range", "address,position.1.partition\n3,10000\n", "row 2, column \"position.1.partition\""},
        {"address not in --to", "address,position.1.partition\n3,1\n7,2\n", "row 3, column \"address\""},
        {"code with a wrong checksum", "address,credential.2\n3,0100000000000001\n", "row 2, column \"credential.2\""},
        {"quote left open", "address,device.pin\n3,\"12\n", "values.csv"},
    };
    for (const auto &c : cases) {
        const QString values = WriteFile(QStringLiteral("values.csv"), c.csv);
        Bus.ClearLog();
        const TRun run = RunCtl(Device() << QStringLiteral("--yes") << QStringLiteral("apply") << templatePath
                                         << QStringLiteral("--to") << QStringLiteral("1-3")
                                         << QStringLiteral("--values") << values);
        EXPECT_EQ(run.Status, 3) << c.name << ": " << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(c.where)) << c.name << ": " << run.Err.toStdString();
        EXPECT_EQ(Bus.LogSize(), 0u) << c.name << ": something was sent on the bus";
    }
}

} // namespace
} // namespace n4100test
