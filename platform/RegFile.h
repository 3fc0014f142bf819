#pragma once
// The registry export file as text: its lines, its encoding, and the keys and
// values they hold.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\KVARTA\MERIDAN\RS]
//   "WORKTYPE"="ObmenEthernet"
//   "SpeedRSS"=dword:00002580
//
// The file is kept as its lines, each with the bytes it was read from. Reading
// builds an index over them (key path, without regard to case, to its values
// and the lines that hold them; the value names of a key with many values are
// hashed too), so a lookup costs the same in a file of ten keys as in one of
// thirty thousand. A change touches only the lines it concerns: a
// changed value replaces its own line(s), a new value goes after the last value
// of its key, a new key goes at the end. Every other line — comments, blank
// lines, lines that cannot be read, a key line without its closing bracket and
// whatever follows it — is written back byte for byte as it was read.
//
// Understood lines: keys "[KEY]", key deletions "[-KEY]" (the key and
// everything below it), strings "name"="text" with \\ and \" escapes, dwords
// "name"=dword:0000000a, the default value @=..., value deletions "name"=-, hex
// values (hex(1) and hex(2) are read as strings; every other hex kind is kept
// as written), continued over lines ending in "\". Lines after a key line
// without its closing bracket belong to no key until the next key line.
//
// Encoding, found from the content: UTF-16LE with a byte-order mark, or without
// one when most odd bytes are zero; UTF-8 with a byte-order mark; otherwise
// 8-bit text, read as UTF-8 when it is valid UTF-8 and as Windows-1251 when it
// is not (a pure ASCII file under "REGEDIT4" counts as Windows-1251, the code
// page that header stands for). Changed lines are written in the encoding the
// file was read in, with its line ends. The header decides what hex(1) and
// hex(2) bytes mean: Windows-1251 under "REGEDIT4", UTF-16LE under version 5.00.
// A text the file's code page cannot hold is written in its hex(1)/hex(2) form
// under version 5.00; under "REGEDIT4" it cannot be written and the change is
// refused, so nothing is ever written as '?'.
//
// Key paths and value names compare without regard to case; a leading
// backslash and doubled backslashes are ignored. A key exists when it has a
// section of its own or any key below it does.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>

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

    bool SameData(const TRegValue &other) const;
};

enum class TRegEncoding { Utf8, Utf8Bom, Utf16LE, Utf16LEBom, Cp1251 };

class TRegFile {
public:
    static TRegFile Parse(const QByteArray &bytes);
    // The file's bytes: unchanged lines as read, changed and new ones encoded.
    QByteArray Serialize() const;

    // Canonical form of a path: segments without empty ones, joined by "\".
    static QString NormalizePath(const QString &path);

    TRegEncoding Encoding() const { return fEncoding; }
    bool Regedit4() const { return fRegedit4; }
    // True once a change made the content differ from what was read.
    bool Modified() const { return fModified; }
    qsizetype LineCount() const { return fLines.size(); }
    qsizetype KeyCount() const { return fKeys.size(); }

    // Paths are full paths, root included ("HKEY_LOCAL_MACHINE\SOFTWARE\...").
    bool KeyExists(const QString &path) const;
    const TRegValue *FindValue(const QString &keyPath, const QString &name) const;
    QStringList ValueNames(const QString &keyPath) const;
    QStringList SubKeyNames(const QString &path) const;

    // Gives the key a section of its own when it has none (a key that exists
    // only through keys below it gets one too). False for an empty path.
    bool EnsureKey(const QString &path);
    // Sets a value, creating its key; an equal value changes nothing. False
    // when the file's encoding cannot hold the name or the text.
    bool SetValue(const QString &keyPath, const TRegValue &value);
    // False when there was no such value.
    bool RemoveValue(const QString &keyPath, const QString &name);
    // The key and everything below it; false when it did not exist.
    bool DeleteKey(const QString &path);

private:
    struct TLine {
        qsizetype Offset = 0;  // bytes as read, line end included, in fRaw
        qsizetype Size = 0;    // 0 for a line made here
        QString Text;          // a made or changed line, without its line end
        bool Dirty = false;    // Text is to be encoded in place of the bytes read
        bool Removed = false;
        QList<qsizetype> After;  // lines added after this one (indices of detached lines)
        bool Detached = false;   // written only after the line that lists it
    };
    struct TSpan {
        qsizetype First = 0;
        qsizetype Count = 1;
    };
    struct TValueEntry {
        TRegValue Value;
        QString Folded;      // the name without case
        QList<TSpan> Lines;  // every line group that sets it since its last deletion
    };
    struct TKeyEntry {
        QString Path;                        // spelling of its first section
        QList<TValueEntry> Values;           // in file order
        QHash<QString, qsizetype> ValueIndex;  // folded name -> position in Values, for keys of many values
        QList<TSpan> Sections;               // header line and the lines up to the next key line
        qsizetype Anchor = -1;               // line after which a new value goes; -1 = no section
    };

    static QString Fold(const QString &s) { return s.toCaseFolded(); }
    void AddKeyPath(const QString &path);  // registers the key and its parents as children
    TKeyEntry *Section(const QString &path);  // the entry, given a section at the end when it has none
    void Forget(const QString &foldedPath);   // drops the key and its descendants from the index
    QByteArray Encode(const QString &text) const;
    bool Encodable(const QString &text) const;
    bool FormatValue(const TRegValue &value, QString &line) const;
    static void Reindex(TKeyEntry &key);
    static qsizetype IndexOf(const TKeyEntry &key, const QString &folded);  // -1 when absent
    static void AddValue(TKeyEntry &key, TValueEntry entry);
    QByteArrayView RawOf(const TLine &line) const { return QByteArrayView(fRaw.constData() + line.Offset, line.Size); }
    QString TextOf(const TLine &line) const;  // without the line end

    TRegEncoding fEncoding = TRegEncoding::Utf8;
    bool fRegedit4 = false;
    bool fModified = false;
    QByteArray fEol = "\r\n";
    QByteArray fRaw;  // the file as read
    QList<TLine> fLines;
    QHash<QString, TKeyEntry> fKeys;          // folded full path -> key with a section
    QHash<QString, QStringList> fChildren;    // folded path -> names of the keys just below
    QSet<QString> fKnown;                     // folded paths listed among their parent's children
};
