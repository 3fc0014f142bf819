// The preview window: LED slots and their timeline, the sound preview's tones
// and silences, opening in its two sizes and closing. Time is the manual
// clock's; tones are recorded, never played.

#include "config/BaseImage.h"
#include "config/TextTables.h"
#include "editors/LedPictures.h"
#include "editors/PreviewWindow.h"
#include "gui_preview_fakes.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

namespace {

constexpr int RedColumn = 2;

// One SeeColorChanged emission, stamped with the manual clock's time.
struct TColourEvent {
    qint64 At;
    int Colour;
};

// Turns tone events into "At: Hz Hz Ms ms" lines, so expectations read as text and failures print
// them.
QStringList Describe(const std::vector<TToneEvent> &tones)
{
    QStringList lines;
    for (const TToneEvent &tone : tones)
        lines << QString("%1: %2 Hz %3 ms").arg(tone.At).arg(tone.Hz).arg(tone.Ms);
    return lines;
}

QStringList Describe(const std::vector<TColourEvent> &colours)
{
    QStringList lines;
    for (const TColourEvent &event : colours)
        lines << QString("%1: colour %2").arg(event.At).arg(event.Colour);
    return lines;
}

// Sets the four red and four green bytes of row r of type t.
void SetRowNibbles(TConfigImage &image, int t, int r, std::array<uint8_t, 4> red, std::array<uint8_t, 4> green)
{
    // Within a row the red bytes sit at offsets 8 to 11 and the green ones at 12 to 15 from the
    // row start.
    const int at = TConfigImage::IndicationRowOffset(t, r);
    for (int j = 0; j < 4; ++j) {
        image.Image[at + 8 + j] = red[j];
        image.Image[at + 12 + j] = green[j];
    }
}

// Each sound type has four pattern bytes, with type s starting at SoundPatternOffset + 4 * s.
void SetSoundPattern(TConfigImage &image, int s, std::array<uint8_t, 4> bytes)
{
    for (int j = 0; j < 4; ++j)
        image.Image[SoundPatternOffset + 4 * s + j] = bytes[j];
}

} // namespace

class TPreviewTest : public QObject {
    Q_OBJECT

    // One window per test with its own image, clock and recorder.
    struct TFixture {
        // Clock is declared before Tones, which is built from it, and Window is declared after the
        // image, clock and recorder, so it is destroyed before them.
        TConfigImage Image;
        TManualClock Clock;
        TRecordingTones Tones{Clock};
        std::unique_ptr<TFormSeeInd> Window;
        std::vector<TColourEvent> Colours;

        TFixture()
        {
            Image.Image = BaseImage();
            Image.Loaded = true;
            // The window works on this Image and plays tones through the recorder on the manual
            // clock, with no parent widget.
            Window = std::make_unique<TFormSeeInd>(Image, nullptr, &Tones, &Clock);
            Window->ApplyLanguage(SourceTables(TLanguage::English));
            // Every colour the window shows is logged with the clock time; the window is the
            // context, so the connection ends with it.
            QObject::connect(Window.get(), &TFormSeeInd::SeeColorChanged, Window.get(),
                             [this](int colour) { Colours.push_back({Clock.Now, colour}); });
        }

        // Opens with empty state lists; row is counted from 1 and t picks the indication type.
        void Open(TFormSeeInd::TSeeMode mode, int row, int t)
        {
            Window->FormShow(mode, row, t, {});
        }
    };

private slots:
    void ledSlotsFromNibblePairs_data();
    void ledSlotsFromNibblePairs();
    void soundSlotsFromNibbles_data();
    void soundSlotsFromNibbles();
    void slotRunCountsAcrossTheEndOfAPass();

    void steadyRowStartsNoTimer_data();
    void steadyRowStartsNoTimer();
    void greenFirstColumnPlaysSecondColumnFirst();
    void greenHalfColumnIsShortGreenThenOff();
    void selectingAnotherRowRestartsTheAnimation();
    void closingStopsTheLed();

    void shortToneTwoPassesForFourSeconds();
    void passesFollowTheDurationSelector_data();
    void passesFollowTheDurationSelector();
    void continuousSoundIsOneLowToneWhateverTheDuration_data();
    void continuousSoundIsOneLowToneWhateverTheDuration();
    void silentPatternPlaysNothing();
    void alternatingPatternPlaysShortTones();
    void closingStopsSoundAtItsNextStep();
    void restartingSoundPreviewStartsAnew();
    void soundTypeOutsideRangePlaysNothing();

    void opensInTwoSizesWithRowPreselected_data();
    void opensInTwoSizesWithRowPreselected();
    void openingCopiesStateNames();
    void escapeDoesNotCloseTheWindow();
    void captionsFromWorkingTables();
    void sinePcmHasLengthAndFrequency();
};

// ---- Slots ------------------------------------------------------------------------

void TPreviewTest::ledSlotsFromNibblePairs_data()
{
    // In these rows, red with no green gives red in both slots and red with green gives yellow;
    // green alone gives green in both slots for F and 5, but green then off for C and 3.
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("both set -> yellow") << 0xF << 0xF << 3 << 3;
    QTest::newRow("red 1 green 5 -> yellow") << 0x1 << 0x5 << 3 << 3;
    QTest::newRow("red only -> red") << 0xF << 0x0 << 2 << 2;
    QTest::newRow("odd red -> red") << 0x8 << 0x0 << 2 << 2;
    QTest::newRow("nothing -> off") << 0x0 << 0x0 << 0 << 0;
    QTest::newRow("green C -> half") << 0x0 << 0xC << 1 << 0;
    QTest::newRow("green 3 -> half") << 0x0 << 0x3 << 1 << 0;
    QTest::newRow("green F -> green") << 0x0 << 0xF << 1 << 1;
    QTest::newRow("green 5 -> green") << 0x0 << 0x5 << 1 << 1;
}

void TPreviewTest::ledSlotsFromNibblePairs()
{
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, first);
    QFETCH(int, second);
    TConfigImage image;
    // Byte 2: the pair goes to the high nibbles (slots 8, 9); the low nibbles
    // stay 0 (slots 10, 11 off); byte 3 low nibble red (slots 14, 15).
    SetRowNibbles(image, 5, 7, {0, 0, uint8_t(red << 4), 0x0F}, {0, 0, uint8_t(green << 4), 0});
    // Reads back row 7 of type 5, the row just written.
    const TPreviewSlots cells = LedSlots(image, 5, 7);
    const TPreviewSlots expected{0, 0, 0, 0, 0, 0, 0, 0, uint8_t(first), uint8_t(second), 0, 0, 0, 0, 2, 2};
    QCOMPARE(cells, expected);
}

void TPreviewTest::soundSlotsFromNibbles_data()
{
    // Each nibble of byte 2 gives two slots: F gives on, on; a nonzero nibble other than F (1, 3,
    // 8 and E here) gives on, off; 0 gives off, off. For E8 that makes 1, 0, 1, 0.
    QTest::addColumn<int>("byte");
    QTest::addColumn<QList<int>>("cells");
    QTest::newRow("00") << 0x00 << QList<int>{0, 0, 0, 0};
    QTest::newRow("F0") << 0xF0 << QList<int>{1, 1, 0, 0};
    QTest::newRow("0F") << 0x0F << QList<int>{0, 0, 1, 1};
    QTest::newRow("33") << 0x33 << QList<int>{1, 0, 1, 0};
    QTest::newRow("1F") << 0x1F << QList<int>{1, 0, 1, 1};
    QTest::newRow("E8") << 0xE8 << QList<int>{1, 0, 1, 0};
    QTest::newRow("FF") << 0xFF << QList<int>{1, 1, 1, 1};
}

void TPreviewTest::soundSlotsFromNibbles()
{
    QFETCH(int, byte);
    QFETCH(QList<int>, cells);
    TConfigImage image;
    // Pattern byte 2 of type 30 maps to slots 8 to 11; the second loop checks that every other
    // slot stays 0.
    SetSoundPattern(image, 30, {0, 0, uint8_t(byte), 0});
    const TPreviewSlots got = SoundSlots(image, 30);
    for (int k = 0; k < 4; ++k)
        QCOMPARE(int(got[8 + k]), cells[k]);
    for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15})
        QCOMPARE(int(got[k]), 0);
}

// SlotRun counts equal slots from a position counted from 1, wrapping from slot 16 to slot 1. From
// 16: slot 16 is 0, then slots 1 and 2 are 0 and slot 3 is 1, which gives 3.
void TPreviewTest::slotRunCountsAcrossTheEndOfAPass()
{
    const TPreviewSlots cells{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    QCOMPARE(SlotRun(cells, 1), 2);
    QCOMPARE(SlotRun(cells, 3), 2);
    QCOMPARE(SlotRun(cells, 5), 14); // 5..16, then 1 and 2
    QCOMPARE(SlotRun(cells, 16), 3);
    TPreviewSlots same{};
    QCOMPARE(SlotRun(same, 7), 16); // never more than one pass
}

// ---- LED ----------------------------------------------------------------------------

void TPreviewTest::steadyRowStartsNoTimer_data()
{
    QTest::addColumn<int>("colour"); // written to all 8 columns
    QTest::addColumn<int>("shown");
    QTest::newRow("off") << 0 << 0;
    QTest::newRow("green") << 1 << 1;
    QTest::newRow("red") << 2 << 2;
    QTest::newRow("yellow") << 3 << 3;
}

// One colour in every column is shown once at opening, and no timer is started.
void TPreviewTest::steadyRowStartsNoTimer()
{
    QFETCH(int, colour);
    QFETCH(int, shown);
    TFixture f;
    for (int k = 0; k < PatternSteps; ++k)
        f.Image.SetColourStep(2, 4, k, TColour(colour));
    // Row 5, counted from 1, is row index 4, the row filled above.
    f.Open(TFormSeeInd::TSeeMode::OneRow, 5, 2);
    QCOMPARE(f.Window->SeeColorShown(), shown);
    QVERIFY(!f.Window->Animating());
    QCOMPARE(f.Clock.Running(), 0);
    // Comparing cache keys requires the very pixmap LedPicture returns, not just equal pixels.
    QCOMPARE(f.Window->SeeColor->pixmap().cacheKey(), LedPicture(shown).cacheKey());
    f.Clock.Advance(10000);
    // The only event is the one emitted at opening; ten seconds add none.
    QCOMPARE(f.Colours.size(), size_t(1));
}

// Slots last 125 ms and a pass lasts 2000 ms. Column 0 maps to slots 3 and 4, so green runs from
// 250 to 500 and then recurs every 2000 ms, at 2250, 4250 and 6250.
void TPreviewTest::greenFirstColumnPlaysSecondColumnFirst()
{
    TFixture f;
    for (int k = 0; k < PatternSteps; ++k)
        f.Image.SetColourStep(7, 2, k, k == 0 ? TColour::Green : TColour::Off);
    f.Open(TFormSeeInd::TSeeMode::OneRow, 3, 7);
    f.Clock.Advance(6500);
    const QStringList expected{"0: colour 0",    "250: colour 1",  "500: colour 0",
                               "2250: colour 1", "2500: colour 0", "4250: colour 1",
                               "4500: colour 0", "6250: colour 1", "6500: colour 0"};
    QCOMPARE(Describe(f.Colours), expected);
    QVERIFY(f.Window->Animating());
}

void TPreviewTest::greenHalfColumnIsShortGreenThenOff()
{
    TFixture f;
    // Column 1 green-half, the rest off: the pair's second column comes first.
    for (int k = 0; k < PatternSteps; ++k)
        f.Image.SetColourStep(0, 9, k, k == 1 ? TColour::GreenHalf : TColour::Off);
    // Row 10, counted from 1, is index 9 above. Column 1 fills slots 1 and 2, and green-half
    // lights only the first: green for 125 ms, then off until the next pass at 2000.
    f.Open(TFormSeeInd::TSeeMode::AllRows, 10, 0);
    f.Clock.Advance(4000);
    const QStringList expected{"0: colour 1", "125: colour 0", "2000: colour 1", "2125: colour 0",
                               "4000: colour 1"};
    QCOMPARE(Describe(f.Colours), expected);
}

void TPreviewTest::selectingAnotherRowRestartsTheAnimation()
{
    TFixture f;
    // Base type 0: row 2 is RR--RR-- (columns 0 and 1 red), row 4 Y-------.
    f.Open(TFormSeeInd::TSeeMode::AllRows, 2, 0);
    QCOMPARE(f.Window->CurrentRow(), 2);
    f.Clock.Advance(600);
    // Events before the click are dropped, so only the restarted timeline is compared.
    f.Colours.clear();
    f.Window->SeeCheck[4]->click();
    // SeeCheck is indexed from 0: entry 4 selects row 5.
    QCOMPARE(f.Window->CurrentRow(), 5);
    f.Clock.Advance(2000);
    // Row 5: column 0 yellow -> slots 3, 4 yellow after the off pair 1, 2.
    const QStringList expected{"600: colour 0", "850: colour 3", "1100: colour 0"};
    QCOMPARE(Describe(f.Colours), expected); // the run of off lasts 1750 ms: nothing more yet
    // One timer is still pending for the next change.
    QCOMPARE(f.Clock.Running(), 1);
    // Off runs from 1100 through slots 5 to 16 and wraps to slots 1 and 2, which is 14 slots of
    // 125 ms, so yellow returns at 1100 + 1750 = 2850.
    f.Clock.Advance(250);
    QCOMPARE(Describe(f.Colours).last(), QString("2850: colour 3"));
}

// Closing hides the window, stops the animation and leaves no timer, so advancing the clock adds
// no colour.
void TPreviewTest::closingStopsTheLed()
{
    TFixture f;
    f.Open(TFormSeeInd::TSeeMode::AllRows, 2, 0);
    f.Window->show();
    f.Window->ButtonFormSeeClose->click();
    QVERIFY(!f.Window->isVisible());
    QVERIFY(!f.Window->Animating());
    const size_t shown = f.Colours.size();
    f.Clock.Advance(5000);
    QCOMPARE(f.Colours.size(), shown);
    QCOMPARE(f.Clock.Running(), 0);
}

// ---- Sound ----------------------------------------------------------------------------

void TPreviewTest::shortToneTwoPassesForFourSeconds()
{
    // Byte F0 lights slots 1 and 2, one 250 ms tone per 2000 ms pass. Position 0 allows two
    // passes, so tones come at 0 and 2000; then the timer stops and the pass counter is back at 0.
    TFixture f;
    SetSoundPattern(f.Image, 12, {0xF0, 0, 0, 0});
    f.Window->StartSoundPreview(12, 0);
    f.Clock.Advance(10000);
    const QStringList expected{"0: 3000 Hz 250 ms", "2000: 3000 Hz 250 ms"};
    QCOMPARE(Describe(f.Tones.Tones), expected);
    QCOMPARE(f.Clock.Running(), 0);
    QCOMPARE(f.Window->PassCounter(), 0);
}

void TPreviewTest::passesFollowTheDurationSelector_data()
{
    // Positions 0 to 3 give 4, 8, 16 and 32 seconds, that is 2, 4, 8 and 16 passes of 2000 ms; -1,
    // with no selection, plays like 4 s.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("tones");
    QTest::newRow("4 s") << 0 << 2;
    QTest::newRow("8 s") << 1 << 4;
    QTest::newRow("16 s") << 2 << 8;
    QTest::newRow("32 s") << 3 << 16;
    QTest::newRow("no selection") << -1 << 2;
}

void TPreviewTest::passesFollowTheDurationSelector()
{
    QFETCH(int, position);
    QFETCH(int, tones);
    TFixture f;
    // Base sound type 6: 0F 00 00 00, silence 250 ms, tone 250 ms, silence 1500 ms.
    f.Window->StartSoundPreview(6, position);
    f.Clock.Advance(60000);
    QCOMPARE(int(f.Tones.Tones.size()), tones);
    for (int k = 0; k < tones; ++k)
        QCOMPARE(f.Tones.Tones[k], (TToneEvent{250 + 2000 * k, PreviewToneHz, 250}));
    QCOMPARE(f.Clock.Running(), 0);
}

// Every position is tried, including no selection.
void TPreviewTest::continuousSoundIsOneLowToneWhateverTheDuration_data()
{
    QTest::addColumn<int>("position");
    for (int position : {-1, 0, 1, 2, 3})
        QTest::newRow(qPrintable(QString::number(position))) << position;
}

void TPreviewTest::continuousSoundIsOneLowToneWhateverTheDuration()
{
    QFETCH(int, position);
    TFixture f;
    // With all slots on, a single 1000 Hz tone lasts one full pass of 2000 ms, whatever the number
    // of passes.
    SetSoundPattern(f.Image, 20, {0xFF, 0xFF, 0xFF, 0xFF});
    f.Window->StartSoundPreview(20, position);
    f.Clock.Advance(60000);
    QCOMPARE(Describe(f.Tones.Tones), QStringList{"0: 1000 Hz 2000 ms"});
    QCOMPARE(f.Clock.Running(), 0);
}

void TPreviewTest::silentPatternPlaysNothing()
{
    TFixture f;
    SetSoundPattern(f.Image, 15, {0, 0, 0, 0});
    f.Window->StartSoundPreview(15, 3);
    // An all-silent pattern starts no timer at all, checked before the clock moves.
    QCOMPARE(f.Clock.Running(), 0);
    f.Clock.Advance(60000);
    QVERIFY(f.Tones.Tones.empty());
}

void TPreviewTest::alternatingPatternPlaysShortTones()
{
    TFixture f;
    // Base sound type 5: 33 33 33 33, a 125 ms tone every 250 ms.
    f.Window->StartSoundPreview(5, 0);
    // Nibble 3 gives on then off, so each slot pair is a 125 ms tone every 250 ms: 8 per pass, 16
    // over the two passes of position 0, with tone k at 250 * k.
    f.Clock.Advance(10000);
    QCOMPARE(int(f.Tones.Tones.size()), 16);
    for (int k = 0; k < 16; ++k)
        QCOMPARE(f.Tones.Tones[k], (TToneEvent{250 * k, PreviewToneHz, 125}));
}

// Position 3 would give 16 passes; by 2100 the tones at 0 and 2000 have played. Closing resets the
// pass counter, and no tone or timer follows.
void TPreviewTest::closingStopsSoundAtItsNextStep()
{
    TFixture f;
    SetSoundPattern(f.Image, 12, {0xF0, 0, 0, 0});
    f.Window->StartSoundPreview(12, 3); // 16 passes
    f.Window->show();
    f.Clock.Advance(2100);
    QCOMPARE(f.Tones.Tones.size(), size_t(2));
    f.Window->ButtonFormSeeClose->click();
    QCOMPARE(f.Window->PassCounter(), 0);
    f.Clock.Advance(60000);
    QCOMPARE(f.Tones.Tones.size(), size_t(2));
    QCOMPARE(f.Clock.Running(), 0);
}

void TPreviewTest::restartingSoundPreviewStartsAnew()
{
    TFixture f;
    SetSoundPattern(f.Image, 12, {0xF0, 0, 0, 0});
    f.Window->StartSoundPreview(12, 3);
    f.Clock.Advance(1000);
    // The earlier run is abandoned: the first start gave the tone at 0, and the new one gives
    // tones at 1000 and 3000 only.
    f.Window->StartSoundPreview(12, 0); // a new start: 2 passes from now
    f.Clock.Advance(60000);
    const QStringList expected{"0: 3000 Hz 250 ms", "1000: 3000 Hz 250 ms", "3000: 3000 Hz 250 ms"};
    QCOMPARE(Describe(f.Tones.Tones), expected);
}

void TPreviewTest::soundTypeOutsideRangePlaysNothing()
{
    TFixture f;
    // Types 0 and 31 are treated like -1 and 1000: none of them plays or leaves a timer.
    for (int s : {0, 31, -1, 1000}) {
        f.Window->StartSoundPreview(s, 0);
        f.Clock.Advance(5000);
    }
    QVERIFY(f.Tones.Tones.empty());
    QCOMPARE(f.Clock.Running(), 0);
}

// ---- Window ---------------------------------------------------------------------------

void TPreviewTest::opensInTwoSizesWithRowPreselected_data()
{
    // All-rows mode opens at 580x686 with the scroll box, one-row mode at 291x85 without it; rows
    // 0 and 40 fall back to row 16.
    QTest::addColumn<bool>("allRows");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("checked");
    QTest::addColumn<QSize>("size");
    QTest::newRow("all rows") << true << 1 << 1 << QSize(580, 686);
    QTest::newRow("row 7") << false << 7 << 7 << QSize(291, 85);
    QTest::newRow("row 15") << false << 15 << 15 << QSize(291, 85);
    QTest::newRow("row 16") << false << 16 << 16 << QSize(291, 85);
    QTest::newRow("row 0") << false << 0 << 16 << QSize(291, 85);
    QTest::newRow("row 40") << true << 40 << 16 << QSize(580, 686);
}

void TPreviewTest::opensInTwoSizesWithRowPreselected()
{
    QFETCH(bool, allRows);
    QFETCH(int, row);
    QFETCH(int, checked);
    QFETCH(QSize, size);
    TFixture f;
    f.Open(allRows ? TFormSeeInd::TSeeMode::AllRows : TFormSeeInd::TSeeMode::OneRow, row, 0);
    QCOMPARE(f.Window->size(), size);
    QCOMPARE(f.Window->ScrollBoxSee->isVisibleTo(f.Window.get()), allRows);
    // Exactly one radio button is checked, the one for the expected row.
    for (int k = 1; k <= 16; ++k)
        QCOMPARE(f.Window->SeeCheck[k - 1]->isChecked(), k == checked);
    // The LED shows the preselected row: base type 0, row 16 is empty and off.
    QCOMPARE(f.Window->RowSlots(checked), LedSlots(f.Image, 0, checked - 1));
    if (checked == 16)
        QCOMPARE(f.Window->SeeColorShown(), 0);
}

void TPreviewTest::openingCopiesStateNames()
{
    TFixture f;
    // One list of state names per indication row; rows left unset stay empty.
    std::array<QStringList, IndicationRowCount> states;
    states[0] = QStringList{"Fire alarm", "Discharge"};
    states[15] = QStringList{"Door open"};
    f.Window->FormShow(TFormSeeInd::TSeeMode::AllRows, 1, 3, states);
    QCOMPARE(f.Window->SeeList[0]->count(), 2);
    QCOMPARE(f.Window->SeeList[0]->item(1)->text(), QString("Discharge"));
    QCOMPARE(f.Window->SeeList[15]->item(0)->text(), QString("Door open"));
    // Opening again replaces the lists.
    f.Window->FormShow(TFormSeeInd::TSeeMode::AllRows, 1, 3, {});
    for (QListWidget *list : f.Window->SeeList)
        QCOMPARE(list->count(), 0);
    // Object names carry the row counted from 1 in two digits: SeeCheck09 is entry 8, and
    // SeeList16 is entry 15.
    QCOMPARE(f.Window->findChild<QRadioButton *>("SeeCheck09"), f.Window->SeeCheck[8]);
    QCOMPARE(f.Window->findChild<QListWidget *>("SeeList16"), f.Window->SeeList[15]);
}

void TPreviewTest::escapeDoesNotCloseTheWindow()
{
    TFixture f;
    f.Open(TFormSeeInd::TSeeMode::AllRows, 2, 0);
    f.Window->show();
    // Escape neither hides the window nor stops the animation.
    QTest::keyClick(f.Window.get(), Qt::Key_Escape);
    QVERIFY(f.Window->isVisible());
    QVERIFY(f.Window->Animating());
    f.Window->close(); // closing by the system acts as the close button
    QVERIFY(!f.Window->Animating());
}

void TPreviewTest::captionsFromWorkingTables()
{
    TFixture f;
    f.Window->ApplyLanguage(SourceTables(TLanguage::Russian));
    QCOMPARE(f.Window->windowTitle(), QString("Проверка"));
    QCOMPARE(f.Window->ButtonFormSeeClose->text(), QString("Закрыть"));
    f.Window->ApplyLanguage(SourceTables(TLanguage::English));
    QCOMPARE(f.Window->windowTitle(), QString("Preview"));
    QCOMPARE(f.Window->ButtonFormSeeClose->text(), QString("Close"));
    // The geometry and window colour are fixed values, unchanged by switching language.
    QCOMPARE(f.Window->SeeColor->geometry(), QRect(64, 8, 40, 40));
    QCOMPARE(f.Window->ButtonFormSeeClose->geometry(), QRect(140, 10, 75, 24));
    QCOMPARE(f.Window->palette().color(QPalette::Window), QColor(226, 235, 245));
}

void TPreviewTest::sinePcmHasLengthAndFrequency()
{
    const int rate = 48000;
    // 48000 samples per second for 250 ms make 12000 samples of two bytes each, 24000 bytes.
    const QByteArray pcm = SinePcm(3000, 250, rate);
    QCOMPARE(pcm.size(), rate / 4 * 2);
    const auto *bytes = reinterpret_cast<const uchar *>(pcm.constData());
    int crossings = 0;
    int peak = 0;
    qint16 previous = 0;
    for (int n = 0; n < pcm.size() / 2; ++n) {
        const qint16 sample = qFromLittleEndian<qint16>(bytes + 2 * n);
        peak = std::max(peak, std::abs(int(sample)));
        // A crossing is counted wherever the sign changes between neighbouring samples.
        if (n > 0 && ((previous < 0) != (sample < 0)))
            ++crossings;
        previous = sample;
    }
    // 3000 Hz for 250 ms: 750 periods, two crossings each.
    QVERIFY2(std::abs(crossings - 1500) <= 4, qPrintable(QString::number(crossings)));
    QVERIFY(peak > 16000 && peak < 32767);
    // Faded in and out: the first and last samples are silent.
    QCOMPARE(qFromLittleEndian<qint16>(bytes), qint16(0));
    QCOMPARE(qFromLittleEndian<qint16>(bytes + pcm.size() - 2), qint16(0));
    // Stereo doubles the bytes with the same sample in both channels.
    const QByteArray stereo = SinePcm(1000, 2000, 44100, 2);
    // 44100 samples per second for 2 seconds, two channels and two bytes per sample make 352800
    // bytes.
    QCOMPARE(stereo.size(), 44100 * 2 * 2 * 2);
    // Byte 4000 starts frame 1000, whose left and right samples are the two 2-byte slices
    // compared.
    QCOMPARE(stereo.mid(4000, 2), stereo.mid(4002, 2));
    // A zero frequency or a zero length yields no bytes.
    QVERIFY(SinePcm(0, 100, rate).isEmpty());
    QVERIFY(SinePcm(1000, 0, rate).isEmpty());
}

QTEST_MAIN(TPreviewTest)
#include "gui_preview.moc"
