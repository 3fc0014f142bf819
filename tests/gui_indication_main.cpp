// The indication and sound settings pages inside the main window: created
// with it, filled by its language routine, and reset to indication type 0 and
// the first sound by each new configuration.

#include "gui_support.h"

#include "app/Questions.h"
#include "config/BaseImage.h"
#include "editors/AddStateDialog.h"
#include "editors/IndicationPage.h"
#include "editors/LedPictures.h"
#include "editors/PreviewWindow.h"

#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

using namespace guitest;

namespace {

// "New configuration" without a device: the model chooser answers Create.
void CreateNew(TWindow &window)
{
    OnNextModal<TfQuestions>([](TfQuestions *dialog) { dialog->Button1->click(); });
    window->BitBtnCreatClick();
}

} // namespace

class TIndicationInMainWindow : public QObject {
    Q_OBJECT
private slots:
    void pagesLiveInTheirTabsWithTheirWindows();
    void newConfigurationLoadsTypeZeroAndFirstSound();
};

void TIndicationInMainWindow::pagesLiveInTheirTabsWithTheirWindows()
{
    TWindow window(QStringLiteral("Rus"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
    auto *ind = window->PageSettings->findChild<TParamIndPage *>();
    auto *sound = window->PageSound->findChild<TParamSoundPage *>();
    QVERIFY(ind);
    QVERIFY(sound);
    // One preview window and one add-state dialog, owned by the main window.
    QCOMPARE(window->findChildren<TFormSeeInd *>().size(), 1);
    QCOMPARE(window->findChildren<TfAddState *>().size(), 1);
    QCOMPARE(window->findChild<TfAddState *>()->bGetStateOk->text(), QString("Ок"));
    QCOMPARE(window->findChild<TFormSeeInd *>()->windowTitle(), QString("Проверка"));
    // The language routine filled the lists.
    QCOMPARE(ind->NumberSettingsInd->count(), 24);
    QCOMPARE(ind->ButtonIndSee->text(), QString("Проверка"));
    QCOMPARE(ind->ArraySoundPrior[0]->itemText(98), QString("99 - Min"));
    QCOMPARE(sound->NumberSettingsSound->count(), 30);
    QCOMPARE(sound->ComboBoxSoundSee->currentText(), QString("4 c"));
    QCOMPARE(sound->ButtonSoundSee->text(), QString("Проверка"));
    QVERIFY(!window->PageControl->isEnabled()); // nothing loaded yet
}

void TIndicationInMainWindow::newConfigurationLoadsTypeZeroAndFirstSound()
{
    TWindow window(QStringLiteral("Rus"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.Form.get()));
    auto *ind = window->PageSettings->findChild<TParamIndPage *>();
    auto *sound = window->PageSound->findChild<TParamSoundPage *>();
    CreateNew(window);
    QVERIFY(window->PageControl->isEnabled());
    TConfigImage &image = window->ConfigImage();

    QCOMPARE(ind->CurrentType(), 0);
    QCOMPARE(ind->RowStates(1), QStringList{"Тихая тревога, Предъявлен код принуждения"});
    // Loading type 0 wrote its green-half columns back as 0xC.
    QCOMPARE(image.Image[TConfigImage::IndicationRowOffset(0, 8) + 12], uint8_t(0xCC));
    QCOMPARE(sound->NumberSettingsSound->currentIndex(), 0);
    for (int k = 0; k < SoundSteps; ++k)
        QCOMPARE(sound->ArraySoundPosImage[k]->pixmap().cacheKey(),
                 SoundStepPicture(image.SoundStep(1, k)).cacheKey());

    // Edits go straight into the image; a new configuration starts over at type 0.
    ind->SelectIndicationType(5);
    sound->SelectSound(8);
    QTest::mouseClick(sound->ArraySoundPosImage[3], Qt::LeftButton);
    QCOMPARE(image.Image[SoundPatternOffset + 4 * 9], uint8_t(0xEF));
    CreateNew(window);
    QCOMPARE(ind->CurrentType(), 0);
    QCOMPARE(sound->NumberSettingsSound->currentIndex(), 0);
    QCOMPARE(image.Image[SoundPatternOffset + 4 * 9], BaseImage()[SoundPatternOffset + 4 * 9]);
}

QTEST_MAIN(TIndicationInMainWindow)
#include "gui_indication_main.moc"
