#include "config/ConfigFile.h"

#include <QFile>
#include <QIODevice>
#include <QSaveFile>

#include <algorithm>
#include <array>

namespace {

constexpr std::array<uint8_t, 4> FileMarker = {0x02, 0x2D, 0x00, 0x00};
constexpr int ModelByte = 4;
constexpr int ImageRecords = 111;                          // records 1..111, full
constexpr int LastImageBytes = ConfigSize - ImageRecords * FileRecordSize; // 8 in record 112
constexpr int CodesRecord = 113;

static_assert(LastImageBytes == 8);
static_assert(CodeCount * CodeSize <= FileRecordSize);

using TRecord = std::array<char, FileRecordSize>;

// What a file holds, read into scratch buffers before anything is committed.
struct TFileContent {
    TImageBytes Image{};
    TCodesBytes Codes{};
    TDeviceModel Model = TDeviceModel::None;
};

// Reads one whole record; false on an I/O error or when the data ends first.
bool ReadRecord(QIODevice &source, TRecord &record)
{
    qint64 got = 0;
    while (got < FileRecordSize) {
        const qint64 n = source.read(record.data() + got, FileRecordSize - got);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

TLoadResult ReadContent(const TConfigImage &image, QIODevice &source, TFileContent &content)
{
    TRecord record;
    if (!ReadRecord(source, record))
        return TLoadResult::Unreadable;
    for (size_t b = 0; b < FileMarker.size(); ++b)
        if (uint8_t(record[b]) != FileMarker[b])
            return TLoadResult::WrongMarker;

    const uint8_t model = uint8_t(record[ModelByte]);
    if (image.DeviceAddress != 0) {
        const uint8_t expected = image.Model == TDeviceModel::VKD ? FileModelVKD : FileModelVD;
        if (model != expected)
            return TLoadResult::OtherModel;
        content.Model = image.Model;
    } else {
        content.Model = model == FileModelVKD ? TDeviceModel::VKD : TDeviceModel::VD;
    }

    for (int n = 1; n <= ImageRecords + 1; ++n) {
        if (!ReadRecord(source, record))
            return TLoadResult::Unreadable;
        const int count = n <= ImageRecords ? FileRecordSize : LastImageBytes;
        const int at = (n - 1) * FileRecordSize;
        std::copy_n(record.begin(), count, content.Image.begin() + at);
    }

    if (!ReadRecord(source, record))
        return TLoadResult::Unreadable;
    std::copy_n(record.begin(), content.Codes.size(), content.Codes.begin());
    return TLoadResult::Ok;
}

void Commit(TConfigImage &image, const TFileContent &content)
{
    image.Image = content.Image;
    image.Codes = content.Codes;
    if (image.DeviceAddress == 0) {
        image.Model = content.Model;
        image.Version = ConfigVersion;
    }
    image.Loaded = true;
}

} // namespace

QByteArray ConfigFileBytes(const TConfigImage &image)
{
    QByteArray bytes(ConfigFileSize, '\0');
    char *out = bytes.data();
    std::copy(FileMarker.begin(), FileMarker.end(), out);
    out[ModelByte] = char(image.Model == TDeviceModel::VKD ? FileModelVKD : FileModelVD);
    std::copy(image.Image.begin(), image.Image.end(), out + FileRecordSize);
    std::copy(image.Codes.begin(), image.Codes.end(), out + CodesRecord * FileRecordSize);
    return bytes;
}

TSaveResult SaveConfigFile(const TConfigImage &image, const QString &path)
{
    const QByteArray bytes = ConfigFileBytes(image);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return TSaveResult::Failed;
    // Without commit() the temporary file is removed and the target stays as
    // it was.
    if (file.write(bytes) != bytes.size())
        return TSaveResult::Failed;
    // commit() flushes, closes and renames; it reports any error on the way.
    return file.commit() ? TSaveResult::Ok : TSaveResult::Failed;
}

TLoadResult LoadConfigFrom(TConfigImage &image, QIODevice &source)
{
    TFileContent content;
    const TLoadResult result = ReadContent(image, source, content);
    if (result == TLoadResult::Ok)
        Commit(image, content);
    return result;
}

TLoadResult LoadConfigFile(TConfigImage &image, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return TLoadResult::Unreadable;
    TFileContent content;
    const TLoadResult result = ReadContent(image, file, content);
    file.close();
    if (result != TLoadResult::Ok)
        return result;
    if (file.error() != QFileDevice::NoError)
        return TLoadResult::Unreadable;
    Commit(image, content);
    return TLoadResult::Ok;
}
