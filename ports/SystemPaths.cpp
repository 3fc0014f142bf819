/*
 * Works out where the program's configuration file and working folders live, then reads and writes
 * that file. ResolveSystemPaths reads a base path and a location type from the registry and turns
 * them into the configuration file name through ResolveLocation. It then opens that file as a
 * CMeridanConfig and reads each folder's text and type from its "Path" section. It resolves each
 * folder the same way, using a TPathContext filled from the machine and the file, and creates the
 * folders. CConfigFile holds the ini sections in memory and rewrites the whole file after every
 * change. SystemPaths runs the resolution once and keeps the result.
 */
#include "ports/SystemPaths.h"

#include "platform/RegistryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// ExpandEnvironmentStrings rejects any result longer than this and returns its input unexpanded
// instead.
constexpr qsizetype kMaxExpanded = 512;
const QString kConfigFileName = QStringLiteral("meridan.ini");
// ResolveSystemPaths reads the "BasePath" and "LocationType" values from this registry key to find
// the configuration file.
const QString kSystemKey = QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN_PRO");

// Location type texts.
const struct {
    const char *Text;
    TLocationType Type;
} kLocationTypes[] = {
    {"static", ltStatic}, {"pcname", ltPcName}, {"pcip", ltPcIp}, {"environment", ltEnvironment}, {"user", ltUser},
};

// Keys of the "Path" section with their defaults.
const struct {
    TLocationKind Kind;
    const char *Key;
    const char *TypeKey;
    // Used only when the key is missing from the file. ResolveLocation ignores the text for type
    // "default", so these defaults only matter when a key names an explicit type such as "static".
    const char *Default;
} kLocationKeys[] = {
    {TLocationKind::Conf, "ConfLocation", "ConfLocationType", ""},
    {TLocationKind::Data, "DataLocation", "DataLocationType", ".\\Data\\"},
    {TLocationKind::Tmp, "TMPLocation", "TMPLocationType", ".\\TMP\\"},
    {TLocationKind::Log, "LogLocation", "LogLocationType", ""},
    {TLocationKind::Lang, "LangLocation", "LangLocationType", ".\\Lang\\"},
    {TLocationKind::XML, "XMLLocation", "XMLLocationType", ""},
};
const QString kPathSection = QStringLiteral("Path");
const QString kDefaultType = QStringLiteral("default");

// Only swaps backslashes for slashes; nothing else is normalised. For example ".\Data\" becomes
// "./Data/".
QString Native(const QString &text)
{
    QString out = text;
    return out.replace(u'\\', u'/');
}

// An empty folder stays empty, so an unset location is never turned into "/".
QString WithSlash(const QString &folder)
{
    return folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
}

// "/x" and "C:x" count as absolute; "./x" and "x" do not.
bool IsAbsolute(const QString &text)
{
    return text.startsWith(u'/') || (text.size() >= 2 && text[0].isLetter() && text[1] == u':');
}

// Joins relative segments to the base; "." is dropped, ".." removes one
// folder but never goes above the root.
QString UserRelative(const QString &base, const QString &text)
{
    // Splitting drops empty segments, so the base's leading and trailing slashes are lost and then
    // added back. Example: base "/home/u/.config/Kvarta/" and text "../x/./y" give
    // [home,u,.config] after "..", then x and y, so the result is "/home/u/.config/x/y/".
    QStringList parts = base.split(u'/', Qt::SkipEmptyParts);
    for (const QString &segment : text.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(segment);
    }
    // If ".." pops every segment, the result is the root "/".
    return parts.isEmpty() ? QStringLiteral("/") : u'/' + parts.join(u'/') + u'/';
}

// An exact name match wins. With anyCase, the first key in the environment's key order that
// matches without regard to case is used. An empty name is never found, so "%%" stays as written.
bool LookUp(const QString &name, bool anyCase, QString &value)
{
    if (name.isEmpty())
        return false;
    // The process environment is read again on every lookup, so changes made by the process are
    // seen.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.contains(name)) {
        value = env.value(name);
        return true;
    }
    if (anyCase) {
        for (const QString &key : env.keys()) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                value = env.value(key);
                return true;
            }
        }
    }
    return false;
}

// Allows ASCII letters and '_' anywhere, and digits only after the first character. So "$1abc" is
// not a variable and is copied literally.
bool IsNameChar(QChar c, bool first)
{
    return c == u'_' || (c.unicode() < 128 && (c.isLetter() || (!first && c.isDigit())));
}

}  // namespace

// Comparison is exact and case-sensitive: "Static", an empty text or any unknown text all give
// ltDefault.
TLocationType LocationTypeFromText(const QString &text)
{
    for (const auto &t : kLocationTypes)
        if (text == QLatin1String(t.Text))
            return t.Type;
    return ltDefault;
}

// Scans once from left to right and expands %NAME%, ${NAME} and $NAME. Any other character,
// including a '$' that starts no name, is copied as it is.
QString ExpandEnvironmentStrings(const QString &text, bool *ok)
{
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        QString value;
        // Example with HOME=/h and x unset: "%NOPE%x%HOME%" first gives "%NOPE" and stops on the
        // second '%'. That '%' then pairs with the third to try "x", which gives "%x". Finally
        // "%HOME%" gives "/h", so the result is "%NOPE%x/h".
        if (c == u'%') {
            const qsizetype end = text.indexOf(u'%', i + 1);
            // A '%' with no closing partner copies the rest of the text unchanged.
            if (end < 0) {
                out += text.mid(i);
                break;
            }
            const QString name = text.mid(i + 1, end - i - 1);
            if (LookUp(name, true, value)) {
                out += value;
                i = end + 1;
            } else {  // left as written; the closing '%' may open the next name
                out += u'%' + name;
                i = end;
            }
        } else if (c == u'$' && i + 1 < text.size() && text[i + 1] == u'{') {
            const qsizetype end = text.indexOf(u'}', i + 2);
            const QString name = end < 0 ? QString() : text.mid(i + 2, end - i - 2);
            if (end >= 0 && LookUp(name, false, value)) {
                out += value;
                i = end + 1;
            } else {
                out += c;
                ++i;
            }
        } else if (c == u'$' && i + 1 < text.size() && IsNameChar(text[i + 1], true)) {
            qsizetype end = i + 1;
            while (end < text.size() && IsNameChar(text[end], false))
                ++end;
            const QString name = text.mid(i + 1, end - i - 1);
            out += LookUp(name, false, value) ? value : u'$' + name;
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    // The limit applies to the whole result. On overflow the original text comes back; it is not
    // truncated.
    const bool fits = out.size() <= kMaxExpanded;
    if (ok)
        *ok = fits;
    return fits ? out : text;
}

// The type decides how the text becomes a folder; ltDefault ignores the text and picks a context
// folder by kind. Example for ltPcName: text "\\srv\cfg\" with host "pc1" gives "//srv/cfg/" +
// "pc1" + "/" = "//srv/cfg/pc1/". The text is not given a separator first, so it needs its own
// trailing one.
QString ResolveLocation(TLocationKind kind, const QString &text, TLocationType type, const TPathContext &context)
{
    QString folder;
    switch (type) {
    case ltDefault:
        switch (kind) {
        case TLocationKind::Data:
            folder = context.ProgramFolder + QStringLiteral("Data/");
            break;
        case TLocationKind::Tmp:
            // The type-0 temporary folder is the file's BufDir with slashes converted and no
            // separator added. If BufDir is empty the result is empty, which ResolveSystemPaths
            // replaces.
            folder = Native(context.BufDir);
            break;
        case TLocationKind::Lang:
            folder = context.ProgramFolder + QStringLiteral("Lang/");
            break;
        case TLocationKind::Log:
            // StateBase is already slash-terminated by the caller, but WithSlash is applied again
            // here as well.
            folder = context.StateBase.isEmpty() ? context.ProgramFolder : WithSlash(context.StateBase);
            break;
        case TLocationKind::ConfigFile:
        case TLocationKind::Conf:
        case TLocationKind::XML:
            folder = context.ProgramFolder;
            break;
        }
        break;
    case ltStatic:
        folder = Native(text);
        break;
    case ltPcName:
        folder = Native(text) + context.HostName + u'/';
        break;
    case ltPcIp:
        folder = Native(text) + context.LocalIP + u'/';
        break;
    case ltEnvironment:
        // If expansion fails on length, the text stays unexpanded and is used as the folder.
        folder = Native(ExpandEnvironmentStrings(text));
        break;
    // An empty text gives the user base itself. An absolute text is used as given. A relative text
    // is joined to the user base, with "." and ".." collapsed.
    case ltUser: {
        const QString relative = Native(text);
        if (relative.isEmpty())
            folder = WithSlash(context.UserBase);
        else if (IsAbsolute(relative))
            folder = relative;
        else
            folder = UserRelative(context.UserBase, relative);
        break;
    }
    }
    // The file name goes after a separator even when the configured folder lacks one.
    if (kind == TLocationKind::ConfigFile)
        return WithSlash(folder) + kConfigFileName;
    return folder;
}

// Without a QCoreApplication the executable path comes from the /proc/self/exe link. That path
// exists on Linux procfs systems.
QString ProgramFolder()
{
    QString dir;
    if (QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
    else
        dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    return WithSlash(dir);
}

QString ProgramName()
{
    const QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                     : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // completeBaseName drops only the last suffix, so "tool.v2.bin" gives "tool.v2".
    return QFileInfo(exe).completeBaseName();
}

QString LocalHostName() { return QHostInfo::localHostName(); }

// Returns the first non-loopback IPv4 address in the order Qt lists them, or an empty string when
// there is none.
QString LocalIPAddress()
{
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return QString();
}

QString UserBaseFolder()
{
    // XDG_CONFIG_HOME is used as given, even if it is relative. Only an unset or empty value falls
    // back to ~/.config.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return WithSlash(base) + QStringLiteral("Kvarta/");
}

QString StateBaseFolder()
{
    const QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as is an empty one.
    if (!base.isEmpty() && QDir::isAbsolutePath(base))
        return WithSlash(base);
    return QDir::homePath() + QStringLiteral("/.local/state/");
}

// ---------------------------------------------------------------------------
// CConfigFile

CConfigFile::CConfigFile(const QString &FileName, bool ReadOnly) : fFileName(FileName)
{
    // Existence and writability are recorded before reading. An existing file that cannot be
    // written makes the object read-only. A missing file stays writable, so the first write
    // creates it.
    QFile file(FileName);
    m_FileExist = file.exists();
    m_ReadOnly = ReadOnly || (m_FileExist && !QFileInfo(FileName).isWritable());
    // A file that cannot be opened leaves no sections, so every read returns its default.
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // The whole file is decoded as UTF-8. Any invalid sequence switches the whole file to
    // Windows-1251, and later writes keep that encoding.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        fCp1251 = true;
        text = FromCp1251(bytes);
    }
    TSection *current = nullptr;
    // Lines are split on '\n' only; trimming removes the '\r' left at the end of CRLF lines.
    for (QString line : text.split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        // A repeated header, matched without regard to case, reopens the first section of that
        // name, so its keys merge into that section.
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            current = FindSection(name);
            if (!current) {
                fSections.append(TSection{name, {}});
                current = &fSections.last();
            }
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Key lines before any header are dropped. So is a line with no '=' or with nothing before
        // it, such as "=x".
        if (!current || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // One pair of surrounding double quotes is removed; quotes inside the value are kept.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        // A later duplicate key overwrites the value but keeps the first key's position and
        // spelling.
        bool replaced = false;
        for (auto &kv : current->Values)
            if (!replaced && kv.first.compare(key, Qt::CaseInsensitive) == 0) {
                kv.second = value;
                replaced = true;
            }
        if (!replaced)
            current->Values.append({key, value});
    }
}

// Returns the first section whose name matches without regard to case. The pointer points into
// fSections and is only good until the list changes.
const CConfigFile::TSection *CConfigFile::FindSection(const QString &name) const
{
    for (const TSection &s : fSections)
        if (s.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

CConfigFile::TSection *CConfigFile::FindSection(const QString &name)
{
    return const_cast<TSection *>(std::as_const(*this).FindSection(name));
}

// The default is returned only when the section or key is absent; a key present with an empty
// value returns "".
QString CConfigFile::ReadString(const QString &Section, const QString &Ident, const QString &Default) const
{
    if (const TSection *s = FindSection(Section))
        for (const auto &kv : s->Values)
            if (kv.first.compare(Ident, Qt::CaseInsensitive) == 0)
                return kv.second;
    return Default;
}

QStringList CConfigFile::ReadSections() const
{
    QStringList names;
    for (const TSection &s : fSections)
        names.append(s.Name);
    return names;
}

QStringList CConfigFile::ReadSection(const QString &Section) const
{
    QStringList keys;
    if (const TSection *s = FindSection(Section))
        for (const auto &kv : s->Values)
            keys.append(kv.first);
    return keys;
}

// Rebuilds the whole file from memory with CRLF line ends and a blank line after each section.
// QSaveFile writes to a temporary file and replaces the target only on commit.
bool CConfigFile::Flush()
{
    QString text;
    for (const TSection &s : fSections) {
        text += u'[' + s.Name + QStringLiteral("]\r\n");
        for (const auto &kv : s.Values)
            text += kv.first + u'=' + kv.second + QStringLiteral("\r\n");
        text += QStringLiteral("\r\n");
    }
    // If a new value holds characters Windows-1251 cannot encode, the file switches to UTF-8 for
    // this object and stays that way.
    if (fCp1251 && !FitsCp1251(text))
        fCp1251 = false;
    QSaveFile file(fFileName);
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(fCp1251 ? ToCp1251(text) : text.toUtf8()) >= 0 &&
                    file.commit();
    // After a failed write the object becomes read-only, so later writes return false without
    // trying.
    if (ok)
        m_FileExist = true;
    else
        m_ReadOnly = true;
    return ok;
}

// A new section keeps the spelling given here, and the first matching key is updated. Every call
// rewrites the whole file. The change stays in memory even if the write fails.
bool CConfigFile::WriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    if (m_ReadOnly)
        return false;
    TSection *s = FindSection(Section);
    if (!s) {
        fSections.append(TSection{Section, {}});
        s = &fSections.last();
    }
    bool replaced = false;
    for (auto &kv : s->Values)
        if (kv.first.compare(Ident, Qt::CaseInsensitive) == 0) {
            kv.second = Value;
            replaced = true;
            break;
        }
    if (!replaced)
        s->Values.append({Ident, Value});
    return Flush();
}

// Removes every section with a matching name, and rewrites the file even when none matched.
bool CConfigFile::EraseSection(const QString &Section)
{
    if (m_ReadOnly)
        return false;
    fSections.removeIf([&](const TSection &s) { return s.Name.compare(Section, Qt::CaseInsensitive) == 0; });
    return Flush();
}

bool CConfigFile::Clear()
{
    if (m_ReadOnly)
        return false;
    fSections.clear();
    return Flush();
}

bool CConfigFile::UpdateFile()
{
    // Every change is already on disk; what is left to report is whether
    // the file can still be written.
    return !m_ReadOnly;
}

// Each value causes a full rewrite. On a failure the values copied so far stay written.
bool CConfigFile::WriteFileFromIni(const CConfigFile &other)
{
    for (const TSection &s : other.fSections)
        for (const auto &kv : s.Values)
            if (!WriteString(s.Name, kv.first, kv.second))
                return false;
    return UpdateFile();
}

// ---------------------------------------------------------------------------
// CMeridanConfig

QString CMeridanConfig::LocationText(TLocationKind kind) const
{
    // ConfigFile has no entry in the table, so it falls through to an empty text.
    for (const auto &k : kLocationKeys)
        if (k.Kind == kind)
            return ReadString(kPathSection, QLatin1String(k.Key), QString::fromLatin1(k.Default));
    return QString();
}

QString CMeridanConfig::LocationTypeText(TLocationKind kind) const
{
    for (const auto &k : kLocationKeys)
        if (k.Kind == kind)
            return ReadString(kPathSection, QLatin1String(k.TypeKey), kDefaultType);
    return kDefaultType;
}

QString CMeridanConfig::BufDir() const
{
    // Read from the "BufPth" section; empty when the key is missing.
    return ReadString(QStringLiteral("BufPth"), QStringLiteral("BufDir"), QString());
}

// ---------------------------------------------------------------------------
// Start-up

TSystemPathsInput TSystemPathsInput::Machine()
{
    // An empty RegistryFile makes ResolveSystemPaths use the default registry store. The state
    // base is the XDG state folder.
    return TSystemPathsInput{::ProgramFolder(), LocalHostName(), LocalIPAddress(), UserBaseFolder(), QString(),
                             StateBaseFolder()};
}

// The order matters. The registry gives the configuration file, the file gives BufDir, and BufDir
// is needed for the temporary folder. Folders are created only once the configuration file is
// known to exist.
TSystemPaths ResolveSystemPaths(const TSystemPathsInput &input)
{
    TSystemPaths p;
    p.ProgramFolder = WithSlash(input.ProgramFolder);
    p.HostName = input.HostName;
    p.LocalIP = input.LocalIP;

    TRegistry reg = input.RegistryFile.isEmpty() ? TRegistry() : TRegistry(input.RegistryFile);
    // If the key is missing, BasePath and the type text stay empty. That gives ltDefault, and the
    // configuration file lands beside the program.
    if (reg.OpenKeyReadOnly(kSystemKey)) {
        p.LocationTypeText = reg.ReadString(QStringLiteral("LocationType"));
        p.BasePath = reg.ReadString(QStringLiteral("BasePath"));
    }
    p.LocationType = LocationTypeFromText(p.LocationTypeText);

    // BufDir starts empty and is filled after the file is read. An empty StateBase stays empty so
    // that type-0 logs fall back to the program folder.
    TPathContext context{p.ProgramFolder, p.HostName, p.LocalIP, QString(), WithSlash(input.UserBase),
                         input.StateBase.isEmpty() ? QString() : WithSlash(input.StateBase)};
    const QString besideProgram = p.ProgramFolder + kConfigFileName;
    p.ConfigFileName = ResolveLocation(TLocationKind::ConfigFile, p.BasePath, p.LocationType, context);
    // If the configuration file's folder cannot be created, the file beside the program is used
    // instead.
    if (!QDir().mkpath(QFileInfo(p.ConfigFileName).absolutePath()))
        p.ConfigFileName = besideProgram;

    CMeridanConfig config(p.ConfigFileName, false);
    // A new configuration file somewhere other than beside the program is seeded from the one
    // beside the program. The copy's successful write sets m_FileExist.
    if (!config.m_FileExist && QFileInfo(p.ConfigFileName).absoluteFilePath() != QFileInfo(besideProgram).absoluteFilePath() &&
        QFile::exists(besideProgram))
        config.WriteFileFromIni(CConfigFile(besideProgram, true));
    p.ConfigFileExists = config.m_FileExist;
    // Must come before the temporary folder is resolved, since the type-0 temporary folder is
    // BufDir.
    context.BufDir = config.BufDir();

    auto locate = [&](TLocationKind kind, TSystemLocation &loc) {
        loc.Text = config.LocationText(kind);
        loc.Type = config.LocationType(kind);
        loc.Folder = ResolveLocation(kind, loc.Text, loc.Type, context);
    };
    // Folders are created only when the configuration file exists. An empty folder is never
    // created. The result is true only when mkpath succeeds.
    auto create = [&](const QString &folder) { return p.ConfigFileExists && !folder.isEmpty() && QDir().mkpath(folder); };

    locate(TLocationKind::Conf, p.Conf);
    // If the configured folder cannot be created, or the file does not exist, the folder is
    // replaced by the type-0 one (the program folder). Conf.Type keeps the configured type.
    if (!create(p.Conf.Folder)) {
        p.Conf.Folder = ResolveLocation(TLocationKind::Conf, p.Conf.Text, ltDefault, context);
        create(p.Conf.Folder);
    }
    locate(TLocationKind::Data, p.Data);
    create(p.Data.Folder);

    p.Tmp.Text = config.LocationText(TLocationKind::Tmp);
    p.Tmp.Type = config.LocationType(TLocationKind::Tmp);
    // Resolved apart from the others so that type 0 passes BufDir. ResolveLocation itself takes
    // the type-0 folder from context.BufDir.
    p.Tmp.Folder = p.Tmp.Type != ltDefault ? ResolveLocation(TLocationKind::Tmp, p.Tmp.Text, p.Tmp.Type, context)
                                           : ResolveLocation(TLocationKind::Tmp, context.BufDir, ltDefault, context);
    // With no BufDir this relative folder is used, and mkpath resolves it against the current
    // directory.
    if (p.Tmp.Folder.isEmpty())
        p.Tmp.Folder = QStringLiteral("temp/");
    create(p.Tmp.Folder);

    // Log, Lang and XML are resolved the same way, and failures to create them are ignored.
    for (auto [kind, loc] : {std::pair{TLocationKind::Log, &p.Log}, std::pair{TLocationKind::Lang, &p.Lang},
                             std::pair{TLocationKind::XML, &p.XML}}) {
        locate(kind, *loc);
        create(loc->Folder);
    }
    return p;
}

const TSystemPaths &SystemPaths()
{
    // The function-local static is set up once, thread-safely. The first call does the registry
    // read, any file seeding and folder creation.
    static const TSystemPaths paths = ResolveSystemPaths(TSystemPathsInput::Machine());
    return paths;
}
