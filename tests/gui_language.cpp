// A run in Russian: the language routine, the language menu and Qt's own texts.

#include "gui_support.h"

#include "app/FormSearch.h"
#include "app/KeyCode.h"
#include "app/Pictures.h"
#include "app/Questions.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

using namespace guitest;

// Each test builds its own TWindow from "Rus", the value the Language/Language setting holds again
// after a Russian run closes, and shows it before reading any text.
class TestLanguageRussian : public QObject {
    Q_OBJECT
private slots:
    // Construction alone leaves the working tables empty and the title different from the one
    // checked after showing; the tables and the working language appear only once show() runs.
    void workingTablesAreEmptyUntilTheFirstShowing()
    {
        TWindow window(QStringLiteral("Rus"));
        QVERIFY(!WorkingTablesFilled());
        QVERIFY(window->windowTitle() != QStringLiteral("N4100-VD\\VKD 2.45"));
        window->show();
        QVERIFY(WorkingTablesFilled());
        QCOMPARE(WorkingLanguage(), TLanguage::Russian);
    }

    void captionsHintsAndListsAreRussian()
    {
        TWindow window(QStringLiteral("Rus"));
        window->show();
        QCOMPARE(window->windowTitle(), QStringLiteral("N4100-VD\\VKD 2.45"));
        QCOMPARE(window->NFile->title(), QStringLiteral("&Файл")); // with its mnemonic
        QCOMPARE(window->NFileFind->text(), QStringLiteral("Считать из прибора"));
        QCOMPARE(window->BitBtnFind->toolTip(), QStringLiteral("Считать из прибора"));
        QCOMPARE(window->BitBtnClose->toolTip(), QStringLiteral("Закрыть программу"));
        QCOMPARE(window->NAddCom->text(), QStringLiteral("Добавить com-порт"));
        QCOMPARE(window->NComPort->title(), QStringLiteral("&Com-порт"));
        const QStringList tabs{QStringLiteral("Информация"), QStringLiteral("Параметры разделов"),
                               QStringLiteral("Параметры прибора"), QStringLiteral("Идентификаторы"),
                               QStringLiteral("Настройка индикации"), QStringLiteral("Настройка звука")};
        // Tabs are compared by index, so the order of the six pages in PageControl must match this
        // list.
        for (int i = 0; i < tabs.size(); ++i)
            QCOMPARE(window->PageControl->tabText(i), tabs[i]);
        const TParamObjPage &obj = window->ParamAll().ParamObjPage;
        // Labels are indexed from 0 but numbered from 1 in their text: entry 0 reads "Инд. 1" and
        // entry 59 reads "Инд. 60".
        QCOMPARE(obj.ArrayLabelNumber[0]->text(), QStringLiteral("Инд. 1"));
        QCOMPARE(obj.ArrayLabelNumber[59]->text(), QStringLiteral("Инд. 60"));
        QCOMPARE(obj.ArrayLabelLabel[7]->text(), QStringLiteral("Раздел"));
        QCOMPARE(obj.ArrayLabelBut[7]->text(), QStringLiteral("Кноп."));
        QCOMPARE(obj.ArrayComboBoxType[0]->count(), 16);
        QCOMPARE(obj.ArrayComboBoxBut[0]->count(), 8);
        // The first type entry is compared with the working table rather than a literal, so the
        // check follows whatever name that table gives it.
        QCOMPARE(obj.ArrayComboBoxType[0]->itemText(0), WorkingTables().PartitionTypes[0].Name);
        const TParamMainPage &main = window->ParamAll().ParamMainPage;
        QCOMPARE(main.LabelMainSys[7]->text(), QStringLiteral("Индикатор 8 (Отключение)"));
        // The reader selector has two items, taken from entries 0 and 2 of ReaderIndicationTypes;
        // entry 1 is not offered.
        QCOMPARE(main.ReaderType->count(), 2);
        QCOMPARE(main.ReaderType->itemText(0), WorkingTables().ReaderIndicationTypes[0]);
        QCOMPARE(main.ReaderType->itemText(1), WorkingTables().ReaderIndicationTypes[2]);
        // The search dialog's title comes from the shared caption table, not from a literal.
        QCOMPARE(window->FormSearch->windowTitle(), Caption(70));
        QCOMPARE(window->FormSearch->BitBtn1->toolTip(), QStringLiteral("Старт \\ останов поиска"));
        QCOMPARE(window->fKeyCode->Button1->text(), QStringLiteral("Считать"));
        QCOMPARE(window->fQuestions->windowTitle(), QStringLiteral("Создание"));
        QCOMPARE(window->fQuestions->Button2->text(), QStringLiteral("Отмена"));
        QCOMPARE(window->LabelInfoName->text(), QStringLiteral("N4100-VD / VKD"));
        // Pixmaps are compared through toImage(), so pixel content is checked, not pixmap
        // identity.
        QVERIFY(window->ImageShow->pixmap().toImage() == InfoPicture(TLanguage::Russian).toImage());
    }

    void qtStandardButtonsAreRussian()
    {
        TWindow window(QStringLiteral("Rus"));
        window->show();
        // The Qt base translations are loaded for a Russian run.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
        // The save dialog must exist once the window is shown; its suffix and the open dialog's
        // Russian filter are read next.
        QVERIFY(window->SaveDialogFile != nullptr);
        QCOMPARE(window->SaveDialogFile->defaultSuffix(), QStringLiteral("vconf"));
        QCOMPARE(window->OpenDialogFile->nameFilters(), QStringList{QStringLiteral("Файлы конфигурации (*.vconf)")});
    }

    // Each language switch shows one information message in the language just chosen, while the
    // screen texts stay as they were until a restart.
    void switchingToEnglishAndBackAsksForARestartTwice()
    {
        TWindow window(QStringLiteral("Rus"));
        window->show();
        const QString title = window->windowTitle();
        // Triggering the English entry changes Language() at once, moves the check mark and swaps
        // the menu's flag icon, which is compared at 24x16.
        window->nLanguageEnglish->trigger();
        QCOMPARE(window->Language(), TLanguage::English);
        QVERIFY(window->nLanguageEnglish->isChecked());
        QVERIFY(!window->nLanguageRussian->isChecked());
        QVERIFY(window->nLanguage->menuAction()->icon().pixmap(24, 16).toImage()
                == FlagPicture(TLanguage::English).toImage());
        window->nLanguageRussian->trigger();
        // The first message came from switching to English, the second from switching back, each
        // in the newly chosen language.
        QCOMPARE(window.Messages.Texts(), (QStringList{QStringLiteral("The program must be restarted!"),
                                                       QStringLiteral("Необходимо перезапустить программу!")}));
        QCOMPARE(window.Messages.Shown[0].Kind, TMessageKind::Information);
        // Nothing on screen changes during the run.
        QCOMPARE(window->windowTitle(), title);
        QCOMPARE(window->NFile->title(), QStringLiteral("&Файл")); // with its mnemonic
        // The checked entry again: no message.
        window->nLanguageRussian->trigger();
        // Still two: re-triggering the entry that is already checked shows nothing and leaves it
        // checked.
        QCOMPARE(window.Messages.Shown.size(), 2);
        QVERIFY(window->nLanguageRussian->isChecked());
        window->close();
        // The choice is written at close; after going back to Russian the stored value is "Rus"
        // again.
        QCOMPARE(window.Settings.Read(QStringLiteral("Language/Language")).toString(), QStringLiteral("Rus"));
    }

    // Choosing English, with no restart in between, is what close() stores.
    void englishChosenIsWrittenAtClose()
    {
        TWindow window(QStringLiteral("Rus"));
        window->show();
        window->nLanguageEnglish->trigger();
        window->close();
        QCOMPARE(window.Settings.Read(QStringLiteral("Language/Language")).toString(), QStringLiteral("Eng"));
    }
};

QTEST_MAIN(TestLanguageRussian)
#include "gui_language.moc"
