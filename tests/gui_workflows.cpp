// The six actions of the main window end to end, against simulated devices on
// the demonstration socket: an N4100-VD at address 1, an N4100-VKD at 2.

#include "gui_support.h"

#include "app/FormSearch.h"
#include "app/KeyCode.h"
#include "app/Questions.h"
#include "app/UpDown.h"
#include "config/BaseImage.h"
#include "config/ConfigFile.h"
#include "config/CredentialCodes.h"
#include "config/OneWireCrc.h"
#include "editors/NumberEdits.h"

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

using namespace guitest;

namespace {

// A credential code with a right checksum.
TCodeBytes ValidCode(uint8_t family, uint8_t serial)
{
    // Only the family and second byte vary and the last byte is overwritten with the checksum of
    // the first seven, so two calls with the same arguments give identical codes and different
    // second bytes give different ones.
    TCodeBytes code{family, serial, 0x22, 0x33, 0x44, 0x55, 0x66, 0};
    code[7] = OneWireCrc(code.data(), 7);
    return code;
}

// Runs a whole search in the dialog and selects line `row`.
void SearchAndSelect(int row)
{
    // The action runs inside the search dialog's own event loop, so it has to be queued before the
    // window call that opens the dialog; Read calls this first and BitBtnFindClick second for that
    // reason.
    OnNextModal<TFormSearch>([row](TFormSearch *dialog) {
        dialog->BitBtn1->click(); // runs the whole search
        // Rows follow the order the search lists the devices, so on this bus row 0 is address 1
        // and row 1 is address 2, as readFillsTheEditorsAndEnablesThePages checks.
        dialog->ListBox1->setCurrentRow(row);
        dialog->BitBtnOk->click();
    });
}

} // namespace

// Each test builds its own window, while the simulated bus and its server are made once in
// initTestCase and shared by all tests; init restores both devices before every test, so what one
// test writes never reaches the next.
class TestWorkflows : public QObject {
    Q_OBJECT

    std::unique_ptr<TDemoBus> fBus;

    // Each of the two devices gets the base image, no codes and no events, then a few marks of its
    // own, so that values seen after a read can only have come from the device; the 0 returned to
    // WithDevice is discarded here.
    void ResetDevices()
    {
        for (uint8_t a : {uint8_t(1), uint8_t(2)})
            fBus->Bus.WithDevice(a, [](SimDevice &device) {
                device.Memory = BaseImage();
                device.Codes = {};
                device.Events.clear();
                // Something of its own to tell a read from a new configuration.
                device.Memory[PartitionNumberOffset] = static_cast<uint8_t>(30 + device.Address);
                // A read has to show this unknown type as combo index 0, and
                // writeSendsTheEditedValues counts its change from 13 to 0 among the memory
                // writes.
                device.Memory[PartitionTypeOffset + 4] = 13; // not in the type list
                // Slot 1 holds a code whose second byte is the device address, so the two devices
                // carry different codes.
                device.Codes[1] = ValidCode(0x01, device.Address);
                return 0;
            });
    }

    // A window that has read the device at `address` (line 0 = address 1, line 1 = address 2).
    void Read(TWindow &window, int row)
    {
        // BitBtnFindClick stays in the dialog's modal loop until the dialog closes, so the queued
        // action has already searched, selected and confirmed by the time this returns.
        SearchAndSelect(row);
        window->BitBtnFindClick();
    }

private slots:
    void initTestCase()
    {
        // The bus has to exist before any window, and devices are added before Start so the server
        // answers for both from its first exchange.
        fBus = std::make_unique<TDemoBus>();
        fBus->Bus.AddDevice(1, DeviceTypeVD);
        fBus->Bus.AddDevice(2, DeviceTypeVKD);
        QVERIFY(fBus->Start());
    }
    void init() { ResetDevices(); }
    void cleanupTestCase() { fBus.reset(); }

    void readFillsTheEditorsAndEnablesThePages()
    {
        // A fresh window shows caption 1 and disabled pages until a configuration is held.
        TWindow window;
        window->show();
        QCOMPARE(window->windowTitle(), Caption(1));
        QVERIFY(!window->PageControl->isEnabled());
        QStringList lines;
        // Capturing lines by reference works because the action finishes inside BitBtnFindClick,
        // before lines is compared below.
        OnNextModal<TFormSearch>([&lines](TFormSearch *dialog) {
            dialog->BitBtn1->click();
            for (int i = 0; i < dialog->ListBox1->count(); ++i)
                lines.append(dialog->ListBox1->item(i)->text());
            QCOMPARE(dialog->ListBox1->currentRow(), 0); // the first device found is selected
            QCOMPARE(dialog->windowTitle(), Message(29));
            QVERIFY(dialog->BitBtnOk->isEnabled());
            dialog->ListBox1->setCurrentRow(1);
            dialog->BitBtnOk->click();
        });
        window->BitBtnFindClick();
        QCOMPARE(lines, (QStringList{QStringLiteral("Address 1 : N4100-VD of version 2.45"),
                                     QStringLiteral("Address 2 : N4100-VKD of version 2.45")}));
        // After a read the caption is message 4 followed by the device address.
        QCOMPARE(window->windowTitle(), Message(4) + QStringLiteral("2"));
        QVERIFY(window->PageControl->isEnabled());
        // Six pages before a read, as selectingWithoutADeviceShowsMessage25 checks, and five after
        // it.
        QCOMPARE(window->PageControl->count(), 5); // the information page is gone
        QCOMPARE(window->PageControl->currentWidget(), window->PageObject);
        const TConfigImage &image = window->ConfigImage();
        QCOMPARE(image.DeviceAddress, uint8_t(2));
        QCOMPARE(image.Model, TDeviceModel::VKD);
        QVERIFY(image.Loaded);
        TParamAll &editors = window->ParamAll();
        QCOMPARE(editors.ParamObjPage.ArrayEditNumber[0]->text(), QStringLiteral("32"));
        QCOMPARE(editors.ParamObjPage.ArrayComboBoxType[4]->currentIndex(), 0);
        // Slot 1 shows the code ResetDevices gave address 2, proving the codes were read too.
        QCOMPARE(editors.ParamKeyPage.ParamKey[1]->text(), CodeToText(ValidCode(0x01, 2)));
        // The N4100-VKD has buttons and an access code, no reader type.
        QVERIFY(editors.ParamObjPage.ArrayComboBoxBut[0]->isEnabled());
        QVERIFY(editors.ParamMainPage.MainParamPin->isEnabled());
        QVERIFY(!editors.ParamMainPage.ReaderType->isEnabled());
        QVERIFY(window->BitBtnFind->isEnabled()); // busy state ended
        QVERIFY(!window->ProgressBarOperation->isVisible());
        // A read into a window that holds nothing asks no question, so no message is recorded.
        QVERIFY(window.Messages.Shown.isEmpty());
    }

    // The N4100-VD gets the opposite rule of the N4100-VKD: buttons, bell and access code
    // disabled, reader type enabled.
    void readOfTheVdAppliesItsModelRule()
    {
        TWindow window;
        window->show();
        Read(window, 0);
        TParamAll &editors = window->ParamAll();
        QCOMPARE(window->ConfigImage().Model, TDeviceModel::VD);
        QVERIFY(!editors.ParamObjPage.ArrayComboBoxBut[0]->isEnabled());
        QVERIFY(!editors.ParamObjPage.ArrayLabelBut[59]->isEnabled());
        QVERIFY(!editors.ParamMainPage.MainParamPin->isEnabled());
        QVERIFY(!editors.ParamMainPage.MainParamBell->isEnabled());
        QVERIFY(editors.ParamMainPage.ReaderType->isEnabled());
        QCOMPARE(window->windowTitle(), Message(4) + QStringLiteral("1"));
    }

    void cancelledSearchAfterAReadLosesTheConfiguration()
    {
        TWindow window;
        window->show();
        Read(window, 1);
        const QString caption = window->windowTitle();
        bool stopped = false;
        int found = -1;
        OnNextModal<TFormSearch>([&](TFormSearch *dialog) {
            // Stop the search once it has reached address 3, then cancel.
            auto *watch = new QTimer(dialog);
            QObject::connect(watch, &QTimer::timeout, dialog, [&stopped, dialog, watch] {
                // Progress 3 means addresses 1 and 2 have been asked, so both devices are already
                // listed when the stop comes, which is why found is 2.
                if (dialog->Searching() && dialog->ProgressBar1->value() >= 3) {
                    watch->stop();
                    stopped = true;
                    dialog->BitBtn1->click();
                }
            });
            watch->start(1);
            // This click starts the search and returns only after it has stopped, since the stop
            // is clicked from the watch timer's slot during the search.
            dialog->BitBtn1->click();
            found = dialog->ListBox1->count();
            QVERIFY(!dialog->Searching());
            QVERIFY(dialog->BitBtnCancel->isEnabled());
            dialog->BitBtnCancel->click();
        });
        // Because a device was read, opening the search first asks message 2 with Yes and Cancel;
        // the empty answer queue gives Yes, the dialog opens, and cancelling it drops the
        // configuration held so far.
        window->BitBtnFindClick();
        QVERIFY(stopped);
        QCOMPARE(found, 2); // devices found before the stop stay listed
        QCOMPARE(window.Messages.Shown.size(), 1);
        QCOMPARE(window.Messages.Shown[0].Text, Message(2));
        QCOMPARE(window.Messages.Shown[0].Kind, TMessageKind::Warning);
        QCOMPARE(window.Messages.Shown[0].Buttons, TMessageButtons::YesCancel);
        QCOMPARE(window->windowTitle(), caption);
        QVERIFY(!window->PageControl->isEnabled());
        // Address 0 and Loaded false mean no configuration is held, which is why save and write
        // below record no message at all.
        QCOMPARE(window->ConfigImage().DeviceAddress, uint8_t(0));
        QVERIFY(!window->ConfigImage().Loaded);
        // Nothing to save or write now.
        window.Messages.Shown.clear();
        window->BitBtnSaveClick();
        window->BitBtnWriteClick();
        QVERIFY(window.Messages.Shown.isEmpty());
    }

    void cancellingTheDiscardQuestionKeepsTheConfiguration()
    {
        TWindow window;
        window->show();
        Read(window, 1);
        // Cancel to message 2 ends the action before the search dialog opens, so no dialog action
        // is queued in this test.
        window.Messages.Answers = {TMessageAnswer::Cancel};
        window->BitBtnFindClick(); // no dialog: the question ends it
        QCOMPARE(window->ConfigImage().DeviceAddress, uint8_t(2));
        QVERIFY(window->PageControl->isEnabled());
    }

    void selectingWithoutADeviceShowsMessage25()
    {
        TWindow window;
        window->show();
        OnNextModal<TFormSearch>([](TFormSearch *dialog) {
            // With nothing listed, Ok keeps the dialog open and message 25 is recorded through the
            // window's message function; Cancel is then needed to end the dialog.
            dialog->BitBtnOk->click(); // empty list
            QVERIFY(dialog->isVisible());
            dialog->BitBtnCancel->click();
        });
        window->BitBtnFindClick();
        QCOMPARE(window.Messages.Texts(), QStringList{Message(25)});
        QCOMPARE(window.Messages.Shown[0].Kind, TMessageKind::Information);
        QVERIFY(!window->PageControl->isEnabled());
        QCOMPARE(window->windowTitle(), Caption(1));
        // The information page is still there, six pages, since nothing was loaded.
        QCOMPARE(window->PageControl->count(), 6);
    }

    void newWithoutADeviceAsksForTheModel()
    {
        TWindow window;
        window->show();
        OnNextModal<TfQuestions>([](TfQuestions *dialog) {
            // On a fresh settings file the chooser starts on rbType44.
            QVERIFY(dialog->rbType44->isChecked());
            dialog->rbType10->setChecked(true);
            dialog->Button1->click();
        });
        window->BitBtnCreatClick();
        const TConfigImage &image = window->ConfigImage();
        QCOMPARE(image.Model, TDeviceModel::VD);
        QVERIFY(image.Loaded);
        // The same number the search lines show as version 2.45.
        QCOMPARE(image.Version, uint16_t(245));
        QCOMPARE(window->windowTitle(), Caption(1));
        QVERIFY(window->PageControl->isEnabled());
        QCOMPARE(window->PageControl->count(), 5);
        // A new configuration starts with no credential codes and an empty access code.
        QCOMPARE(window->ParamAll().ParamKeyPage.ParamKey[0]->text(), NoCodeText);
        QCOMPARE(window->ParamAll().ParamMainPage.MainParamPin->text(), QString());
        // Write does nothing without a device.
        fBus->Bus.ClearLog();
        window->BitBtnWriteClick();
        QVERIFY(window.Messages.Shown.isEmpty());
        QCOMPARE(fBus->Bus.LogSize(), size_t(0));
        // The choice stays for the next time; cancel ends the action.
        OnNextModal<TfQuestions>([](TfQuestions *dialog) {
            QVERIFY(dialog->rbType10->isChecked());
            dialog->Button2->click();
        });
        window->BitBtnCreatClick();
        QCOMPARE(window->ConfigImage().Model, TDeviceModel::VD);
    }

    void newAfterAReadKeepsTheModelAndWritesTheBaseConfiguration()
    {
        TWindow window;
        window->show();
        Read(window, 1);
        // With a device attached, New asks message 7 instead of opening the chooser; the empty
        // queue answers Yes, and model and address stay those of the read.
        window->BitBtnCreatClick(); // message 7, not the model chooser
        QCOMPARE(window.Messages.Texts(), QStringList{Message(7)});
        QCOMPARE(window.Messages.Shown[0].Kind, TMessageKind::Confirmation);
        QCOMPARE(window->ConfigImage().Model, TDeviceModel::VKD);
        QCOMPARE(window->ConfigImage().DeviceAddress, uint8_t(2));
        QCOMPARE(window->windowTitle(), Message(4) + QStringLiteral("2"));
        window.Messages.Shown.clear();
        window->BitBtnWriteClick();
        QCOMPARE(window.Messages.Texts(), QStringList{Message(22)});
        // WithDevice returns what the lambda returns, here a copy of the whole simulated device.
        const SimDevice device = fBus->Bus.WithDevice(2, [](SimDevice &d) { return d; });
        // The base configuration as the editors leave it: showing indication
        // type 0 writes its green-half row 9 back with green nibbles 0xC
        // instead of the base configuration's 0x3.
        TImageBytes expected = BaseImage();
        // Only bytes 12 to 15 of the row that IndicationRowOffset(0, 8) gives change from the base
        // image; each of the four becomes 0xCC.
        for (int j = 0; j < 4; ++j)
            expected[TConfigImage::IndicationRowOffset(0, 8) + 12 + j] = 0xCC;
        int differing = 0;
        // Bytes outside InUsedMap are skipped, so the check holds whatever the write leaves there.
        for (int n = 0; n < ConfigSize; ++n)
            differing += InUsedMap(n) && device.Memory[n] != expected[n] ? 1 : 0;
        QCOMPARE(differing, 0);
        // The new configuration has no codes, so slot 1 is cleared, replacing the code
        // ResetDevices put there.
        QCOMPARE(device.Codes[1], TCodeBytes{});
        // Exactly one finish is recorded, so the write ran to its end once.
        QCOMPARE(device.FinishCount, 1);
    }

    void writeSendsTheEditedValues()
    {
        TWindow window;
        window->show();
        Read(window, 1);
        TParamAll &editors = window->ParamAll();
        editors.ParamObjPage.ArrayEditNumber[0]->setText(QStringLiteral("1234"));
        editors.ParamMainPage.MainParamPin->setText(QStringLiteral("4321"));
        // Lower-cased text must still write the same code bytes, as the comparison below checks.
        editors.ParamKeyPage.ParamKey[3]->setText(CodeToText(ValidCode(0x01, 0x77)).toLower());
        fBus->Bus.ClearLog();
        window->BitBtnWriteClick();
        QCOMPARE(window.Messages.Texts(), QStringList{Message(22)});
        const SimDevice device = fBus->Bus.WithDevice(2, [](SimDevice &d) { return d; });
        // 1234 is 0x04D2: the low byte 0xD2 goes to offset 0 and the high byte 0x04 to offset 1.
        QCOMPARE(device.Memory[0], uint8_t(1234 & 0xFF));
        QCOMPARE(device.Memory[1], uint8_t(1234 >> 8));
        QCOMPARE(device.Memory[PinBlockOffset], uint8_t(0xF0));
        // The second byte 0x21 holds the last two digits, 1 in the low nibble and 2 in the high
        // one.
        QCOMPARE(device.Memory[PinBlockOffset + 1], uint8_t(0x21)); // "4321" packed from the last digit
        QCOMPARE(device.Codes[3], ValidCode(0x01, 0x77));
        // Only what changed went out: the memory writes touch the first
        // partition, the access code and the type of position 5 (13 -> 0).
        int writes = 0;
        // The log was cleared just before the write, so only this write's entries are counted;
        // entries with command 0x41 are the memory writes, and the check accepts two to four of
        // them.
        for (const TSimLogEntry &entry : fBus->Bus.Log())
            writes += entry.Command == 0x41 ? 1 : 0;
        QVERIFY(writes >= 2 && writes <= 4);
        QVERIFY(window->BitBtnWrite->isEnabled());
    }

    void writeToAnotherPortAsksAndCancelWritesNothing()
    {
        // Two ports are offered and the settings select port 1.
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM1"), QStringLiteral("COM2")}, 1);
        window->show();
        Read(window, 1);
        // Switching to the second port makes the write ask about the port: the first answer, Yes,
        // goes to message 22, the second, Cancel, to message 30, which ends the write before
        // anything is sent.
        window->ComEntries().at(1)->trigger(); // COM2 now
        window->ParamAll().ParamObjPage.ArrayEditNumber[0]->setText(QStringLiteral("77"));
        window.Messages.Answers = {TMessageAnswer::Yes, TMessageAnswer::Cancel};
        fBus->Bus.ClearLog();
        window->BitBtnWriteClick();
        QCOMPARE(window.Messages.Texts(), (QStringList{Message(22), Message(30)}));
        QCOMPARE(fBus->Bus.LogSize(), size_t(0));
        // Cancelling leaves the busy state, so Find is enabled again.
        QVERIFY(window->BitBtnFind->isEnabled());
    }

    void duplicateCodesStopSaveAndWriteWithTheirEndings()
    {
        TWindow window;
        window->show();
        Read(window, 1);
        const QString code = CodeToText(ValidCode(0x01, 0x42));
        TParamAll &editors = window->ParamAll();
        // Slots 1 and 5 get the same code; the message reports them as 2 and 6.
        editors.ParamKeyPage.ParamKey[1]->setText(code);
        editors.ParamKeyPage.ParamKey[5]->setText(code);
        const QString start = Message(13) + QStringLiteral("2") + Message(14) + QStringLiteral("6");
        window->BitBtnSaveClick();
        window->BitBtnWriteClick();
        // Save's message ends with "!" and Write's with " !", and each stops its action.
        QCOMPARE(window.Messages.Texts(), (QStringList{start + QStringLiteral("!"), start + QStringLiteral(" !")}));
        QCOMPARE(window.Messages.Shown[0].Kind, TMessageKind::Warning);
        QCOMPARE(window.Messages.Shown[1].Kind, TMessageKind::Warning);
        // Nothing was taken into the image.
        QCOMPARE(window->ConfigImage().Code(6), TCodeBytes{});
    }

    void saveAndOpenRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("panel"));
        TWindow window;
        window->show();
        Read(window, 1);
        window->ParamAll().ParamMainPage.ParamTime[TimeFire]->setText(QStringLiteral("90"));
        // The injected name replaces the file dialog; a name with no extension is saved with
        // .vconf added.
        window->AskSaveFileName = [path] { return path; };
        window->BitBtnSaveClick();
        // Message 19 is a question; the empty queue answers Yes and the save goes ahead.
        QCOMPARE(window.Messages.Texts(), QStringList{Message(19)});
        QVERIFY(QFile::exists(path + QStringLiteral(".vconf"))); // the default extension

        // Open it in a fresh window without a device: message 9, model from the file.
        TWindow other;
        other->show();
        other->AskOpenFileName = [path] { return path + QStringLiteral(".vconf"); };
        other->BitBtnLoadClick();
        QCOMPARE(other.Messages.Texts(), QStringList{Message(9)});
        QCOMPARE(other->ConfigImage().Model, TDeviceModel::VKD);
        QCOMPARE(other->ParamAll().ParamMainPage.ParamTime[TimeFire]->text(), QStringLiteral("90"));
        // 32 came from the device through the read and was saved with the file.
        QCOMPARE(other->ParamAll().ParamObjPage.ArrayEditNumber[0]->text(), QStringLiteral("32"));
        QVERIFY(other->PageControl->isEnabled());
        QCOMPARE(other->windowTitle(), Caption(1));

        // With the device attached: message 8; DeviceAddress kept.
        window.Messages.Shown.clear();
        window->AskOpenFileName = [path] { return path + QStringLiteral(".vconf"); };
        // The first window is still attached to device 2, so opening records message 8 and keeps
        // its address.
        window->BitBtnLoadClick();
        QCOMPARE(window.Messages.Texts(), QStringList{Message(8)});
        QCOMPARE(window->ConfigImage().DeviceAddress, uint8_t(2));
    }

    void overwriteQuestionCancelledWritesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.vconf"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("original");
        }
        TWindow window;
        window->show();
        OnNextModal<TfQuestions>([](TfQuestions *dialog) { dialog->Button1->click(); });
        window->BitBtnCreatClick();
        window->ParamAll().ParamObjPage.ArrayEditNumber[0]->setText(QStringLiteral("5"));
        window->AskSaveFileName = [path] { return path; };
        // Yes goes to message 19, Cancel to message 20, the overwrite question, which stops the
        // save.
        window.Messages.Answers = {TMessageAnswer::Yes, TMessageAnswer::Cancel};
        window->BitBtnSaveClick();
        QCOMPARE(window.Messages.Texts(), (QStringList{Message(19), Message(20)}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("original"));
        // The first partition still holds the base value, so the 5 typed into the editor was not
        // taken into the image.
        QCOMPARE(int(window->ConfigImage().PartitionNumber(0)), int(BaseImage()[0])); // editors not taken
    }

    void openFailuresShowTheirMessages_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<int>>("messages");
        // The lambda is called at once to build a N4100-VKD base image whose file bytes serve as
        // the good content.
        QByteArray good = ConfigFileBytes([] {
            TConfigImage image;
            image.Model = TDeviceModel::VKD;
            image.Image = BaseImage();
            return image;
        }());
        QByteArray marker = good;
        // Only the second byte changes, which adds message 32 between 9 and 10.
        marker[1] = 0x2C;
        QTest::newRow("wrong marker") << marker << QList<int>{9, 32, 10};
        // Content one byte short and empty content both give 9 and 10 without 32.
        QTest::newRow("one byte short") << good.left(ConfigFileSize - 1) << QList<int>{9, 10};
        QTest::newRow("empty") << QByteArray() << QList<int>{9, 10};
    }
    void openFailuresShowTheirMessages()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<int>, messages);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.vconf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        TWindow window;
        window->show();
        window->AskOpenFileName = [path] { return path; };
        window->BitBtnLoadClick();
        QStringList expected;
        for (int n : messages)
            expected.append(Message(n));
        QCOMPARE(window.Messages.Texts(), expected);
        // Each failure leaves no configuration, disabled pages and all six pages.
        QVERIFY(!window->PageControl->isEnabled());
        QVERIFY(!window->ConfigImage().Loaded);
        QCOMPARE(window->PageControl->count(), 6);
    }

    void openOfAnotherModelWithADeviceIsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vd.vconf"));
        TConfigImage vd;
        vd.Model = TDeviceModel::VD;
        vd.Image = BaseImage();
        // The file is written directly, without a window, with the other model.
        QCOMPARE(SaveConfigFile(vd, path), TSaveResult::Ok);
        TWindow window;
        window->show();
        Read(window, 1); // the N4100-VKD
        window->AskOpenFileName = [path] { return path; };
        window->BitBtnLoadClick();
        // Message 8 comes first because a device is attached, then 33 refuses the other model,
        // then 10; the N4100-VKD configuration stays.
        QCOMPARE(window.Messages.Texts(), (QStringList{Message(8), Message(33), Message(10)}));
        QCOMPARE(window->ConfigImage().Model, TDeviceModel::VKD);
        QVERIFY(window->PageControl->isEnabled());
    }

    void exitAsksOnlyWithADevice()
    {
        {
            TWindow window;
            window->show();
            Read(window, 1);
            // No to message 24 keeps the window open; Yes to the same question then closes it.
            window.Messages.Answers = {TMessageAnswer::No};
            window->BitBtnCloseClick();
            QCOMPARE(window.Messages.Texts(), QStringList{Message(24)});
            QCOMPARE(window.Messages.Shown[0].Buttons, TMessageButtons::YesNo);
            QVERIFY(window->isVisible());
            window.Messages.Answers = {TMessageAnswer::Yes};
            window->BitBtnCloseClick();
            QVERIFY(!window->isVisible());
        }
        {
            // Each block destroys its window before the next one is made; here no device is
            // attached, so Exit closes without a question.
            TWindow window;
            window->show();
            OnNextModal<TfQuestions>([](TfQuestions *dialog) { dialog->Button1->click(); });
            window->BitBtnCreatClick();
            window->BitBtnCloseClick();
            QVERIFY(window.Messages.Shown.isEmpty());
            QVERIFY(!window->isVisible());
        }
    }

    void credentialCodeIsReadIntoItsField()
    {
        TWindow window;
        window->show();
        Read(window, 1);
        const TCodeBytes code = ValidCode(0x01, 0x5A);
        // Pushed before the dialog opens, so it is among the stored events the dialog drains.
        fBus->Bus.PushEvent(2, TSimEvent::Raw({0x04, 0x40, 0x00})); // stored: drained and lost
        QString before = window->ParamAll().ParamKeyPage.ParamKey[2]->text();
        OnNextModal<TfKeyCode>([this, code](TfKeyCode *dialog) {
            QCOMPARE(dialog->udAdress->Position(), 2); // the attached device
            dialog->Button1->click();
            QVERIFY(dialog->Polling());
            QVERIFY(dialog->ProgressBar1->isVisible());
            // The key is presented while the dialog polls.
            fBus->Bus.PushEvent(2, TSimEvent::WithCode(0x04, 17, code, 0x09));
        });
        window->ParamAll().ParamKeyPage.ButtonKey[2]->click();
        // Message 34 is a question; the empty queue answers Yes, which starts the polling.
        QCOMPARE(window.Messages.Texts(), QStringList{Message(34)});
        QCOMPARE(window->ParamAll().ParamKeyPage.ParamKey[2]->text(), CodeToText(code));
        QVERIFY(window->ParamAll().ParamKeyPage.ParamKey[2]->text() != before);
        const auto acknowledged = fBus->Bus.WithDevice(2, [](SimDevice &d) { return d.Acknowledged; });
        // The device got exactly one acknowledgement, carrying the event's last value 0x09.
        QCOMPARE(acknowledged, std::vector<uint8_t>{0x09});

        // Cancelled while polling: the field stays as it was.
        window.Messages.Shown.clear();
        OnNextModal<TfKeyCode>([](TfKeyCode *dialog) {
            dialog->Button1->click();
            QVERIFY(dialog->Polling());
            // Button2 during polling cancels, so slot 4 keeps the text of no code.
            dialog->Button2->click();
        });
        window->ParamAll().ParamKeyPage.ButtonKey[4]->click();
        QCOMPARE(window->ParamAll().ParamKeyPage.ParamKey[4]->text(), NoCodeText);

        // "No" to message 34 leaves the dialog open and reads nothing.
        window.Messages.Answers = {TMessageAnswer::No};
        OnNextModal<TfKeyCode>([](TfKeyCode *dialog) {
            dialog->Button1->click();
            QVERIFY(dialog->isVisible());
            QVERIFY(!dialog->Polling());
            QVERIFY(dialog->Button1->isEnabled());
            dialog->Button2->click();
        });
        window->ParamAll().ParamKeyPage.ButtonKey[4]->click();
        QCOMPARE(window->ParamAll().ParamKeyPage.ParamKey[4]->text(), NoCodeText);
    }

    void credentialDialogReportsASilentDevice()
    {
        TWindow window;
        window->show();
        OnNextModal<TfQuestions>([](TfQuestions *dialog) { dialog->Button1->click(); });
        window->BitBtnCreatClick(); // the pages are enabled, no device attached
        OnNextModal<TfKeyCode>([](TfKeyCode *dialog) {
            // No device has address 9, so after Yes to message 34 the dialog records message 35
            // and closes.
            dialog->udAdress->SetPosition(9); // nobody there
            dialog->Button1->click();
        });
        window->ParamAll().ParamKeyPage.ButtonKey[0]->click();
        QCOMPARE(window.Messages.Texts(), (QStringList{Message(34), Message(35)}));
        QCOMPARE(window->fKeyCode->isVisible(), false);
    }
};

// QTEST_MAIN builds the QApplication the widgets and modal loops need, then runs every private
// slot as a test.
QTEST_MAIN(TestWorkflows)
#include "gui_workflows.moc"
