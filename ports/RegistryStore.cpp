/*
 * Keeps a registry-like tree of keys and values in a text file in the Windows registry export
 * format, plus the Windows-1251 conversions that REGEDIT4 files and the log writers use.
 * TRegDocument::Parse turns the file's bytes into an ordered list of keys with their values, and
 * Serialize turns them back, keeping the file's encoding unless a character cannot be written in
 * it. TRegistryStore loads that file and applies changes through Update, which rereads it under an
 * exclusive lock file, runs a callback and replaces the file in one rename. TRegistry works on one
 * open key: OpenKey takes a snapshot for reads, and each write goes through Update and then
 * refreshes the snapshot from the written document.
 */
#include "ports/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Windows-1251

namespace {

// Code points of the bytes 0x80..0xFF. 0x98 has no character in the code
// page; it maps to U+0098 so that every byte survives a round trip.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0 А..З
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8 И..П
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0 Р..Ч
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8 Ш..Я
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0 а..з
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8 и..п
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0 р..ч
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8 ш..я
};

// Built once on first use; it reverses the high-byte table so a code point finds its byte without
// a scan.
const QHash<char16_t, uint8_t> &Cp1251Reverse()
{
    static const QHash<char16_t, uint8_t> table = [] {
        QHash<char16_t, uint8_t> t;
        for (int i = 0; i < 128; ++i)
            t.insert(kCp1251High[i], uint8_t(0x80 + i));
        return t;
    }();
    return table;
}

bool Cp1251Byte(QChar c, uint8_t &out)
{
    // Code points below 0x80 are the same byte in both directions.
    if (c.unicode() < 0x80) {
        out = uint8_t(c.unicode());
        return true;
    }
    auto it = Cp1251Reverse().constFind(c.unicode());
    // No byte for this character: ToCp1251 then writes '?', and FitsCp1251 answers false.
    if (it == Cp1251Reverse().constEnd())
        return false;
    out = it.value();
    return true;
}

}  // namespace

QString FromCp1251(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = uint8_t(ch);
        // Each byte maps to exactly one character, so the result has as many characters as there
        // are bytes.
        out.append(b < 0x80 ? QChar(b) : QChar(kCp1251High[b - 0x80]));
    }
    return out;
}

QByteArray ToCp1251(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        uint8_t b = 0;
        // Unmappable characters become '?', so they are lost; FitsCp1251 tells beforehand whether
        // that would happen.
        out.append(Cp1251Byte(c, b) ? char(b) : '?');
    }
    return out;
}

bool FitsCp1251(const QString &text)
{
    uint8_t b = 0;
    for (QChar c : text)
        if (!Cp1251Byte(c, b))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Reading and writing the export format

namespace {

const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kHeader4 = QStringLiteral("REGEDIT4");
const QString kEol = QStringLiteral("\r\n");

// Reads a quoted text starting at s[pos] == '"'; a backslash takes the next
// character literally. pos ends after the closing quote.
bool ParseQuoted(const QString &s, qsizetype &pos, QString &out)
{
    // Fails when pos is not on a quote or the text ends before the closing quote, including a lone
    // backslash at the very end.
    if (pos >= s.size() || s[pos] != u'"')
        return false;
    out.clear();
    for (++pos; pos < s.size(); ++pos) {
        const QChar c = s[pos];
        if (c == u'\\') {
            if (++pos >= s.size())
                return false;
            out.append(s[pos]);
        } else if (c == u'"') {
            ++pos;
            return true;
        } else {
            out.append(c);
        }
    }
    return false;
}

QString Quote(const QString &text)
{
    // Example: a"b\c becomes "a\"b\\c", the form ParseQuoted reads back.
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'\\' || c == u'"')
            out.append(u'\\');
        out.append(c);
    }
    out.append(u'"');
    return out;
}

bool ParseHexBytes(const QString &list, QByteArray &out)
{
    out.clear();
    // An empty list is zero bytes, as in "hex:" with no data.
    if (list.isEmpty())
        return true;
    for (const QString &item : list.split(u',')) {
        bool ok = false;
        const uint v = item.toUInt(&ok, 16);
        // Each item must be one or two hex digits; an empty item, as in "01,,02" or after a
        // trailing comma, fails the whole parse.
        if (!ok || item.size() > 2 || v > 0xFF)
            return false;
        out.append(char(v));
    }
    return true;
}

QString HexList(const QByteArray &bytes)
{
    QStringList items;
    items.reserve(bytes.size());
    for (char b : bytes)
        items.append(QStringLiteral("%1").arg(uint(uint8_t(b)), 2, 16, QLatin1Char('0')));
    return items.join(u',');
}

// The text of a string value held as bytes: UTF-16LE in version 5.00 files,
// the 8-bit code page in REGEDIT4 files; it ends at the first NUL.
QString DecodeStringBytes(const QByteArray &bytes, bool regedit4)
{
    if (regedit4) {
        const qsizetype nul = bytes.indexOf('\0');
        return FromCp1251(nul < 0 ? bytes : bytes.left(nul));
    }
    QString out;
    // Units are read low byte first; an odd trailing byte is ignored.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
        if (c == 0)
            break;
        out.append(QChar(c));
    }
    return out;
}

QByteArray EncodeStringBytes(const QString &text, bool regedit4)
{
    // The terminator is one NUL byte in the code page and two bytes (one UTF-16 unit) otherwise,
    // matching where DecodeStringBytes stops.
    if (regedit4)
        return ToCp1251(text) + QByteArray(1, '\0');
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    out.append(2, '\0');
    return out;
}

// Data part of a value line (after "="); false when it cannot be read.
bool ParseData(const QString &data, bool regedit4, TRegValue &value)
{
    if (data.startsWith(u'"')) {
        qsizetype pos = 0;
        // Only whitespace may follow the closing quote.
        if (!ParseQuoted(data, pos, value.Text) || !data.mid(pos).trimmed().isEmpty())
            return false;
        value.Type = TRegDataType::rdString;
        return true;
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = data.mid(6).trimmed();
        bool ok = false;
        const uint v = digits.toUInt(&ok, 16);
        // One to eight hex digits without a sign, so the value fits 32 bits: "dword:000000ff"
        // gives 255.
        if (!ok || digits.isEmpty() || digits.size() > 8 || digits.startsWith(u'+') || digits.startsWith(u'-'))
            return false;
        value.Type = TRegDataType::rdInteger;
        value.Dword = v;
        return true;
    }
    if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
        const qsizetype colon = data.indexOf(u':');
        if (colon < 0)
            return false;
        const QString kind = data.left(colon).toLower();
        QString list = data.mid(colon + 1);
        // Whitespace is dropped after continuation lines were joined, so "41, 00" reads as two
        // bytes.
        list.remove(u' ');
        list.remove(u'\t');
        QByteArray bytes;
        if (!ParseHexBytes(list, bytes))
            return false;
        // hex(1) and hex(2) are strings held as bytes and become text; any other "hex" or "hex(n)"
        // kind is kept as Raw with the kind lowercased, e.g. "HEX(7): 41,00" is stored as
        // "hex(7):41,00".
        if (kind == QLatin1String("hex(1)") || kind == QLatin1String("hex(2)")) {
            value.Type = kind == QLatin1String("hex(1)") ? TRegDataType::rdString : TRegDataType::rdExpandString;
            value.Text = DecodeStringBytes(bytes, regedit4);
            return true;
        }
        if (kind != QLatin1String("hex") && !(kind.startsWith(QLatin1String("hex(")) && kind.endsWith(u')')))
            return false;
        value.Type = TRegDataType::rdBinary;
        value.Raw = kind + u':' + list;
        return true;
    }
    return false;
}

QString SerializeValue(const TRegValue &v, bool regedit4)
{
    // An empty name is the default value, written as @.
    QString line = v.Name.isEmpty() ? QStringLiteral("@") : Quote(v.Name);
    line.append(u'=');
    switch (v.Type) {
    case TRegDataType::rdString:
        // A line break inside a quoted text would break the file: such texts
        // are written in their byte form.
        if (v.Text.contains(u'\n') || v.Text.contains(u'\r') || v.Text.contains(QChar(0)))
            line.append(QStringLiteral("hex(1):") + HexList(EncodeStringBytes(v.Text, regedit4)));
        else
            line.append(Quote(v.Text));
        break;
    case TRegDataType::rdExpandString:
        // Expandable strings always take the byte form, which keeps their type when read back.
        line.append(QStringLiteral("hex(2):") + HexList(EncodeStringBytes(v.Text, regedit4)));
        break;
    case TRegDataType::rdInteger:
        // Eight zero-padded hex digits: 255 is written as "dword:000000ff".
        line.append(QStringLiteral("dword:%1").arg(v.Dword, 8, 16, QLatin1Char('0')));
        break;
    case TRegDataType::rdBinary:
    case TRegDataType::rdUnknown:
        // Binary and unknown data are written back exactly as they were read.
        line.append(v.Raw);
        break;
    }
    return line;
}

// Case-insensitive; used for key paths and value names alike.
bool SamePath(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool IsBelow(const QString &path, const QString &ancestor)
{
    // The backslash test keeps "A\BC" from counting as below "A\B".
    return path.size() > ancestor.size() && path[ancestor.size()] == u'\\' &&
           path.startsWith(ancestor, Qt::CaseInsensitive);
}

}  // namespace

QString TRegDocument::NormalizePath(const QString &path)
{
    // Drops empty components: "\A\\B\" becomes "A\B", and a path of separators only becomes empty.
    return path.split(u'\\', Qt::SkipEmptyParts).join(u'\\');
}

TRegDocument TRegDocument::Parse(const QByteArray &bytes)
{
    TRegDocument doc;
    QString text;
    // The encoding is chosen from the first bytes: the UTF-16LE mark, the UTF-8 mark, a first line
    // reading REGEDIT4, and otherwise plain UTF-8 with the encoding left at its default.
    if (bytes.startsWith("\xFF\xFE")) {
        doc.Encoding = TEncoding::Utf16LE;
        // An odd trailing byte after the mark is dropped.
        const qsizetype units = (bytes.size() - 2) / 2;
        text.reserve(units);
        for (qsizetype i = 0; i < units; ++i)
            text.append(QChar(char16_t(uint8_t(bytes[2 + 2 * i]) | (uint8_t(bytes[3 + 2 * i]) << 8))));
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        doc.Encoding = TEncoding::Utf8Bom;
        text = QString::fromUtf8(bytes.mid(3));
    } else {
        qsizetype eol = bytes.indexOf('\n');
        if (bytes.left(eol < 0 ? bytes.size() : eol).trimmed() == "REGEDIT4") {
            doc.Encoding = TEncoding::Regedit4;
            text = FromCp1251(bytes);
        } else {
            text = QString::fromUtf8(bytes);
        }
    }
    const bool regedit4 = doc.Encoding == TEncoding::Regedit4;

    // Splitting on LF and trimming each line also removes the CR of CR LF files.
    const QStringList lines = text.split(u'\n');
    QString current;  // full path of the key the value lines belong to; empty = none
    bool headerSeen = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        // Only the first meaningful line may be a header; any other first line is parsed as
        // content.
        if (!headerSeen) {
            headerSeen = true;
            if (line == kHeader5 || line == kHeader4)
                continue;
        }
        if (line.startsWith(u'[')) {
            // Each bracket line ends the previous key, so values after a malformed or deleting
            // section are skipped until the next valid section.
            current.clear();
            if (!line.endsWith(u']'))
                continue;
            const QString inner = line.mid(1, line.size() - 2);
            if (inner.startsWith(u'-')) {
                // A "[-path]" section removes that key and everything below it.
                doc.DeleteKey(inner.mid(1));
            } else if (!NormalizePath(inner).isEmpty()) {
                // EnsureKey also adds missing parent sections; current holds the stored path, so
                // the FindKey below finds it.
                current = doc.EnsureKey(inner).Path;
            }
            continue;
        }
        if (current.isEmpty() || !(line.startsWith(u'"') || line.startsWith(u'@')))
            continue;

        TRegValue value;
        qsizetype pos = 0;
        if (line.startsWith(u'@')) {
            pos = 1;
        } else if (!ParseQuoted(line, pos, value.Name)) {
            continue;
        }
        while (pos < line.size() && line[pos].isSpace())
            ++pos;
        if (pos >= line.size() || line[pos] != u'=')
            continue;
        QString data = line.mid(pos + 1).trimmed();
        // Hex data goes on over the following lines while a line ends in "\".
        if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
            // Each trailing backslash is removed and the next line appended: "hex:41," ending in a
            // backslash and a next line "  42" give "hex:41,42".
            while (data.endsWith(u'\\') && i + 1 < lines.size()) {
                data.chop(1);
                data.append(lines[++i].trimmed());
            }
        }
        TRegKeyData *key = doc.FindKey(current);
        // A data part of "-" deletes the value instead of setting it.
        if (data == QLatin1String("-")) {
            RemoveValue(*key, value.Name);
            continue;
        }
        // Unreadable data is skipped silently; a repeated name replaces the earlier value.
        if (ParseData(data, regedit4, value))
            SetValue(*key, value);
    }
    return doc;
}

QByteArray TRegDocument::Serialize() const
{
    bool regedit4 = Encoding == TEncoding::Regedit4;
    QString text;
    // Keys are written in list order, each section preceded by a blank line, and the text ends
    // with one.
    auto build = [&] {
        text = (regedit4 ? kHeader4 : kHeader5) + kEol;
        for (const TRegKeyData &key : Keys) {
            text += kEol + u'[' + key.Path + u']' + kEol;
            for (const TRegValue &v : key.Values)
                text += SerializeValue(v, regedit4) + kEol;
        }
        text += kEol;
    };
    build();
    // Example: a REGEDIT4 document holding a character with no code-page byte is written with the
    // version 5.00 header as UTF-8 without a byte-order mark, and Update reports it as UTF-8.
    if (regedit4 && !FitsCp1251(text)) {
        // Characters outside the 8-bit code page: keep them by writing Unicode.
        regedit4 = false;
        build();
        return text.toUtf8();
    }
    switch (Encoding) {
    case TEncoding::Utf16LE: {
        // The layout Parse reads: the mark, then each UTF-16 unit low byte first.
        QByteArray out("\xFF\xFE", 2);
        for (QChar c : text) {
            out.append(char(c.unicode() & 0xFF));
            out.append(char(c.unicode() >> 8));
        }
        return out;
    }
    case TEncoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TEncoding::Regedit4:
        return ToCp1251(text);
    case TEncoding::Utf8:
        break;
    }
    return text.toUtf8();
}

const TRegKeyData *TRegDocument::FindKey(const QString &path) const
{
    // Linear scan over Keys, matching the normalized path case-insensitively.
    const QString p = NormalizePath(path);
    for (const TRegKeyData &key : Keys)
        if (SamePath(key.Path, p))
            return &key;
    return nullptr;
}

TRegKeyData &TRegDocument::EnsureKey(const QString &path)
{
    const QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
    // Parents get sections of their own as in an export; the bare root does not.
    for (qsizetype n = std::min<qsizetype>(2, parts.size()); n < parts.size(); ++n) {
        const QString parent = parts.first(n).join(u'\\');
        if (!FindKey(parent))
            Keys.append(TRegKeyData{parent, {}});
    }
    const QString full = parts.join(u'\\');
    if (TRegKeyData *found = FindKey(full))
        return *found;
    Keys.append(TRegKeyData{full, {}});
    return Keys.last();
}

TRegKeyData *TRegDocument::FindKey(const QString &path)
{
    // Reuses the const lookup and hands back a mutable pointer into Keys.
    return const_cast<TRegKeyData *>(std::as_const(*this).FindKey(path));
}

bool TRegDocument::KeyExists(const QString &path) const
{
    const QString p = NormalizePath(path);
    if (p.isEmpty())
        return false;
    for (const TRegKeyData &key : Keys)
        if (SamePath(key.Path, p) || IsBelow(key.Path, p))
            return true;
    return false;
}

QStringList TRegDocument::SubKeyNames(const QString &path) const
{
    const QString p = NormalizePath(path);
    QStringList names;
    for (const TRegKeyData &key : Keys) {
        if (!IsBelow(key.Path, p))
            continue;
        // The first component after the parent: for parent "R\A", key "R\A\B\C" yields "B";
        // duplicates are dropped case-insensitively and order follows Keys.
        const QString child = key.Path.mid(p.size() + 1).section(u'\\', 0, 0);
        if (!names.contains(child, Qt::CaseInsensitive))
            names.append(child);
    }
    return names;
}

bool TRegDocument::DeleteKey(const QString &path)
{
    const QString p = NormalizePath(path);
    if (p.isEmpty())
        return false;
    // Removes the key and all its descendants; false when nothing matched.
    return Keys.removeIf([&](const TRegKeyData &key) { return SamePath(key.Path, p) || IsBelow(key.Path, p); }) > 0;
}

const TRegValue *TRegDocument::FindValue(const TRegKeyData &key, const QString &name)
{
    // Names compare case-insensitively; an empty name finds the default value.
    for (const TRegValue &v : key.Values)
        if (SamePath(v.Name, name))
            return &v;
    return nullptr;
}

void TRegDocument::SetValue(TRegKeyData &key, const TRegValue &value)
{
    for (TRegValue &v : key.Values) {
        if (SamePath(v.Name, value.Name)) {
            const QString keptName = v.Name;  // the name keeps the spelling it was created with
            v = value;
            v.Name = keptName;
            return;
        }
    }
    key.Values.append(value);
}

bool TRegDocument::RemoveValue(TRegKeyData &key, const QString &name)
{
    // False when no value of that name was present.
    return key.Values.removeIf([&](const TRegValue &v) { return SamePath(v.Name, name); }) > 0;
}

// ---------------------------------------------------------------------------
// The file

namespace {

// Holds an exclusive flock on a lock file for its lifetime.
class TFileLock {
public:
    explicit TFileLock(const QString &path)
    {
        // A separate lock file stays the same file across updates, while the data file is replaced
        // by a rename on each write.
        fFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fFd < 0)
            return;
        int rc;
        do {
            // Blocks until other holders release it; a signal interrupting the wait retries
            // instead of failing.
            rc = ::flock(fFd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        // On failure Locked() is false and the destructor does nothing.
        if (rc != 0) {
            ::close(fFd);
            fFd = -1;
        }
    }
    ~TFileLock()
    {
        if (fFd >= 0) {
            ::flock(fFd, LOCK_UN);
            ::close(fFd);
        }
    }
    TFileLock(const TFileLock &) = delete;
    TFileLock &operator=(const TFileLock &) = delete;
    bool Locked() const { return fFd >= 0; }

private:
    int fFd = -1;
};

bool WriteAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may accept fewer bytes than asked; the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Writes bytes to a temporary file beside fileName and renames it over.
bool ReplaceFile(const QString &fileName, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(fileName);
    // The temporary name sits in the target's directory, so the rename stays on one filesystem and
    // replaces the file in one step.
    QByteArray temp = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // An existing file keeps its permission bits; a new one gets 0644.
    const mode_t mode = ::stat(target.constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // Data reaches the disk before the rename, so the name never points at unwritten content; an
    // error from close also counts as failure.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    const QByteArray dir = QFile::encodeName(QFileInfo(fileName).absolutePath());
    // Syncing the directory makes the rename itself durable; failures here are ignored because the
    // file is already in place.
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace

TRegistryStore::TRegistryStore(const QString &fileName) : fFileName(fileName) {}

QString TRegistryStore::DefaultPath()
{
    // The environment variable wins; otherwise the XDG config directory is used, falling back to
    // ~/.config.
    const QString explicitPath = qEnvironmentVariable("N4100CFG_REGISTRY");
    if (!explicitPath.isEmpty())
        return explicitPath;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/n4100cfg/registry.reg");
}

TRegDocument TRegistryStore::Load() const
{
    QFile file(fFileName);
    // A missing or unreadable file reads as an empty document, so the first Update starts from
    // nothing.
    if (!file.open(QIODevice::ReadOnly))
        return TRegDocument{};
    return TRegDocument::Parse(file.readAll());
}

bool TRegistryStore::Update(const std::function<bool(TRegDocument &)> &change, TRegDocument *result) const
{
    const QFileInfo info(fFileName);
    // Creates every level of the store's directory before taking the lock file beside the store.
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    TFileLock lock(fFileName + QStringLiteral(".lock"));
    if (!lock.Locked())
        return false;
    // Rereading under the lock keeps changes that other writers made since the caller's last Load.
    TRegDocument doc = Load();
    // A change that returns false leaves the file as it was.
    if (!change(doc))
        return false;
    const QByteArray bytes = doc.Serialize();
    if (!ReplaceFile(fFileName, bytes))
        return false;
    if (result) {
        // When Serialize fell back to Unicode, the result is marked Utf8 so its encoding matches
        // the bytes just written.
        if (doc.Encoding == TRegDocument::TEncoding::Regedit4 && !bytes.startsWith(kHeader4.toLatin1()))
            doc.Encoding = TRegDocument::TEncoding::Utf8;
        *result = std::move(doc);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The registry object

TRegistry::TRegistry() : fStore(TRegistryStore::DefaultPath()) {}

TRegistry::TRegistry(const QString &storeFile) : fStore(storeFile) {}

QString TRegistry::FullPath(const QString &key) const
{
    const QString p = TRegDocument::NormalizePath(key);
    // Keys are relative to RootKey: "A\B" gives RootKey followed by "\A\B", and an empty key gives
    // RootKey itself.
    return p.isEmpty() ? RootKey : RootKey + u'\\' + p;
}

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    TRegDocument doc = fStore.Load();
    const QString full = FullPath(key);
    // Existence counts implied parents, as in TRegDocument::KeyExists.
    if (!doc.KeyExists(full)) {
        if (!canCreate)
            return false;
        // Creating takes the written document as the snapshot, so it already holds the new key.
        if (!fStore.Update([&](TRegDocument &d) { d.EnsureKey(full); return true; }, &doc))
            return false;
    }
    // Reads see this snapshot only; changes by others appear after the next OpenKey or a write
    // through this object.
    fSnapshot = std::move(doc);
    fCurrentPath = TRegDocument::NormalizePath(key);
    fOpen = true;
    fReadOnly = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString &key)
{
    if (!OpenKey(key, false))
        return false;
    // Never creates a key; the flag only blocks WriteValue and DeleteValue.
    fReadOnly = true;
    return true;
}

void TRegistry::CloseKey()
{
    fOpen = false;
    fReadOnly = false;
    fCurrentPath.clear();
    fSnapshot = TRegDocument{};
}

// Reads the file afresh rather than the snapshot, and needs no open key.
bool TRegistry::KeyExists(const QString &key) { return fStore.Load().KeyExists(FullPath(key)); }

bool TRegistry::CreateKey(const QString &key)
{
    const QString full = FullPath(key);
    // Changes the file only; the snapshot of an open key is not refreshed.
    return fStore.Update([&](TRegDocument &d) { d.EnsureKey(full); return true; });
}

bool TRegistry::DeleteKey(const QString &key)
{
    const QString full = FullPath(key);
    return fStore.Update([&](TRegDocument &d) { return d.DeleteKey(full); });
}

const TRegKeyData *TRegistry::Current() const
{
    // Null when no key is open or the open key is missing from the snapshot.
    return fOpen ? fSnapshot.FindKey(FullPath(fCurrentPath)) : nullptr;
}

bool TRegistry::ValueExists(const QString &name) const
{
    const TRegKeyData *key = Current();
    return key && TRegDocument::FindValue(*key, name);
}

TRegDataType TRegistry::GetDataType(const QString &name) const
{
    const TRegKeyData *key = Current();
    const TRegValue *v = key ? TRegDocument::FindValue(*key, name) : nullptr;
    return v ? v->Type : TRegDataType::rdUnknown;
}

QString TRegistry::ReadString(const QString &name, const QString &def) const
{
    const TRegKeyData *key = Current();
    const TRegValue *v = key ? TRegDocument::FindValue(*key, name) : nullptr;
    // Expandable strings come back as stored, unexpanded; any other type gives def.
    if (!v || (v->Type != TRegDataType::rdString && v->Type != TRegDataType::rdExpandString))
        return def;
    return v->Text;
}

int TRegistry::ReadInteger(const QString &name, int def) const
{
    const TRegKeyData *key = Current();
    const TRegValue *v = key ? TRegDocument::FindValue(*key, name) : nullptr;
    if (!v || v->Type != TRegDataType::rdInteger)
        return def;
    // The stored 32 bits are read as signed: dword ffffffff gives -1.
    return int(int32_t(v->Dword));
}

// Any nonzero dword is true; a missing or non-dword value gives def.
bool TRegistry::ReadBool(const QString &name, bool def) const { return ReadInteger(name, def ? 1 : 0) != 0; }

QStringList TRegistry::GetValueNames() const
{
    QStringList names;
    if (const TRegKeyData *key = Current())
        for (const TRegValue &v : key->Values)
            names.append(v.Name);
    return names;
}

QStringList TRegistry::GetKeyNames() const
{
    return fOpen ? fSnapshot.SubKeyNames(FullPath(fCurrentPath)) : QStringList{};
}

bool TRegistry::WriteValue(const TRegValue &value)
{
    if (!fOpen || fReadOnly)
        return false;
    const QString full = FullPath(fCurrentPath);
    // EnsureKey recreates the key if it was deleted since the open; on success the snapshot
    // becomes the whole written document.
    return fStore.Update([&](TRegDocument &d) { TRegDocument::SetValue(d.EnsureKey(full), value); return true; },
                         &fSnapshot);
}

bool TRegistry::WriteString(const QString &name, const QString &value)
{
    TRegValue v;
    v.Name = name;
    v.Type = TRegDataType::rdString;
    v.Text = value;
    return WriteValue(v);
}

bool TRegistry::WriteExpandString(const QString &name, const QString &value)
{
    TRegValue v;
    v.Name = name;
    v.Type = TRegDataType::rdExpandString;
    v.Text = value;
    return WriteValue(v);
}

bool TRegistry::WriteInteger(const QString &name, int value)
{
    TRegValue v;
    v.Name = name;
    v.Type = TRegDataType::rdInteger;
    // Negative numbers keep their two's-complement bits, so -1 is written as dword ffffffff.
    v.Dword = uint32_t(value);
    return WriteValue(v);
}

bool TRegistry::WriteBool(const QString &name, bool value) { return WriteInteger(name, value ? 1 : 0); }

bool TRegistry::DeleteValue(const QString &name)
{
    if (!fOpen || fReadOnly)
        return false;
    const QString full = FullPath(fCurrentPath);
    return fStore.Update(
        [&](TRegDocument &d) {
            TRegKeyData *key = d.FindKey(full);
            // A missing key or value makes the change fail, so the file is not rewritten and the
            // snapshot is not refreshed.
            return key && TRegDocument::RemoveValue(*key, name);
        },
        &fSnapshot);
}
