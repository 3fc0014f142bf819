#pragma once
// The preview window: shows how an indicator blinks for each row of the
// indication type being edited, and plays a sound pattern. Both work on a grid
// of 16 slots of 125 ms (one pass = 2 s). Tones and timers go through the
// seams of Tones.h and PreviewClock.h.

#include "config/ConfigImage.h"
#include "config/PreviewSlots.h"
#include "editors/PreviewClock.h"
#include "editors/Tones.h"

#include <QDialog>
#include <QStringList>

#include <array>
#include <memory>

class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QScrollArea;
struct TTextTables;

constexpr int PreviewToneHz = 3000;
constexpr int PreviewContinuousHz = 1000;
constexpr int PreviewContinuousMs = 2000;

class TFormSeeInd : public QDialog {
    Q_OBJECT
public:
    enum class TSeeMode { AllRows, OneRow };

    // tones and timers default to the speaker and the event loop; when given
    // they must outlive the window.
    explicit TFormSeeInd(const TConfigImage &image, QWidget *parent = nullptr,
                         TTonePlayer *tones = nullptr, TPreviewTimerSource *timers = nullptr);
    ~TFormSeeInd() override;

    // Window caption 75 and close button caption 76 of the working tables.
    void ApplyLanguage(const TTextTables &tables);

    // Opens the window modally for the rows of indication type t whose state
    // names are given (row 0..15): AllRows at 580 x 686 with row 1 preselected
    // by the caller, OneRow at 291 x 85 (the LED and the close button only).
    void ShowPreview(TSeeMode mode, int row, int t, const std::array<QStringList, IndicationRowCount> &rowStates);
    // What opening does before the window is shown: size and place, copy the
    // state names, build the slot table, select the preselected row (a row
    // outside 1..15 selects row 16) and start its LED.
    void FormShow(TSeeMode mode, int row, int t, const std::array<QStringList, IndicationRowCount> &rowStates);

    // Sound preview of sound type s (1..30), for as many passes as the
    // duration selector's position (0..3 -> 2, 4, 8, 16; no selection -> 2).
    void StartSoundPreview(int s, int durationPosition);
    // Whether the tones of the sound preview can be heard on this machine.
    bool CanPlayTones() const { return FTones && FTones->CanPlay(); }

    // Handlers.
    void SeeCheckClick(int k); // k = 1..16
    void ButtonFormSeeCloseClick();
    void TimerIndTimer();
    void TimerSoundTimer();

    // State, for the pages and for tests.
    int SeeColorShown() const { return FShownColour; }
    bool Animating() const { return FAnimating; }
    int CurrentRow() const { return FCurrentRow; }
    int PassCounter() const { return FPassCounter; }
    const TPreviewSlots &RowSlots(int k) const { return FSlotTable.at(k - 1); }

    QLabel *SeeColor;
    QPushButton *ButtonFormSeeClose;
    QScrollArea *ScrollBoxSee;
    std::array<QRadioButton *, IndicationRowCount> SeeCheck{}; // SeeCheck01..SeeCheck16
    std::array<QListWidget *, IndicationRowCount> SeeList{};   // SeeList01..SeeList16

signals:
    // The LED picture now shows this slot colour.
    void SeeColorChanged(int colour);

protected:
    void keyPressEvent(QKeyEvent *event) override; // Escape does not close it
    void reject() override;                        // closing by the system acts as the close button

private:
    void ShowColour(int colour);

    const TConfigImage &FImage;
    std::unique_ptr<TTonePlayer> FOwnTones;
    TTonePlayer *FTones;
    std::unique_ptr<TPreviewTimer> TimerInd;
    std::unique_ptr<TPreviewTimer> TimerSound;

    std::array<TPreviewSlots, IndicationRowCount> FSlotTable{};
    int FCurrentRow = 1;
    int FCurrentPosition = 1;
    bool FAnimating = false;
    int FShownColour = 0;

    TPreviewSlots FSoundSlots{};
    int FSoundPosition = 1;
    int FPassCounter = 0;
};
