/*
 * Tests the on-disk configuration format and its load and save functions, using a fixture that
 * fills a source image with distinct bytes and a target image with unrelated constants.
 * ConfigFileBytes builds the 8664-byte file, and SaveConfigFile writes it to a path.
 * LoadConfigFile and LoadConfigFrom read a file back from a path or an open QIODevice into a
 * TConfigImage and return a TLoadResult. The tests fix the record layout, the length, marker and
 * model rules, and the order in which they are checked. Every failed load must leave the target
 * exactly as it was. TFailingDevice imitates a device that reports an error part way through a
 * read.
 */
#include "config/ConfigFile.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A readable device that reports an I/O error after a number of bytes.
class TFailingDevice : public QIODevice {
public:
    // The device opens itself read-only at construction, so it can be passed straight to
    // LoadConfigFrom.
    TFailingDevice(QByteArray data, qint64 failAt) : Data(std::move(data)), FailAt(failAt)
    {
        open(QIODevice::ReadOnly);
    }

protected:
    // Serves data up to FailAt and then reports an error. For example, with FailAt 10 and max
    // 4096, the first call returns 10 bytes and the next returns -1. If the data runs out before
    // FailAt, the call returns 0 as end of input.
    qint64 readData(char *out, qint64 max) override
    {
        if (Pos >= FailAt)
            return -1;
        // The three-way minimum keeps a single read from crossing either the failure point or the
        // end of the data.
        const qint64 n = std::min({max, FailAt - Pos, qint64(Data.size()) - Pos});
        std::copy_n(Data.constData() + Pos, n, out);
        Pos += n;
        return n;
    }
    // Writes are always refused, because only reading is under test.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray Data;
    qint64 FailAt;
    // Read position, advanced only by reads that succeed.
    qint64 Pos = 0;
};

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No file test can run without the temporary folder, so the test stops here.
        ASSERT_TRUE(dir.isValid());
        // Distinct bytes everywhere, outside UsedMap too.
        for (int n = 0; n < ConfigSize; ++n)
            source.Image[n] = uint8_t((n * 31 + 7) ^ (n >> 8));
        // Code bytes start at 0xC0 and rise by one, which keeps them apart from target's 0x22
        // fill.
        for (int b = 0; b < CodeCount * CodeSize; ++b)
            source.Codes[b] = uint8_t(0xC0 + b);
        // VD and Version 245 are what a load without a device is expected to reproduce in the
        // target.
        source.Model = TDeviceModel::VD;
        source.Version = 245;
        source.Loaded = true;

        // The image a load starts from: something else entirely.
        target.Image.fill(0x11);
        target.Codes.fill(0x22);
        // The device copies get their own fill values, so a load that overwrote them would show
        // up.
        target.DeviceImage.fill(0x33);
        target.DeviceCodes.fill(0x44);
        // VKD and 300 differ from the source, so a load that takes over the model and version can
        // be told apart from one that keeps them.
        target.Model = TDeviceModel::VKD;
        target.Version = 300;
    }

    QString PathOf(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Writes the bytes to a file in the temporary folder and returns its path. Repeated calls with
    // the default name overwrite the same file.
    QString WriteBytes(const QByteArray &bytes, const char *name = "test.vconf") const
    {
        const QString path = PathOf(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        file.close();
        return path;
    }

    // The image must be exactly as it was before a failed load.
    void ExpectUnchanged(const TConfigImage &before) const
    {
        EXPECT_EQ(target.Image, before.Image);
        EXPECT_EQ(target.Codes, before.Codes);
        EXPECT_EQ(target.DeviceImage, before.DeviceImage);
        EXPECT_EQ(target.DeviceCodes, before.DeviceCodes);
        EXPECT_EQ(target.Model, before.Model);
        EXPECT_EQ(target.Version, before.Version);
        EXPECT_EQ(target.DeviceAddress, before.DeviceAddress);
        EXPECT_EQ(target.Loaded, before.Loaded);
    }

    // The folder is removed together with its contents when the fixture is destroyed.
    QTemporaryDir dir;
    TConfigImage source;
    TConfigImage target;
};

} // namespace

// The file is 114 records of 76 bytes each. The first is a header with the marker 02 2D 00 00 and
// the model at byte 4. Then come 111 full records of image bytes, one record with 8 more image
// bytes, and one record with the codes. Image byte k sits at file offset 76 + k; for example,
// record 111 ends at 76*111+75 = 8511, which holds image byte 8435.
TEST_F(ConfigFile, LayoutOfTheRecords)
{
    const QByteArray bytes = ConfigFileBytes(source);
    ASSERT_EQ(bytes.size(), 8664);
    auto at = [&bytes](int n) { return uint8_t(bytes[n]); };
    EXPECT_EQ(at(0), 0x02);
    EXPECT_EQ(at(1), 0x2D);
    EXPECT_EQ(at(2), 0x00);
    EXPECT_EQ(at(3), 0x00);
    EXPECT_EQ(at(4), 1); // N4100-VD
    for (int b = 5; b < 76; ++b)
        EXPECT_EQ(at(b), 0) << "header byte " << b;
    EXPECT_EQ(at(76), source.Image[0]);
    EXPECT_EQ(at(76 * 111 + 75), source.Image[8435]); // last byte of record 111
    // Record 112 carries image bytes 8436 to 8443 in its first 8 bytes, and the rest of it is
    // zero.
    EXPECT_EQ(at(76 * 112), source.Image[8436]);
    EXPECT_EQ(at(76 * 112 + 7), source.Image[8443]);
    for (int b = 8; b < 76; ++b)
        EXPECT_EQ(at(76 * 112 + b), 0) << "record 112 byte " << b;
    // The codes fill the first 64 bytes of the last record, followed by 12 zero bytes.
    for (int b = 0; b < 64; ++b)
        EXPECT_EQ(at(76 * 113 + b), source.Codes[b]) << "code byte " << b;
    for (int b = 64; b < 76; ++b)
        EXPECT_EQ(at(76 * 113 + b), 0) << "record 113 byte " << b;

    // VKD writes model byte 0, while both VD and None write 1.
    source.Model = TDeviceModel::VKD;
    EXPECT_EQ(uint8_t(ConfigFileBytes(source)[4]), 0);
    source.Model = TDeviceModel::None;
    EXPECT_EQ(uint8_t(ConfigFileBytes(source)[4]), 1);
}

// Each model must survive a round trip through a real file. A load without a device attached must
// take Model, Version and Loaded from it.
TEST_F(ConfigFile, SaveAndLoadWithoutDeviceRestoreEverything)
{
    for (TDeviceModel model : {TDeviceModel::VD, TDeviceModel::VKD}) {
        source.Model = model;
        const QString path = PathOf("round.vconf");
        ASSERT_EQ(SaveConfigFile(source, path), TSaveResult::Ok);
        EXPECT_EQ(QFile(path).size(), 8664);

        // Starting from target's unrelated values shows that every compared field was replaced
        // rather than left as it was.
        TConfigImage loaded = target;
        ASSERT_EQ(LoadConfigFile(loaded, path), TLoadResult::Ok);
        EXPECT_EQ(loaded.Image, source.Image);
        EXPECT_EQ(loaded.Codes, source.Codes);
        EXPECT_EQ(loaded.Model, model);
        EXPECT_EQ(loaded.Version, 245);
        EXPECT_TRUE(loaded.Loaded);
        // Device copies are not touched by a load.
        EXPECT_EQ(loaded.DeviceImage, target.DeviceImage);
        EXPECT_EQ(loaded.DeviceCodes, target.DeviceCodes);
    }
}

TEST_F(ConfigFile, SaveReplacesAnExistingFileAndLeavesNoTemporaryFile)
{
    // The 20000-byte file is longer than the new one, so a save that overwrote in place without
    // truncating would leave trailing x bytes.
    const QString path = WriteBytes(QByteArray(20000, 'x'), "existing.vconf");
    ASSERT_EQ(SaveConfigFile(source, path), TSaveResult::Ok);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), ConfigFileBytes(source));
    // Only the target name may remain, so any temporary file the save used must be gone.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("existing.vconf")});
}

TEST_F(ConfigFile, SaveIntoAMissingFolderFails)
{
    // The save does not create missing folders.
    EXPECT_EQ(SaveConfigFile(source, dir.filePath(QStringLiteral("no/such/folder/a.vconf"))),
              TSaveResult::Failed);
    EXPECT_EQ(SaveConfigFile(source, dir.path()), TSaveResult::Failed); // a folder, not a file
}

// A file must hold all 8664 bytes to load, and longer files still load with the trailing bytes
// ignored. Anything shorter is Unreadable, including a file cut after the header or just before
// the codes record.
TEST_F(ConfigFile, LengthRules)
{
    const QByteArray whole = ConfigFileBytes(source);
    struct Case { const char *Name; QByteArray Bytes; TLoadResult Result; };
    const Case cases[] = {
        {"empty", QByteArray(), TLoadResult::Unreadable},
        {"part of the header", whole.left(40), TLoadResult::Unreadable},
        {"header only", whole.left(76), TLoadResult::Unreadable},
        {"8663 bytes", whole.left(8663), TLoadResult::Unreadable},
        {"no codes record", whole.left(76 * 113), TLoadResult::Unreadable},
        {"8664 bytes", whole, TLoadResult::Ok},
        {"extra bytes", whole + QByteArray(5, '\x7F'), TLoadResult::Ok},
        {"extra records", whole + QByteArray(76 * 3, '\x7F'), TLoadResult::Ok},
    };
    for (const Case &c : cases) {
        // The target is reset for each case so that an earlier successful load does not carry into
        // the before snapshot.
        target = TConfigImage{};
        target.Image.fill(0x11);
        const TConfigImage before = target;
        EXPECT_EQ(LoadConfigFile(target, WriteBytes(c.Bytes)), c.Result) << c.Name;
        if (c.Result == TLoadResult::Ok) {
            EXPECT_EQ(target.Image, source.Image) << c.Name;
            EXPECT_EQ(target.Codes, source.Codes) << c.Name;
        } else {
            ExpectUnchanged(before);
        }
    }
}

// Bytes outside the marker, model, image and code areas are not used. Filling them with nonzero
// values changes nothing that gets loaded.
TEST_F(ConfigFile, PaddingIsIgnored)
{
    QByteArray bytes = ConfigFileBytes(source);
    for (int b = 5; b < 76; ++b)
        bytes[b] = char(0xAA);
    for (int b = 8; b < 76; ++b)
        bytes[76 * 112 + b] = char(0xAB);
    for (int b = 64; b < 76; ++b)
        bytes[76 * 113 + b] = char(0xAC);
    ASSERT_EQ(LoadConfigFile(target, WriteBytes(bytes)), TLoadResult::Ok);
    EXPECT_EQ(target.Image, source.Image);
    EXPECT_EQ(target.Codes, source.Codes);
    EXPECT_EQ(target.Model, TDeviceModel::VD);
}

TEST_F(ConfigFile, WrongMarkerIsReportedBeforeAnythingElse)
{
    // Each of these markers differs from 02 2D 00 00 in at least one byte.
    const uint8_t markers[][4] = {
        {0x02, 0x2D, 0x00, 0x01}, {0x01, 0x2D, 0x00, 0x00},
        {0x02, 0x2C, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00},
    };
    for (const auto &marker : markers) {
        QByteArray bytes = ConfigFileBytes(source);
        for (int b = 0; b < 4; ++b)
            bytes[b] = char(marker[b]);
        const TConfigImage before = target;
        // A wrong marker takes precedence over the other checks. The full file reports
        // WrongMarker, and so does a 76-byte file, which would otherwise be Unreadable by its
        // length.
        EXPECT_EQ(LoadConfigFile(target, WriteBytes(bytes)), TLoadResult::WrongMarker);
        ExpectUnchanged(before);
        // A whole header record is enough to see the marker.
        EXPECT_EQ(LoadConfigFile(target, WriteBytes(bytes.left(76))), TLoadResult::WrongMarker);
    }
}

// With no device attached (DeviceAddress 0), the file's model replaces the current one, and model
// byte 2 reads as VD. With a device attached, the file's model must equal the current one;
// otherwise the load reports OtherModel and changes nothing.
TEST_F(ConfigFile, ModelRules)
{
    struct Case {
        const char *Name;
        uint8_t FileModel;
        uint8_t DeviceAddress;
        TDeviceModel Current;
        TLoadResult Result;
        TDeviceModel After;
    };
    const Case cases[] = {
        {"VKD file, no device", 0, 0, TDeviceModel::VD, TLoadResult::Ok, TDeviceModel::VKD},
        {"VD file, no device", 1, 0, TDeviceModel::VKD, TLoadResult::Ok, TDeviceModel::VD},
        {"model byte 2, no device", 2, 0, TDeviceModel::VKD, TLoadResult::Ok, TDeviceModel::VD},
        {"model byte 2, VD device", 2, 5, TDeviceModel::VD, TLoadResult::OtherModel, TDeviceModel::VD},
        {"VD file, VKD device", 1, 5, TDeviceModel::VKD, TLoadResult::OtherModel, TDeviceModel::VKD},
        {"VKD file, VD device", 0, 5, TDeviceModel::VD, TLoadResult::OtherModel, TDeviceModel::VD},
        {"VKD file, VKD device", 0, 5, TDeviceModel::VKD, TLoadResult::Ok, TDeviceModel::VKD},
        {"VD file, VD device", 1, 5, TDeviceModel::VD, TLoadResult::Ok, TDeviceModel::VD},
    };
    for (const Case &c : cases) {
        QByteArray bytes = ConfigFileBytes(source);
        bytes[4] = char(c.FileModel);
        target.DeviceAddress = c.DeviceAddress;
        target.Model = c.Current;
        target.Version = 300;
        target.Loaded = false;
        target.Image.fill(0x11);
        target.Codes.fill(0x22);
        const TConfigImage before = target;
        EXPECT_EQ(LoadConfigFile(target, WriteBytes(bytes)), c.Result) << c.Name;
        EXPECT_EQ(target.Model, c.After) << c.Name;
        if (c.Result == TLoadResult::Ok) {
            EXPECT_EQ(target.Image, source.Image) << c.Name;
            EXPECT_TRUE(target.Loaded) << c.Name;
            // With a device attached the version stays; without, it is 245.
            EXPECT_EQ(target.Version, c.DeviceAddress ? 300 : 245) << c.Name;
            EXPECT_EQ(target.DeviceImage, before.DeviceImage) << c.Name;
        } else {
            ExpectUnchanged(before);
        }
    }
}

// The model is checked before the length, so a 1000-byte file already gives OtherModel when a
// device of the other model is attached. Without a device, the same file fails on length, and its
// model must not be taken over before that failure.
TEST_F(ConfigFile, ModelIsCheckedBeforeTheLengthAndTruncatedFilesChangeNothing)
{
    QByteArray bytes = ConfigFileBytes(source).left(1000);
    bytes[4] = char(FileModelVD);
    target.DeviceAddress = 9;
    target.Model = TDeviceModel::VKD;
    EXPECT_EQ(LoadConfigFile(target, WriteBytes(bytes)), TLoadResult::OtherModel);

    // Without a device, a truncated file of the other model leaves Model alone.
    target.DeviceAddress = 0;
    const TConfigImage before = target;
    EXPECT_EQ(LoadConfigFile(target, WriteBytes(bytes)), TLoadResult::Unreadable);
    ExpectUnchanged(before);
}

// A missing file, a folder and an empty path all load as Unreadable without touching the target.
TEST_F(ConfigFile, UnreadablePaths)
{
    const TConfigImage before = target;
    EXPECT_EQ(LoadConfigFile(target, PathOf("missing.vconf")), TLoadResult::Unreadable);
    EXPECT_EQ(LoadConfigFile(target, dir.path()), TLoadResult::Unreadable);
    EXPECT_EQ(LoadConfigFile(target, QString()), TLoadResult::Unreadable);
    ExpectUnchanged(before);
}

// The read error comes at the start, inside the header, at a record boundary, mid-record, at the
// codes record, or one byte before the end. In each case the whole load must fail with nothing
// applied; for example, 76*50+3 = 3803 falls three bytes into record 50.
TEST_F(ConfigFile, ReadErrorAnywhereFailsAndChangesNothing)
{
    const QByteArray bytes = ConfigFileBytes(source);
    for (qint64 failAt : {0, 10, 76, 76 * 50 + 3, 76 * 113, 8663}) {
        TFailingDevice device(bytes, failAt);
        const TConfigImage before = target;
        EXPECT_EQ(LoadConfigFrom(target, device), TLoadResult::Unreadable) << failAt;
        ExpectUnchanged(before);
    }
    // A device that fails only after all 8664 bytes were delivered still loads.
    TFailingDevice whole(bytes, bytes.size());
    EXPECT_EQ(LoadConfigFrom(target, whole), TLoadResult::Ok);
    EXPECT_EQ(target.Image, source.Image);
}

// LoadConfigFrom accepts any open QIODevice, here an in-memory buffer over the file bytes.
TEST_F(ConfigFile, LoadFromABuffer)
{
    QByteArray bytes = ConfigFileBytes(source);
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ASSERT_EQ(LoadConfigFrom(target, buffer), TLoadResult::Ok);
    EXPECT_EQ(target.Image, source.Image);
    EXPECT_EQ(target.Codes, source.Codes);
}
