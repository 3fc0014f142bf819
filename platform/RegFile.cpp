/*
 * Reads a registry export file into an index and writes it back with the least change. Parse
 * detects the encoding and splits the bytes into lines that keep their raw form. For each key, by
 * folded path, it builds header sections, values with the line groups that set them, an anchor
 * line, and a tree of child names. Edits never shift lines: they mark a line Dirty with new text
 * or Removed, or append detached lines listed in the After list of a key's anchor. Serialize
 * copies untouched lines byte for byte and encodes only changed ones.
 */
#include "platform/RegFile.h"

#include "platform/Cp1251.h"

#include <functional>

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
    // A text fits when converting it to Windows-1251 and back gives it unchanged.
    return FromCp1251(ToCp1251(text)) == text;
}

// Compares only the type and the data that type uses: text for both string types, Dword for
// integers, Raw otherwise. Names are not compared.
bool TRegValue::SameData(const TRegValue &other) const
{
    if (Type != other.Type)
        return false;
    switch (Type) {
    case TRegDataType::rdString:
    case TRegDataType::rdExpandString:
        return Text == other.Text;
    case TRegDataType::rdInteger:
        return Dword == other.Dword;
    case TRegDataType::rdBinary:
    case TRegDataType::rdUnknown:
        break;
    }
    return Raw == other.Raw;
}

namespace {

const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kHeader4 = QStringLiteral("REGEDIT4");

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
            // A backslash as the last character leaves the text unterminated, which fails like a
            // missing closing quote.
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

// The inverse of ParseQuoted: each backslash and quote gets a backslash before it, so the text a"b
// is written as "a\"b".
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

// "01,02,ff": one or two hex digits per byte, separated by commas.
bool ParseHexBytes(const QString &list, QByteArray &out)
{
    out.clear();
    // An empty list, as in "hex:", is valid and gives no bytes.
    if (list.isEmpty())
        return true;
    out.reserve(list.size() / 3 + 1);
    int digits = 0;
    uint value = 0;
    // The loop runs one step past the end so that the last byte, which has no comma after it, is
    // stored there: "1,ff" gives 0x01 then 0xff.
    for (qsizetype i = 0; i <= list.size(); ++i) {
        if (i == list.size() || list[i] == u',') {
            // An empty item, as in "01,,02" or a trailing comma, rejects the whole list.
            if (digits == 0)
                return false;
            out.append(char(value));
            digits = 0;
            value = 0;
            continue;
        }
        const char16_t c = list[i].unicode();
        const int d = (c >= u'0' && c <= u'9')   ? c - u'0'
                      : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                      : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                                 : -1;
        // A third digit, as in "123", is refused rather than overflowing a byte.
        if (d < 0 || ++digits > 2)
            return false;
        value = value * 16 + uint(d);
    }
    return true;
}

// Writes two lowercase hex digits per byte, the form ParseHexBytes reads: the bytes 0x0a and 0xff
// give "0a,ff".
QString HexList(const QByteArray &bytes)
{
    QStringList items;
    items.reserve(bytes.size());
    for (char b : bytes)
        items.append(QStringLiteral("%1").arg(uint(uint8_t(b)), 2, 16, QLatin1Char('0')));
    return items.join(u',');
}

// Writes the low byte first with no byte-order mark: 'A' gives 41 00. Characters beyond 16 bits
// are already two QChar units and are written as such.
QByteArray Utf16Bytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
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
    // A last odd byte cannot form a unit and is ignored.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
        if (c == 0)
            break;
        out.append(QChar(c));
    }
    return out;
}

// Data part of a value line (after "="); false when it cannot be read.
bool ParseData(const QString &data, bool regedit4, TRegValue &value)
{
    if (data.startsWith(u'"')) {
        qsizetype pos = 0;
        // Anything but spaces after the closing quote makes the line unreadable.
        if (!ParseQuoted(data, pos, value.Text) || !data.mid(pos).trimmed().isEmpty())
            return false;
        value.Type = TRegDataType::rdString;
        return true;
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = data.mid(6).trimmed();
        bool ok = false;
        const uint v = digits.toUInt(&ok, 16);
        // Besides what toUInt checks, an empty field, more than eight digits or a sign is refused,
        // so the value stays within 32 bits.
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
        // kind is lower-cased, so HEX(2) and hex(2) match: hex(1) and hex(2) become text, while
        // plain hex and any other hex(n) stay binary.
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
        // Binary data keeps its written form minus spaces and tabs, with the kind lower-cased,
        // e.g. "hex(7):61,00", which FormatValue writes back unchanged.
        value.Raw = kind + u':' + list;
        return true;
    }
    return false;
}

// UTF-16LE without a byte-order mark: text of this format is mostly ASCII, so
// most high bytes of its first characters are zero, which 8-bit text never has.
bool LooksUtf16(const QByteArray &bytes)
{
    // Only the first 1024 bytes are examined, at most 512 pairs; fewer than two pairs is too
    // little to tell.
    const qsizetype pairs = std::min<qsizetype>(bytes.size(), 1024) / 2;
    if (pairs < 2)
        return false;
    qsizetype oddZero = 0;
    qsizetype evenZero = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        evenZero += bytes[2 * i] == '\0';
        oddZero += bytes[2 * i + 1] == '\0';
    }
    // More than half the high bytes must be zero, and the zero low bytes fewer than a quarter of
    // those: "RE" as 52 00 45 00 gives oddZero 2 of 2 pairs and evenZero 0.
    return oddZero * 2 > pairs && evenZero * 4 < oddZero;
}

bool IsAscii(const QByteArray &bytes)
{
    for (char c : bytes)
        if (uint8_t(c) >= 0x80)
            return false;
    return true;
}

}  // namespace

QString TRegFile::NormalizePath(const QString &path)
{
    return path.split(u'\\', Qt::SkipEmptyParts).join(u'\\');
}

// Detects the encoding in this order: a UTF-16 byte-order mark, UTF-16 by LooksUtf16, then a UTF-8
// byte-order mark. Otherwise fEncoding stays as constructed, and the 8-bit check below runs only
// when that is Utf8.
TRegFile TRegFile::Parse(const QByteArray &bytes)
{
    TRegFile f;
    qsizetype start = 0;
    bool utf16 = false;
    if (bytes.startsWith("\xFF\xFE")) {
        f.fEncoding = TRegEncoding::Utf16LEBom;
        start = 2;
        utf16 = true;
    } else if (LooksUtf16(bytes)) {
        f.fEncoding = TRegEncoding::Utf16LE;
        utf16 = true;
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        f.fEncoding = TRegEncoding::Utf8Bom;
        start = 3;
    }

    // Split into lines at "\n" (one byte, or one UTF-16 unit), keeping the bytes.
    f.fRaw = bytes;
    // Each line keeps its line-end bytes. In UTF-16 a newline counts only as the low byte of a
    // unit at an even offset from start, with a zero high byte.
    const qsizetype unit = utf16 ? 2 : 1;
    qsizetype lineStart = start;
    for (qsizetype i = start; i + unit <= bytes.size(); i += unit) {
        if (bytes[i] == '\n' && (!utf16 || bytes[i + 1] == '\0')) {
            f.fLines.append(TLine{lineStart, i + unit - lineStart, {}, false, false, {}, false});
            lineStart = i + unit;
        }
    }
    // A last line without a line end is kept too.
    if (lineStart < bytes.size())
        f.fLines.append(TLine{lineStart, bytes.size() - lineStart, {}, false, false, {}, false});

    if (!f.fLines.isEmpty()) {
        const QByteArrayView first = f.RawOf(f.fLines.first());
        // cr is the unit just before the newline: for a UTF-16 line of n bytes ending 0d 00 0a 00
        // it is n - 4. Only the first line decides the line end used for new lines; when it has no
        // line end, fEol stays as constructed.
        const qsizetype cr = first.size() - 2 * unit;
        if (first.endsWith(utf16 ? QByteArrayView("\n\0", 2) : QByteArrayView("\n")))
            f.fEol = cr >= 0 && first[cr] == '\r' ? "\r\n" : "\n";
    }

    // 8-bit text: UTF-8 when it is valid UTF-8, else Windows-1251.
    if (f.fEncoding == TRegEncoding::Utf8) {
        const QByteArray body = bytes.mid(start);
        bool cp1251 = false;
        // Pure ASCII reads the same in both encodings, so the header decides: a first meaningful
        // line of REGEDIT4 selects Windows-1251.
        if (IsAscii(body)) {
            for (const TLine &line : f.fLines) {
                const QByteArrayView t = f.RawOf(line).trimmed();
                if (t.isEmpty() || t.startsWith(';'))
                    continue;
                cp1251 = t == QByteArrayView("REGEDIT4");
                break;
            }
        } else {
            // Bytes that are not valid UTF-8 change when decoded and encoded again, and that
            // change selects Windows-1251.
            cp1251 = QString::fromUtf8(body).toUtf8() != body;
        }
        if (cp1251)
            f.fEncoding = TRegEncoding::Cp1251;
    }

    // Index the keys and values.
    QString current;  // folded path of the key the value lines belong to; empty = none
    // The first line of the section being read; closeSection sets that section's Count to the
    // lines from its header up to, not including, end.
    qsizetype sectionStart = -1;
    auto closeSection = [&](qsizetype end) {
        if (!current.isEmpty()) {
            auto it = f.fKeys.find(current);
            if (it != f.fKeys.end() && !it->Sections.isEmpty() && it->Sections.last().First == sectionStart)
                it->Sections.last().Count = end - sectionStart;
        }
        current.clear();
    };
    bool headerSeen = false;
    for (qsizetype i = 0; i < f.fLines.size(); ++i) {
        const QString line = f.TextOf(f.fLines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        // Only the first meaningful line is tested as a header; a file without one is read all the
        // same.
        if (!headerSeen) {
            headerSeen = true;
            if (line == kHeader5 || line == kHeader4) {
                f.fRegedit4 = line == kHeader4;
                continue;
            }
        }
        if (line.startsWith(u'[')) {
            // Any line opening with '[' ends the current key, even a malformed one, so the value
            // lines after it belong to no key and are skipped.
            closeSection(i);
            if (!line.endsWith(u']'))
                continue;
            const QString inner = line.mid(1, line.size() - 2);
            // [-path] drops the key and its subkeys from the index only; their lines stay in the
            // file untouched.
            if (inner.startsWith(u'-')) {
                f.Forget(Fold(NormalizePath(inner.mid(1))));
                continue;
            }
            const QString path = NormalizePath(inner);
            if (path.isEmpty())
                continue;
            current = Fold(path);
            auto it = f.fKeys.find(current);
            if (it == f.fKeys.end()) {
                it = f.fKeys.insert(current, TKeyEntry{path, {}, {}, {}, -1});
                f.AddKeyPath(path);
            }
            // A key written more than once gets one more section, and its anchor moves to the
            // latest header so that values added later follow it.
            it->Sections.append(TSpan{i, 1});
            it->Anchor = i;
            sectionStart = i;
            continue;
        }
        // Value lines outside a key, and lines starting with neither a quote nor @, are skipped.
        if (current.isEmpty() || !(line.startsWith(u'"') || line.startsWith(u'@')))
            continue;

        TRegValue value;
        qsizetype pos = 0;
        if (line.startsWith(u'@')) {
            // @ names the default value, whose Name stays empty.
            pos = 1;
        } else if (!ParseQuoted(line, pos, value.Name)) {
            continue;
        }
        while (pos < line.size() && line[pos].isSpace())
            ++pos;
        if (pos >= line.size() || line[pos] != u'=')
            continue;
        QString data = line.mid(pos + 1).trimmed();
        const qsizetype first = i;
        // Hex data goes on over the following lines while a line ends in "\".
        if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
            while (data.endsWith(u'\\') && i + 1 < f.fLines.size()) {
                data.chop(1);
                data.append(f.TextOf(f.fLines[++i]).trimmed());
            }
        }
        // The entry exists, because current is set only after its key was inserted.
        TKeyEntry &key = f.fKeys[current];
        // A new value goes after this one, unless its data still asks for a
        // next line (a continuation cut short by the end of the file).
        if (!f.TextOf(f.fLines[i]).trimmed().endsWith(u'\\'))
            key.Anchor = i;
        QString folded = Fold(value.Name);
        const qsizetype found = IndexOf(key, folded);
        // "name"=- removes an earlier value from the index only; its lines stay in the file.
        if (data == QLatin1String("-")) {
            if (found >= 0) {
                key.Values.removeAt(found);
                Reindex(key);
            }
            continue;
        }
        if (!ParseData(data, f.fRegedit4, value))
            continue;
        // A value set again keeps one entry: the later data wins and each line group is recorded,
        // so RemoveValue can drop all of them and SetValue rewrites the last.
        if (found >= 0) {
            TValueEntry &entry = key.Values[found];
            value.Name = entry.Value.Name;  // the name keeps the spelling it was first written with
            entry.Value = value;
            entry.Lines.append(TSpan{first, i - first + 1});
        } else {
            AddValue(key, TValueEntry{value, std::move(folded), {TSpan{first, i - first + 1}}});
        }
    }
    // The last section runs to the end of the file.
    closeSection(f.fLines.size());
    return f;
}

// Dirty lines give their stored text. Other lines are decoded from their raw bytes in the file's
// encoding after dropping a trailing LF and then a CR, counted in 16-bit units for UTF-16.
QString TRegFile::TextOf(const TLine &line) const
{
    if (line.Dirty)
        return line.Text;
    const QByteArrayView raw = RawOf(line);
    if (fEncoding == TRegEncoding::Utf16LE || fEncoding == TRegEncoding::Utf16LEBom) {
        qsizetype units = raw.size() / 2;
        auto unitAt = [&](qsizetype k) { return char16_t(uint8_t(raw[2 * k]) | (uint8_t(raw[2 * k + 1]) << 8)); };
        if (units > 0 && unitAt(units - 1) == u'\n')
            --units;
        if (units > 0 && unitAt(units - 1) == u'\r')
            --units;
        QString text(units, Qt::Uninitialized);
        for (qsizetype k = 0; k < units; ++k)
            text[k] = QChar(unitAt(k));
        return text;
    }
    qsizetype n = raw.size();
    if (n > 0 && raw[n - 1] == '\n')
        --n;
    if (n > 0 && raw[n - 1] == '\r')
        --n;
    if (fEncoding == TRegEncoding::Cp1251)
        return TextFromAnsi(reinterpret_cast<const uint8_t *>(raw.data()), size_t(n));
    return QString::fromUtf8(raw.data(), n);
}

// A key of a few values is searched in order; a hash index pays off only
// for keys of many values.
constexpr qsizetype kIndexedValues = 8;

// Keys of up to kIndexedValues values keep no hash, and IndexOf scans them. Positions shift after
// a removal, so the hash is rebuilt from scratch.
void TRegFile::Reindex(TKeyEntry &key)
{
    key.ValueIndex.clear();
    if (key.Values.size() <= kIndexedValues)
        return;
    for (qsizetype i = 0; i < key.Values.size(); ++i)
        key.ValueIndex.insert(key.Values[i].Folded, i);
}

// A non-empty hash means the key has more than kIndexedValues values; -1 means no value has that
// folded name.
qsizetype TRegFile::IndexOf(const TKeyEntry &key, const QString &folded)
{
    if (!key.ValueIndex.isEmpty())
        return key.ValueIndex.value(folded, -1);
    for (qsizetype i = 0; i < key.Values.size(); ++i)
        if (key.Values[i].Folded == folded)
            return i;
    return -1;
}

// The ninth value builds the whole hash, and each later one adds just its own position, so keys of
// 1 to 8 values stay scanned in order.
void TRegFile::AddValue(TKeyEntry &key, TValueEntry entry)
{
    key.Values.append(std::move(entry));
    if (key.Values.size() == kIndexedValues + 1)
        Reindex(key);
    else if (key.Values.size() > kIndexedValues + 1)
        key.ValueIndex.insert(key.Values.last().Folded, key.Values.size() - 1);
}

// Registers the key under each ancestor that is not yet known, from the key upwards: for a new
// A\B\C, C is listed under A\B and, if A\B was new too, B under A. A one-part path has no parent
// and is listed nowhere. The walk stops at the first known path, so no name is listed twice.
void TRegFile::AddKeyPath(const QString &path)
{
    const QStringList parts = path.split(u'\\');
    // From the key upwards until a path that is already known as a child.
    for (qsizetype n = parts.size(); n > 1; --n) {
        const QString folded = Fold(parts.first(n).join(u'\\'));
        if (fKnown.contains(folded))
            return;
        fKnown.insert(folded);
        fChildren[Fold(parts.first(n - 1).join(u'\\'))].append(parts[n - 1]);
    }
}

// Removes a key and its whole subtree from the index only; no line is marked.
void TRegFile::Forget(const QString &foldedPath)
{
    if (foldedPath.isEmpty())
        return;
    std::function<void(const QString &)> drop = [&](const QString &p) {
        const QStringList children = fChildren.take(p);
        for (const QString &child : children)
            drop(p + u'\\' + Fold(child));
        fKeys.remove(p);
        fKnown.remove(p);
    };
    // Taken before drop, because drop erases the marks it reads.
    const bool known = fKnown.contains(foldedPath) || fKeys.contains(foldedPath);
    drop(foldedPath);
    if (!known)
        return;
    // Unlink it from its parent; a parent left with neither section nor
    // children no longer exists either.
    QString p = foldedPath;
    // Walks upwards: each parent loses the child name, compared folded since names keep their
    // spelling. The walk stops at a parent that keeps another child or has a section of its own.
    while (p.contains(u'\\')) {
        const qsizetype cut = p.lastIndexOf(u'\\');
        const QString parent = p.left(cut);
        const QString name = p.mid(cut + 1);
        auto it = fChildren.find(parent);
        if (it != fChildren.end()) {
            it->removeIf([&](const QString &c) { return Fold(c) == name; });
            if (!it->isEmpty())
                return;
            fChildren.erase(it);
        }
        if (fKeys.contains(parent))
            return;
        fKnown.remove(parent);
        p = parent;
    }
}

// A key exists when it has a section of its own or is an ancestor of one: with only [A\B] in the
// file, A exists as well.
bool TRegFile::KeyExists(const QString &path) const
{
    const QString p = Fold(NormalizePath(path));
    return !p.isEmpty() && (fKeys.contains(p) || fChildren.contains(p));
}

// The pointer refers into the key's value list, so a later edit of that key may move what it
// points at.
const TRegValue *TRegFile::FindValue(const QString &keyPath, const QString &name) const
{
    const auto key = fKeys.constFind(Fold(NormalizePath(keyPath)));
    if (key == fKeys.constEnd())
        return nullptr;
    const qsizetype v = IndexOf(*key, Fold(name));
    return v < 0 ? nullptr : &key->Values[v].Value;
}

QStringList TRegFile::ValueNames(const QString &keyPath) const
{
    QStringList names;
    const auto key = fKeys.constFind(Fold(NormalizePath(keyPath)));
    if (key != fKeys.constEnd())
        for (const TValueEntry &v : key->Values)
            names.append(v.Value.Name);
    return names;
}

// Gives names in the spelling and order in which they were first seen; an unknown path gives an
// empty list.
QStringList TRegFile::SubKeyNames(const QString &path) const
{
    return fChildren.value(Fold(NormalizePath(path)));
}

// Byte-order marks are not part of the result; Serialize writes them once.
QByteArray TRegFile::Encode(const QString &text) const
{
    switch (fEncoding) {
    case TRegEncoding::Utf16LE:
    case TRegEncoding::Utf16LEBom:
        return Utf16Bytes(text);
    case TRegEncoding::Cp1251:
        return ToCp1251(text);
    case TRegEncoding::Utf8:
    case TRegEncoding::Utf8Bom:
        break;
    }
    return text.toUtf8();
}

// Only a Windows-1251 file can lack a character; the other encodings take any text.
bool TRegFile::Encodable(const QString &text) const
{
    return fEncoding != TRegEncoding::Cp1251 || FitsCp1251(text);
}

// Builds the line for v in the file's syntax and reports false when the name or data cannot be
// written in the file's encoding. Callers then leave the file unchanged.
bool TRegFile::FormatValue(const TRegValue &v, QString &line) const
{
    if (!Encodable(v.Name))
        return false;
    line = v.Name.isEmpty() ? QStringLiteral("@") : Quote(v.Name);
    line.append(u'=');
    // The byte form of a text: Windows-1251 under REGEDIT4, UTF-16LE otherwise.
    auto hexForm = [&](const char *kind) {
        if (fRegedit4 && !FitsCp1251(v.Text))
            return false;
        // The byte form ends with a NUL of the text's width: under 5.00 "Hi" gives
        // hex(1):48,00,69,00,00,00, and under REGEDIT4 it gives hex(1):48,69,00.
        const QByteArray bytes =
            fRegedit4 ? ToCp1251(v.Text) + QByteArray(1, '\0') : Utf16Bytes(v.Text) + QByteArray(2, '\0');
        line.append(QLatin1String(kind) + HexList(bytes));
        return true;
    };
    switch (v.Type) {
    case TRegDataType::rdString:
        // A line break inside a quoted text would break the file, and the
        // file's code page may lack a character: such texts take the byte form.
        if (v.Text.contains(u'\n') || v.Text.contains(u'\r') || v.Text.contains(QChar(0)) || !Encodable(v.Text))
            return hexForm("hex(1):");
        line.append(Quote(v.Text));
        return true;
    case TRegDataType::rdExpandString:
        return hexForm("hex(2):");
    case TRegDataType::rdInteger:
        // Writes eight zero-padded lowercase hex digits: 255 gives dword:000000ff.
        line.append(QStringLiteral("dword:%1").arg(v.Dword, 8, 16, QLatin1Char('0')));
        return true;
    case TRegDataType::rdBinary:
    case TRegDataType::rdUnknown:
        // Binary data is written as read; in a Windows-1251 file it must still fit the code page.
        line.append(v.Raw);
        return Encodable(v.Raw);
    }
    return false;
}

// Returns the key's entry when it already has a header line. Otherwise it appends a blank line and
// a [path] header, preceded by the version 5.00 header when the file has no lines. These lines are
// not detached, so Serialize writes them in order at the end, and the new header becomes the
// anchor.
TRegFile::TKeyEntry *TRegFile::Section(const QString &path)
{
    const QString p = NormalizePath(path);
    if (p.isEmpty())
        return nullptr;
    const QString folded = Fold(p);
    auto it = fKeys.find(folded);
    if (it != fKeys.end() && it->Anchor >= 0)
        return &*it;
    if (fLines.isEmpty()) {
        fLines.append(TLine{0, 0, kHeader5, true, false, {}, false});
    }
    fLines.append(TLine{0, 0, QString(), true, false, {}, false});
    fLines.append(TLine{0, 0, u'[' + p + u']', true, false, {}, false});
    if (it == fKeys.end()) {
        it = fKeys.insert(folded, TKeyEntry{p, {}, {}, {}, -1});
        AddKeyPath(p);
    }
    it->Anchor = fLines.size() - 1;
    it->Sections.append(TSpan{it->Anchor, 1});
    fModified = true;
    return &*it;
}

bool TRegFile::EnsureKey(const QString &path) { return Section(path) != nullptr; }

// Same data returns true without marking the file modified.
bool TRegFile::SetValue(const QString &keyPath, const TRegValue &value)
{
    const QString folded = Fold(NormalizePath(keyPath));
    auto key = fKeys.find(folded);
    if (key != fKeys.end()) {
        const qsizetype found = IndexOf(*key, Fold(value.Name));
        if (found >= 0) {
            TValueEntry &entry = key->Values[found];
            if (entry.Value.SameData(value))
                return true;
            TRegValue kept = value;
            kept.Name = entry.Value.Name;
            QString line;
            if (!FormatValue(kept, line))
                return false;
            // The last line group that sets it is the one in force; it takes the new text.
            const TSpan span = entry.Lines.last();
            fLines[span.First].Text = line;
            fLines[span.First].Dirty = true;
            // Continuation lines of that group are removed; earlier groups keep their old text.
            for (qsizetype k = 1; k < span.Count; ++k)
                fLines[span.First + k].Removed = true;
            entry.Lines.last().Count = 1;
            entry.Value = kept;
            fModified = true;
            return true;
        }
    }
    QString line;
    // Formatting comes before Section, so a value that cannot be written adds no key header
    // either.
    if (!FormatValue(value, line))
        return false;
    TKeyEntry *entry = Section(keyPath);
    if (!entry)
        return false;
    const qsizetype index = fLines.size();
    fLines.append(TLine{0, 0, line, true, false, {}, true});
    fLines[entry->Anchor].After.append(index);
    AddValue(*entry, TValueEntry{value, Fold(value.Name), {TSpan{index, 1}}});
    fModified = true;
    return true;
}

bool TRegFile::RemoveValue(const QString &keyPath, const QString &name)
{
    auto key = fKeys.find(Fold(NormalizePath(keyPath)));
    if (key == fKeys.end())
        return false;
    const qsizetype found = IndexOf(*key, Fold(name));
    if (found < 0)
        return false;
    // Every line group that set the value is removed, continuation lines included.
    for (const TSpan &span : key->Values[found].Lines)
        for (qsizetype k = 0; k < span.Count; ++k)
            fLines[span.First + k].Removed = true;
    // Positions after found shift, so the hash is rebuilt.
    key->Values.removeAt(found);
    Reindex(*key);
    fModified = true;
    return true;
}

bool TRegFile::DeleteKey(const QString &path)
{
    const QString folded = Fold(NormalizePath(path));
    if (!KeyExists(path))
        return false;
    // Marks the lines of every section of the key and its subkeys, and the lines added after each
    // of them. This must happen before Forget erases the index those sections are found in.
    std::function<void(const QString &)> removeLines = [&](const QString &p) {
        for (const QString &child : fChildren.value(p))
            removeLines(p + u'\\' + Fold(child));
        const auto key = fKeys.constFind(p);
        if (key == fKeys.constEnd())
            return;
        for (const TSpan &span : key->Sections) {
            for (qsizetype k = 0; k < span.Count; ++k) {
                TLine &line = fLines[span.First + k];
                line.Removed = true;
                for (qsizetype added : line.After)
                    fLines[added].Removed = true;
            }
        }
    };
    removeLines(folded);
    Forget(folded);
    fModified = true;
    return true;
}

// The byte-order mark is written back as found; lines are written in order, each followed by the
// lines in its After list.
QByteArray TRegFile::Serialize() const
{
    QByteArray out;
    if (fEncoding == TRegEncoding::Utf8Bom)
        out = "\xEF\xBB\xBF";
    else if (fEncoding == TRegEncoding::Utf16LEBom)
        out = QByteArray("\xFF\xFE", 2);
    const QByteArray eol = Encode(QString::fromLatin1(fEol));
    const bool utf16 = fEncoding == TRegEncoding::Utf16LE || fEncoding == TRegEncoding::Utf16LEBom;
    bool pendingEol = false;  // the last piece written lacks its line end
    auto put = [&](const TLine &line) {
        if (line.Removed)
            return;
        // In UTF-16, raw bytes of odd length are padded so that the encoded line starts on a unit
        // boundary.
        if (line.Dirty && utf16 && out.size() % 2 != 0)
            out += '\0';  // a half character left at the end of the bytes read is completed first
        // A raw line that lacked its line end gets one only when something follows, so an
        // untouched file without a final line end stays without one.
        if (pendingEol)
            out += eol;
        if (line.Dirty) {
            out += Encode(line.Text) + eol;
            pendingEol = false;
        } else {
            const QByteArrayView raw = RawOf(line);
            out += raw;
            // The last character of eol tells whether the raw line ended in a newline: for UTF-16
            // "\r\n" it is the last 2 of its 4 bytes, 0a 00.
            pendingEol = !raw.endsWith(QByteArrayView(eol).last(eol.size() / fEol.size()));
        }
    };
    for (const TLine &line : fLines) {
        if (line.Detached)
            continue;
        // put skips a removed line, but the lines added after it are still written.
        put(line);
        for (qsizetype added : line.After)
            put(fLines[added]);
    }
    return out;
}
