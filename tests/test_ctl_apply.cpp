// n4100ctl apply and write --dry-run against simulated devices on a
// pseudo-terminal, through the tool's own serial port code.

#include "test_ctl_apply_support.h"

#include "config/CredentialCodes.h"

namespace n4100test {
namespace {

// Runs n4100ctl apply as a separate process against simulated devices and checks three things. A
// template file plus a values table with one CSV row per address is written and then read back. A
// dry run prints each device's diff and sends no writes. Malformed tables are refused with status
// 3 before any request goes on the bus. Each test adds devices, calls Start and resets Session,
// then checks device memory and the request log through the CtlApply helpers.
TEST_F(CtlApply, TemplateWithEachDevicesOwnValuesThenVerified)
{
    for (uint8_t a : {3, 4, 5})
        Bus.AddDevice(a, SimTypeVD, 245);
    Start();
    Session.reset();
    TConfigImage templ;
    const QString templatePath = WriteTemplate(templ);

    // Its Name goes into a quoted cell as text holding a space; its Code is what device 3 must
    // then hold as the type of position 2.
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

    // Each expected image is the template plus the non-empty cells of its own row: device 4's
    // empty type and credential cells keep the template's values, and device 5, with no row at
    // all, keeps the whole template.
    TConfigImage three = templ, four = templ, five = templ;
    // CSV fields count positions from 1 and the setters count from 0, so position.1 is index 0 and
    // position.2 is index 1.
    three.SetPartitionNumber(0, 11);
    three.SetPartitionType(1, fire.Code);
    ASSERT_TRUE(three.SetPin(QStringLiteral("1234")));
    three.SetCode(3, ValidCode(0x33));
    // button_beep = no becomes the middle flag; the other two flags are read from the image and
    // passed back unchanged.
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
    // The last three lines are taken as the per-address lines in address order: for k = 0, 1, 2,
    // line size - 3 + k must start with 3 + k.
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
        // Searching backwards finds the last memory write; a read between it and the end of the
        // log (rbegin up to lastWrite) shows that a read-back came after the final write.
        const auto lastWrite = std::find_if(log.rbegin(), log.rend(), [](const TSimLogEntry &e) {
            return e.Command == CmdMemoryWrite;
        });
        ASSERT_NE(lastWrite, log.rend());
        EXPECT_TRUE(std::any_of(log.rbegin(), lastWrite,
                                [](const TSimLogEntry &e) { return e.Command == CmdMemoryRead; }))
            << "address " << int(a);
    }
}

// A dry run reads the devices, writes nothing, and prints under address 4 exactly what diff prints
// between that device's current memory and the file it would receive.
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
    // From here the log holds only the dry run's requests, which AnythingWritten and the read
    // check below examine.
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
    // DumpVconf saves device 4's simulated memory as a file, the left side of the diff.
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
    // The device still holds 1 at position 1 because nothing was written, and the table asks for
    // 44.
    EXPECT_TRUE(diff.Out.contains(QStringLiteral(": 1 -> 44\n"))) << diff.Out.toStdString();

    // write --dry-run: the same, for one device.
    const TRun write = RunCtl(Device() << QStringLiteral("write") << QStringLiteral("4") << targetFile
                                       << QStringLiteral("--dry-run"));
    EXPECT_EQ(write.Status, 0) << write.Err.toStdString();
    // For a single device the output is the diff alone, without an address heading.
    EXPECT_EQ(write.Out, diff.Out);
    EXPECT_FALSE(AnythingWritten());
}

// Each case writes a faulty values.csv. The run must end with status 3 and name the row and column
// at fault, or only the file for a quote left open. It must also leave the bus log empty, so the
// table is checked before any request is sent.
TEST_F(CtlApply, ABadValuesTableIsRefusedBeforeTheBus)
{
    SelectWorkingLanguage(TLanguage::English);
    Bus.AddDevice(3, SimTypeVD, 245);
    Start();
    Session.reset();
    TConfigImage templ;
    const QString templatePath = WriteTemplate(templ);
    // Rows count the header as row 1: in "address given twice" the repeated 3 is on the fourth
    // line, hence row 4. --to 1-3 accepts addresses 1 and 2, so only 7 is out of range.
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
