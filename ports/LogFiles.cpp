/*
 * Writes the transports' diagnostic logs: time-stamped lines in Windows-1251 through
 * AppendLogLine, and UTF-8 text blocks through TLogFile. Every writer resolves its folder with
 * TLogFile::LogFolder, which prefers a folder set by SetLogFolder over the system log directory,
 * and creates that folder when it is missing. Process-wide state lives in function-local statics
 * and an atomic: one lock serialises SafeThreadSaveTextToFile, another guards the folder override,
 * and the write switch can only be turned on by LoadWriteSwitch, while SetWriteSwitch sets it
 * either way.
 */
#include "ports/LogFiles.h"

#include "platform/RegistryStore.h"
#include "ports/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <atomic>

namespace {

const QString kCoreKey = QStringLiteral("\\Software\\KVARTA\\MERIDAN_PRO\\MERCORE");
const QString kCrLf = QStringLiteral("\r\n");

std::atomic<bool> gWriteSwitch{false};

QMutex &LogLock()
{
    static QMutex lock;
    return lock;
}

QMutex &FolderLock()
{
    static QMutex lock;
    return lock;
}

QString &FolderOverride()
{
    static QString folder;
    return folder;
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The program's log folder, created (one level, owner only) when missing.
QString LogFolderMade()
{
    const QString folder = TLogFile::LogFolder();
    QDir dir;
    // mkdir makes only the last level; when a parent is missing it fails, and the following open
    // then fails too.
    if (!dir.exists(folder))
        dir.mkdir(folder, kOwnerOnly | QFileDevice::ExeOwner);
    return folder;
}

// Appends bytes at the end of name in the log folder.
void AppendToLogFolder(const QString &name, const QString &text)
{
    const QString folder = LogFolderMade();
    QFile file(QDir(folder).filePath(name));
    // ReadWrite without Truncate keeps the existing content, and seeking to the size turns the
    // write into an append; the owner-only permissions apply only when the file is created here.
    if (!file.open(QIODevice::ReadWrite, kOwnerOnly))
        return;
    file.seek(file.size());
    file.write(text.toUtf8());
}

}  // namespace

QString FormatLogLine(TLogStamp stamp, const QDateTime &at, const QString &message)
{
    const QString time = at.toString(QLatin1String(kLogLongTimeFormat));
    switch (stamp) {
    case TLogStamp::DateTime:
        return at.toString(QLatin1String(kLogShortDateFormat)) + u' ' + time + QStringLiteral("  ") + message;
    case TLogStamp::TimeSecMSec:
        // The space before the literal plus its own leading space give two spaces, and the
        // separate ':' gives the doubled colon before the seconds.
        return time + u' ' + QStringLiteral(" S, mS:") + u':' + QString::number(at.time().second()) + u':' +
               QString::number(at.time().msec()) + QStringLiteral("  ") + message;
    }
    // Reached only for a stamp outside the enumerators; the message then comes back with no stamp.
    return message;
}

bool AppendLogLine(const QString &fileName, TLogStamp stamp, const QString &message, bool rewrite)
{
    const QDateTime now = QDateTime::currentDateTime();
    QFile file(fileName);
    // A missing file is opened with Truncate as well, so it is created with owner-only
    // permissions; rewrite empties an existing file.
    const QIODevice::OpenMode mode =
        (rewrite || !file.exists()) ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::Append;
    if (!file.open(mode, kOwnerOnly))
        return false;
    const QByteArray line = ToCp1251(FormatLogLine(stamp, now, message) + kCrLf);
    // Success needs every byte written and the flush to succeed; a short write returns false.
    return file.write(line) == line.size() && file.flush();
}

bool WriteXRMeridanLog(const QString &message, bool rewrite)
{
    return AppendLogLine(QDir(LogFolderMade()).filePath(QLatin1String(kXRMeridanLog)), TLogStamp::DateTime, message,
                         rewrite);
}

bool WriteLogMeridan21(const QString &message, bool rewrite)
{
    return AppendLogLine(QDir(LogFolderMade()).filePath(QLatin1String(kLogMeridan21)), TLogStamp::TimeSecMSec,
                         message, rewrite);
}

void TLogFile::SafeThreadSaveTextToFile(const QString &NameFile, const QString &Text, bool CreateWriteFile)
{
    if (!CreateWriteFile)
        return;
    QMutexLocker locker(&LogLock());
    if (Text.isEmpty())
        return;
    AppendToLogFolder(NameFile, Text + kCrLf + kCrLf);
}

void TLogFile::SaveTextToFile(const QString &NameFile, const QString &Text)
{
    if (Text.isEmpty() || (NameFile != QLatin1String("CashLogs.txt") && NameFile != QLatin1String("script.txt")))
        return;
    AppendToLogFolder(NameFile, Text + kCrLf);
}

void TLogFile::WriteToLog(const QString &S) { Q_UNUSED(S); }

bool TLogFile::WriteSwitch() { return gWriteSwitch.load(); }

void TLogFile::SetWriteSwitch(bool on) { gWriteSwitch.store(on); }

bool TLogFile::LoadWriteSwitch(const QString &registryFile)
{
    // An empty file name means the registry store's default path.
    TRegistry reg = registryFile.isEmpty() ? TRegistry() : TRegistry(registryFile);
    if (!reg.OpenKey(kCoreKey, true))
        return false;
    // Only the value's presence counts, not its data; when it is absent the switch stays as it
    // was, so nothing here turns it off.
    if (reg.ValueExists(QStringLiteral("CreateWriteFile")))
        SetWriteSwitch(true);
    return true;
}

QString TLogFile::LogFolder()
{
    {
        QMutexLocker locker(&FolderLock());
        // The override is copied out under the lock; the default path is built outside it.
        if (!FolderOverride().isEmpty())
            return FolderOverride();
    }
    return SystemPaths().Log.Folder + ProgramName() + u'/';
}

void TLogFile::SetLogFolder(const QString &folder)
{
    QMutexLocker locker(&FolderLock());
    // Example: "/tmp/logs" is stored as "/tmp/logs/"; an empty folder clears the override so
    // LogFolder falls back to the default.
    FolderOverride() = folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
}
