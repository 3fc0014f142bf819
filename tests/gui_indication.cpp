// The indication settings page, the sound settings page and the add-state
// dialog, acting on a configuration image built from the base configuration.

#include "config/BaseImage.h"
#include "config/TextTables.h"
#include "editors/AddStateDialog.h"
#include "editors/IndicationPage.h"
#include "editors/LedPictures.h"
#include "editors/PreviewWindow.h"
#include "gui_preview_fakes.h"

#include <QListWidget>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QtTest>

namespace {

using TMask = std::array<uint8_t, 8>;
// All eight bytes 0xFF is the mask of a row with no states, as a row returns to it when its only
// state is deleted.
constexpr TMask EmptyRowMask{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Linear search of the state table for the entry at this byte number and bit; with no match it
// returns an empty string, which Add then treats as no selection.
QString StateName(const TTextTables &tables, int byteNumber, int byteBit)
{
    for (const TTableEventPriborElement &state : tables.States)
        if (state.ByteNumber == byteNumber && state.ByteBit == byteBit)
            return state.NameEvent;
    return {};
}

// Renders the mask as space-separated two-digit uppercase hex, for example {0x04, 0, 0, 0, 0, 0,
// 0, 0} gives "04 00 00 00 00 00 00 00", so masks compare as readable text.
QString MaskText(const TStateMask &mask)
{
    QStringList bytes;
    for (uint8_t byte : mask)
        bytes << QString::asprintf("%02X", byte);
    return bytes.join(' ');
}

// Texts of all items in list order; the order matters because some tests check that states are
// listed in mask order.
QStringList ListTexts(const QListWidget *list)
{
    QStringList texts;
    for (int k = 0; k < list->count(); ++k)
        texts << list->item(k)->text();
    return texts;
}

// setCurrentIndex does not emit activated, so it is emitted by hand to run the page's handler as a
// user pick would.
void Pick(QComboBox *list, int position)
{
    list->setCurrentIndex(position);
    emit list->activated(position);
}

// The page with everything it talks to, over a base configuration.
struct TFixture {
    // Starts as the base configuration marked Loaded, so the pages act on real rows without
    // opening a file.
    TConfigImage Image;
    TManualClock Clock;
    // Collects the tone events the sound preview plays as Clock is advanced, so playback is
    // checked without real time passing.
    TRecordingTones Tones{Clock};
    const TTextTables &Tables;
    QWidget Main; // stands for the main window
    // The four widgets are created with Main as parent and are deleted with it.
    TfAddState *AddState;
    TFormSeeInd *Preview;
    TParamIndPage *Ind;
    TParamSoundPage *Sound;

    // Russian by default, since most tests compare Russian texts.
    explicit TFixture(TLanguage language = TLanguage::Russian)
        : Tables(SourceTables(language))
    {
        // The image must be filled before the pages are built, because they are handed a reference
        // to it.
        Image.Image = BaseImage();
        Image.Loaded = true;
        Main.resize(1008, 622);
        AddState = new TfAddState(&Main);
        // The preview is built before the two pages because both take a reference to it.
        Preview = new TFormSeeInd(Image, &Main, &Tones, &Clock);
        Ind = new TParamIndPage(Image, *AddState, *Preview, &Main);
        Sound = new TParamSoundPage(Image, *Preview, &Main);
        AddState->ApplyLanguage(Tables);
        Preview->ApplyLanguage(Tables);
        Ind->ApplyLanguage(Tables);
        Sound->ApplyLanguage(Tables);
    }

    QString Name(int byteNumber, int byteBit) const { return StateName(Tables, byteNumber, byteBit); }
    // The state at byte 6 bit 5; in the masks it takes bits 6.5 and 6.6 together, which shows as
    // 0x30 in the sixth byte.
    QString SharedName() const { return Name(6, 5); }

    // Presses the add button of row r (0-based) and, in the dialog, picks the
    // entry with this text and presses OK; with an empty text or a text not in
    // the pool, presses OK with nothing selected.
    void Add(int r, const QString &name)
    {
        // The dialog is modal, so its answer is queued with a zero timer before the click; it runs
        // inside the dialog's event loop once the dialog is open.
        QTimer::singleShot(0, AddState, [this, name] {
            const auto found = AddState->IndAllListEvent->findItems(name, Qt::MatchExactly);
            // An empty name, or one not in the pool, leaves nothing selected, so OK is pressed
            // with no choice.
            if (!name.isEmpty() && !found.isEmpty())
                AddState->IndAllListEvent->setCurrentItem(found.first());
            AddState->bGetStateOk->click();
        });
        // ArrayEventAdd has 15 entries, so r must be 0 to 14; at() throws for 15.
        Ind->ArrayEventAdd.at(r)->click();
    }

    // Adds the state found by its byte and bit; if the table has no such state, Add gets an empty
    // name and presses OK with nothing chosen.
    void AddByKey(int r, int byteNumber, int byteBit) { Add(r, Name(byteNumber, byteBit)); }

    // Selects the entry with this text in row r and presses the delete button.
    void Delete(int r, const QString &name)
    {
        QListWidget *list = Ind->ArrayListEvent.at(r);
        const auto found = list->findItems(name, Qt::MatchExactly);
        // If the name is not listed, the delete button is pressed with whatever selection the list
        // already had.
        if (!found.isEmpty())
            list->setCurrentItem(found.first());
        Ind->ArrayEventDel.at(r)->click();
    }
};

} // namespace

class TIndicationTest : public QObject {
    Q_OBJECT

private slots:
    void controlsArePlacedAndNumbered();
    void listsFilledFromWorkingTables();

    void systemTypeLoadTurnsColoursRed_data();
    void systemTypeLoadTurnsColoursRed();
    void partitionTypeLoadWritesCanonicalNibbles();
    void pickingAColour_data();
    void pickingAColour();

    void fireToEmptyRowAndBack();
    void sharedStateRules_data();
    void sharedStateRules();
    void sharedStateAloneTakesNoOther();
    void deletingSharedStateClearsBothBits();
    void stateInTwoRowsIsListedInTheFirstOnly();
    void bitWithoutStateStaysSet();
    void statesListedInMaskOrder();
    void addWithoutChoiceChangesNothing();
    void deleteWithoutSelectionChangesNothing();

    void poolHoldsFreeStatesSorted_data();
    void poolHoldsFreeStatesSorted();

    void soundTypeAndPriorityPicks();
    void storedSoundAndPriorityShown_data();
    void storedSoundAndPriorityShown();
    void systemTypeSoundListsFixed();
    void lastRowHasNoAddDeleteAndFixedSound();

    void addStateDialog();
    void previewOpensFromThePage();

    void soundStepBits_data();
    void soundStepBits();
    void soundPatternShownPerSound();
    void playButtonStartsSoundPreview();
};

// ---- Controls -------------------------------------------------------------------------

void TIndicationTest::controlsArePlacedAndNumbered()
{
    // Rows are 73 pixels apart; rows 0, 8, 9 and 15 cover the first and last rows and the step
    // where the number label moves from x 7 to x 2 once numbers have two digits (row 9 shows
    // "10").
    TFixture f;
    QCOMPARE(f.Ind->NumberSettingsInd->x(), 8);
    QCOMPARE(f.Ind->NumberSettingsInd->y(), 8);
    QCOMPARE(f.Ind->NumberSettingsInd->width(), 294);
    QCOMPARE(f.Ind->ButtonIndSee->geometry(), QRect(327, 6, 74, 25));
    QCOMPARE(f.Ind->LabelSeeColor->pos(), QPoint(28, 1));
    QCOMPARE(f.Ind->LabelSeeSound->pos(), QPoint(335, 1));
    QCOMPARE(f.Ind->LabelSeeState->pos(), QPoint(492, 1));
    for (int r : {0, 8, 9, 15}) {
        const int top = 73 * r;
        QCOMPARE(f.Ind->ArrayLabelNumber[r]->pos(), QPoint(r < 9 ? 7 : 2, top + 28));
        QCOMPARE(f.Ind->ArrayLabelNumber[r]->text(), QString::number(r + 1));
        QCOMPARE(f.Ind->ArraySeeIndState[r]->geometry(), QRect(3, top + 57, 22, 22));
        QCOMPARE(f.Ind->ArraySeeIndState[r]->Number, r + 1);
        for (int c : {0, 7}) {
            // Colour lists are numbered eight per row, so row 9 column 7 is index 79 with Number
            // 80.
            const int i = 8 * r + c;
            QCOMPARE(f.Ind->ArrayIndColorPos[i]->geometry(), QRect(28 + 37 * c, top + 26, 37, 21));
            QCOMPARE(f.Ind->ArrayIndColorPos[i]->Number, i + 1);
            QCOMPARE(f.Ind->ArrayIndColorPosImage[i]->geometry(), QRect(29 + 37 * c, top + 50, 36, 36));
        }
        QCOMPARE(f.Ind->ArraySoundTypeLabel[r]->pos(), QPoint(335, top + 22));
        QCOMPARE(f.Ind->ArraySoundType[r]->geometry(), QRect(335, top + 35, 121, 21));
        QCOMPARE(f.Ind->ArraySoundPriorLabel[r]->pos(), QPoint(335, top + 55));
        QCOMPARE(f.Ind->ArraySoundPrior[r]->geometry(), QRect(335, top + 69, 121, 21));
        QCOMPARE(f.Ind->ArraySoundPrior[r]->Number, r + 1);
        QCOMPARE(f.Ind->ArrayListEvent[r]->geometry(), QRect(496, top + 24, 546, 66));
        // Only rows 0 to 14 have add and delete buttons; the sixteenth row has none.
        if (r < 15) {
            QCOMPARE(f.Ind->ArrayEventAdd[r]->geometry(), QRect(463, top + 24, 30, 30));
            QCOMPARE(f.Ind->ArrayEventDel[r]->geometry(), QRect(463, top + 59, 30, 30));
            QCOMPARE(f.Ind->ArrayEventDel[r]->Number, r + 1);
        }
    }
    QCOMPARE(f.Ind->ArrayLabelNumber[0]->font().pointSize(), 14);
    QVERIFY(f.Ind->ArrayLabelNumber[0]->font().bold());
    QCOMPARE(f.Ind->ArrayIndColorPos[0]->font().pointSize(), 9);
    QCOMPARE(f.Ind->ArraySoundType[0]->font().pointSize(), 8);
    QVERIFY(f.Ind->ArraySoundPriorLabel[0]->font().bold());
    QCOMPARE(f.Ind->findChild<QScrollArea *>("ScrollBox2"), f.Ind->ScrollBox2);

    QCOMPARE(f.Sound->NumberSettingsSound->x(), 8);
    QCOMPARE(f.Sound->NumberSettingsSound->width(), 169);
    QCOMPARE(f.Sound->ArraySoundPosImage[0]->geometry(), QRect(8, 48, 28, 28));
    // The 32 step pictures are 28 pixels apart, so the last one, index 31, starts at x 876.
    QCOMPARE(f.Sound->ArraySoundPosImage[31]->geometry(), QRect(8 + 28 * 31, 48, 28, 28));
    QCOMPARE(f.Sound->ComboBoxSoundSee->pos(), QPoint(88, 104));
    QCOMPARE(f.Sound->ComboBoxSoundSee->width(), 49);
    QCOMPARE(f.Sound->ButtonSoundSee->pos(), QPoint(8, 102));
}

void TIndicationTest::listsFilledFromWorkingTables()
{
    TFixture f(TLanguage::English);
    // Lists are filled from the tables of the language: 24 indication types, five colours per
    // step, 31 sounds and 99 priorities.
    QCOMPARE(f.Ind->NumberSettingsInd->count(), 24);
    QCOMPARE(f.Ind->NumberSettingsInd->itemText(13), QString("System indication of type \"13 Fire Pre-alarm\""));
    QCOMPARE(f.Ind->ArrayIndColorPos[127]->count(), 5);
    QCOMPARE(f.Ind->ArrayIndColorPos[127]->itemText(4), QString("GH"));
    QCOMPARE(f.Ind->ArraySoundType[3]->count(), 31);
    QCOMPARE(f.Ind->ArraySoundPrior[3]->count(), 99);
    // Item k of the priority list stands for priority k + 1; some carry a name after the number
    // and others, such as 17 to 98, show the number alone.
    QCOMPARE(f.Ind->ArraySoundPrior[3]->itemText(0), QString("1 - Discharge (Dual tone)"));
    QCOMPARE(f.Ind->ArraySoundPrior[3]->itemText(15), QString("16 - Trouble"));
    QCOMPARE(f.Ind->ArraySoundPrior[3]->itemText(16), QString("17"));
    QCOMPARE(f.Ind->ArraySoundPrior[3]->itemText(97), QString("98"));
    QCOMPARE(f.Ind->ArraySoundPrior[3]->itemText(98), QString("99 - Min"));
    QCOMPARE(f.Ind->ButtonIndSee->text(), QString("Preview"));
    QCOMPARE(f.Ind->LabelSeeState->text(), QString("Status(es):"));
    QCOMPARE(f.Ind->ArraySoundPriorLabel[9]->text(), QString("Priority:"));
    QCOMPARE(f.Ind->CurrentType(), -1); // nothing loaded until the main window selects a type

    QCOMPARE(f.Sound->NumberSettingsSound->count(), 30);
    QCOMPARE(f.Sound->NumberSettingsSound->itemText(0), QString("1 - Fire Alarm 2"));
    QCOMPARE(f.Sound->NumberSettingsSound->currentIndex(), 0);
    QCOMPARE(f.Sound->ComboBoxSoundSee->count(), 4);
    QCOMPARE(f.Sound->ComboBoxSoundSee->itemText(3), QString("32 s"));
    QCOMPARE(f.Sound->ComboBoxSoundSee->currentIndex(), 0);
    QCOMPARE(f.Sound->ButtonSoundSee->text(), QString("Play"));
    QCOMPARE(f.AddState->bGetStateOk->text(), QString("OK"));

    // A Russian fixture checks that the language switches the texts of the dialog and the time
    // list.
    TFixture ru;
    QCOMPARE(ru.Ind->ArraySoundPrior[0]->itemText(98), QString("99 - Min"));
    QCOMPARE(ru.Sound->ComboBoxSoundSee->itemText(0), QString("4 c"));
    QCOMPARE(ru.AddState->bGetStateCancel->text(), QString("Отмена"));
}

// ---- Colours -----------------------------------------------------------------------------

void TIndicationTest::systemTypeLoadTurnsColoursRed_data()
{
    QTest::addColumn<int>("type");
    // Each of these type numbers is expected to behave as a system type, whose lit steps all turn
    // red.
    for (int t : {13, 14, 15, 16, 18, 19, 22, 23})
        QTest::newRow(qPrintable(QString("type %1").arg(t))) << t;
}

void TIndicationTest::systemTypeLoadTurnsColoursRed()
{
    QFETCH(int, type);
    TFixture f;
    // Row 3, steps 0..7 as (red, green) nibbles: green, yellow, green-half
    // (0xC), red, off, green-half (0x3), green 0x5, off.
    const int at = TConfigImage::IndicationRowOffset(type, 2);
    const std::array<std::pair<uint8_t, uint8_t>, 8> steps{
        {{0, 0xF}, {0xF, 0xF}, {0, 0xC}, {0xF, 0}, {0, 0}, {0, 0x3}, {0, 0x5}, {0, 0}}};
    for (int j = 0; j < 4; ++j) {
        // The even step takes the low nibble and the odd step the high one; for j = 0, red is 0x0
        // | 0xF << 4 = 0xF0 and green is 0xF | 0xF << 4 = 0xFF.
        f.Image.Image[at + 8 + j] = uint8_t(steps[2 * j].first | steps[2 * j + 1].first << 4);
        f.Image.Image[at + 12 + j] = uint8_t(steps[2 * j].second | steps[2 * j + 1].second << 4);
    }
    // Snapshot so that only colour bytes of this type may differ after the load.
    const auto before = f.Image.Image;
    // Loading a system type rewrites its colour bytes: any step with a red or green nibble set
    // becomes red and a step with both zero stays off.
    f.Ind->SelectIndicationType(type);

    const std::array<TColour, 8> expected{TColour::Red, TColour::Red, TColour::Red, TColour::Red,
                                          TColour::Off, TColour::Red, TColour::Red, TColour::Off};
    for (int c = 0; c < 8; ++c) {
        QCOMPARE(f.Image.ColourStep(type, 2, c), expected[c]);
        QCOMPARE(f.Ind->ArrayIndColorPos[16 + c]->currentIndex(), int(expected[c]));
        QCOMPARE(f.Ind->ArrayIndColorPosImage[16 + c]->pixmap().cacheKey(), LedPicture(expected[c]).cacheKey());
    }
    QCOMPARE(f.Ind->ArrayIndColorPos[16]->currentText(), QString("К"));
    // Written values: red F, green 0 everywhere the step is lit.
    const std::array<uint8_t, 4> redAfter{0xFF, 0xFF, 0xF0, 0x0F};
    // Steps 4 and 7 were off, so byte 2 is 0xF0 (only step 5 lit) and byte 3 is 0x0F (only step 6
    // lit).
    for (int j = 0; j < 4; ++j) {
        QCOMPARE(f.Image.Image[at + 8 + j], redAfter[j]);
        QCOMPARE(f.Image.Image[at + 12 + j], uint8_t(0));
    }
    // Nothing else of the image moved except colour bytes of this type.
    for (int n = 0; n < ConfigSize; ++n) {
        const int offsetInType = n - TConfigImage::IndicationRowOffset(type, 0);
        // A type spans 16 rows of 20 bytes, 320 in all; inside each row only offsets 8 to 15 are
        // colour bytes, so offset 28 counts and offset 36 does not.
        const bool colourByte = offsetInType >= 0 && offsetInType < 320 && (offsetInType % 20) >= 8
                                && (offsetInType % 20) < 16;
        if (!colourByte && f.Image.Image[n] != before[n])
            QFAIL(qPrintable(QString("byte %1 changed").arg(n)));
    }
}

void TIndicationTest::partitionTypeLoadWritesCanonicalNibbles()
{
    TFixture f;
    // Base type 0, row 8 is stored with green nibbles 0x3 (green-half); row 4
    // of type 17 holds green 0x5 and red 0x1.
    const int half = TConfigImage::IndicationRowOffset(0, 8);
    QCOMPARE(f.Image.Image[half + 12], uint8_t(0x33));
    f.Ind->SelectIndicationType(0);
    // The stored green-half nibble 0x3 is written back as 0xC in all four green bytes of the row.
    for (int j = 0; j < 4; ++j)
        QCOMPARE(f.Image.Image[half + 12 + j], uint8_t(0xCC));
    // Row 8, column 0 is colour list 64.
    QCOMPARE(f.Ind->ArrayIndColorPos[8 * 8]->currentIndex(), int(TColour::GreenHalf));

    const int odd = TConfigImage::IndicationRowOffset(17, 4);
    f.Image.Image[odd + 8] = 0x10; // step 1 red 1 -> red
    f.Image.Image[odd + 12] = 0x05; // step 0 green 5 -> green
    f.Ind->SelectIndicationType(17);
    // The odd nibbles come back as full red 0xF in the high nibble and full green 0xF in the low
    // one.
    QCOMPARE(f.Image.Image[odd + 8], uint8_t(0xF0));
    QCOMPARE(f.Image.Image[odd + 12], uint8_t(0x0F));
    QCOMPARE(f.Ind->ArrayIndColorPos[8 * 4 + 0]->currentIndex(), int(TColour::Green));
    QCOMPARE(f.Ind->ArrayIndColorPos[8 * 4 + 1]->currentIndex(), int(TColour::Red));
}

void TIndicationTest::pickingAColour_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("picked");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("redByte");   // byte column/2 of the red nibbles after the pick
    QTest::addColumn<int>("greenByte");
    // Row 5 of type 10 and of type 13 is empty and all off in the base configuration.
    QTest::newRow("system yellow -> red") << 13 << 0 << 3 << 2 << 0x0F << 0x00;
    // Column 3 is the odd step of byte 1, so red lands in its high nibble as 0xF0.
    QTest::newRow("system green -> red") << 13 << 3 << 1 << 2 << 0xF0 << 0x00;
    QTest::newRow("system green-half -> red") << 13 << 6 << 4 << 2 << 0x0F << 0x00;
    QTest::newRow("system red") << 13 << 7 << 2 << 2 << 0xF0 << 0x00;
    QTest::newRow("system off") << 13 << 2 << 0 << 0 << 0x00 << 0x00;
    QTest::newRow("partition yellow") << 10 << 0 << 3 << 3 << 0x0F << 0x0F;
    QTest::newRow("partition green odd") << 10 << 5 << 1 << 1 << 0x00 << 0xF0;
    // Green-half stores green nibble 0xC and red 0, in the low nibble because column 4 is even.
    QTest::newRow("partition green-half") << 10 << 4 << 4 << 4 << 0x00 << 0x0C;
}

void TIndicationTest::pickingAColour()
{
    QFETCH(int, type);
    QFETCH(int, column);
    QFETCH(int, picked);
    QFETCH(int, shown);
    QFETCH(int, redByte);
    QFETCH(int, greenByte);
    TFixture f;
    f.Ind->SelectIndicationType(type);
    TIndColorPosComboBox *list = f.Ind->ArrayIndColorPos[8 * 5 + column];
    Pick(list, picked);
    QCOMPARE(list->currentIndex(), shown);
    // Step c's red nibble is in byte 8 + c / 2 of the row, and its green twin is four bytes later.
    const int at = TConfigImage::IndicationRowOffset(type, 5) + 8 + column / 2;
    QCOMPARE(int(f.Image.Image[at]), redByte);
    QCOMPARE(int(f.Image.Image[at + 4]), greenByte);
    // The LED picture follows the shown colour, not the picked one.
    QCOMPARE(f.Ind->ArrayIndColorPosImage[8 * 5 + column]->pixmap().cacheKey(), LedPicture(shown).cacheKey());
}

// ---- States --------------------------------------------------------------------------------

void TIndicationTest::fireToEmptyRowAndBack()
{
    TFixture f;
    // The fire state is byte 1 bit 3.
    const QString fire = f.Name(1, 3);
    QCOMPARE(fire, QString("Пожар"));
    f.Ind->SelectIndicationType(3); // rows 1..7 used, row 10 empty
    QVERIFY(f.Image.RowEmpty(3, 9));
    QVERIFY(f.AddState->PoolContains(fire));

    f.Add(9, fire);
    // Adding to an empty row replaces the all-0xFF mask with only this state's bit, 0x04 in the
    // first byte.
    QCOMPARE(MaskText(f.Image.StateMask(3, 9)), QString("04 00 00 00 00 00 00 00"));
    QCOMPARE(ListTexts(f.Ind->ArrayListEvent[9]), QStringList{fire});
    QVERIFY(!f.AddState->PoolContains(fire));

    f.Delete(9, fire);
    // Deleting the last state puts back the all-0xFF empty mask rather than zeros.
    QCOMPARE(MaskText(f.Image.StateMask(3, 9)), QString("FF FF FF FF FF FF FF FF"));
    QCOMPARE(f.Ind->ArrayListEvent[9]->count(), 0);
    QVERIFY(f.AddState->PoolContains(fire));
    const QStringList pool = f.AddState->Pool();
    // The returned name goes back to its sorted place in the pool.
    QVERIFY(std::is_sorted(pool.begin(), pool.end(), PoolNameLess));
}

void TIndicationTest::sharedStateRules_data()
{
    QTest::addColumn<QList<int>>("before"); // keys 10 * ByteNumber + ByteBit added first
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("mask");
    // The shared state is taken in an empty row or beside at least two other states; beside only
    // one it is refused and the mask stays as it was.
    QTest::newRow("empty row") << QList<int>{} << true << "00 00 00 00 00 30 00 00";
    QTest::newRow("one other state") << QList<int>{13} << false << "04 00 00 00 00 00 00 00";
    QTest::newRow("two other states") << QList<int>{13, 22} << true << "04 02 00 00 00 30 00 00";
    // Keys 13, 22 and 81 are states 1.3, 2.2 and 8.1, that is 0x04 in byte 1, 0x02 in byte 2 and
    // 0x01 in byte 8.
    QTest::newRow("three other states") << QList<int>{13, 22, 81} << true << "04 02 00 00 00 30 00 01";
}

void TIndicationTest::sharedStateRules()
{
    QFETCH(QList<int>, before);
    QFETCH(bool, accepted);
    QFETCH(QString, mask);
    TFixture f;
    f.Ind->SelectIndicationType(10); // only 7.5 and 7.6 in use
    for (int key : before)
        f.AddByKey(4, key / 10, key % 10);
    QCOMPARE(f.Ind->ArrayListEvent[4]->count(), int(before.size()));

    f.Add(4, f.SharedName());
    QCOMPARE(MaskText(f.Image.StateMask(10, 4)), mask);
    QCOMPARE(f.AddState->PoolContains(f.SharedName()), !accepted);
    QCOMPARE(ListTexts(f.Ind->ArrayListEvent[4]).contains(f.SharedName()), accepted);
    // Even when accepted, the shared state is listed only once.
    QCOMPARE(ListTexts(f.Ind->ArrayListEvent[4]).count(f.SharedName()), accepted ? 1 : 0);
}

void TIndicationTest::sharedStateAloneTakesNoOther()
{
    TFixture f;
    f.Ind->SelectIndicationType(10);
    f.Add(6, f.SharedName());
    // Once the shared state is alone in the row, the fire state is refused: the list, mask and
    // pool stay as they were.
    f.AddByKey(6, 1, 3);
    QCOMPARE(ListTexts(f.Ind->ArrayListEvent[6]), QStringList{f.SharedName()});
    QCOMPARE(MaskText(f.Image.StateMask(10, 6)), QString("00 00 00 00 00 30 00 00"));
    QVERIFY(f.AddState->PoolContains(f.Name(1, 3)));
    // Base type 0 row 1 holds the shared state alone: it refuses the fire state too.
    f.Ind->SelectIndicationType(0);
    QCOMPARE(ListTexts(f.Ind->ArrayListEvent[0]), QStringList{f.SharedName()});
    f.AddByKey(0, 1, 3);
    QCOMPARE(f.Ind->ArrayListEvent[0]->count(), 1);
}

void TIndicationTest::deletingSharedStateClearsBothBits()
{
    TFixture f;
    f.Ind->SelectIndicationType(10);
    f.AddByKey(2, 1, 3);
    f.AddByKey(2, 2, 2);
    f.Add(2, f.SharedName());
    QCOMPARE(MaskText(f.Image.StateMask(10, 2)), QString("04 02 00 00 00 30 00 00"));
    // Deleting the shared state clears both its bits, 0x30, and keeps the other states.
    f.Delete(2, f.SharedName());
    QCOMPARE(MaskText(f.Image.StateMask(10, 2)), QString("04 02 00 00 00 00 00 00"));
    QVERIFY(f.AddState->PoolContains(f.SharedName()));
    // The shared state alone: deleting it empties the row.
    f.Ind->SelectIndicationType(2);
    f.Delete(0, f.SharedName());
    // Where it was alone, the row goes back to the empty mask.
    QCOMPARE(f.Image.StateMask(2, 0), EmptyRowMask);
    QCOMPARE(f.Ind->ArrayListEvent[0]->count(), 0);
}

void TIndicationTest::stateInTwoRowsIsListedInTheFirstOnly()
{
    TFixture f;
    // Base type 12: row 2 holds 1.3 (fire); row 7 is given 1.3 as well.
    f.Image.SetStateMask(12, 6, TStateMask{0x04, 0, 0, 0, 0, 0, 0, 0});
    f.Ind->SelectIndicationType(12);
    QCOMPARE(ListTexts(f.Ind->ArrayListEvent[1]), QStringList{f.Name(1, 3)});
    // Row 7 keeps the duplicate bit in its mask but does not list it, and the state stays out of
    // the pool.
    QCOMPARE(f.Ind->ArrayListEvent[6]->count(), 0);
    QCOMPARE(MaskText(f.Image.StateMask(12, 6)), QString("04 00 00 00 00 00 00 00"));
    QVERIFY(!f.AddState->PoolContains(f.Name(1, 3)));
}

void TIndicationTest::bitWithoutStateStaysSet()
{
    TFixture f;
    // 1.3 and 8.3 (no such state) in row 4 of type 10.
    f.Image.SetStateMask(10, 3, TStateMask{0x04, 0, 0, 0, 0, 0, 0, 0x04});
    f.Ind->SelectIndicationType(10);
    QCOMPARE(ListTexts(f.Ind->ArrayListEvent[3]), QStringList{f.Name(1, 3)});
    f.Delete(3, f.Name(1, 3));
    QCOMPARE(f.Ind->ArrayListEvent[3]->count(), 0);
    // Deleting clears the bit of the known state; the unknown 8.3 bit stays, so the row does not
    // go back to the empty mask though its list is empty.
    QCOMPARE(MaskText(f.Image.StateMask(10, 3)), QString("00 00 00 00 00 00 00 04"));
}

void TIndicationTest::statesListedInMaskOrder()
{
    TFixture f;
    f.Ind->SelectIndicationType(0);
    // Row 5 of type 0 holds the thirteen trouble states.
    const std::vector<std::pair<int, int>> keys{{2, 5}, {2, 8}, {3, 1}, {3, 2}, {3, 4}, {3, 6}, {3, 7},
                                                {4, 4}, {4, 8}, {6, 2}, {6, 3}, {6, 4}, {8, 1}};
    QStringList expected;
    for (auto [n, b] : keys)
        expected << f.Name(n, b);
    QCOMPARE(ListTexts(f.Ind->ArrayListEvent[4]), expected);
    // RowStates gives the same order as the list.
    QCOMPARE(f.Ind->RowStates(4), expected);
    // Added states follow in the order they were added.
    f.AddByKey(4, 1, 7);
    f.AddByKey(4, 1, 1);
    // mid(13) skips the states read from the mask; 1.7 comes before 1.1 because it was added
    // first, although 1.1 is earlier in mask order.
    QCOMPARE(f.Ind->RowStates(4).mid(13), (QStringList{f.Name(1, 7), f.Name(1, 1)}));
    // Rows 12 to 16 of type 0 list nothing.
    for (int r = 11; r < 16; ++r)
        QCOMPARE(f.Ind->ArrayListEvent[r]->count(), 0);
}

void TIndicationTest::addWithoutChoiceChangesNothing()
{
    TFixture f;
    f.Ind->SelectIndicationType(10);
    const auto before = f.Image.Image;
    const QStringList pool = f.AddState->Pool();
    f.Add(5, QString()); // OK with nothing selected
    // A selection followed by Cancel must also change nothing.
    QTimer::singleShot(0, f.AddState, [&] {
        f.AddState->IndAllListEvent->setCurrentRow(0);
        f.AddState->bGetStateCancel->click();
    });
    f.Ind->ArrayEventAdd[5]->click(); // a selection, then Cancel
    // The whole image is compared, not only this row's bytes.
    QVERIFY(f.Image.Image == before);
    QCOMPARE(f.AddState->Pool(), pool);
    QCOMPARE(f.Ind->ArrayListEvent[5]->count(), 0);
}

void TIndicationTest::deleteWithoutSelectionChangesNothing()
{
    TFixture f;
    f.Ind->SelectIndicationType(0);
    const auto before = f.Image.Image;
    f.Ind->ArrayListEvent[4]->clearSelection();
    // With nothing selected the delete button leaves all 13 states of the row in place.
    f.Ind->ArrayEventDel[4]->click();
    QVERIFY(f.Image.Image == before);
    QCOMPARE(f.Ind->ArrayListEvent[4]->count(), 13);
}

void TIndicationTest::poolHoldsFreeStatesSorted_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("type");
    for (int t : {0, 2, 10, 13, 20})
        QTest::newRow(qPrintable(QString("RU %1").arg(t))) << false << t;
    for (int t : {0, 10})
        QTest::newRow(qPrintable(QString("EN %1").arg(t))) << true << t;
}

void TIndicationTest::poolHoldsFreeStatesSorted()
{
    QFETCH(bool, english);
    QFETCH(int, type);
    TFixture f(english ? TLanguage::English : TLanguage::Russian);
    // Expected from the masks: every state whose bit no row of the type sets,
    // 6.5 and 6.6 as one.
    QStringList expected;
    for (const TTableEventPriborElement &state : f.Tables.States) {
        if (state.ByteNumber == 6 && state.ByteBit == 5)
            continue;
        bool used = false;
        for (int r = 0; r < 16; ++r)
            used = used || f.Image.RowHasState(type, r, state.ByteNumber, state.ByteBit);
        if (!used)
            expected << state.NameEvent;
    }
    f.Ind->SelectIndicationType(type);
    const QStringList pool = f.AddState->Pool();
    // The size check catches duplicates that the set comparison would hide; the loop after it
    // checks the case-insensitive order.
    QCOMPARE(pool.size(), expected.size());
    QCOMPARE(QSet<QString>(pool.begin(), pool.end()), QSet<QString>(expected.begin(), expected.end()));
    for (int k = 1; k < pool.size(); ++k)
        QVERIFY2(QString::compare(pool[k - 1], pool[k], Qt::CaseInsensitive) <= 0, qPrintable(pool[k]));
    if (english && type == 10) // case-insensitive: "Abort" before "AC power failed"
        QVERIFY(pool.indexOf("Abort") < pool.indexOf("AC power failed"));
    // A type switch rebuilds it: switching back gives the same pool.
    f.Ind->SelectIndicationType(type == 0 ? 1 : 0);
    f.Ind->SelectIndicationType(type);
    QCOMPARE(f.AddState->Pool(), pool);
}

// ---- Sound type and priority ------------------------------------------------------------------

void TIndicationTest::soundTypeAndPriorityPicks()
{
    TFixture f;
    f.Ind->SelectIndicationType(2);
    // Base type 2, row 2 (5.3): priority 4, sound 1.
    QCOMPARE(f.Ind->ArraySoundType[1]->currentIndex(), 1);
    QCOMPARE(f.Ind->ArraySoundPrior[1]->currentIndex(), 3);
    Pick(f.Ind->ArraySoundType[1], 9);
    QCOMPARE(f.Image.SoundType(2, 1), uint8_t(9));
    Pick(f.Ind->ArraySoundPrior[1], 98);
    // Picking index 98 stores 99 and index 0 stores 1; the sound pick stores its index as it is.
    QCOMPARE(f.Image.Priority(2, 1), uint8_t(99));
    Pick(f.Ind->ArraySoundPrior[1], 0);
    QCOMPARE(f.Image.Priority(2, 1), uint8_t(1));
    Pick(f.Ind->ArraySoundType[1], 0);
    QCOMPARE(f.Image.SoundType(2, 1), uint8_t(0));
    // Other rows and types untouched.
    QCOMPARE(f.Image.SoundType(2, 2), uint8_t(9));
    // Priority 16 in type 3 row 1 is the base value, so the picks reached no other type.
    QCOMPARE(f.Image.Priority(3, 1), uint8_t(16));
}

void TIndicationTest::storedSoundAndPriorityShown_data()
{
    QTest::addColumn<int>("sound");
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("soundShown");
    QTest::addColumn<int>("priorityShown");
    // Sounds 0 to 30 are shown at their own index, 31 and 255 as index 0; priorities 1 to 99 are
    // shown at p - 1, while 0 and 100 leave nothing selected.
    QTest::newRow("plain") << 4 << 14 << 4 << 13;
    QTest::newRow("highest") << 30 << 1 << 30 << 0;
    QTest::newRow("lowest") << 0 << 99 << 0 << 98;
    QTest::newRow("sound 31 is none") << 31 << 50 << 0 << 49;
    QTest::newRow("sound 255 is none") << 255 << 2 << 0 << 1;
    QTest::newRow("priority 0: no selection") << 1 << 0 << 1 << -1;
    QTest::newRow("priority 100: no selection") << 1 << 100 << 1 << -1;
}

void TIndicationTest::storedSoundAndPriorityShown()
{
    QFETCH(int, sound);
    QFETCH(int, priority);
    QFETCH(int, soundShown);
    QFETCH(int, priorityShown);
    TFixture f;
    // In each row byte 16 holds the priority and byte 17 the sound.
    const int at = TConfigImage::IndicationRowOffset(5, 3);
    f.Image.Image[at + 16] = uint8_t(priority);
    f.Image.Image[at + 17] = uint8_t(sound);
    f.Ind->SelectIndicationType(5);
    QCOMPARE(f.Ind->ArraySoundType[3]->currentIndex(), soundShown);
    QCOMPARE(f.Ind->ArraySoundPrior[3]->currentIndex(), priorityShown);
    QCOMPARE(f.Image.Image[at + 16], uint8_t(priority)); // showing changes nothing
    QCOMPARE(f.Image.Image[at + 17], uint8_t(sound));
}

void TIndicationTest::systemTypeSoundListsFixed()
{
    TFixture f;
    // The stored values are set before the load; in system type 14 the lists show sound 0 and "99
    // - Min" and are disabled, yet 5 and 3 stay stored.
    f.Image.SetSoundType(14, 0, 5);
    f.Image.SetPriority(14, 0, 3);
    f.Ind->SelectIndicationType(14);
    for (int r = 0; r < 16; ++r) {
        QCOMPARE(f.Ind->ArraySoundType[r]->currentIndex(), 0);
        QCOMPARE(f.Ind->ArraySoundPrior[r]->currentText(), QString("99 - Min"));
        QVERIFY(!f.Ind->ArraySoundType[r]->isEnabled());
        QVERIFY(!f.Ind->ArraySoundPrior[r]->isEnabled());
    }
    QCOMPARE(f.Image.SoundType(14, 0), uint8_t(5));
    QCOMPARE(f.Image.Priority(14, 0), uint8_t(3));

    f.Ind->SelectIndicationType(2);
    for (int r = 0; r < 16; ++r) {
        // After a switch to a non-system type every row but the last is enabled again.
        QCOMPARE(f.Ind->ArraySoundType[r]->isEnabled(), r < 15);
        QCOMPARE(f.Ind->ArraySoundPrior[r]->isEnabled(), r < 15);
    }
}

void TIndicationTest::lastRowHasNoAddDeleteAndFixedSound()
{
    TFixture f;
    // Fifteen add and delete buttons because the last row has none; sixteen preview buttons; 128
    // colour lists, eight per row.
    QCOMPARE(f.Ind->findChildren<TEventAddButton *>().size(), 15);
    QCOMPARE(f.Ind->findChildren<TEventDelButton *>().size(), 15);
    QCOMPARE(f.Ind->findChildren<TSeeIndStateButton *>().size(), 16);
    QCOMPARE(f.Ind->findChildren<TIndColorPosComboBox *>().size(), 128);
    for (const TEventAddButton *add : f.Ind->findChildren<TEventAddButton *>())
        QVERIFY(add->Number >= 1 && add->Number <= 15);
    QVERIFY(!f.Ind->ArraySoundType[15]->isEnabled()); // disabled from creation
    f.Image.SetSoundType(0, 15, 7);
    f.Image.SetPriority(0, 15, 20);
    f.Ind->SelectIndicationType(0);
    // The last row still shows its stored values, sound 7 and priority 20 at index 19, though its
    // lists stay disabled.
    QCOMPARE(f.Ind->ArraySoundType[15]->currentIndex(), 7);
    QCOMPARE(f.Ind->ArraySoundPrior[15]->currentIndex(), 19);
    QVERIFY(!f.Ind->ArraySoundType[15]->isEnabled());
    QVERIFY(!f.Ind->ArraySoundPrior[15]->isEnabled());
    // Its colours are editable like any other row's.
    Pick(f.Ind->ArrayIndColorPos[127], int(TColour::Yellow));
    QCOMPARE(f.Image.ColourStep(0, 15, 7), TColour::Yellow);
}

// ---- Dialogs -------------------------------------------------------------------------

void TIndicationTest::addStateDialog()
{
    QWidget main;
    main.setGeometry(100, 100, 1008, 622);
    TfAddState dialog(&main);
    QCOMPARE(dialog.size(), QSize(735, 440));
    QVERIFY(dialog.windowTitle().isEmpty());
    // FillPool sorts without regard to case; of the equal pair, "Beta" comes before "beta".
    dialog.FillPool({"beta", "Alpha", "gamma", "Beta"});
    QCOMPARE(dialog.Pool(), (QStringList{"Alpha", "Beta", "beta", "gamma"}));
    // AddToPool puts each name at its sorted place, front, middle or end.
    dialog.AddToPool("delta");
    dialog.AddToPool("Aardvark");
    dialog.AddToPool("zulu");
    QCOMPARE(dialog.Pool(), (QStringList{"Aardvark", "Alpha", "Beta", "beta", "delta", "gamma", "zulu"}));
    // Removal matches the exact text and reports whether it found it, so a second removal of
    // "beta" fails while "Beta" stays.
    QVERIFY(dialog.RemoveFromPool("beta"));
    QVERIFY(!dialog.RemoveFromPool("beta"));
    QVERIFY(!dialog.PoolContains("beta"));

    struct TCase {
        int Row;        // entry to select, -1 none
        bool Ok;        // OK or Cancel
        bool Reported;
    };
    // Choosing row 2 and OK reports the name; OK with nothing chosen reports false; Cancel reports
    // false even with a choice.
    for (const TCase &c : {TCase{2, true, true}, TCase{-1, true, false}, TCase{1, false, false}}) {
        // Execute blocks until a button closes the dialog, so the answer is queued before it.
        QTimer::singleShot(0, &dialog, [&] {
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.IndAllListEvent->selectedItems().size(), 0); // opens with nothing selected
            if (c.Row >= 0)
                dialog.IndAllListEvent->setCurrentRow(c.Row);
            (c.Ok ? dialog.bGetStateOk : dialog.bGetStateCancel)->click();
        });
        QString chosen = "untouched";
        QCOMPARE(dialog.Execute(chosen), c.Reported);
        // chosen is left untouched unless a name is reported.
        QCOMPARE(chosen, c.Reported ? dialog.Pool()[c.Row] : QString("untouched"));
        QVERIFY(!dialog.isVisible());
    }
}

void TIndicationTest::previewOpensFromThePage()
{
    TFixture f(TLanguage::English);
    f.Main.show();
    f.Ind->SelectIndicationType(0);
    bool checked = false;
    QTimer::singleShot(0, f.Preview, [&] {
        QVERIFY(f.Preview->isVisible());
        // Opened from the page button, the preview shows all rows at 580 by 686, with the first
        // check box set.
        QCOMPARE(f.Preview->size(), QSize(580, 686));
        QVERIFY(f.Preview->SeeCheck[0]->isChecked());
        for (int r = 0; r < 16; ++r)
            QCOMPARE(ListTexts(f.Preview->SeeList[r]), f.Ind->RowStates(r));
        // Preview row 3 counts from 1 and matches the slots of image row 2.
        QCOMPARE(f.Preview->RowSlots(3), LedSlots(f.Image, 0, 2));
        checked = true;
        f.Preview->ButtonFormSeeClose->click();
    });
    f.Ind->ButtonIndSee->click();
    // The flag shows the preview opened and the queued checks ran to their end.
    QVERIFY(checked);

    checked = false;
    QTimer::singleShot(0, f.Preview, [&] {
        // Opened from the fifth row's button, the preview is a single-row window of 291 by 85 that
        // animates row 5.
        QCOMPARE(f.Preview->size(), QSize(291, 85));
        QVERIFY(f.Preview->SeeCheck[4]->isChecked());
        QCOMPARE(f.Preview->CurrentRow(), 5);
        QVERIFY(f.Preview->Animating());
        checked = true;
        f.Preview->ButtonFormSeeClose->click();
    });
    f.Ind->ArraySeeIndState[4]->click();
    QVERIFY(checked);
    // Closing the window stops the animation.
    QVERIFY(!f.Preview->Animating());
}

// ---- Sound page -------------------------------------------------------------------------------

void TIndicationTest::soundStepBits_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("bit");
    // Sound type 1's pattern starts at byte 8324; step k is in byte 8324 + k / 8 at bit 7 - k % 8,
    // so step 17 is byte 8326 bit 6.
    QTest::newRow("step 0") << 0 << 8324 << 7;
    QTest::newRow("step 7") << 7 << 8324 << 0;
    QTest::newRow("step 8") << 8 << 8325 << 7;
    QTest::newRow("step 17") << 17 << 8326 << 6;
    QTest::newRow("step 31") << 31 << 8327 << 0;
}

void TIndicationTest::soundStepBits()
{
    QFETCH(int, step);
    QFETCH(int, offset);
    QFETCH(int, bit);
    TFixture f;
    f.Sound->SelectSound(0); // sound type 1: FF 1F FF 1F
    const auto before = f.Image.Image;
    // The step's state before the click decides which picture is expected.
    const bool wasOn = (before[offset] >> bit) & 1;
    TArraySoundPosImageElement *picture = f.Sound->ArraySoundPosImage[step];
    QCOMPARE(picture->pixmap().cacheKey(), SoundStepPicture(wasOn).cacheKey());

    QTest::mouseClick(picture, Qt::LeftButton);
    // Exactly that one bit flips, and every other byte stays as it was.
    QCOMPARE(int(f.Image.Image[offset] ^ before[offset]), 1 << bit);
    QCOMPARE(picture->pixmap().cacheKey(), SoundStepPicture(!wasOn).cacheKey());
    for (int n = 0; n < ConfigSize; ++n)
        if (n != offset && f.Image.Image[n] != before[n])
            QFAIL(qPrintable(QString("byte %1 changed").arg(n)));

    QTest::mouseClick(picture, Qt::RightButton); // only the left button toggles
    QTest::mouseClick(picture, Qt::LeftButton);
    // The second left click flips the bit back, so the whole image matches the snapshot.
    QVERIFY(f.Image.Image == before);
    QCOMPARE(picture->pixmap().cacheKey(), SoundStepPicture(wasOn).cacheKey());
}

void TIndicationTest::soundPatternShownPerSound()
{
    TFixture f;
    f.Sound->SelectSound(1); // sound type 2: 0F 0F 00 00
    for (int k = 0; k < 32; ++k) {
        // In 0F 0F the high bits are steps 0 to 3 and the low bits steps 4 to 7, so steps 4 to 7
        // and 12 to 15 are on.
        const bool on = (k >= 4 && k < 8) || (k >= 12 && k < 16);
        QCOMPARE(f.Sound->ArraySoundPosImage[k]->pixmap().cacheKey(), SoundStepPicture(on).cacheKey());
    }
    // A click acts on the selected sound only.
    QTest::mouseClick(f.Sound->ArraySoundPosImage[0], Qt::LeftButton);
    // Sound type 2's pattern starts at 8328, four bytes after type 1's; step 0 sets bit 7, 0x0F
    // becomes 0x8F, and type 1's first byte stays 0xFF.
    QCOMPARE(f.Image.Image[8328], uint8_t(0x8F));
    QCOMPARE(f.Image.Image[8324], uint8_t(0xFF));
    f.Sound->NumberSettingsSound->setCurrentIndex(29);
    // Emitted by hand, as Pick does, so the page loads sound 30 and redraws all 32 steps.
    emit f.Sound->NumberSettingsSound->activated(29); // sound type 30: all off
    for (TArraySoundPosImageElement *picture : f.Sound->ArraySoundPosImage)
        QCOMPARE(picture->pixmap().cacheKey(), SoundStepPicture(false).cacheKey());
}

void TIndicationTest::playButtonStartsSoundPreview()
{
    TFixture f;
    f.Sound->SelectSound(5);                  // sound type 6: 0F 00 00 00
    f.Sound->ComboBoxSoundSee->setCurrentIndex(1); // 8 s: four passes
    f.Sound->ButtonSoundSee->click();
    // Advancing the manual clock by 60 s lets every pass play at once.
    f.Clock.Advance(60000);
    QCOMPARE(int(f.Tones.Tones.size()), 4);
    for (int k = 0; k < 4; ++k)
        QCOMPARE(f.Tones.Tones[k], (TToneEvent{250 + 2000 * k, PreviewToneHz, 250}));
    QVERIFY(!f.Preview->isVisible()); // the window is not opened for it
}

QTEST_MAIN(TIndicationTest)
#include "gui_indication.moc"
