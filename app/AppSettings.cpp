/*
 * Decides where Settings.ini lives and reads or writes its four keys through QSettings in INI
 * format. SettingsFilePath compares the program folder with a fixed list of system folders and
 * with the compiled-in install folder, all resolved first. It falls back to the user configuration
 * folder when the program folder is one of these or cannot be written. ReadSettingsFile starts
 * from the TAppSettings defaults and replaces each key it finds. WriteSettingsFile creates the
 * folder, writes all four keys, syncs and reports QSettings' status.
 */
#include "app/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace {

const QString SettingsFileName = QStringLiteral("Settings.ini");

bool Writable(const QString &dir)
{
    const QFileInfo folder(dir);
    // A folder passes only when it is a writable directory and any Settings.ini already in it is
    // writable too; a missing file passes, since writing creates it.
    if (!folder.isDir() || !folder.isWritable())
        return false;
    const QFileInfo file(QDir(dir).filePath(SettingsFileName));
    return !file.exists() || file.isWritable();
}

// Where `cmake --install` (and the package) put the programs; compiled in.
#ifdef N4100_INSTALL_BINDIR
const QString InstallBinDir = QStringLiteral(N4100_INSTALL_BINDIR);
#else
// Empty when the build names no install folder, so IsInstalledProgramFolder skips that comparison.
const QString InstallBinDir;
#endif

QString Resolved(const QString &dir)
{
    // canonicalFilePath follows symbolic links but is empty for a path that does not exist;
    // cleanPath still drops doubled and trailing separators, so "/usr//bin/" and "/usr/bin"
    // compare equal as text.
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(dir) : canonical;
}

} // namespace

bool IsInstalledProgramFolder(const QString &dir, const QString &installBinDir)
{
    static const QStringList SystemFolders = {
        QStringLiteral("/usr/bin"),       QStringLiteral("/usr/sbin"),
        QStringLiteral("/usr/games"),     QStringLiteral("/usr/local/bin"),
        QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/games"),
        QStringLiteral("/bin"),           QStringLiteral("/sbin"),
    };
    const QString folder = Resolved(dir);
    // Each system folder is resolved as well, so a /bin that links to /usr/bin matches from either
    // side.
    for (const QString &system : SystemFolders)
        if (folder == Resolved(system))
            return true;
    return !installBinDir.isEmpty() && folder == Resolved(installBinDir);
}

QString SettingsFilePath(const QString &programDir, const QString &userConfigDir)
{
    if (!IsInstalledProgramFolder(programDir, InstallBinDir) && Writable(programDir))
        return QDir(programDir).filePath(SettingsFileName);
    return QDir(userConfigDir).filePath(SettingsFileName);
}

QString SettingsFilePath()
{
    return SettingsFilePath(QCoreApplication::applicationDirPath(),
                            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

TAppSettings ReadSettingsFile(const QString &path)
{
    TAppSettings settings;
    if (!QFileInfo::exists(path))
        return settings;
    QSettings file(path, QSettings::IniFormat);
    bool ok = false;
    // toInt sets ok again for each key, so a value such as "abc" gives the key's default rather
    // than 0.
    const auto integer = [&file, &ok](const QString &key, int fallback) {
        const int value = file.value(key, fallback).toInt(&ok);
        return ok ? value : fallback;
    };
    settings.FormLeft = integer(QStringLiteral("Settings/FormLeft"), settings.FormLeft);
    settings.FormTop = integer(QStringLiteral("Settings/FormTop"), settings.FormTop);
    settings.Com = integer(QStringLiteral("Settings/Com"), settings.Com);
    // The language is taken as any text, with no check; the window decides what it selects.
    settings.Language = file.value(QStringLiteral("Language/Language"), settings.Language).toString();
    return settings;
}

bool WriteSettingsFile(const QString &path, const TAppSettings &settings)
{
    // On a first run the user configuration folder may not exist yet, so it is made before the
    // file is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    file.setValue(QStringLiteral("Settings/FormLeft"), settings.FormLeft);
    file.setValue(QStringLiteral("Settings/FormTop"), settings.FormTop);
    file.setValue(QStringLiteral("Settings/Com"), settings.Com);
    file.setValue(QStringLiteral("Language/Language"), settings.Language);
    // sync writes at once, so status() below describes this write and not a later one.
    file.sync();
    return file.status() == QSettings::NoError;
}
