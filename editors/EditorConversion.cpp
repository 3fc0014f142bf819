/*
 * Copies values between the configuration image and the editor controls of the partition, device
 * and credentials pages, in both directions. ImageToEditors fills texts, check states and list
 * positions from the image's getters. EditorsToImage reads them back through the matching setters,
 * and first repairs any numeric field that does not hold a number, so the field then shows the
 * value that was stored. The two helpers in the anonymous namespace map TAlarmTime positions onto
 * the image's six named time accessors. ApplyModelRule passes the device model on to the rules of
 * both pages.
 */
#include "editors/EditorConversion.h"

#include "config/ConfigImage.h"
#include "config/CredentialCodes.h"
#include "editors/NumberEdits.h"

namespace {

// Maps a TAlarmTime position to its getter. Any position past TimeTrouble, TimeOther included,
// reads the "other" time.
uint8_t TimeOf(const TConfigImage &image, int t)
{
    switch (t) {
    case TimeDischarge: return image.AlarmTimeDischarge();
    case TimeFire: return image.AlarmTimeFire();
    case TimePanic: return image.AlarmTimePanic();
    case TimeIntrusion: return image.AlarmTimeIntrusion();
    case TimeTrouble: return image.AlarmTimeTrouble();
    default: return image.AlarmTimeOther();
    }
}

// Write counterpart of TimeOf, with the same default: any position past TimeTrouble writes the
// "other" time.
void SetTime(TConfigImage &image, int t, uint8_t seconds)
{
    switch (t) {
    case TimeDischarge: image.SetAlarmTimeDischarge(seconds); break;
    case TimeFire: image.SetAlarmTimeFire(seconds); break;
    case TimePanic: image.SetAlarmTimePanic(seconds); break;
    case TimeIntrusion: image.SetAlarmTimeIntrusion(seconds); break;
    case TimeTrouble: image.SetAlarmTimeTrouble(seconds); break;
    default: image.SetAlarmTimeOther(seconds); break;
    }
}

} // namespace

void ImageToEditors(const TConfigImage &image, TParamAll &editors)
{
    TParamObjPage &obj = editors.ParamObjPage;
    for (int i = 0; i < ObjCellCount; ++i) {
        obj.ArrayEditNumber[i]->setText(QString::number(image.PartitionNumber(i)));
        // Partition type and button function are stored as codes, and the lists show them through
        // the code-to-position mappings.
        obj.ArrayComboBoxType[i]->setCurrentIndex(PartitionTypePosition(image.PartitionType(i)));
        obj.ArrayComboBoxBut[i]->setCurrentIndex(ButtonFunctionPosition(image.ButtonFunction(i)));
    }

    TParamMainPage &main = editors.ParamMainPage;
    main.MainParamPin->setText(image.Pin());
    main.MainParam2U->setChecked(image.DeviceFlag(TDeviceFlag::TwoPowerInputs));
    main.MainParamBell->setChecked(image.DeviceFlag(TDeviceFlag::ButtonBeep));
    main.MainParamReset->setChecked(image.DeviceFlag(TDeviceFlag::CredentialSilencing));
    main.MainParamSeeDuress->setChecked(image.ShowDuress());
    for (int k = 0; k < SystemIndicatorCount; ++k)
        main.SystemParamType[k]->setCurrentIndex(SystemIndicatorPosition(image.SystemIndicatorType(k + 1)));
    for (int t = 0; t < AlarmTimeCount; ++t)
        main.ParamTime[t]->setText(QString::number(TimeOf(image, t)));
    // Any nonzero reader indication selects list position 1, and zero selects position 0.
    main.ReaderType->setCurrentIndex(image.ReaderIndication() != 0 ? 1 : 0);

    for (int k = 0; k < CodeCount; ++k)
        editors.ParamKeyPage.ParamKey[k]->setText(CodeToText(image.Code(k + 1)));
}

void EditorsToImage(TParamAll &editors, TConfigImage &image)
{
    TParamObjPage &obj = editors.ParamObjPage;
    for (int i = 0; i < ObjCellCount; ++i) {
        TEditNumberEdit *edit = obj.ArrayEditNumber[i];
        // The repair is written into the field itself, so after saving the field shows the 0 that
        // went into the image.
        if (!IsDecimalText(edit->text()))
            edit->setText(QStringLiteral("0"));
        image.SetPartitionNumber(i, static_cast<uint16_t>(edit->text().toUInt()));
        image.SetPartitionType(i, PartitionTypeCode(obj.ArrayComboBoxType[i]->currentIndex()));
        image.SetButtonFunction(i, ButtonFunctionCode(obj.ArrayComboBoxBut[i]->currentIndex()));
    }

    TParamMainPage &main = editors.ParamMainPage;
    // The field holds digits only (its change rule drops anything else), so
    // the encoding always succeeds; should it refuse, the stored code stays.
    image.SetPin(main.MainParamPin->text());
    image.SetDeviceFlags(main.MainParam2U->isChecked(), main.MainParamBell->isChecked(),
                         main.MainParamReset->isChecked());
    image.SetShowDuress(main.MainParamSeeDuress->isChecked());
    for (int k = 0; k < SystemIndicatorCount; ++k)
        image.SetSystemIndicatorType(k + 1, SystemIndicatorCode(main.SystemParamType[k]->currentIndex()));
    for (int t = 0; t < AlarmTimeCount; ++t) {
        TMainParamTimeEdit *edit = main.ParamTime[t];
        if (!IsDecimalText(edit->text()))
            edit->setText(QStringLiteral("255"));
        const uint value = edit->text().toUInt();
        // Values over 255 are clamped before the cast: "300" stores 255, "45" stores 45.
        SetTime(image, t, static_cast<uint8_t>(value > 255 ? 255 : value));
    }
    // Position 1 stores ReaderIndicationAccess. Any other position, including no selection (-1),
    // stores ReaderIndicationIntrusion.
    image.SetReaderIndication(main.ReaderType->currentIndex() == 1 ? ReaderIndicationAccess
                                                                   : ReaderIndicationIntrusion);

    for (int k = 0; k < CodeCount; ++k)
        image.SetCode(k + 1, TextToCode(editors.ParamKeyPage.ParamKey[k]->text()));
}

// Returns the field texts as typed, without conversion; entry k belongs to code k + 1.
std::array<QString, CodeCount> CredentialTexts(const TParamKeyPage &page)
{
    std::array<QString, CodeCount> texts;
    for (int k = 0; k < CodeCount; ++k)
        texts[k] = page.ParamKey[k]->text();
    return texts;
}

// Applies the partition page rule first, then the device page rule.
void ApplyModelRule(TParamAll &editors, TDeviceModel model)
{
    ParamObjModelRule(editors.ParamObjPage, model);
    ParamMainModelRule(editors.ParamMainPage, model);
}
