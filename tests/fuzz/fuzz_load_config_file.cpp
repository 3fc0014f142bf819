// Loads arbitrary bytes as a configuration file and checks that a failed load
// leaves the image exactly as it was, and that a successful one takes the
// image and codes from their records.

#include "config/ConfigFile.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdlib>
#include <cstring>

namespace {

bool SameImage(const TConfigImage &a, const TConfigImage &b)
{
    return a.Image == b.Image && a.DeviceImage == b.DeviceImage && a.Codes == b.Codes
           && a.DeviceCodes == b.DeviceCodes && a.Model == b.Model && a.Version == b.Version
           && a.DeviceAddress == b.DeviceAddress && a.DevicePort == b.DevicePort
           && a.Loaded == b.Loaded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte chooses the starting state (device attached or not, and
    // its model); the rest is the file.
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    TConfigImage image;
    image.Image.fill(0x5A);
    image.Codes.fill(0xA5);
    image.DeviceImage.fill(0x3C);
    image.Model = (mode & 1) ? TDeviceModel::VKD : TDeviceModel::VD;
    image.DeviceAddress = (mode & 2) ? 12 : 0;
    image.Version = 250;
    const TConfigImage before = image;

    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        std::abort();
    const TLoadResult result = LoadConfigFrom(image, buffer);

    if (result != TLoadResult::Ok) {
        if (!SameImage(image, before))
            std::abort();
        return 0;
    }
    if (size < size_t(ConfigFileSize))
        std::abort();
    if (std::memcmp(image.Image.data(), data + FileRecordSize, ConfigSize) != 0)
        std::abort();
    if (std::memcmp(image.Codes.data(), data + 113 * FileRecordSize, image.Codes.size()) != 0)
        std::abort();
    if (image.DeviceImage != before.DeviceImage || image.DeviceAddress != before.DeviceAddress)
        std::abort();
    return 0;
}
