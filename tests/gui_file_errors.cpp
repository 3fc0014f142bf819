// The window's Save and Open never lose a file and say why they failed: the
// message names the file and the reason in the language of the run.

#include "gui_support.h"

#include "app/Questions.h"
#include "config/ConfigFile.h"

#include <QPushButton>

#include <cerrno>

#include <sys/stat.h>

using namespace guitest;

namespace {

// Matches the signature of write, sets errno to ENOSPC and returns -1 on every call, so a save
// that writes through ConfigFileSeams::Write meets a full disk without filling one.
long NoSpace(int, const void *, unsigned long)
{
    errno = ENOSPC;
    return -1;
}

} // namespace

class TestFileErrors : public QObject {
    Q_OBJECT

    QTemporaryDir fDir;

    // A window holding a new configuration, ready to save.
    static void NewConfiguration(TWindow &window)
    {
        window->show();
        // The questions dialog is modal and blocks inside BitBtnCreatClick, so its answer (the
        // first button) is queued before the click that opens it.
        OnNextModal<TfQuestions>([](TfQuestions *dialog) { dialog->Button1->click(); });
        window->BitBtnCreatClick();
        // Drops the messages from creating the configuration so each test compares only what the
        // save or open reports.
        window.Messages.Shown.clear();
    }

private slots:
    void initTestCase()
    {
        n4100test::IsolateProcessState();
        n4100test::ResetRegistry();
    }
    // Puts the real write back after every test so the failing write one test installs cannot
    // reach the next.
    void cleanup() { ConfigFileSeams::Write = &::write; }

    void saveOntoAFifoIsRefusedAndTheFifoStays()
    {
        const QString fifo = fDir.filePath(QStringLiteral("pipe.vconf"));
        // mkfifo returns 0 on success; the FIFO sits at the exact path the save will be asked to
        // use.
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        TWindow window;
        NewConfiguration(window);
        window->AskSaveFileName = [fifo] { return fifo; };
        window->BitBtnSaveClick(); // yes to the save, yes to the replace
        // Two confirmation texts come first, then message 21 with the path and the reason on a
        // second line.
        QCOMPARE(window.Messages.Texts(),
                 (QStringList{Message(19), Message(20), Message(21) + QLatin1Char('\n') + fifo
                                                              + QStringLiteral(": not a regular file")}));
        // The path must still be a FIFO afterwards, which shows the save did not replace it with a
        // regular file.
        struct stat st {};
        QCOMPARE(stat(QFile::encodeName(fifo).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }

    void aFullDiskKeepsTheOldFileAndSaysSo()
    {
        const QString path = fDir.filePath(QStringLiteral("kept.vconf"));
        {
            // Known contents are written first so the check after the failed save can show the old
            // file was kept byte for byte.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the configuration that was there");
        }
        TWindow window;
        NewConfiguration(window);
        window->AskSaveFileName = [path] { return path; };
        // From here every write the save makes fails with ENOSPC.
        ConfigFileSeams::Write = &NoSpace;
        window->BitBtnSaveClick();
        // Only the last message is compared, since the confirmations before it are not what this
        // test is about.
        QCOMPARE(window.Messages.Texts().last(),
                 Message(21) + QLatin1Char('\n') + path + QStringLiteral(": no space left on the disk"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the configuration that was there"));
    }

    void openingWhatIsNotARegularFileDoesNotWait_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << QStringLiteral("pipe-open.vconf") << QStringLiteral("not a regular file");
        QTest::newRow("device") << QStringLiteral("/dev/zero") << QStringLiteral("not a regular file");
        QTest::newRow("missing") << QStringLiteral("missing.vconf") << QStringLiteral("file not found");
    }
    void openingWhatIsNotARegularFileDoesNotWait()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        // Relative rows are placed in the temporary directory; an absolute path such as /dev/zero
        // is used as it stands.
        if (!path.startsWith(QLatin1Char('/')))
            path = fDir.filePath(path);
        // Only the FIFO row creates its file; the missing row relies on nothing existing at that
        // name in the fresh directory.
        if (path.endsWith(QStringLiteral("pipe-open.vconf")))
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        TWindow window;
        window->show();
        window->AskOpenFileName = [path] { return path; };
        window->BitBtnLoadClick();
        // Message 9 is shown first, then message 10 with "path: reason" on its second line.
        QCOMPARE(window.Messages.Texts(),
                 (QStringList{Message(9), Message(10) + QLatin1Char('\n') + path + QStringLiteral(": ") + reason}));
        // A failed open must leave the configuration image unloaded.
        QVERIFY(!window->ConfigImage().Loaded);
    }
};

QTEST_MAIN(TestFileErrors)
#include "gui_file_errors.moc"
