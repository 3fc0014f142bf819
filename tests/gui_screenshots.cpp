// Pictures of every page and dialog, for the README and for review.
//
// As a test it renders each of them and checks that something was drawn.
// With N4100_SCREENSHOT_DIR set it also writes them as PNG files there, in the
// language N4100_SCREENSHOT_LANGUAGE ("Rus" or "Eng", default "Eng");
// scripts/screenshots runs it once per language under Xvfb.

#include "gui_support.h"

#include "app/FormAddCom.h"
#include "app/FormSearch.h"
#include "app/KeyCode.h"
#include "app/Questions.h"
#include "editors/AddStateDialog.h"
#include "editors/IndicationPage.h"
#include "editors/PreviewWindow.h"

#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>

using namespace guitest;

class TestScreenshots : public QObject {
    Q_OBJECT

    std::unique_ptr<TDemoBus> fBus;
    QString fFolder;
    QString fLanguage;
    int fCount = 0;

    void Shot(QWidget *widget, const QString &name)
    {
        QCoreApplication::processEvents();
        const QPixmap picture = widget->grab();
        QVERIFY2(!picture.isNull() && picture.width() > 50 && picture.height() > 50, qPrintable(name));
        // Something was drawn: the picture is not one flat colour.
        const QImage image = picture.toImage();
        const QRgb first = image.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 7)
            for (int x = 0; x < image.width() && !varied; x += 7)
                varied = image.pixel(x, y) != first;
        QVERIFY2(varied, qPrintable(name));
        ++fCount;
        if (!fFolder.isEmpty())
            QVERIFY(picture.save(QDir(fFolder).filePath(fLanguage.toLower() + QLatin1Char('-') + name + QStringLiteral(".png"))));
    }

    // Shows a dialog without its own event loop, takes its picture, hides it.
    void ShotDialog(QDialog *dialog, const QString &name)
    {
        dialog->show();
        QTest::qWait(50);
        Shot(dialog, name);
        dialog->hide();
    }

private slots:
    void initTestCase()
    {
        fFolder = qEnvironmentVariable("N4100_SCREENSHOT_DIR");
        fLanguage = qEnvironmentVariable("N4100_SCREENSHOT_LANGUAGE", QStringLiteral("Eng"));
        if (!fFolder.isEmpty())
            QDir().mkpath(fFolder);
        fBus = std::make_unique<TDemoBus>();
        fBus->Bus.AddDevice(1, DeviceTypeVD);
        fBus->Bus.AddDevice(2, DeviceTypeVKD);
        QVERIFY(fBus->Start());
    }

    void everyPageAndDialog()
    {
        TWindow window(fLanguage, {QStringLiteral("COM1"), QStringLiteral("COM3")}, 3);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
        Shot(window.Form.get(), QStringLiteral("01-start"));

        ShotDialog(window->fQuestions, QStringLiteral("10-new-configuration"));
        ShotDialog(window->FormAddCom, QStringLiteral("11-add-port"));
        ShotDialog(window->fKeyCode, QStringLiteral("12-credential-code"));

        OnNextModal<TFormSearch>([this](TFormSearch *dialog) {
            dialog->BitBtn1->click();
            Shot(dialog, QStringLiteral("13-search"));
            dialog->ListBox1->setCurrentRow(1);
            dialog->BitBtnOk->click();
        });
        window->BitBtnFindClick();
        QVERIFY(window->PageControl->isEnabled());

        // A green-half step in the first row, so the picture shows its
        // list text whole beside the others.
        auto *indPage = window->PageSettings->findChild<TParamIndPage *>();
        QVERIFY(indPage);
        const QStringList colours = WorkingTables().Colours;
        const int greenHalf = std::max(colours.indexOf(QStringLiteral("Зп")), colours.indexOf(QStringLiteral("GH")));
        QVERIFY(greenHalf > 0);
        indPage->ArrayIndColorPos[1]->setCurrentIndex(greenHalf);
        indPage->IndColorPosClick(indPage->ArrayIndColorPos[1]);
        QCOMPARE(indPage->ArrayIndColorPos[1]->currentIndex(), greenHalf);

        const QStringList pages{QStringLiteral("02-partitions"), QStringLiteral("03-device"),
                                QStringLiteral("04-credentials"), QStringLiteral("05-indication"),
                                QStringLiteral("06-sound")};
        for (int i = 0; i < window->PageControl->count() && i < pages.size(); ++i) {
            window->PageControl->setCurrentIndex(i);
            Shot(window.Form.get(), pages[i]);
        }

        // The preview window and the add-state dialog, opened from the
        // indication page as its buttons open them.
        auto *ind = window->PageSettings->findChild<TParamIndPage *>();
        QVERIFY(ind);
        QCOMPARE(ind->CurrentType(), 0);
        const QString previewCaption = Caption(75);
        bool previewShown = false;
        // (As a QDialog: the preview's own reject() is not public.)
        OnNextModal<QDialog>([&](QDialog *dialog) {
            auto *preview = qobject_cast<TFormSeeInd *>(dialog);
            QVERIFY(preview);
            previewShown = true;
            QCOMPARE(preview->size(), QSize(580, 686));
            QCOMPARE(preview->windowTitle(), previewCaption);
            QCOMPARE(preview->ButtonFormSeeClose->text(), Caption(76));
            QVERIFY(preview->ScrollBoxSee->isVisible());
            QVERIFY(preview->SeeCheck[0]->isChecked());
            Shot(preview, QStringLiteral("07-preview"));
            preview->ButtonFormSeeClose->click();
        });
        ind->ButtonIndSee->click();
        QVERIFY(previewShown);

        // Row 2 of type 0 holds a state, so the one-row window has a LED to show.
        QVERIFY(!ind->RowStates(1).isEmpty());
        previewShown = false;
        OnNextModal<QDialog>([&](QDialog *dialog) {
            auto *preview = qobject_cast<TFormSeeInd *>(dialog);
            QVERIFY(preview);
            previewShown = true;
            QCOMPARE(preview->size(), QSize(291, 85));
            QVERIFY(!preview->ScrollBoxSee->isVisible());
            QCOMPARE(preview->CurrentRow(), 2);
            Shot(preview, QStringLiteral("08-preview-row"));
            preview->ButtonFormSeeClose->click();
        });
        ind->ArraySeeIndState[1]->click();
        QVERIFY(previewShown);

        bool addStateShown = false;
        const QStringList rowBefore = ind->RowStates(1);
        OnNextModal<TfAddState>([&](TfAddState *dialog) {
            addStateShown = true;
            // The pool of type 0: every state not yet in one of its rows.
            QVERIFY(dialog->IndAllListEvent->count() > 0);
            QCOMPARE(dialog->IndAllListEvent->count(), dialog->Pool().size());
            for (int r = 0; r < IndicationRowCount; ++r)
                for (const QString &name : ind->RowStates(r))
                    QVERIFY2(!dialog->PoolContains(name), qPrintable(name));
            QCOMPARE(dialog->bGetStateCancel->text(), Caption(61));
            Shot(dialog, QStringLiteral("09-add-state"));
            dialog->bGetStateCancel->click();
        });
        ind->ArrayEventAdd[1]->click();
        QVERIFY(addStateShown);
        QCOMPARE(ind->RowStates(1), rowBefore);

        QMessageBox box(QMessageBox::Question, window->windowTitle(), Message(22),
                        QMessageBox::Yes | QMessageBox::Cancel, window.Form.get());
        box.show();
        QTest::qWait(50);
        Shot(&box, QStringLiteral("14-message"));
        box.hide();
        QVERIFY(fCount >= 13);
    }

    void cleanupTestCase() { fBus.reset(); }
};

QTEST_MAIN(TestScreenshots)
#include "gui_screenshots.moc"
