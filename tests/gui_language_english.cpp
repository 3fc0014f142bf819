// A run in English: the information picture, the captions and the lists.

#include "gui_support.h"

#include "app/Pictures.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>

using namespace guitest;

// Each test starts a window from "Eng" and shows it, so the working tables are filled in English
// before any text is read.
class TestLanguageEnglish : public QObject {
    Q_OBJECT
private slots:
    void englishStart()
    {
        TWindow window(QStringLiteral("Eng"));
        window->show();
        QCOMPARE(WorkingLanguage(), TLanguage::English);
        QCOMPARE(window->windowTitle(), QStringLiteral("N4100-VD\\VKD 2.45"));
        QVERIFY(window->ImageShow->pixmap().toImage() == InfoPicture(TLanguage::English).toImage());
        // This check needs the two language pictures to differ; identical images would fail it.
        QVERIFY(window->ImageShow->pixmap().toImage() != InfoPicture(TLanguage::Russian).toImage());
        QCOMPARE(window->NFile->title(), QStringLiteral("&File")); // with its mnemonic
        QCOMPARE(window->BitBtnSave->toolTip(), QStringLiteral("Save to a File"));
        QCOMPARE(window->PageControl->tabText(0), QStringLiteral("Information"));
        QCOMPARE(window->LabelInfoComment->text(), QStringLiteral("Full Configuration"));
        QCOMPARE(window->ParamAll().ParamObjPage.ArrayLabelNumber[11]->text(), QStringLiteral("LED 12"));
        QCOMPARE(window->ParamAll().ParamObjPage.ArrayLabelInd[0]->text(), QStringLiteral("Type"));
        QCOMPARE(window->ParamAll().ParamMainPage.LabelMainTimeFireAdd->text(), QStringLiteral("1..255 - always"));
        // Each language entry keeps its own name in its own language, whatever the language of the
        // run.
        QCOMPARE(window->nLanguageRussian->text(), QStringLiteral("Русский"));
        QCOMPARE(window->nLanguageEnglish->text(), QStringLiteral("English"));
        QVERIFY(window->nLanguageEnglish->isChecked());
        // Qt's own texts stay English.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }

    void soundPriorityListsEndWithTheMinimum()
    {
        TWindow window(QStringLiteral("Eng"));
        window->show();
        // The sound priority selectors belong to the indication settings page.
        QList<QComboBox *> priorities;
        // Selectors are picked by their count of 99 items, not by name, so any combo box with 99
        // items under PageSettings is checked.
        for (QComboBox *list : window->PageSettings->findChildren<QComboBox *>())
            if (list->count() == 99)
                priorities.append(list);
        // With no such selector the test is skipped rather than passed.
        if (priorities.isEmpty())
            QSKIP("the indication settings page has no sound priority selectors yet");
        for (QComboBox *list : priorities) {
            // Items are numbered from 1: index 98 is the last and carries the Min suffix, while
            // index 16 is the plain "17".
            QCOMPARE(list->itemText(98), QStringLiteral("99 - Min"));
            QCOMPARE(list->itemText(16), QStringLiteral("17"));
        }
    }
};

QTEST_MAIN(TestLanguageEnglish)
#include "gui_language_english.moc"
