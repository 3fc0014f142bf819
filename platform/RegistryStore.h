#pragma once
// The machine registry (HKEY_LOCAL_MACHINE) kept in a registry export file.
//
// The program keeps its registry values where the system expects them, under
// keys such as "SOFTWARE\KVARTA\MERIDAN\RS". On this platform they live in one
// text file in the registry export format; platform/RegFile.h reads and writes
// its text, this file holds the store around it: where the file is, reading it
// safely, and changing it atomically.
//
// Every change is one atomic step: under an exclusive lock on "<file>.lock"
// the file is read again, the change is applied to its lines, the result goes
// to a temporary file beside it and is renamed over the file. A crash or a
// second process never sees a half-written file, and two processes writing at
// the same time keep each other's values. Only a change that alters the content
// (a new key, a new or different value, a removal) writes; opening a key that
// exists, or writing a value that is already there, leaves the file untouched.
// A store that is a symbolic link is written through to the file it names, and
// stays a link.
//
// Reading opens the file without blocking and looks at it before reading: a
// store that is not a regular file (a FIFO, a device, a folder) or is larger
// than 64 MB is refused. A refused store reads as an empty registry, is never
// written, and is reported once per process through the problem handler. The
// last parse of each file is kept with its bytes and reused while the file
// holds the same bytes, so the several key opens of one bus command parse it once.
//
// File: $N4100CFG_REGISTRY when set, else $XDG_CONFIG_HOME/n4100cfg/registry.reg
// (~/.config/n4100cfg/registry.reg when XDG_CONFIG_HOME is unset). A missing
// file is an empty registry.

#include "platform/RegFile.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Why a registry store was refused.
enum class TRegistryProblem { NotRegularFile, TooLarge };

// The file behind the registry: reading it and changing it atomically.
class TRegistryStore {
public:
    static constexpr qint64 MaxFileSize = 64LL * 1024 * 1024;

    explicit TRegistryStore(const QString &fileName = DefaultPath());

    static QString DefaultPath();
    const QString &FileName() const { return fFileName; }

    // The current content; a missing, unreadable or refused file gives an empty one.
    std::shared_ptr<const TRegFile> Load() const;
    // Re-reads the file under the exclusive lock and applies change. When the
    // change altered the content, writes a temporary file and renames it over
    // the file. change returns false to abandon the update. On success result
    // (if given) holds the content as it now is. Returns false when the store
    // is refused, the lock, the write or the rename failed (the file is then
    // unchanged) or change declined.
    bool Update(const std::function<bool(TRegFile &)> &change,
                std::shared_ptr<const TRegFile> *result = nullptr) const;

    // Called once per refused store path and process (the tools print it, the
    // window shows it). Without a handler the refusal is silent and reported
    // again at the next read once a handler is set.
    using TProblemHandler = std::function<void(const QString &path, TRegistryProblem problem)>;
    static void SetProblemHandler(TProblemHandler handler);

private:
    QString fFileName;
};

// The registry object: open a key, read and write its values by name.
// Paths are always taken from the root (a leading backslash changes nothing);
// a sub-key is reached by its whole path, e.g. "SOFTWARE\KVARTA\MERIDAN\RS\PORT3\ETHERNETIP".
// OpenKey takes a snapshot of the file; reads come from it, every write goes
// to the file at once (and refreshes the snapshot).
class TRegistry {
public:
    static constexpr const char *HKEY_LOCAL_MACHINE = "HKEY_LOCAL_MACHINE";

    TRegistry();  // the machine registry file, TRegistryStore::DefaultPath()
    explicit TRegistry(const QString &storeFile);

    QString RootKey = QString::fromLatin1(HKEY_LOCAL_MACHINE);

    // Opens a key; with canCreate a missing key is created (written at once).
    bool OpenKey(const QString &key, bool canCreate);
    // Opens an existing key for reading only; writes then fail.
    bool OpenKeyReadOnly(const QString &key);
    void CloseKey();
    bool HasCurrentKey() const { return fOpen; }
    // Path of the open key below the root, as given to OpenKey (normalised).
    QString CurrentPath() const { return fCurrentPath; }

    bool KeyExists(const QString &key);
    bool CreateKey(const QString &key);
    bool DeleteKey(const QString &key);

    // Values of the open key. Reads with no key open find nothing.
    bool ValueExists(const QString &name) const;
    TRegDataType GetDataType(const QString &name) const;
    // Text of a string or expandable string value; def when missing or of another kind.
    QString ReadString(const QString &name, const QString &def = QString()) const;
    // A dword value; def when missing or of another kind.
    int ReadInteger(const QString &name, int def = 0) const;
    bool ReadBool(const QString &name, bool def = false) const;
    QStringList GetValueNames() const;
    QStringList GetKeyNames() const;

    // Writes create the open key when another process removed it meanwhile.
    // They fail (false) with no key open, a read-only key, a refused store, a
    // text the file's encoding cannot hold, or a file error.
    bool WriteString(const QString &name, const QString &value);
    bool WriteExpandString(const QString &name, const QString &value);
    bool WriteInteger(const QString &name, int value);
    bool WriteBool(const QString &name, bool value);
    bool DeleteValue(const QString &name);

private:
    QString FullPath(const QString &key) const;
    const TRegValue *Find(const QString &name) const;
    bool WriteValue(const TRegValue &value);

    TRegistryStore fStore;
    std::shared_ptr<const TRegFile> fSnapshot;
    QString fCurrentPath;
    bool fOpen = false;
    bool fReadOnly = false;
};
