// Where the window keeps Settings.ini: beside a program that runs from its own
// folder, in the user's configuration folder for an installed program, even
// when the program's folder could be written (as root it always can).

#include "app/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSettingsPlace : public QObject {
    Q_OBJECT

private slots:
    void installedProgramFolders_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<bool>("installed");
        QTest::newRow("/usr/bin") << QStringLiteral("/usr/bin") << true;
        QTest::newRow("trailing slash") << QStringLiteral("/usr/bin/") << true;
        QTest::newRow("dot-dot") << QStringLiteral("/usr/lib/../bin") << true;
        QTest::newRow("/bin") << QStringLiteral("/bin") << true;
        QTest::newRow("/usr/local/bin") << QStringLiteral("/usr/local/bin") << true;
        QTest::newRow("/usr/games") << QStringLiteral("/usr/games") << true;
        QTest::newRow("/usr/lib") << QStringLiteral("/usr/lib") << false;
        QTest::newRow("/usr/bin-like") << QStringLiteral("/usr/binaries") << false;
        QTest::newRow("/opt/n4100/bin") << QStringLiteral("/opt/n4100/bin") << false;
    }

    void installedProgramFolders()
    {
        QFETCH(QString, dir);
        QFETCH(bool, installed);
        QCOMPARE(IsInstalledProgramFolder(dir), installed);
    }

    void installFolderOfTheBuildCounts()
    {
        QTemporaryDir prefix;
        const QString bin = prefix.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(!IsInstalledProgramFolder(bin));
        QVERIFY(IsInstalledProgramFolder(bin, bin));
        QVERIFY(IsInstalledProgramFolder(bin + QStringLiteral("/"), prefix.path() + QStringLiteral("/bin")));
        QVERIFY(!IsInstalledProgramFolder(prefix.path(), bin));
    }

    void linkToASystemFolderCounts()
    {
        QTemporaryDir tmp;
        const QString link = tmp.filePath(QStringLiteral("bin"));
        QVERIFY(QFile::link(QStringLiteral("/usr/bin"), link));
        QVERIFY(IsInstalledProgramFolder(link));
    }

    // The program in /usr/bin keeps its settings in the user's folder even when
    // /usr/bin can be written (root); a program in any other folder that can be
    // written keeps them beside itself, as from a build tree.
    void installedProgramNeverWritesBesideItself()
    {
        QTemporaryDir user, program;
        const QString inUserFolder = QDir(user.path()).filePath(QStringLiteral("Settings.ini"));
        QCOMPARE(SettingsFilePath(QStringLiteral("/usr/bin"), user.path()), inUserFolder);
        QCOMPARE(SettingsFilePath(QStringLiteral("/usr/local/bin"), user.path()), inUserFolder);
        QCOMPARE(SettingsFilePath(program.path(), user.path()),
                 QDir(program.path()).filePath(QStringLiteral("Settings.ini")));
    }

    // The build tree this test runs from is not an installed folder: the
    // window built here keeps its settings beside itself.
    void buildTreeIsNotInstalled()
    {
        QVERIFY(!IsInstalledProgramFolder(QCoreApplication::applicationDirPath()));
    }
};

QTEST_GUILESS_MAIN(TestSettingsPlace)
#include "gui_settings_place.moc"
