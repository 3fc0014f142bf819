// The COM menu, the add-port dialog and the settings file.

#include "gui_support.h"

#include "app/AppSettings.h"
#include "app/ComPortMenu.h"
#include "app/FormAddCom.h"
#include "app/UpDown.h"

#include <QAction>
#include <QPushButton>

using namespace guitest;

namespace {

// Gathers each COM menu entry's caption in menu order, duplicates included, so one comparison
// checks the whole menu.
QStringList Captions(const TFormMain &form)
{
    QStringList captions;
    for (QAction *entry : form.ComEntries())
        captions.append(entry->text());
    return captions;
}

// Gives the caption of the first checked entry, or an empty string when none is checked.
// CheckedCount is checked alongside it, because this alone cannot tell one checked entry from
// several.
QString Checked(const TFormMain &form)
{
    for (QAction *entry : form.ComEntries())
        if (entry->isChecked())
            return entry->text();
    return QString();
}

// Counts the checked entries. Every menu test expects exactly one, whether after building the
// menu, after a click or after adding a port.
int CheckedCount(const TFormMain &form)
{
    int n = 0;
    for (QAction *entry : form.ComEntries())
        n += entry->isChecked() ? 1 : 0;
    return n;
}

} // namespace

// Each test builds its own TWindow, so no menu, selection or settings state carries over from one
// test to the next.
class TestComMenu : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the reported port names, the saved port number and the language. It then
    // gives the expected captions, the checked caption, and the port that both the form and the
    // session must end up on.
    void menuFromPortList_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<int>("com");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<int>("sessionPort");

        // Sorting is by number, not text: COM3, COM1, COM12 become COM1, COM3, COM12. The saved 12
        // matches COM12, so that entry is checked.
        QTest::newRow("sorted, saved present")
            << QStringList{"COM3", "COM1", "COM12"} << 12 << "Rus"
            << QStringList{"COM1", "COM3", "COM12"} << "COM12" << 12;
        // The saved 7 is not among the reported ports, so COM7 is added after them and checked.
        QTest::newRow("saved absent is appended")
            << QStringList{"COM3"} << 7 << "Rus" << QStringList{"COM3", "COM7"} << "COM7" << 7;
        // With no ports at all there is one placeholder for port 1, captioned in the chosen
        // language. The saved 5 is ignored, and the session uses port 1.
        QTest::newRow("empty list, English placeholder")
            << QStringList{} << 5 << "Eng" << QStringList{"COM1 (not found)"} << "COM1 (not found)" << 1;
        QTest::newRow("empty list, Russian placeholder")
            << QStringList{} << 1 << "Rus" << QStringList{"COM1 (не найден)"} << "COM1 (не найден)" << 1;
        // COM150 is dropped while COM2 from the same list stays.
        QTest::newRow("COM150 is not listed")
            << QStringList{"COM150", "COM2"} << 2 << "Eng" << QStringList{"COM2"} << "COM2" << 2;
        QTest::newRow("a port listed twice gives two entries")
            << QStringList{"COM4", "COM2", "COM4"} << 2 << "Eng"
            << QStringList{"COM2", "COM4", "COM4"} << "COM2" << 2;
        // COMx, COM and ttyS0 give no entry. COM05 is read as port 5 and shown as COM5, so the
        // saved 5 finds it.
        QTest::newRow("names that are no port number are skipped")
            << QStringList{"COMx", "COM", "ttyS0", "COM05"} << 5 << "Eng" << QStringList{"COM5"} << "COM5" << 5;
        // The saved 300 gets no entry of its own. Port 1 is appended and selected instead,
        // although COM2 is listed.
        QTest::newRow("a saved number the bus cannot reach selects port 1")
            << QStringList{"COM2"} << 300 << "Eng" << QStringList{"COM2", "COM1"} << "COM1" << 1;
    }
    void menuFromPortList()
    {
        QFETCH(QStringList, ports);
        QFETCH(int, com);
        QFETCH(QString, language);
        QFETCH(QStringList, menu);
        QFETCH(QString, checked);
        QFETCH(int, sessionPort);
        TWindow window(language, ports, com);
        QCOMPARE(Captions(*window.Form), menu);
        QCOMPARE(Checked(*window.Form), checked);
        QCOMPARE(CheckedCount(*window.Form), 1);
        // The form's selection and the session's port are compared separately, so a selection that
        // never reached the session fails here.
        QCOMPARE(window->SelectedComPort(), sessionPort);
        QCOMPARE(window->RSSession1->ComPort(), sessionPort);
        for (QAction *entry : window->ComEntries()) {
            QVERIFY(entry->isCheckable());
            // The entry's name is its caption, "COM1" for the placeholder.
            QCOMPARE(entry->objectName(), QStringLiteral("COM") + QString::number(entry->data().toInt()));
        }
    }

    // With no ports and 9 saved, closing stores the placeholder's port 1 rather than the saved 9.
    // The language is written as well.
    void placeholderPortIsSavedAtClose()
    {
        TWindow window(QStringLiteral("Eng"), {}, 9);
        window->close();
        QCOMPARE(window.Settings.Read(QStringLiteral("Settings/Com")).toInt(), 1);
        QCOMPARE(window.Settings.Read(QStringLiteral("Language/Language")).toString(), QStringLiteral("Eng"));
    }

    // Triggering an entry must move both the check mark and the session's port. Closing must then
    // store the new port.
    void clickingAnEntrySelectsIt()
    {
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM2"), QStringLiteral("COM6")}, 2);
        // Index 1 is COM6 because the two reported ports sort as COM2, COM6.
        QAction *com6 = window->ComEntries().at(1);
        com6->trigger();
        QCOMPARE(window->SelectedComPort(), 6);
        QCOMPARE(window->RSSession1->ComPort(), 6);
        QCOMPARE(Checked(*window.Form), QStringLiteral("COM6"));
        QCOMPARE(CheckedCount(*window.Form), 1);
        window->close();
        QCOMPARE(window.Settings.Read(QStringLiteral("Settings/Com")).toInt(), 6);
    }

    // The dialog handler is registered before NAddComClick so that it is in place when the dialog
    // opens. Choosing 3 while COM3 is listed leaves captions and selection unchanged.
    void addingAPortAlreadyListedChangesNothing()
    {
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM3"), QStringLiteral("COM5")}, 5);
        OnNextModal<TFormAddCom>([](TFormAddCom *dialog) {
            dialog->UpDown1->SetPosition(3);
            dialog->ButtonOK->click();
        });
        window->NAddComClick();
        QCOMPARE(Captions(*window.Form), (QStringList{"COM3", "COM5"}));
        QCOMPARE(Checked(*window.Form), QStringLiteral("COM5"));
        QCOMPARE(window->SelectedComPort(), 5);
    }

    // A new port 4 is appended after COM5, not sorted into place. It becomes the checked entry and
    // the session's port.
    void addingANewPortAppendsAndSelectsIt()
    {
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM3"), QStringLiteral("COM5")}, 5);
        OnNextModal<TFormAddCom>([](TFormAddCom *dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("FormAddCom"));
            QCOMPARE(dialog->ButtonOK->text(), QStringLiteral("OK"));
            QCOMPARE(dialog->ButtonCancel->text(), QStringLiteral("Cancel"));
            // The up arrow is clicked before the position is set. The entry added must therefore
            // follow the final position, 4, and not the arrow step.
            dialog->UpDown1->UpButton()->click(); // from the last value on
            dialog->UpDown1->SetPosition(4);
            dialog->ButtonOK->click();
        });
        window->NAddComClick();
        QCOMPARE(Captions(*window.Form), (QStringList{"COM3", "COM5", "COM4"}));
        QCOMPARE(Checked(*window.Form), QStringLiteral("COM4"));
        QCOMPARE(window->RSSession1->ComPort(), 4);
    }

    // Cancel discards the chosen 8, so the menu and selection stay as built.
    void cancellingTheAddPortDialogChangesNothing()
    {
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM3")}, 3);
        OnNextModal<TFormAddCom>([](TFormAddCom *dialog) {
            dialog->UpDown1->SetPosition(8);
            dialog->ButtonCancel->click();
        });
        window->NAddComClick();
        QCOMPARE(Captions(*window.Form), QStringList{"COM3"});
        QCOMPARE(window->SelectedComPort(), 3);
    }

    // The dialog's position is clamped to 1..99: 150 gives 99 and 0 gives 1. The read-only edit
    // shows the clamped number, so it cannot be typed past the range.
    void addPortRangeIsOneToNinetyNine()
    {
        TWindow window;
        TUpDown *upDown = window->FormAddCom->UpDown1;
        upDown->SetPosition(150);
        QCOMPARE(upDown->Position(), 99);
        QCOMPARE(window->FormAddCom->Edit1->text(), QStringLiteral("99"));
        upDown->SetPosition(0);
        QCOMPARE(upDown->Position(), 1);
        QVERIFY(window->FormAddCom->Edit1->isReadOnly());
    }

    // Only the exact text Rus selects Russian. The rows rus, RUS and Eng all give English.
    void languageValueIsCaseSensitive_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("russian");
        QTest::newRow("Rus") << "Rus" << true;
        QTest::newRow("rus") << "rus" << false;
        QTest::newRow("Eng") << "Eng" << false;
        QTest::newRow("RUS") << "RUS" << false;
    }
    void languageValueIsCaseSensitive()
    {
        QFETCH(QString, value);
        QFETCH(bool, russian);
        TWindow window(value);
        // The language and both language menu checks must agree, with exactly one of the two
        // checked.
        QCOMPARE(window->Language() == TLanguage::Russian, russian);
        QCOMPARE(window->nLanguageRussian->isChecked(), russian);
        QCOMPARE(window->nLanguageEnglish->isChecked(), !russian);
    }

    // With no settings file the form starts on port 1 and Russian, and it does not create the file
    // while starting. The inner block destroys the form before the file is checked, so the check
    // covers what closing and destruction write.
    void missingSettingsFileGivesDefaultsAndIsCreatedAtClose()
    {
        QTemporaryDir dir;
        TFormMainOptions options;
        options.SettingsPath = dir.filePath(QStringLiteral("Settings.ini"));
        options.PortNames = [] { return QStringList{QStringLiteral("COM1"), QStringLiteral("COM2")}; };
        {
            TFormMain form(options);
            QCOMPARE(form.SelectedComPort(), 1);
            QCOMPARE(form.Language(), TLanguage::Russian);
            QVERIFY(!QFile::exists(options.SettingsPath)); // read only at start
            form.close();
        }
        QVERIFY(QFile::exists(options.SettingsPath));
        const TAppSettings written = ReadSettingsFile(options.SettingsPath);
        QCOMPARE(written.Com, 1);
        QCOMPARE(written.Language, QStringLiteral("Rus"));
    }

    // The settings file goes in the program folder when that folder exists. A missing program
    // folder sends it to the user folder.
    void settingsFileBesideTheProgramOrInTheUserFolder()
    {
        QTemporaryDir program, user;
        QCOMPARE(SettingsFilePath(program.path(), user.path()),
                 QDir(program.path()).filePath(QStringLiteral("Settings.ini")));
        const QString missing = program.filePath(QStringLiteral("no-such-folder"));
        QCOMPARE(SettingsFilePath(missing, user.path()), QDir(user.path()).filePath(QStringLiteral("Settings.ini")));
        // A settings file that cannot be written sends the settings to the user's folder.
        const QString file = program.filePath(QStringLiteral("Settings.ini"));
        QFile(file).open(QIODevice::WriteOnly);
        QFile::setPermissions(file, QFile::ReadOwner);
        if (!QFileInfo(file).isWritable()) // root writes anything: nothing to check then
            QCOMPARE(SettingsFilePath(program.path(), user.path()),
                     QDir(user.path()).filePath(QStringLiteral("Settings.ini")));
        // Write permission is given back before the temporary folders are removed at the end of
        // scope.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    }

    // The stored values are compared with pos() after the move, not with the literal 130 and 140.
    // This checks what is saved against where the window actually ended up.
    void windowPositionRoundTrips()
    {
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM1")}, 1);
        window->move(130, 140);
        const QPoint place = window->pos();
        window->close();
        QCOMPARE(window.Settings.Read(QStringLiteral("Settings/FormLeft")).toInt(), place.x());
        QCOMPARE(window.Settings.Read(QStringLiteral("Settings/FormTop")).toInt(), place.y());
    }
};

QTEST_MAIN(TestComMenu)
#include "gui_com_menu.moc"
