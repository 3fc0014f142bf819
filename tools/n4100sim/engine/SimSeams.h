#pragma once
// Where the simulator meets the configuration model and the platform layer:
// the map of configuration bytes, the base configuration, the configuration
// file and the named object "RIDAD", in the simulator's own terms.

#include "config/ConfigImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t SimMemorySize = ConfigSize;
using TSimMemory = TImageBytes;
using TSimCode = TCodeBytes;
using TSimCodes = std::array<TSimCode, 8>;

enum class TSimModel { VD, VKD };

// Whether configuration memory address n holds a configuration byte.
bool SimInUsedMap(int n);

// The base configuration both models start from.
const TSimMemory& SimBaseImage();

// Configuration file (.vconf) of a device's memory, codes and model.
bool SimLoadVconf(const std::string& path, TSimMemory& memory, TSimCodes& codes, TSimModel& model);
bool SimSaveVconf(const std::string& path, const TSimMemory& memory, const TSimCodes& codes,
                  TSimModel model);

// Holds the named object "RIDAD" while alive (the sign that a demonstration
// server is present).
class TSimRidadHold {
public:
    TSimRidadHold();
    ~TSimRidadHold();
    TSimRidadHold(const TSimRidadHold&) = delete;
    TSimRidadHold& operator=(const TSimRidadHold&) = delete;
    bool Held() const;

private:
    struct TImpl;
    TImpl* fImpl;
};

// Whether some process holds the named object "RIDAD".
bool SimRidadExists();
