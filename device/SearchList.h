#pragma once
// The search list: the record of a device found on the bus, its line in the
// working language, what the search makes of the two query answers, and the
// rule that decides which devices can be chosen. Pure functions.

#include "config/ConfigImage.h"
#include "device/DeviceCommands.h"

#include <QString>
#include <optional>
#include <vector>

// One listed device.
struct TAdressList {
    uint8_t ElementAdress = 0;
    uint8_t ElementType = 0;     // device type code from the type query
    uint16_t ElementVersion = 0; // firmware version in hundredths
    uint8_t ElementConfig = 0;   // low byte of the configuration version
};

// The two wordings of a list line.
enum class TListLineForm {
    Standard, // "Address " i " : " name " of version " V
    Second,   // "Address " i " : N4100-VKD of version " V
};

// The line of a record in the working language.
QString SearchListLine(const TAdressList &record, TListLineForm form);

// The polling order: 127 first, then 1..125 (126 and 0 are never polled).
std::vector<uint8_t> SearchAddresses();

// What the search makes of one address from its two answers; no value when
// the device gets no line (no valid type answer, or a configuration version
// answer of the expected length with another answer code, or none at all).
struct TFoundDevice {
    TAdressList Record;
    TListLineForm Form = TListLineForm::Standard;
};
std::optional<TFoundDevice> ExamineTypeAnswer(uint8_t i, const TBytes &typeAnswer,
                                              const TBytes &configAnswer);

// The device chosen in the search.
struct TSearchChoice {
    uint8_t Address = 0;
    TDeviceModel Model = TDeviceModel::None; // model key "VD" / "VKD"
    uint16_t Version = 0;                    // firmware version
};

// The selection rule: a record of type 10 or 44 with configuration byte 0xF5
// (245) can be chosen; anything else (including no record) cannot.
std::optional<TSearchChoice> SelectDevice(const TAdressList *record);
