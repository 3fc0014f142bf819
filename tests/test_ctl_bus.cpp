// n4100ctl's bus commands run as a separate process against simulated devices
// on a pseudo-terminal (the tool opens it with --device).

#include "test_device_support.h"

#include "config/ConfigFile.h"
#include "config/OneWireCrc.h"
#include "config/CredentialCodes.h"
#include "config/TextTables.h"

#include <QProcess>
#include <QTemporaryDir>

namespace n4100test {
namespace {

struct TRun {
    int Status = -1;
    QString Out;
    QString Err;
};

TRun RunCtl(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(N4100_BINARY_DIR "/n4100ctl"), args);
    TRun run;
    if (!process.waitForStarted(30000))
        return run;
    process.closeWriteChannel();
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.Status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.Err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

class CtlBus : public DeviceBusTest {
protected:
    QStringList Device() const
    {
        return {QStringLiteral("--device"), QString::fromStdString(Line->DevicePath())};
    }
    QTemporaryDir Dir;
};

TEST_F(CtlBus, SearchPrintsTheListLines)
{
    Bus.AddDevice(127, SimTypeVKD, 245);
    Bus.AddDevice(3, 200, 101).ConfigQuery = TSimConfigQuery::Unknown;
    Start(250, TestLineTiming());
    Session.reset(); // the tool opens the line itself

    const TRun en = RunCtl(Device() << QStringLiteral("search"));
    EXPECT_EQ(en.Status, 0) << en.Err.toStdString();
    EXPECT_EQ(en.Out, QStringLiteral("* Address 127 : N4100-VKD of version 2.45\n"
                                     "  Address 3 : ??? of version 1.01\n"));
}

TEST_F(CtlBus, ReadThenWriteAnEditedFile)
{
    Bus.AddDevice(9, SimTypeVKD, 245);
    Start();
    Session.reset();
    const QString readFile = Dir.filePath(QStringLiteral("read.vconf"));
    const QString editedFile = Dir.filePath(QStringLiteral("edited.vconf"));

    const TRun read = RunCtl(Device() << QStringLiteral("read") << QStringLiteral("9")
                                      << QStringLiteral("-o") << readFile);
    ASSERT_EQ(read.Status, 0) << read.Err.toStdString();

    TConfigImage image;
    ASSERT_EQ(LoadConfigFile(image, readFile), TLoadResult::Ok);
    EXPECT_EQ(image.Model, TDeviceModel::VKD);
    const TImageBytes memory = Bus.WithDevice(9, [](SimDevice &d) { return d.Memory; });
    for (int n = 0; n < ConfigSize; ++n)
        if (InUsedMap(n)) {
            ASSERT_EQ(image.Image[n], memory[n]) << "offset " << n;
        }

    image.SetPartitionNumber(0, 300);
    TCodeBytes code{0x01, 0xB2, 0x3C, 0x44, 0x05, 0x06, 0x07, 0x00};
    code[7] = OneWireCrc(code.data(), 7);
    image.SetCode(2, code);
    ASSERT_EQ(SaveConfigFile(image, editedFile), TSaveResult::Ok);

    Bus.ClearLog();
    const TRun write = RunCtl(Device() << QStringLiteral("--yes") << QStringLiteral("write")
                                       << QStringLiteral("9") << editedFile);
    ASSERT_EQ(write.Status, 0) << write.Err.toStdString();
    EXPECT_EQ(write.Out, QStringLiteral("Written 2 bytes in 1 runs and 1 codes\n"));
    const TImageBytes written = Bus.WithDevice(9, [](SimDevice &d) { return d.Memory; });
    for (int n = 0; n < ConfigSize; ++n)
        if (InUsedMap(n)) {
            ASSERT_EQ(written[n], image.Image[n]) << "offset " << n;
        }
    EXPECT_EQ(Bus.WithDevice(9, [](SimDevice &d) { return d.Codes[1]; }), code);
}

TEST_F(CtlBus, ExitStatusesWithoutTheBus)
{
    SelectWorkingLanguage(TLanguage::English);
    struct Case {
        const char *name;
        QStringList args;
        int status;
        QString errorText;
    } cases[] = {
        {"missing file", {"--device", "/nonexistent/line", "write", "5", "/nonexistent/file.vconf"}, 3,
         Message(10)},
        {"missing file, Russian", {"--lang", "ru", "--device", "/nonexistent/line", "write", "5",
                                   "/nonexistent/file.vconf"},
         3, SourceMessage(TLanguage::Russian, 10)},
        {"bad language", {"--lang", "xx", "search"}, 2, "--lang"},
        {"bad COM number", {"--com", "0", "search"}, 2, "--com"},
        {"unknown command", {"frobnicate"}, 2, "frobnicate"},
        {"unknown option", {"--bogus", "search"}, 2, "--bogus"},
        {"address out of range", {"read", "126x", "-o", "f"}, 2, "126x"},
        {"read without a file", {"read", "5"}, 2, "-o"},
    };
    for (const auto &c : cases) {
        const TRun run = RunCtl(c.args);
        EXPECT_EQ(run.Status, c.status) << c.name << ": " << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(c.errorText)) << c.name << ": " << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << c.name;
    }
}

TEST_F(CtlBus, SilentDeviceIsADeviceFailure)
{
    Start(150);
    Session.reset();
    const QString file = Dir.filePath(QStringLiteral("none.vconf"));
    const TRun run = RunCtl(Device() << QStringLiteral("read") << QStringLiteral("40")
                                     << QStringLiteral("-o") << file);
    EXPECT_EQ(run.Status, 1);
    EXPECT_TRUE(run.Err.contains(Message(35))) << run.Err.toStdString();
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
} // namespace n4100test
