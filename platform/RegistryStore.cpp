#include "platform/RegistryStore.h"

#include "platform/Cp1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Windows-1251: the one code-page table of the project lives with the byte
// buffer of the bus session; these are the registry file's views of it.

QString FromCp1251(const QByteArray &bytes)
{
    return TextFromAnsi(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
}

QByteArray ToCp1251(const QString &text)
{
    const std::string bytes = AnsiFromText(text);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

bool FitsCp1251(const QString &text)
{
    return FromCp1251(ToCp1251(text)) == text;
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
    if (list.isEmpty())
        return true;
    for (const QString &item : list.split(u',')) {
        bool ok = false;
        const uint v = item.toUInt(&ok, 16);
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
        if (!ParseQuoted(data, pos, value.Text) || !data.mid(pos).trimmed().isEmpty())
            return false;
        value.Type = TRegDataType::rdString;
        return true;
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = data.mid(6).trimmed();
        bool ok = false;
        const uint v = digits.toUInt(&ok, 16);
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
        list.remove(u' ');
        list.remove(u'\t');
        QByteArray bytes;
        if (!ParseHexBytes(list, bytes))
            return false;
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
        line.append(QStringLiteral("hex(2):") + HexList(EncodeStringBytes(v.Text, regedit4)));
        break;
    case TRegDataType::rdInteger:
        line.append(QStringLiteral("dword:%1").arg(v.Dword, 8, 16, QLatin1Char('0')));
        break;
    case TRegDataType::rdBinary:
    case TRegDataType::rdUnknown:
        line.append(v.Raw);
        break;
    }
    return line;
}

bool SamePath(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool IsBelow(const QString &path, const QString &ancestor)
{
    return path.size() > ancestor.size() && path[ancestor.size()] == u'\\' &&
           path.startsWith(ancestor, Qt::CaseInsensitive);
}

}  // namespace

QString TRegDocument::NormalizePath(const QString &path)
{
    return path.split(u'\\', Qt::SkipEmptyParts).join(u'\\');
}

TRegDocument TRegDocument::Parse(const QByteArray &bytes)
{
    TRegDocument doc;
    QString text;
    if (bytes.startsWith("\xFF\xFE")) {
        doc.Encoding = TEncoding::Utf16LE;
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

    const QStringList lines = text.split(u'\n');
    QString current;  // full path of the key the value lines belong to; empty = none
    bool headerSeen = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (!headerSeen) {
            headerSeen = true;
            if (line == kHeader5 || line == kHeader4)
                continue;
        }
        if (line.startsWith(u'[')) {
            current.clear();
            if (!line.endsWith(u']'))
                continue;
            const QString inner = line.mid(1, line.size() - 2);
            if (inner.startsWith(u'-')) {
                doc.DeleteKey(inner.mid(1));
            } else if (!NormalizePath(inner).isEmpty()) {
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
            while (data.endsWith(u'\\') && i + 1 < lines.size()) {
                data.chop(1);
                data.append(lines[++i].trimmed());
            }
        }
        TRegKeyData *key = doc.FindKey(current);
        if (data == QLatin1String("-")) {
            RemoveValue(*key, value.Name);
            continue;
        }
        if (ParseData(data, regedit4, value))
            SetValue(*key, value);
    }
    return doc;
}

QByteArray TRegDocument::Serialize() const
{
    bool regedit4 = Encoding == TEncoding::Regedit4;
    QString text;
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
    if (regedit4 && !FitsCp1251(text)) {
        // Characters outside the 8-bit code page: keep them by writing Unicode.
        regedit4 = false;
        build();
        return text.toUtf8();
    }
    switch (Encoding) {
    case TEncoding::Utf16LE: {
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
    return Keys.removeIf([&](const TRegKeyData &key) { return SamePath(key.Path, p) || IsBelow(key.Path, p); }) > 0;
}

const TRegValue *TRegDocument::FindValue(const TRegKeyData &key, const QString &name)
{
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
        fFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fFd < 0)
            return;
        int rc;
        do {
            rc = ::flock(fFd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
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
    QByteArray temp = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const mode_t mode = ::stat(target.constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    const QByteArray dir = QFile::encodeName(QFileInfo(fileName).absolutePath());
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
    if (!file.open(QIODevice::ReadOnly))
        return TRegDocument{};
    return TRegDocument::Parse(file.readAll());
}

bool TRegistryStore::Update(const std::function<bool(TRegDocument &)> &change, TRegDocument *result) const
{
    const QFileInfo info(fFileName);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    TFileLock lock(fFileName + QStringLiteral(".lock"));
    if (!lock.Locked())
        return false;
    TRegDocument doc = Load();
    if (!change(doc))
        return false;
    const QByteArray bytes = doc.Serialize();
    if (!ReplaceFile(fFileName, bytes))
        return false;
    if (result) {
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
    return p.isEmpty() ? RootKey : RootKey + u'\\' + p;
}

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    TRegDocument doc = fStore.Load();
    const QString full = FullPath(key);
    if (!doc.KeyExists(full)) {
        if (!canCreate)
            return false;
        if (!fStore.Update([&](TRegDocument &d) { d.EnsureKey(full); return true; }, &doc))
            return false;
    }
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

bool TRegistry::KeyExists(const QString &key) { return fStore.Load().KeyExists(FullPath(key)); }

bool TRegistry::CreateKey(const QString &key)
{
    const QString full = FullPath(key);
    return fStore.Update([&](TRegDocument &d) { d.EnsureKey(full); return true; });
}

bool TRegistry::DeleteKey(const QString &key)
{
    const QString full = FullPath(key);
    return fStore.Update([&](TRegDocument &d) { return d.DeleteKey(full); });
}

const TRegKeyData *TRegistry::Current() const
{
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
    return int(int32_t(v->Dword));
}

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
            return key && TRegDocument::RemoveValue(*key, name);
        },
        &fSnapshot);
}
