#pragma once
// The indication settings page and the sound settings page. Both act straight
// on the configuration image: every pick, added or deleted state and toggled
// sound step is in the image at once, and the pages keep no copy of their own.
//
// Built in code with their controls when the main window is created; their
// lists are filled by ApplyLanguage from the working tables at the first
// showing. After each read, new configuration and file load the main window
// calls TParamIndPage::SelectIndicationType(0) and TParamSoundPage::SelectSound(0).

#include "config/ConfigImage.h"
#include "config/TextTables.h"
#include "editors/ListGuard.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <functional>

class QListWidget;
class QScrollArea;
class TfAddState;
class TFormSeeInd;

constexpr int IndColorPosCount = IndicationRowCount * PatternSteps; // 128
constexpr int EditableRowCount = IndicationRowCount - 1;             // rows 1..15 take states

// The controls of the rows know their own number: row + 1 for the per-row
// controls, i + 1 (i = 8 * row + column) for the colour lists. The colour
// lists are too narrow for a text and an arrow: they show the text alone.
class TIndColorPosComboBox : public TPlainList {
    Q_OBJECT
public:
    TIndColorPosComboBox(int number, QWidget *parent);
    const int Number;
};

class TSoundTypeComboBox : public QComboBox {
    Q_OBJECT
public:
    TSoundTypeComboBox(int number, QWidget *parent);
    const int Number;
};

class TSoundPriorComboBox : public QComboBox {
    Q_OBJECT
public:
    TSoundPriorComboBox(int number, QWidget *parent);
    const int Number;
};

class TEventAddButton : public QPushButton {
    Q_OBJECT
public:
    TEventAddButton(int number, QWidget *parent);
    const int Number;
};

class TEventDelButton : public QPushButton {
    Q_OBJECT
public:
    TEventDelButton(int number, QWidget *parent);
    const int Number;
};

class TSeeIndStateButton : public QPushButton {
    Q_OBJECT
public:
    TSeeIndStateButton(int number, QWidget *parent);
    const int Number;
};

// A sound step picture that reports a click of the left button.
class TArraySoundPosImageElement : public QLabel {
    Q_OBJECT
public:
    TArraySoundPosImageElement(int number, QWidget *parent);
    const int Number; // step + 1

signals:
    void Clicked(TArraySoundPosImageElement *sender);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

// System indication types (13, 14, 15, 16, 18, 19, 22, 23): red and off only,
// sound type 0 and priority 99 shown and not editable.
bool IsSystemIndicationType(int t);

// Items of a sound priority list: the 16 priority texts, "17" to "98", "99 - Min".
QStringList SoundPriorityItems(const TTextTables &tables);

class TParamIndPage : public QWidget {
    Q_OBJECT
public:
    TParamIndPage(TConfigImage &image, TfAddState &addState, TFormSeeInd &preview, QWidget *parent = nullptr);

    // Captions 33..38 and the items of every list (indication types, colours,
    // sound types, the 99 priorities). Selects nothing.
    void ApplyLanguage(const TTextTables &tables);
    // Selects indication type t and loads it, as a user's pick does.
    void SelectIndicationType(int t);
    // Indication type on show, -1 before the first load.
    int CurrentType() const;
    // State names shown in row r (0..15), in their order.
    QStringList RowStates(int r) const;

    // Handlers.
    void NumberSettingsIndChange();
    void IndColorPosClick(TIndColorPosComboBox *sender);
    void SoundTypeClick(TSoundTypeComboBox *sender);
    void SoundPriorClick(TSoundPriorComboBox *sender);
    void EventAddClick(TEventAddButton *sender);
    void EventDelClick(TEventDelButton *sender);
    void SeeIndStateClick(TSeeIndStateButton *sender);
    void ButtonIndSeeClick();

    QComboBox *NumberSettingsInd;
    QPushButton *ButtonIndSee;
    QScrollArea *ScrollBox2;
    QLabel *LabelSeeColor;
    QLabel *LabelSeeSound;
    QLabel *LabelSeeState;

    std::array<QLabel *, IndicationRowCount> ArrayLabelNumber{};
    std::array<TSeeIndStateButton *, IndicationRowCount> ArraySeeIndState{};
    std::array<TIndColorPosComboBox *, IndColorPosCount> ArrayIndColorPos{};
    std::array<QLabel *, IndColorPosCount> ArrayIndColorPosImage{};
    std::array<QLabel *, IndicationRowCount> ArraySoundTypeLabel{};
    std::array<TSoundTypeComboBox *, IndicationRowCount> ArraySoundType{};
    std::array<QLabel *, IndicationRowCount> ArraySoundPriorLabel{};
    std::array<TSoundPriorComboBox *, IndicationRowCount> ArraySoundPrior{};
    std::array<TEventAddButton *, EditableRowCount> ArrayEventAdd{};
    std::array<TEventDelButton *, EditableRowCount> ArrayEventDel{};
    std::array<QListWidget *, IndicationRowCount> ArrayListEvent{};

    // Says in one line what happened when an action changes nothing (a
    // refused state); the main window shows it in its status line.
    std::function<void(const QString &)> Notice;

private:
    void BuildRows(QWidget *box);
    // First state of the table with this name, or nullptr.
    const TTableEventPriborElement *FirstStateNamed(const QString &name) const;
    const TTableEventPriborElement *StateAt(int byteNumber, int byteBit) const;
    // Puts a state into row r of the current type (name from the pool into the
    // row's list, bit into the mask); false when its name is not in the pool.
    bool PutState(int r, const TTableEventPriborElement &state);
    // Removes a state from row r (name back into the pool, bit out of the
    // mask); false when its name is not in the row's list.
    bool RemoveState(int r, const TTableEventPriborElement &state);
    void SetMaskBits(int r, const TTableEventPriborElement &state, bool present);
    bool IsSharedState(const TTableEventPriborElement &state) const; // 6.5, carrying 6.6

    TConfigImage &FImage;
    TfAddState &FAddState;
    TFormSeeInd &FPreview;
    const TTextTables *FTables = nullptr;
};

class TParamSoundPage : public QWidget {
    Q_OBJECT
public:
    TParamSoundPage(TConfigImage &image, TFormSeeInd &preview, QWidget *parent = nullptr);

    // Caption 40, the sound selector (sound types 1..30) and the preview
    // duration selector, each with its first item selected.
    void ApplyLanguage(const TTextTables &tables);
    // Selects sound position p (sound type p + 1) and refreshes the steps.
    void SelectSound(int position);

    // Handlers.
    void NumberSettingsSoundChange();
    void SoundParamColorPosClick(TArraySoundPosImageElement *sender);
    void ButtonSoundSeeClick();

    QComboBox *NumberSettingsSound;
    std::array<TArraySoundPosImageElement *, SoundSteps> ArraySoundPosImage{};
    QComboBox *ComboBoxSoundSee;
    QPushButton *ButtonSoundSee;

    // Says in one line why Play is not heard (no audio output).
    std::function<void(const QString &)> Notice;

private:
    TConfigImage &FImage;
    TFormSeeInd &FPreview;
};
