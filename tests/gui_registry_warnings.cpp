// Registry problems in the window: a timing value the line cannot take and a
// registry file that cannot be used each reach the user once, gathered into
// one warning, and the window goes on with the defaults.

#include "gui_support.h"

#include "platform/RegistryStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace guitest;

class TestRegistryWarnings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { n4100test::IsolateProcessState(); }

    void outOfRangeValuesGiveOneGatheredWarning()
    {
        n4100test::ResetRegistry();
        const QString rs = QString::fromLatin1(RSRegistryKey);
        n4100test::WriteRegInt(rs, QStringLiteral("SpeedRSS"), int(0xFFFFFFFF));
        n4100test::WriteRegInt(rs, QStringLiteral("CmdTimeoutConstant"), -1);
        TWindow window;
        // The second reload reads the same bad values again, so the single-message check below
        // also shows that a repeated problem is not reported twice.
        window->RSSession1->ReloadParams();  // as every operation does first
        window->RSSession1->ReloadParams();
        QVERIFY(WaitFor([&] { return !window.Messages.Shown.isEmpty(); }));
        // After the first message arrives, this extra wait gives any later second warning time to
        // appear before the count is checked.
        QTest::qWait(100);
        QCOMPARE(window.Messages.Shown.size(), 1);
        const auto &shown = window.Messages.Shown.first();
        QCOMPARE(shown.Kind, TMessageKind::Warning);
        // Each key must be named in quotes together with its fallback value, 9600 for SpeedRSS and
        // 600 for CmdTimeoutConstant, which the session then uses.
        QVERIFY2(shown.Text.contains(QStringLiteral("\"SpeedRSS\"")) && shown.Text.contains(QStringLiteral("9600")),
                 qPrintable(shown.Text));
        QVERIFY2(shown.Text.contains(QStringLiteral("\"CmdTimeoutConstant\"")) && shown.Text.contains(QStringLiteral("600")),
                 qPrintable(shown.Text));
        QCOMPARE(window->RSSession1->SpeedRSS, 9600);
        QCOMPARE(window->RSSession1->CmdTimeoutConstant, 600);
    }

    void registryThatIsAFifoIsNamedOnce()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("registry.reg"));
        // A named pipe created at the registry path, which the environment variable below points
        // the window to.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The old value is kept so it can be restored once the window is gone.
        const QByteArray saved = qgetenv("N4100CFG_REGISTRY");
        qputenv("N4100CFG_REGISTRY", QFile::encodeName(fifo));
        {
            TWindow window;
            window->RSSession1->ReloadParams();
            QVERIFY(WaitFor([&] { return !window.Messages.Shown.isEmpty(); }));
            QTest::qWait(100);
            QCOMPARE(window.Messages.Shown.size(), 1);
            QVERIFY2(window.Messages.Shown.first().Text.contains(fifo), qPrintable(window.Messages.Shown.first().Text));
            QCOMPARE(window->RSSession1->SpeedRSS, 9600);
        }
        qputenv("N4100CFG_REGISTRY", saved);
        // lstat on the path checks that it is still a FIFO after the window closed, so the window
        // did not replace it with an ordinary file.
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
};

QTEST_MAIN(TestRegistryWarnings)
#include "gui_registry_warnings.moc"
