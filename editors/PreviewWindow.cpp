/*
 * Implements the preview dialog. The constructor builds 16 rows, each with a radio button and a
 * state list; FormShow fills the lists and computes each row's slot grid; a radio click starts
 * that row's LED animation. The LED and the sound are each stepped through a chain of timer
 * expiries: every handler stops its timer, shows or plays one run from SlotRun, then re-arms the
 * timer for that run's length. Closing clears FAnimating and FPassCounter, which end both chains.
 */
#include "editors/PreviewWindow.h"

#include "config/TextTables.h"
#include "editors/AddStateDialog.h"
#include "editors/LedPictures.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

namespace {

constexpr QSize AllRowsSize(580, 686);
constexpr QSize OneRowSize(291, 85);
constexpr int TopBarHeight = 53;
constexpr double RowPitch = 67.5;

bool AllEqual(const TPreviewSlots &grid)
{
    // True when every slot equals the first, that is, the LED never changes colour.
    return std::all_of(grid.begin(), grid.end(), [&](uint8_t v) { return v == grid[0]; });
}

} // namespace

TFormSeeInd::TFormSeeInd(const TConfigImage &image, QWidget *parent, TTonePlayer *tones,
                         TPreviewTimerSource *timers)
    : QDialog(parent)
    , FImage(image)
{
    // Without a given player the window creates and owns one; FTones then points into FOwnTones,
    // which lives as long as the window.
    if (!tones) {
        FOwnTones = NewSpeakerTonePlayer();
        tones = FOwnTones.get();
    }
    FTones = tones;
    TPreviewTimerSource &source = timers ? *timers : EventLoopTimers();
    TimerInd = source.NewTimer();
    // These callbacks capture this, which is why the destructor clears them before stopping the
    // timers.
    TimerInd->OnTimer = [this] { TimerIndTimer(); };
    TimerSound = source.NewTimer();
    TimerSound->OnTimer = [this] { TimerSoundTimer(); };

    setObjectName("FormSeeInd");
    setModal(true);
    // No title-bar buttons: the close button is the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(226, 235, 245));
    setPalette(palette);

    SeeColor = new QLabel(this);
    SeeColor->setObjectName("SeeColor");
    SeeColor->setGeometry(64, 8, 40, 40);
    SeeColor->setScaledContents(true);
    SeeColor->setPixmap(LedPicture(SlotOff));
    ButtonFormSeeClose = new QPushButton(this);
    ButtonFormSeeClose->setObjectName("ButtonFormSeeClose");
    ButtonFormSeeClose->setGeometry(140, 10, 75, 24);
    connect(ButtonFormSeeClose, &QPushButton::clicked, this, [this] { ButtonFormSeeCloseClick(); });

    ScrollBoxSee = new QScrollArea(this);
    ScrollBoxSee->setObjectName("ScrollBoxSee");
    ScrollBoxSee->setGeometry(0, TopBarHeight, AllRowsSize.width(), AllRowsSize.height() - TopBarHeight);
    auto *rows = new QWidget;
    rows->setAutoFillBackground(false);
    auto *group = new QButtonGroup(this);
    QFont bold = font();
    bold.setBold(true);
    for (int k = 1; k <= IndicationRowCount; ++k) {
        // Rows are 67.5 px apart and each top is rounded on its own, so the spacing alternates 68
        // and 67 px: row 2 starts at 68, row 3 at 135, row 4 at 203.
        const int top = int(std::lround(RowPitch * (k - 1)));
        const QString two = QString::asprintf("%02d", k);
        auto *number = new QLabel(QString::number(k), rows);
        number->setFont(bold);
        number->setGeometry(2, top + 8, 22, 18);
        auto *check = new QRadioButton(rows);
        check->setObjectName("SeeCheck" + two);
        check->setGeometry(20, top + 26, 20, 20);
        // The group makes the 16 radio buttons exclusive. The click handler, not the group id,
        // starts the animation.
        group->addButton(check, k);
        connect(check, &QRadioButton::clicked, this, [this, k] { SeeCheckClick(k); });
        auto *list = new QListWidget(rows);
        list->setObjectName("SeeList" + two);
        list->setGeometry(43, top, 505, 65);
        SeeCheck[k - 1] = check;
        SeeList[k - 1] = list;
    }
    // Row 16 stays checked until FormShow selects the row to show.
    SeeCheck[IndicationRowCount - 1]->setChecked(true);
    // The contents are as tall as the last row's top plus its list and a margin: lround(67.5 * 15)
    // = 1013, + 65 + 4 = 1082 px. The width is 556 px.
    rows->setFixedSize(43 + 505 + 8, int(std::lround(RowPitch * (IndicationRowCount - 1))) + 65 + 4);
    ScrollBoxSee->setWidget(rows);
    setFixedSize(AllRowsSize);
}

TFormSeeInd::~TFormSeeInd()
{
    // The timers call back into this window: stop them first.
    TimerInd->OnTimer = nullptr;
    TimerSound->OnTimer = nullptr;
    TimerInd->SetPeriod(0);
    TimerSound->SetPeriod(0);
}

void TFormSeeInd::ApplyLanguage(const TTextTables &tables)
{
    // Caption numbers are 1-based and the Captions list is 0-based. value() is used instead of
    // at(), so a short table does not abort.
    setWindowTitle(tables.Captions.value(75 - 1));
    ButtonFormSeeClose->setText(tables.Captions.value(76 - 1));
}

void TFormSeeInd::FormShow(TSeeMode mode, int row, int t,
                           const std::array<QStringList, IndicationRowCount> &rowStates)
{
    const bool allRows = mode == TSeeMode::AllRows;
    setFixedSize(allRows ? AllRowsSize : OneRowSize);
    ScrollBoxSee->setVisible(allRows);
    CentreOverMainWindow(this);

    // All 16 rows are filled and computed even in OneRow mode, since the selected row may be any
    // of them.
    for (int r = 0; r < IndicationRowCount; ++r) {
        SeeList[r]->clear();
        SeeList[r]->addItems(rowStates[r]);
        FSlotTable[r] = LedSlots(FImage, t, r);
    }

    // Example: row 0 or row 16 selects row 16; row 3 selects row 3.
    const int k = (row >= 1 && row <= 15) ? row : 16;
    SeeCheck[k - 1]->setChecked(true);
    // setChecked does not emit clicked, so the handler is called directly to start the LED.
    SeeCheckClick(k);
}

void TFormSeeInd::ShowPreview(TSeeMode mode, int row, int t,
                              const std::array<QStringList, IndicationRowCount> &rowStates)
{
    FormShow(mode, row, t, rowStates);
    exec();
}

void TFormSeeInd::SeeCheckClick(int k)
{
    if (k < 1 || k > IndicationRowCount)
        return;
    // Stopping first makes a click safe while another row is still animating: a pending expiry
    // returns at once.
    FAnimating = false;
    TimerInd->SetPeriod(0);
    const TPreviewSlots &grid = FSlotTable[k - 1];
    if (AllEqual(grid)) {
        // Steady: one picture, no timer.
        ShowColour(grid[0]);
        return;
    }
    // The animation starts at slot 1, and its first run is shown now, not after a timer period.
    FCurrentRow = k;
    FCurrentPosition = 1;
    FAnimating = true;
    TimerIndTimer();
}

void TFormSeeInd::TimerIndTimer()
{
    // The timer is stopped so that each call re-arms it once for the run it shows. With FAnimating
    // false, it stays stopped.
    TimerInd->SetPeriod(0);
    if (!FAnimating)
        return;
    const TPreviewSlots &grid = FSlotTable[FCurrentRow - 1];
    const uint8_t v = grid[FCurrentPosition - 1];
    const int n = SlotRun(grid, FCurrentPosition);
    // Wraps past the last slot: from position 15, a run of 2 leads to position 1.
    FCurrentPosition += n;
    if (FCurrentPosition > PreviewSlotCount)
        FCurrentPosition -= PreviewSlotCount;
    // The colour stays for n slots of PreviewSlotMs each, and then the next run is shown.
    TimerInd->SetPeriod(n * PreviewSlotMs);
    ShowColour(v);
}

void TFormSeeInd::StartSoundPreview(int s, int durationPosition)
{
    FPassCounter = 0;
    // Any running sound preview stops first. An s outside 1..SoundTypeCount-1 leaves it stopped,
    // with the counter at 0.
    TimerSound->SetPeriod(0);
    if (s < 1 || s >= SoundTypeCount)
        return;
    FSoundSlots = SoundSlots(FImage, s);
    FSoundPosition = 1;
    static constexpr std::array<int, 4> Passes{2, 4, 8, 16};
    // Example: durationPosition 1 gives 4 passes; -1 (no selection) gives 2.
    FPassCounter = (durationPosition >= 0 && durationPosition < int(Passes.size())) ? Passes[durationPosition] : 2;
    // A grid that is all silent schedules nothing, although the counter keeps its passes.
    if (std::all_of(FSoundSlots.begin(), FSoundSlots.end(), [](uint8_t v) { return v == 0; }))
        return;
    TimerSoundTimer();
}

void TFormSeeInd::TimerSoundTimer()
{
    // A zero counter ends the chain, whether it was set by the close button, by a new preview or
    // by the end of the last pass.
    TimerSound->SetPeriod(0);
    if (FPassCounter == 0)
        return;
    if (std::all_of(FSoundSlots.begin(), FSoundSlots.end(), [](uint8_t v) { return v == 1; })) {
        // A continuous sound is played once, whatever the duration.
        FTones->Beep(PreviewContinuousHz, PreviewContinuousMs);
        return;
    }
    const uint8_t v = FSoundSlots[FSoundPosition - 1];
    const int n = SlotRun(FSoundSlots, FSoundPosition);
    FSoundPosition += n;
    // A pass ends when the position wraps. After the last pass the counter is 0, and the expiry
    // already scheduled returns at once.
    if (FSoundPosition > PreviewSlotCount) {
        FSoundPosition -= PreviewSlotCount;
        --FPassCounter;
    }
    TimerSound->SetPeriod(n * PreviewSlotMs);
    // A silent run only waits. A sounding run beeps for exactly its length, so the next beep
    // starts as this one ends.
    if (v == 1)
        FTones->Beep(PreviewToneHz, n * PreviewSlotMs);
}

void TFormSeeInd::ButtonFormSeeCloseClick()
{
    FPassCounter = 0;
    FAnimating = false;
    // Calls the base reject, not this class's override, because the override itself calls back
    // into this method.
    QDialog::reject();
}

void TFormSeeInd::reject()
{
    ButtonFormSeeCloseClick();
}

void TFormSeeInd::keyPressEvent(QKeyEvent *event)
{
    // Escape is swallowed, so the dialog closes only through the close button or the system.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormSeeInd::ShowColour(int colour)
{
    FShownColour = colour;
    SeeColor->setPixmap(LedPicture(colour));
    // Emitted for every run shown, even when the colour is the same as before.
    emit SeeColorChanged(colour);
}
