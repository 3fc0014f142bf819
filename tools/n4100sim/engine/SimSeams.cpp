/*
 * Adapts the configuration model and the platform layer to the simulator's types. The used-map
 * lookup and the base image pass straight through. The .vconf functions copy memory, codes and
 * model between a TConfigImage and the simulator's arrays. TSimRidadHold keeps the named mutex
 * alive for as long as the object lives.
 */
#include "tools/n4100sim/engine/SimSeams.h"

#include "config/BaseImage.h"
#include "config/ConfigFile.h"
#include "platform/NamedMutex.h"

bool SimInUsedMap(int n) { return InUsedMap(n); }

const TSimMemory& SimBaseImage() { return BaseImage(); }

bool SimLoadVconf(const std::string& path, TSimMemory& memory, TSimCodes& codes, TSimModel& model)
{
    TConfigImage image;
    if (LoadConfigFile(image, QString::fromStdString(path)) != TLoadResult::Ok)
        return false;
    memory = image.Image;
    // The image numbers codes from 1, while TSimCodes stores them from index 0.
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

// False when creating the named mutex failed.
bool TSimRidadHold::Held() const { return fImpl->mutex.IsValid(); }

bool SimRidadExists() { return TNamedMutex::Exists(QStringLiteral("RIDAD")); }
