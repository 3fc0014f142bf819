// The partition, device and credentials pages: input rules, list maps and
// the conversion between the image and the editors.

#include "gui_support.h"

#include "config/BaseImage.h"
#include "config/CredentialCodes.h"
#include "config/OneWireCrc.h"
#include "editors/NumberEdits.h"
#include "app/Questions.h"

#include <QPushButton>
#include <QTabWidget>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

using namespace guitest;

namespace {

// Types keys into a field as a user would.
void Type(QLineEdit *edit, const QString &keys)
{
    // Focus is set first so the keys go through the field's typed-input handling. Several tests
    // compare typing with setText, which stands for pasting.
    edit->setFocus();
    QTest::keyClicks(edit, keys);
}

} // namespace

// One window, made in initTestCase, is shared by all these tests. Each test therefore sets every
// field it reads instead of relying on what an earlier test left.
class TestEditors : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindow> fWindow;
    TParamAll &Editors() { return (*fWindow)->ParamAll(); }

private slots:
    void initTestCase()
    {
        // The English window is kept for the whole class and released in cleanupTestCase.
        fWindow = std::make_unique<TWindow>(QStringLiteral("Eng"));
        (*fWindow)->show(); // fills the lists
        QVERIFY(QTest::qWaitForWindowExposed(fWindow->Form.get()));
        // A new configuration enables the pages, so the fields take keys.
        OnNextModal<TfQuestions>([](TfQuestions *dialog) { dialog->Button1->click(); });
        (*fWindow)->BitBtnCreatClick();
        // Answering the question with Button1 must leave the pages enabled; the typing tests below
        // depend on this.
        QVERIFY((*fWindow)->PageControl->isEnabled());
    }
    void cleanupTestCase() { fWindow.reset(); }

    // Each row gives a partition number field's starting text, keys typed at its end, and the text
    // expected after.
    void partitionNumberRules_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("result");
        // Typing a fifth digit onto 1234 turns the whole field into 9999; the digit is not simply
        // dropped.
        QTest::newRow("fifth digit gives 9999") << "1234" << "5" << "9999";
        // Letters, the dash and the space are not taken, so typing a-b 3 onto 12 gives 123.
        QTest::newRow("letters are dropped") << "12" << "a-b 3" << "123";
        QTest::newRow("leading zeros are kept") << "" << "007" << "0007"; // empty became "0"
    }
    void partitionNumberRules()
    {
        QFETCH(QString, start);
        QFETCH(QString, keys);
        QFETCH(QString, result);
        // The cursor goes to the end before typing, so keys are added after the starting text.
        TEditNumberEdit *edit = Editors().ParamObjPage.ArrayEditNumber[7];
        edit->setText(start);
        edit->setCursorPosition(edit->text().size());
        Type(edit, keys);
        QCOMPARE(edit->text(), result);
    }
    // Backspacing 45 twice leaves 0, not an empty field. Setting six digits at once is also capped
    // to 9999.
    void partitionNumberDeletingAllLeavesZero()
    {
        TEditNumberEdit *edit = Editors().ParamObjPage.ArrayEditNumber[8];
        edit->setText(QStringLiteral("45"));
        edit->setCursorPosition(2);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("0"));
        edit->setText(QStringLiteral("123456")); // pasted: longer than four at once
        QCOMPARE(edit->text(), QStringLiteral("9999"));
    }

    // Typing 13 digits keeps the first 12. Clearing leaves the field empty, unlike the number and
    // time fields. Set text keeps only its digits, so 12a3 becomes 123.
    void accessCodeRules()
    {
        TMainParamPinEdit *pin = Editors().ParamMainPage.MainParamPin;
        pin->clear();
        Type(pin, QStringLiteral("1234567890123"));
        QCOMPARE(pin->text(), QStringLiteral("123456789012"));
        pin->clear();
        QCOMPARE(pin->text(), QString()); // empty stays empty
        pin->setText(QStringLiteral("12a3")); // pasted: only digits are kept
        QCOMPARE(pin->text(), QStringLiteral("123"));
    }

    // A time field caps any number above 255 to 255 and keeps 0..255 as written, a leading zero
    // included. Empty becomes 0. Set letters stay until the value is taken, as
    // takeSetsFieldsThatAreNoNumber shows.
    void timeRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("300 -> 255") << "300" << "255";
        QTest::newRow("256 -> 255") << "256" << "255";
        QTest::newRow("255 stays") << "255" << "255";
        QTest::newRow("0255 stays") << "0255" << "0255";
        // A leading zero does not save a value above the cap: 0300 is 300 and becomes 255.
        QTest::newRow("0300 -> 255") << "0300" << "255";
        // Eleven digits, more than a 32-bit int holds, still give 255.
        QTest::newRow("99999999999 -> 255") << "99999999999" << "255";
        QTest::newRow("empty -> 0") << "" << "0";
        QTest::newRow("25 stays") << "25" << "25";
        QTest::newRow("pasted letters stay") << "abc" << "abc";
    }
    void timeRules()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        TMainParamTimeEdit *edit = Editors().ParamMainPage.ParamTime[TimePanic];
        // Setting 1 first gives every row the same starting text.
        edit->setText(QStringLiteral("1"));
        edit->setText(text);
        QCOMPARE(edit->text(), result);
    }
    // Typing after the 3: 0 gives 30, the x is not taken, and the second 0 gives 300, which caps
    // to 255.
    void timeTyping()
    {
        TMainParamTimeEdit *edit = Editors().ParamMainPage.ParamTime[TimeOther];
        edit->setText(QStringLiteral("3"));
        edit->setCursorPosition(1);
        Type(edit, QStringLiteral("0x0"));
        QCOMPARE(edit->text(), QStringLiteral("255"));
    }

    // Codes that a list cannot show map to position 0. Partition types 13, 22 and 255 give 0 while
    // 17 gives 13. Button codes 8 and 16 give 0, and 9..15 give 1..7. System indicators list 22,
    // 23, 13..16, 18, 19, and 5 and 17 give 0.
    void listMaps()
    {
        const std::vector<std::pair<uint8_t, int>> types{{0, 0}, {12, 12}, {13, 0}, {17, 13}, {20, 14}, {21, 15}, {22, 0}, {255, 0}};
        for (const auto &[code, position] : types)
            QCOMPARE(PartitionTypePosition(code), position);
        const std::vector<std::pair<uint8_t, int>> buttons{{0, 0}, {8, 0}, {9, 1}, {15, 7}, {16, 0}, {11, 3}};
        for (const auto &[code, position] : buttons)
            QCOMPARE(ButtonFunctionPosition(code), position);
        const std::vector<std::pair<uint8_t, int>> system{{22, 0}, {23, 1}, {13, 2}, {14, 3}, {15, 4}, {16, 5}, {18, 6}, {19, 7}, {5, 0}, {17, 0}};
        for (const auto &[code, position] : system)
            QCOMPARE(SystemIndicatorPosition(code), position);
        // The codes of the lists agree with the text tables' codes.
        for (int p = 0; p < 16; ++p)
            QCOMPARE(PartitionTypeCode(p), WorkingTables().PartitionTypes[p].Code);
        // In the other direction, each list position's code must equal the code in the text table
        // at that position: 16 partition types, 8 buttons and 8 indicators.
        for (int p = 0; p < 8; ++p) {
            QCOMPARE(ButtonFunctionCode(p), WorkingTables().ButtonFunctions[p].Code);
            QCOMPARE(SystemIndicatorCode(p), WorkingTables().SystemIndicatorTypes[p].Code);
        }
    }

    // Filling the editors and taking them back untouched must give the same image bytes and codes,
    // including the credential code in slot 3.
    void fillAndTakeWithoutEditKeepsTheBaseImage()
    {
        TConfigImage image;
        image.Image = BaseImage();
        image.Model = TDeviceModel::VKD;
        image.SetCode(3, TextToCode(QStringLiteral("5A0000012345671A")));
        ImageToEditors(image, Editors());
        TConfigImage taken = image;
        EditorsToImage(Editors(), taken);
        QVERIFY(taken.Image == image.Image);
        QVERIFY(taken.Codes == image.Codes);
    }

    // The image holds values the lists cannot show. Taking maps them to defaults: partition type
    // 13 to 0, button 3 to 0, indicator 5 to code 22, reader indication 3 to 2, flags 0xFF to 0x07
    // and show-duress 3 to 1. Byte 400 and the indication table stay as they were.
    void takeNormalisesWhatTheListsCannotShow()
    {
        TConfigImage image;
        image.Image = BaseImage();
        image.SetPartitionType(4, 13);
        image.SetButtonFunction(6, 3);
        image.SetSystemIndicatorType(2, 5);
        image.SetReaderIndication(1);
        image.Image[ReaderIndicationOffset] = 3;
        image.Image[DeviceFlagsOffset] = 0xFF;
        image.Image[ShowDuressOffset] = 3;
        image.SetPin(QStringLiteral("1234"));
        image.Image[PinBlockOffset + 7] ^= 0x5A; // wrong CRC byte
        // Out-of-layout bytes and the indication table are not touched.
        image.Image[400] = 0x77;
        image.Image[IndicationTableOffset + 3] = 0x12;
        const TConfigImage original = image;
        ImageToEditors(image, Editors());
        QCOMPARE(Editors().ParamObjPage.ArrayComboBoxType[4]->currentIndex(), 0);
        QCOMPARE(Editors().ParamMainPage.SystemParamType[1]->currentIndex(), 0);
        QCOMPARE(Editors().ParamMainPage.ReaderType->currentIndex(), 1);
        EditorsToImage(Editors(), image);
        QCOMPARE(int(image.PartitionType(4)), 0);
        QCOMPARE(int(image.ButtonFunction(6)), 0);
        QCOMPARE(int(image.SystemIndicatorType(2)), 22);
        QCOMPARE(int(image.Image[ReaderIndicationOffset]), 2);
        QCOMPARE(int(image.Image[DeviceFlagsOffset]), 0x07);
        QCOMPARE(int(image.Image[ShowDuressOffset]), 1);
        // The PIN still reads 1234, and the broken check byte is left as it was, not rewritten.
        QCOMPARE(image.Pin(), QStringLiteral("1234"));
        QCOMPARE(int(image.Image[PinBlockOffset + 7]), int(original.Image[PinBlockOffset + 7] ^ 0x5A));
        QCOMPARE(int(image.Image[400]), 0x77);
        QCOMPARE(int(image.Image[IndicationTableOffset + 3]), 0x12);
    }

    // A PIN block of bytes 0x11..0x88 shows as an empty field. Taking it back gives a block equal
    // to a default TCodeBytes.
    void pinWithoutMarkerIsTakenAsEmpty()
    {
        TConfigImage image;
        image.Image = BaseImage();
        for (int b = 0; b < 8; ++b)
            image.Image[PinBlockOffset + b] = uint8_t(0x11 * (b + 1));
        ImageToEditors(image, Editors());
        QCOMPARE(Editors().ParamMainPage.MainParamPin->text(), QString());
        EditorsToImage(Editors(), image);
        QCOMPARE(image.PinBlock(), TCodeBytes{});
    }

    // Taking a field that holds no number corrects the editor as well as the image. The partition
    // number ab becomes 0, and the time x1 becomes 255.
    void takeSetsFieldsThatAreNoNumber()
    {
        TConfigImage image;
        image.Image = BaseImage();
        ImageToEditors(image, Editors());
        Editors().ParamObjPage.ArrayEditNumber[2]->setText(QStringLiteral("ab"));
        Editors().ParamMainPage.ParamTime[TimeTrouble]->setText(QStringLiteral("x1"));
        EditorsToImage(Editors(), image);
        QCOMPARE(Editors().ParamObjPage.ArrayEditNumber[2]->text(), QStringLiteral("0"));
        QCOMPARE(int(image.PartitionNumber(2)), 0);
        QCOMPARE(Editors().ParamMainPage.ParamTime[TimeTrouble]->text(), QStringLiteral("255"));
        QCOMPARE(int(image.AlarmTimeTrouble()), 255);
    }

    void valuesTravelBothWays()
    {
        TConfigImage image;
        image.Image = BaseImage();
        ImageToEditors(image, Editors());
        TParamAll &e = Editors();
        e.ParamObjPage.ArrayEditNumber[59]->setText(QStringLiteral("0042"));
        // List position 15 is partition type code 21, and button position 7 is code 15, matching
        // the maps in listMaps.
        e.ParamObjPage.ArrayComboBoxType[59]->setCurrentIndex(15);
        e.ParamObjPage.ArrayComboBoxBut[59]->setCurrentIndex(7);
        e.ParamMainPage.MainParam2U->setChecked(true);
        e.ParamMainPage.MainParamBell->setChecked(false);
        e.ParamMainPage.MainParamReset->setChecked(true);
        // Indicator 1 at position 7 is stored as code 19, and indicator 8 at position 2 as code
        // 13.
        e.ParamMainPage.SystemParamType[0]->setCurrentIndex(7);
        e.ParamMainPage.SystemParamType[7]->setCurrentIndex(2);
        // The fields are filled in index order, and the checks below read them as discharge, fire,
        // panic, intrusion, trouble and other.
        const std::array<int, AlarmTimeCount> times{1, 2, 3, 4, 5, 6};
        for (int t = 0; t < AlarmTimeCount; ++t)
            e.ParamMainPage.ParamTime[t]->setText(QString::number(times[t]));
        e.ParamKeyPage.ParamKey[7]->setText(QStringLiteral("5a0000012345671a"));
        EditorsToImage(e, image);
        QCOMPARE(int(image.PartitionNumber(59)), 42);
        QCOMPARE(int(image.PartitionType(59)), 21);
        QCOMPARE(int(image.ButtonFunction(59)), 15);
        QVERIFY(image.DeviceFlag(TDeviceFlag::TwoPowerInputs));
        QVERIFY(!image.DeviceFlag(TDeviceFlag::ButtonBeep));
        QVERIFY(image.DeviceFlag(TDeviceFlag::CredentialSilencing));
        QCOMPARE(int(image.Image[323]), 19);  // indicator 1 is stored after indicator 8
        QCOMPARE(int(image.Image[322]), 13);  // indicator 8
        QCOMPARE(int(image.AlarmTimeDischarge()), 1);
        QCOMPARE(int(image.AlarmTimeFire()), 2);
        QCOMPARE(int(image.AlarmTimePanic()), 3);
        QCOMPARE(int(image.AlarmTimeIntrusion()), 4);
        QCOMPARE(int(image.AlarmTimeTrouble()), 5);
        QCOMPARE(int(image.AlarmTimeOther()), 6);
        ImageToEditors(image, e);
        // The image holds a number, so 0042 comes back as 42.
        QCOMPARE(e.ParamObjPage.ArrayEditNumber[59]->text(), QStringLiteral("42"));
        QCOMPARE(e.ParamKeyPage.ParamKey[7]->text(), QStringLiteral("5A0000012345671A")); // upper case
    }

    // Credential fields take any typed character, unlike the partition and time fields.
    void credentialFieldsHaveNoFilter()
    {
        QLineEdit *key = Editors().ParamKeyPage.ParamKey[0];
        key->clear();
        Type(key, QStringLiteral("zz0123456789ABCDEF!"));
        QCOMPARE(key->text(), QStringLiteral("zz0123456789ABCDEF!"));
    }

    // For VD the button column and the PIN label are disabled while the reader type and 2U stay
    // enabled. For VKD the button labels and bell are enabled and the reader type is disabled.
    void modelRule()
    {
        ApplyModelRule(Editors(), TDeviceModel::VD);
        QVERIFY(!Editors().ParamObjPage.ArrayComboBoxBut[30]->isEnabled());
        QVERIFY(!Editors().ParamMainPage.LabelMainPin->isEnabled());
        QVERIFY(Editors().ParamMainPage.LabelMainReaderType->isEnabled());
        QVERIFY(Editors().ParamMainPage.MainParam2U->isEnabled());
        ApplyModelRule(Editors(), TDeviceModel::VKD);
        QVERIFY(Editors().ParamObjPage.ArrayLabelBut[30]->isEnabled());
        QVERIFY(Editors().ParamMainPage.MainParamBell->isEnabled());
        QVERIFY(!Editors().ParamMainPage.ReaderType->isEnabled());
    }

    // Cells form columns 169 wide, 12 rows of 72 each, so index 59 is in column 4. Within a cell
    // the number edit sits at x+133, the type list at x+34, y+23 and the button list at x+40,
    // y+45. Dividers sit at x+167 and y+68.
    void partitionCellLayout()
    {
        const TParamObjPage &obj = Editors().ParamObjPage;
        // Cell 13 (index 12) starts column 2; cell 24 ends it.
        QCOMPARE(obj.ArrayEditNumber[12]->geometry(), QRect(169 + 133, 1, 34, 21));
        QCOMPARE(obj.ArrayComboBoxType[23]->geometry(), QRect(169 + 34, 72 * 11 + 23, 133, 21));
        QCOMPARE(obj.ArrayComboBoxBut[59]->geometry(), QRect(169 * 4 + 40, 72 * 11 + 45, 126, 21));
        QCOMPARE(obj.ArrayPanelVert[4]->geometry(), QRect(169 * 4 + 167, 0, 2, 860));
        QCOMPARE(obj.ArrayPanelHoriz[11]->geometry(), QRect(0, 72 * 11 + 68, 844, 2));
        // Object names count from 1 while the arrays count from 0.
        QCOMPARE(obj.ArrayEditNumber[0]->objectName(), QStringLiteral("ArrayEditNumber1"));
    }
};

QTEST_MAIN(TestEditors)
#include "gui_editors.moc"
