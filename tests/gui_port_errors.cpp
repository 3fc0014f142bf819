// A port the user cannot use: one message that says what is wrong and what to
// do, and nothing sent. Runs without the demonstration server, on real
// (pseudo-terminal) ports.

#include "gui_support.h"

#include "app/FormSearch.h"
#include "device/PortProblem.h"
#include "ports/ComMeridan.h"
#include "platform/RegistryStore.h"
#include "platform/SerialPortList.h"
#include "tools/n4100sim/engine/SimPtyLine.h"

#include <QListWidget>
#include <QPushButton>
#include <cerrno>

using namespace guitest;

namespace {

// Makes port COM n stand for a device path (an explicit serial port list entry).
void MapPort(int n, const QString &path)
{
    // The key is opened with its create flag set; the path becomes the value name and "COMn" its
    // data, which is how COM98 below resolves to the pseudo-terminal.
    TRegistry registry;
    QVERIFY(registry.OpenKey(QString::fromLatin1(TSerialPortList::SerialCommKey), true));
    QVERIFY(registry.WriteString(path, QStringLiteral("COM") + QString::number(n)));
}

} // namespace

// The pseudo-terminal line and its bus live across all tests, from initTestCase to
// cleanupTestCase; COM98 points at that live line and COM99 at a path that is never created.
class TestPortErrors : public QObject {
    Q_OBJECT

    SimBus fBus;
    std::unique_ptr<SimPtyLine> fLine;
    // Holds the pseudo-terminal link and the missing adapter path, and is removed with the test
    // object.
    QTemporaryDir fDir;

private slots:
    void initTestCase()
    {
        n4100test::IsolateProcessState();
        n4100test::ResetRegistry();
        // The one device answers at address 3, the address searchOnAFreePortFindsTheDevice expects
        // to list.
        fBus.AddDevice(3, DeviceTypeVKD);
        fLine = std::make_unique<SimPtyLine>(fBus);
        QVERIFY(fLine->Start(fDir.filePath(QStringLiteral("ttyN4100")).toStdString()));
        MapPort(98, QString::fromStdString(fLine->PortPath()));
        // Nothing is created at this path, so opening COM99 fails as a missing port.
        MapPort(99, fDir.filePath(QStringLiteral("no-such-adapter")));
    }
    void cleanupTestCase() { fLine.reset(); }

    // Each row pairs an errno value with the kind PortErrorKindOf must return; ENOTTY and 0 both
    // fall to Other.
    void kinds_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("kind");
        QTest::newRow("EACCES") << EACCES << int(TPortError::NoPermission);
        QTest::newRow("EPERM") << EPERM << int(TPortError::NoPermission);
        QTest::newRow("EBUSY") << EBUSY << int(TPortError::Busy);
        QTest::newRow("EAGAIN") << EAGAIN << int(TPortError::Busy);
        QTest::newRow("ENOENT") << ENOENT << int(TPortError::Missing);
        QTest::newRow("ENODEV") << ENODEV << int(TPortError::Missing);
        QTest::newRow("ENXIO") << ENXIO << int(TPortError::Missing);
        QTest::newRow("EIO") << EIO << int(TPortError::Missing);
        QTest::newRow("ENOTTY") << ENOTTY << int(TPortError::Other);
        QTest::newRow("none") << 0 << int(TPortError::Other);
    }
    void kinds()
    {
        QFETCH(int, error);
        QFETCH(int, kind);
        QCOMPARE(int(PortErrorKindOf(error)), kind);
    }

    // Every text, in both languages and for each of the four kinds, must carry a %1 for the port
    // and a line break.
    void textsInBothLanguagesNameThePort()
    {
        for (TLanguage language : {TLanguage::Russian, TLanguage::English})
            for (TPortError kind : {TPortError::NoPermission, TPortError::Busy, TPortError::Missing, TPortError::Other}) {
                const QString text = PortErrorMessage(language, kind);
                QVERIFY(text.contains(QStringLiteral("%1")));
                QVERIFY(text.contains(QLatin1Char('\n'))); // what is wrong, then what to do
            }
        // Both languages name the dialout group in the permission message.
        QVERIFY(PortErrorMessage(TLanguage::English, TPortError::NoPermission).contains(QStringLiteral("dialout")));
        QVERIFY(PortErrorMessage(TLanguage::Russian, TPortError::NoPermission).contains(QStringLiteral("dialout")));
        QVERIFY(PortErrorMessage(TLanguage::Russian, TPortError::Busy).contains(QStringLiteral("занят")));
    }

    void missingPortIsReportedAndNothingIsSearched()
    {
        // The window lists COM98 and COM99 and starts on 99, the port the error message must name.
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM98"), QStringLiteral("COM99")}, 99);
        window->show();
        int listed = -1;
        // The handler is set before BitBtnFindClick opens the search dialog; listed stays -1 if it
        // never ran, so the comparison with 0 below also proves it did.
        OnNextModal<TFormSearch>([&listed](TFormSearch *dialog) {
            dialog->BitBtn1->click(); // refused: the port is missing
            listed = dialog->ListBox1->count();
            QVERIFY(!dialog->Searching());
            dialog->BitBtnCancel->click();
        });
        window->BitBtnFindClick();
        QCOMPARE(listed, 0);
        // Exactly one message: the refused start reports the port error once.
        QCOMPARE(window.Messages.Shown.size(), 1);
        const QString text = window.Messages.Shown[0].Text;
        QCOMPARE(window.Messages.Shown[0].Kind, TMessageKind::Error);
        // The message begins with the port name and a dash, ahead of the reason.
        QVERIFY2(text.startsWith(QStringLiteral("Port COM99 — ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("was not found")), qPrintable(text));
        // The system's reason in the language of the run.
        QVERIFY2(text.endsWith(QStringLiteral("no-such-adapter: no such device")), qPrintable(text));
    }

    void busyPortIsReported()
    {
        // A second handle opens the pseudo-terminal first, so the window's own check finds the
        // port busy.
        TComMeridan holder(nullptr);
        holder.CreateFile(QString::fromStdString(fLine->PortPath()).toStdU16String(), GENERIC_READ_WRITE, 0,
                          nullptr, OPEN_EXISTING, 0, 0);
        QVERIFY(!holder.IsInvalidHandleValue());
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM98")}, 98);
        window->show();
        QVERIFY(!window->PortUsable());
        QCOMPARE(window.Messages.Shown.size(), 1);
        QVERIFY2(window.Messages.Shown[0].Text.contains(QStringLiteral("is in use by another program")),
                 qPrintable(window.Messages.Shown[0].Text));
        holder.ClosePortFileHandle();
        // Earlier messages are cleared so the isEmpty check sees only what the second PortUsable
        // call adds.
        window.Messages.Shown.clear();
        QVERIFY(window->PortUsable());
        QVERIFY(window.Messages.Shown.isEmpty());
    }

    // The line goes away while the search runs (the simulator stopped, an
    // adapter unplugged): the port message, not an empty list.
    void vanishedPortDuringSearchShowsThePortMessage()
    {
        n4100test::WriteTestTiming({300, 300, 1});
        // A separate bus and line are used so that stopping this line leaves fLine running for the
        // other tests; this device sits at address 1.
        SimBus bus;
        bus.AddDevice(1, DeviceTypeVKD);
        auto line = std::make_unique<SimPtyLine>(bus);
        QVERIFY(line->Start(fDir.filePath(QStringLiteral("ttyVanishing")).toStdString()));
        const QString linkPath = QString::fromStdString(line->PortPath());
        MapPort(97, linkPath);
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM97")}, 97);
        window->show();
        QStringList lines;
        TSearchOutcome outcome = TSearchOutcome::Completed;
        OnNextModal<TFormSearch>([&](TFormSearch *dialog) {
            // Stop the line once address 3 has been asked.
            auto *watch = new QTimer(dialog);
            // Polls the bus log every 5 ms and, on the first entry for address 3, stops itself and
            // the line; being parented to the dialog, the timer goes away with it.
            QObject::connect(watch, &QTimer::timeout, dialog, [&bus, &line, watch] {
                for (const TSimLogEntry &entry : bus.Log())
                    if (entry.Address == 3) {
                        watch->stop();
                        line->Stop();
                        return;
                    }
            });
            watch->start(5);
            // The list and outcome are read right after this click, so the search must have ended
            // by the time the click returns.
            dialog->BitBtn1->click();
            for (int i = 0; i < dialog->ListBox1->count(); ++i)
                lines.append(dialog->ListBox1->item(i)->text());
            outcome = dialog->Outcome();
            dialog->BitBtnCancel->click();
        });
        window->BitBtnFindClick();
        // Only the device that answered before the line stopped is listed, and the outcome is
        // PortLost rather than a completed search.
        QCOMPARE(int(outcome), int(TSearchOutcome::PortLost));
        QCOMPARE(lines, QStringList{QStringLiteral("Address 1 : N4100-VKD of version 2.45")});
        QCOMPARE(window.Messages.Shown.size(), 1);
        const QString text = window.Messages.Shown[0].Text;
        QCOMPARE(window.Messages.Shown[0].Kind, TMessageKind::Error);
        // The message names the port and then the line's path.
        QVERIFY2(text.startsWith(QStringLiteral("Port COM97 — ") + linkPath), qPrintable(text));
    }

    void searchOnAFreePortFindsTheDevice()
    {
        n4100test::WriteTestTiming({200, 200, 1}); // short waits for the silent addresses
        TWindow window(QStringLiteral("Eng"), {QStringLiteral("COM98")}, 98);
        window->show();
        QStringList lines;
        OnNextModal<TFormSearch>([&lines](TFormSearch *dialog) {
            // Stop once address 3 has been polled: the device is there.
            auto *watch = new QTimer(dialog);
            // BitBtn1 both starts and stops the search: once it is running and has listed an
            // entry, a second click ends it.
            QObject::connect(watch, &QTimer::timeout, dialog, [dialog, watch] {
                if (dialog->Searching() && dialog->ListBox1->count() > 0) {
                    watch->stop();
                    dialog->BitBtn1->click();
                }
            });
            watch->start(5);
            dialog->BitBtn1->click();
            for (int i = 0; i < dialog->ListBox1->count(); ++i)
                lines.append(dialog->ListBox1->item(i)->text());
            dialog->BitBtnCancel->click();
        });
        window->BitBtnFindClick();
        // A free port gives no message and lists only the device at address 3.
        QVERIFY(window.Messages.Shown.isEmpty());
        QCOMPARE(lines, QStringList{QStringLiteral("Address 3 : N4100-VKD of version 2.45")});
    }
};

QTEST_MAIN(TestPortErrors)
#include "gui_port_errors.moc"
