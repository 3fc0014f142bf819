#include "tools/n4100sim/engine/SimSeams.h"

#include "config/BaseImage.h"
#include "config/ConfigFile.h"
#include "ports/NamedMutex.h"

// Stand-in until the shared frame code is in this tree.

namespace {
std::array<uint8_t, 256> MakeTable()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = static_cast<uint8_t>(i);
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? static_cast<uint8_t>((c >> 1) ^ 0x8C) : static_cast<uint8_t>(c >> 1);
        t[i] = c;
    }
    t[0xF9] = 0xFC;
    return t;
}

} // namespace

uint8_t SimFrameChecksum(const uint8_t* bytes, size_t n)
{
    static const auto table = MakeTable();
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = table[crc ^ bytes[i]];
    return crc;
}

bool SimInUsedMap(int n) { return InUsedMap(n); }

const TSimMemory& SimBaseImage() { return BaseImage(); }

bool SimLoadVconf(const std::string& path, TSimMemory& memory, TSimCodes& codes, TSimModel& model)
{
    TConfigImage image;
    if (LoadConfigFile(image, QString::fromStdString(path)) != TLoadResult::Ok)
        return false;
    memory = image.Image;
    for (int k = 1; k <= CodeCount; ++k)
        codes[k - 1] = image.Code(k);
    model = image.Model == TDeviceModel::VKD ? TSimModel::VKD : TSimModel::VD;
    return true;
}

bool SimSaveVconf(const std::string& path, const TSimMemory& memory, const TSimCodes& codes,
                  TSimModel model)
{
    TConfigImage image;
    image.Image = memory;
    for (int k = 1; k <= CodeCount; ++k)
        image.SetCode(k, codes[k - 1]);
    image.Model = model == TSimModel::VKD ? TDeviceModel::VKD : TDeviceModel::VD;
    return SaveConfigFile(image, QString::fromStdString(path)) == TSaveResult::Ok;
}

struct TSimRidadHold::TImpl {
    TNamedMutex mutex;
};

TSimRidadHold::TSimRidadHold() : fImpl(new TImpl{TNamedMutex::Create(QStringLiteral("RIDAD"))}) {}

TSimRidadHold::~TSimRidadHold() { delete fImpl; }

bool TSimRidadHold::Held() const { return fImpl->mutex.IsValid(); }

bool SimRidadExists() { return TNamedMutex::Exists(QStringLiteral("RIDAD")); }
