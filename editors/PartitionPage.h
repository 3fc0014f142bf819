#pragma once
// The partition parameters page: 60 cells (indicators 1..60) in five columns
// of twelve inside the scrolling area ScrollBox1, built in code. Each cell
// edits the partition number, the partition type and, on the N4100-VKD only,
// the function of the button beside the indicator.

#include "config/ConfigImage.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <array>
#include <cstdint>

class QScrollArea;
class TEditNumberEdit;

constexpr int ObjCellCount = PositionCount; // 60
constexpr int ObjColumnWidth = 169;
constexpr int ObjRowHeight = 72;

struct TParamObjPage {
    std::array<QLabel *, ObjCellCount> ArrayLabelNumber{};
    std::array<QLabel *, ObjCellCount> ArrayLabelLabel{};
    std::array<TEditNumberEdit *, ObjCellCount> ArrayEditNumber{};
    std::array<QLabel *, ObjCellCount> ArrayLabelInd{};
    std::array<QComboBox *, ObjCellCount> ArrayComboBoxType{};
    std::array<QLabel *, ObjCellCount> ArrayLabelBut{};
    std::array<QComboBox *, ObjCellCount> ArrayComboBoxBut{};
    std::array<QFrame *, 5> ArrayPanelVert{};
    std::array<QFrame *, 12> ArrayPanelHoriz{};
};

// Creates the cells and separators inside the scrolling area (its contents
// widget is created here). Lists stay empty and labels without captions until
// ParamObjPageLanguage.
void BuildParamObjPage(TParamObjPage &page, QScrollArea *scrollBox);
// Captions 15..18 on the labels; the partition type and button function
// lists of the working tables into every list.
void ParamObjPageLanguage(TParamObjPage &page);
// Button labels and lists enabled for N4100-VKD, disabled otherwise.
void ParamObjModelRule(TParamObjPage &page, TDeviceModel model);

// List position <-> stored code.
// Types: positions 0..12 = codes 0..12, 13 = 17, 14 = 20, 15 = 21; an unknown
// code shows position 0.
int PartitionTypePosition(uint8_t code);
uint8_t PartitionTypeCode(int position);
// Buttons: position 0 = code 0, positions 1..7 = codes 9..15; an unknown code
// shows position 0.
int ButtonFunctionPosition(uint8_t code);
uint8_t ButtonFunctionCode(int position);
