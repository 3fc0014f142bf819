#pragma once
// The device parameters page (PageMain) and the credentials page (PageKey):
// access code, switches, the eight system indicator types, the six alarm
// sounding times and the reader indication type; the eight credential codes
// with their read buttons.

#include "config/ConfigImage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <array>

class TMainParamPinEdit;
class TMainParamTimeEdit;

// The six times in the order the conversion carries them.
enum TAlarmTime { TimeDischarge = 0, TimeFire, TimePanic, TimeIntrusion, TimeTrouble, TimeOther, AlarmTimeCount };

struct TParamMainPage {
    QLabel *LabelMainPin = nullptr;
    TMainParamPinEdit *MainParamPin = nullptr;
    QLabel *LabelMain2U = nullptr;
    QCheckBox *MainParam2U = nullptr;
    QLabel *LabelMainSeeDuress = nullptr;
    QCheckBox *MainParamSeeDuress = nullptr;
    QLabel *LabelMainSpeeker = nullptr;
    QCheckBox *MainParamBell = nullptr;
    QLabel *LabelMainMute = nullptr;
    QCheckBox *MainParamReset = nullptr;
    std::array<QLabel *, SystemIndicatorCount> LabelMainSys{};      // LabelMainSys01..08
    std::array<QComboBox *, SystemIndicatorCount> SystemParamType{}; // System01ParamType..08
    QLabel *LabelMainTime = nullptr;
    std::array<QLabel *, AlarmTimeCount> LabelTime{};                // LabelMainTimeDischarge..Other
    std::array<TMainParamTimeEdit *, AlarmTimeCount> ParamTime{};    // MainParamTimeDischarge..Other
    QLabel *LabelMainTimeFireAdd = nullptr;
    QLabel *LabelMainReaderType = nullptr;
    QComboBox *ReaderType = nullptr;
};

struct TParamKeyPage {
    std::array<QLabel *, CodeCount> LabelKey{};        // Label306..Label313
    std::array<QLineEdit *, CodeCount> ParamKey{};     // ParamKey1..8
    std::array<QToolButton *, CodeCount> ButtonKey{};  // ButtonKey1..8
};

// Creates the controls on the two pages (laid out as designed).
void BuildParamMainPage(TParamMainPage &page, QWidget *pageMain);
void BuildParamKeyPage(TParamKeyPage &page, QWidget *pageKey);
// Captions 20..31, 42..50, 90 and the system indicator and reader lists of the
// working tables (the reader list holds items 0 and 2 only).
void ParamMainPageLanguage(TParamMainPage &page);
// N4100-VKD: access code and button beep enabled, reader type disabled; any
// other model the other way round.
void ParamMainModelRule(TParamMainPage &page, TDeviceModel model);

// System indicator list position <-> code: 0 = 22, 1 = 23, 2 = 13, 3 = 14,
// 4 = 15, 5 = 16, 6 = 18, 7 = 19; an unknown code shows position 0.
int SystemIndicatorPosition(uint8_t code);
uint8_t SystemIndicatorCode(int position);
