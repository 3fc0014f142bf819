#pragma once
// The machine registry (HKEY_LOCAL_MACHINE) kept in a registry export file.
//
// The program keeps its registry values where the system expects them, under
// keys such as "SOFTWARE\KVARTA\MERIDAN\RS". On this platform they live in one
// text file in the registry export format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\KVARTA\MERIDAN\RS]
//   "WORKTYPE"="ObmenEthernet"
//   "SpeedRSS"=dword:00002580
//
// Files are read with the "Windows Registry Editor Version 5.00" header
// (UTF-16LE with byte-order mark, or UTF-8 with or without one) and with the
// "REGEDIT4" header (Windows-1251 bytes). Understood lines: keys "[KEY]", key
// deletions "[-KEY]" (the key and everything below it), strings "name"="text"
// with \\ and \" escapes, dwords "name"=dword:0000000a, the default value
// @=..., value deletions "name"=-, hex values (hex(1) and hex(2) are read as
// strings; every other hex kind is kept as written and written back unchanged),
// comments ";" and blank lines. A line that cannot be read is skipped.
//
// Key paths and value names compare without regard to case; a leading
// backslash and doubled backslashes are ignored, so "\Software\KVARTA\MERIDAN\RS"
// and "SOFTWARE\KVARTA\MERIDAN\RS" name the same key. A key exists when it has
// a section of its own or any key below it does.
//
// Every change is one atomic step: under an exclusive lock on "<file>.lock"
// the file is read again, the change is applied, the result goes to a
// temporary file beside it and is renamed over the file. A crash or a second
// process never sees a half-written file, and two processes writing at the
// same time keep each other's values. Comments and deletion lines of the file
// are not kept on rewrite (the deletions have been applied).
//
// A file read in UTF-16LE is written back in UTF-16LE, a UTF-8 file in UTF-8
// (with its byte-order mark if it had one), a REGEDIT4 file in Windows-1251 as
// long as every character fits that code page; when one does not, the file is
// written as UTF-8 with the version 5.00 header rather than losing characters.
// A new file is UTF-8 with the version 5.00 header and CR LF line ends.
//
// File: $N4100CFG_REGISTRY when set, else $XDG_CONFIG_HOME/n4100cfg/registry.reg
// (~/.config/n4100cfg/registry.reg when XDG_CONFIG_HOME is unset). A missing
// file is an empty registry.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// Windows-1251, the system's 8-bit code page. Characters outside it are
// written as '?'.
QString FromCp1251(const QByteArray &bytes);
QByteArray ToCp1251(const QString &text);
bool FitsCp1251(const QString &text);

// Kinds of registry data.
enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// One value of a key. Opaque hex data keeps its text after "=" ("hex:01,02").
struct TRegValue {
    QString Name;  // empty = the default value "@"
    TRegDataType Type = TRegDataType::rdString;
    QString Text;        // rdString, rdExpandString
    uint32_t Dword = 0;  // rdInteger
    QString Raw;         // rdBinary / rdUnknown: the data as written in the file
};

struct TRegKeyData {
    QString Path;  // full path as first written, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE\KVARTA"
    QList<TRegValue> Values;
};

// The parsed content of a registry file: keys in file order with their values.
class TRegDocument {
public:
    enum class TEncoding { Utf8, Utf8Bom, Utf16LE, Regedit4 };

    static TRegDocument Parse(const QByteArray &bytes);
    QByteArray Serialize() const;

    // Canonical form of a path: segments without empty ones, joined by "\".
    static QString NormalizePath(const QString &path);

    // Full paths (root included).
    const TRegKeyData *FindKey(const QString &path) const;
    TRegKeyData *FindKey(const QString &path);
    TRegKeyData &EnsureKey(const QString &path);  // creates the parents too
    bool KeyExists(const QString &path) const;
    QStringList SubKeyNames(const QString &path) const;
    bool DeleteKey(const QString &path);  // the key and everything below it

    static const TRegValue *FindValue(const TRegKeyData &key, const QString &name);
    static void SetValue(TRegKeyData &key, const TRegValue &value);
    static bool RemoveValue(TRegKeyData &key, const QString &name);

    TEncoding Encoding = TEncoding::Utf8;
    QList<TRegKeyData> Keys;
};

// The file behind the registry: reading it and changing it atomically.
class TRegistryStore {
public:
    explicit TRegistryStore(const QString &fileName = DefaultPath());

    static QString DefaultPath();
    const QString &FileName() const { return fFileName; }

    // The current content; a missing or unreadable file gives an empty document.
    TRegDocument Load() const;
    // Re-reads the file under the exclusive lock, applies change, writes a
    // temporary file and renames it over the file. change returns false to
    // abandon the update without writing. On success result (if given) holds
    // the document as written. Returns false when the lock, the write or the
    // rename failed (the file is then unchanged) or change declined.
    bool Update(const std::function<bool(TRegDocument &)> &change, TRegDocument *result = nullptr) const;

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
    // They fail (false) with no key open, a read-only key, or a file error.
    bool WriteString(const QString &name, const QString &value);
    bool WriteExpandString(const QString &name, const QString &value);
    bool WriteInteger(const QString &name, int value);
    bool WriteBool(const QString &name, bool value);
    bool DeleteValue(const QString &name);

private:
    QString FullPath(const QString &key) const;
    const TRegKeyData *Current() const;
    bool WriteValue(const TRegValue &value);

    TRegistryStore fStore;
    TRegDocument fSnapshot;
    QString fCurrentPath;
    bool fOpen = false;
    bool fReadOnly = false;
};
