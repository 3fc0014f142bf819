#pragma once
// The base configuration that "create" copies into the image (the same for
// both models), and the data side of creating a configuration.

#include "config/ConfigImage.h"

#include <functional>

// The 8444-byte base configuration, built once at first use from the tables
// in BaseImage.cpp.
const TImageBytes &BaseImage();

// Creates a base configuration in the image.
// - With a device attached (DeviceAddress != 0) confirmBaseSettings is asked
//   (message 7, Yes/Cancel); false ends it. Model and Version stay.
// - Otherwise chooseNewModel is asked for a device type code: 0 ends it, 44
//   sets N4100-VKD, any other value N4100-VD; Version := 245.
// Then Loaded := true, Image := BaseImage(), Codes := zeros. The device fields
// and copies are not touched. A missing callback counts as a cancel.
// Returns whether the image was created.
bool CreateConfiguration(TConfigImage &image,
                         const std::function<bool()> &confirmBaseSettings,
                         const std::function<int()> &chooseNewModel);
