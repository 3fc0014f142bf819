#pragma once
// Between the configuration image and the editors of the partition, device
// and credentials pages. The indication and sound pages are not converted:
// they write every change straight into the image.

#include "editors/DevicePage.h"
#include "editors/PartitionPage.h"

#include <array>

class TConfigImage;

// The editor controls of the three converted pages, owned by the main window.
struct TParamAll {
    TParamObjPage ParamObjPage;
    TParamMainPage ParamMainPage;
    TParamKeyPage ParamKeyPage;
};

// Fills the editors from the image: partition cells, access code, switches,
// system indicators, times, reader type, credential codes.
void ImageToEditors(const TConfigImage &image, TParamAll &editors);

// Takes the editors into the image (after the credential check passed). A
// partition number field that is not a decimal number is first set to "0", a
// time field that is not one to "255". Touches nothing but the converted
// values: not the indication table, the sound patterns, the bytes outside the
// configuration, the device copies, the model or the device fields.
void EditorsToImage(TParamAll &editors, TConfigImage &image);

// The texts of ParamKey1..8.
std::array<QString, CodeCount> CredentialTexts(const TParamKeyPage &page);

// Both model rules (partition page buttons, device page controls).
void ApplyModelRule(TParamAll &editors, TDeviceModel model);
