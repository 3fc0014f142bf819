// The file commands of n4100ctl, run as a separate process the way a user runs them.

#include "support/CtlRun.h"
#include "config/BaseImage.h"
#include "config/ConfigFile.h"
#include "config/CredentialCodes.h"
#include "config/OneWireCrc.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using TRun = n4100test::TCtlRun;

// Runs n4100ctl's file commands (new, show, diff, check) as a child process on files saved in a
// temporary directory, then checks exit statuses and output text. Ctl forwards its arguments to
// RunCtl. The CtlFiles fixture's Saved builds the base configuration of a model, applies an
// optional edit, saves the file and returns its path. Each test can therefore compare the tool's
// output against content it set itself.
TRun Ctl(const QStringList &args) { return n4100test::RunCtl(args); }

class CtlFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const char *name) const { return dir.filePath(name); }

    // A base configuration of a model, saved to a file, with a change applied.
    QString Saved(const char *name, TDeviceModel model,
                  const std::function<void(TConfigImage &)> &change = {}) {
        TConfigImage image;
        const int code = DeviceTypeCode(model);
        // The second callback hands CreateConfiguration the type code of the requested model.
        CreateConfiguration(image, [] { return true; }, [code] { return code; });
        if (change)
            change(image);
        EXPECT_EQ(SaveConfigFile(image, Path(name)), TSaveResult::Ok);
        return Path(name);
    }
};

// new must write exactly the base image, tagged with the chosen model, in a file of exactly
// ConfigFileSize bytes.
TEST_F(CtlFiles, NewWritesTheBaseConfigurationOfTheChosenModel) {
    ASSERT_EQ(Ctl({"new", "--model", "VD", "-o", Path("vd.vconf")}).Status, 0);
    TConfigImage image;
    ASSERT_EQ(LoadConfigFile(image, Path("vd.vconf")), TLoadResult::Ok);
    EXPECT_EQ(image.Model, TDeviceModel::VD);
    EXPECT_EQ(image.Image, BaseImage());
    EXPECT_EQ(QFileInfo(Path("vd.vconf")).size(), ConfigFileSize);
}

TEST_F(CtlFiles, ShowPrintsFieldsByNameInTheChosenLanguage) {
    const QString file = Saved("a.vconf", TDeviceModel::VKD, [](TConfigImage &image) {
        image.SetPartitionNumber(0, 300);
        image.SetPin("1234");
    });
    const TRun en = Ctl({"show", file});
    ASSERT_EQ(en.Status, 0) << en.Err.toStdString();
    EXPECT_TRUE(en.Out.contains("Model: N4100-VKD\n"));
    EXPECT_TRUE(en.Out.contains("LED 1: Partition: 300\n"));
    EXPECT_TRUE(en.Out.contains("Access Code: 1234\n"));
    EXPECT_TRUE(en.Out.contains("row 2: Color: R R - - R R - -\n"));

    const TRun ru = Ctl({"--lang", "ru", "show", file});
    ASSERT_EQ(ru.Status, 0);
    EXPECT_TRUE(ru.Out.contains(QString::fromUtf8("Пин-код: 1234\n")));
    EXPECT_TRUE(ru.Out.contains(QString::fromUtf8("Инд. 1: Раздел: 300\n")));

    const TRun json = Ctl({"show", file, "--json"});
    ASSERT_EQ(json.Status, 0);
    // In JSON, fields are keyed by the same names the values CSV uses, with values as strings.
    EXPECT_TRUE(json.Out.contains("\"position.1.partition\": \"300\""));
}

TEST_F(CtlFiles, DiffListsExactlyTheFieldsThatDiffer) {
    const QString a = Saved("a.vconf", TDeviceModel::VD);
    const QString b = Saved("b.vconf", TDeviceModel::VD, [](TConfigImage &image) {
        image.SetPartitionNumber(4, 77);
        image.SetSoundType(0, 1, 9);
        image.SetRowState(0, 15, 1, 1, true); // an empty row gains a state
    });
    const TRun same = Ctl({"diff", a, a});
    EXPECT_EQ(same.Status, 0);
    // Identical files give status 0 and no output.
    EXPECT_TRUE(same.Out.isEmpty());

    const TRun run = Ctl({"diff", a, b});
    EXPECT_EQ(run.Status, 1);
    const QStringList lines = run.Out.split('\n', Qt::SkipEmptyParts);
    // Indices are 0-based and labels 1-based: SetPartitionNumber(4, 77) shows as LED 5, sound row
    // 1 as row 2, and row 15 as row 16.
    EXPECT_TRUE(lines.contains("LED 5: Partition: 5 -> 77")) << run.Out.toStdString();
    EXPECT_TRUE(lines.contains(
        "Partition indication of type \"0 Intrusion\", row 2: Sound: 3 - Panic Alarm -> 9 - Fire Alarm"));
    EXPECT_TRUE(lines.contains(
        "Partition indication of type \"0 Intrusion\", row 16: Status(es): - -> 1.1 Pre-discharge hold"));
    // The new row brings its colours, priority and sound as well: 3 + 4 lines.
    EXPECT_EQ(lines.size(), 6) << run.Out.toStdString();
}

TEST_F(CtlFiles, CheckReportsTheCredentialWarning) {
    const QString clean = Saved("clean.vconf", TDeviceModel::VKD);
    EXPECT_EQ(Ctl({"check", clean}).Status, 0);

    TCodeBytes code{0x01, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00};
    code[7] = OneWireCrc(code.data(), 7);
    const QString twice = Saved("dup.vconf", TDeviceModel::VKD, [&](TConfigImage &image) {
        image.SetCode(2, code);
        image.SetCode(6, code);
    });
    ASSERT_TRUE(CodeChecksumValid(code));
    const TRun run = Ctl({"check", twice});
    // A duplicated code gives status 1 and the refusal text on standard output.
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "The operation will NOT be done: the code of the credential №2"
                       " is the same as the code of the credential №6!\n");
}

TEST_F(CtlFiles, BadFilesAndBadUsageGiveMessagesAndStatuses) {
    const QString good = Saved("good.vconf", TDeviceModel::VD);
    QFile::copy(good, Path("short.vconf"));
    QFile::resize(Path("short.vconf"), ConfigFileSize - 1);
    QFile::copy(good, Path("marker.vconf"));
    {
        QFile file(Path("marker.vconf"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Overwrites the first two bytes of a valid file; show must report message 32, and diff
        // must report message 10.
        file.write("\x02\x2E", 2);
    }
    const QString message10 = "An error occurred while reading the configuration from the file!";
    const QString message32 = "The file contains a device configuration which is not supported by the program!";
    // Status 3 marks file errors and status 2 usage errors; errLacks keeps a missing or short file
    // from being reported as unsupported.
    const struct {
        QStringList args;
        int status;
        QString errContains;
        QString errLacks;
    } cases[] = {
        {{"show", Path("missing.vconf")}, 3, message10, message32},
        {{"show", Path("short.vconf")}, 3, message10, message32},
        {{"show", Path("marker.vconf")}, 3, message32, {}},
        {{"diff", good, Path("marker.vconf")}, 3, message10, {}},
        {{"show"}, 2, "usage", {}},
        {{"new", "--model", "XX", "-o", Path("x.vconf")}, 2, "usage", {}},
        {{"frobnicate"}, 2, "unknown command", {}},
        {{"--lang", "de", "show", good}, 2, "--lang", {}},
        {{"new", "--model", "VD", "-o", Path("no/such/folder/x.vconf")}, 3,
         "An error occurred while writing the configuration to the file!", {}},
    };
    for (const auto &c : cases) {
        const TRun run = Ctl(c.args);
        EXPECT_EQ(run.Status, c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.Err.contains(c.errContains)) << run.Err.toStdString();
        // An empty errLacks means there is nothing to rule out.
        if (!c.errLacks.isEmpty()) {
            EXPECT_FALSE(run.Err.contains(c.errLacks)) << run.Err.toStdString();
        }
    }
    // The marker case shows message 32 and then message 10.
    const TRun marker = Ctl({"show", Path("marker.vconf")});
    // For the marker file, message 32 comes before message 10.
    EXPECT_LT(marker.Err.indexOf(message32), marker.Err.indexOf(message10));
}

} // namespace
