#pragma once
// System configuration paths.
//
// The security system keeps its configuration scheme in two places: the
// registry key HKEY_LOCAL_MACHINE "SOFTWARE\KVARTA\MERIDAN_PRO" ("BasePath",
// "LocationType") says where the system configuration file "meridan.ini"
// lives, and that file says where the configuration, data, temporary, log,
// language and XML folders are. At start-up they are resolved once into
// absolute folder names and created.
//
// On this platform:
// - the registry is the registry store (platform/RegistryStore.h);
// - folders are written with "/" and end with "/"; backslashes in configured
//   texts are read as separators (".\Data\" is "./Data/");
// - environment expansion understands both $VAR / ${VAR} and %VAR%; a
//   variable that is not set is left as written; %VAR% matches the name
//   without regard to case when no exact match exists;
// - the log directory of location type 0 (the program's folder on
//   Windows) is $XDG_STATE_HOME/ (~/.local/state/ when unset or not
//   absolute): the program's folder is not writable for its users here;
// - the base of the "user" location type, "%APPDATA%\Kvarta\" on Windows,
//   is $XDG_CONFIG_HOME/Kvarta/ (~/.config/Kvarta/ when unset);
// - absolute texts are those starting with "/" (a share written "\\host\share"
//   becomes "//host/share") or with a drive letter and colon;
// - the host name is the machine's host name, the local address its first
//   IPv4 address that is not a loopback one (both empty when unknown).

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Location types, from their texts (compared exactly); any other text is 0.
enum TLocationType { ltDefault = 0, ltStatic = 1, ltPcName = 2, ltPcIp = 3, ltEnvironment = 4, ltUser = 5 };
TLocationType LocationTypeFromText(const QString &text);

// What a location is for; the type-0 folder depends on it.
enum class TLocationKind { ConfigFile, Conf, Data, Tmp, Log, Lang, XML };

// The values a resolution depends on.
struct TPathContext {
    QString ProgramFolder;  // with trailing "/"
    QString HostName;
    QString LocalIP;
    QString BufDir;    // "BufDir" of the configuration file: the type-0 temporary folder
    QString UserBase;  // base of the "user" type, with trailing "/"
    QString StateBase; // type-0 log directory, with trailing "/"; empty = the program's folder
};

// Resolves a location into a folder (for ConfigFile: into the file name,
// "meridan.ini" appended).
QString ResolveLocation(TLocationKind kind, const QString &text, TLocationType type, const TPathContext &context);

// Environment expansion, both forms. A result longer than 512 characters is
// a failure: ok (if given) becomes false and the text is returned unchanged.
QString ExpandEnvironmentStrings(const QString &text, bool *ok = nullptr);

// Platform facts.
QString ProgramFolder();  // folder of the running program, trailing "/"
QString ProgramName();    // file name of the running program without its extension
QString LocalHostName();
QString LocalIPAddress();
QString UserBaseFolder();  // $XDG_CONFIG_HOME/Kvarta/ or ~/.config/Kvarta/
QString StateBaseFolder(); // $XDG_STATE_HOME/ or ~/.local/state/

// An ini file written through on every change. Sections, keys and the order
// they were read in are kept; names compare without regard to case. A file
// that is not valid UTF-8 is read as Windows-1251 and written back so.
class CConfigFile {
public:
    CConfigFile(const QString &FileName, bool ReadOnly);
    virtual ~CConfigFile() = default;

    const QString &FileName() const { return fFileName; }
    QString ReadString(const QString &Section, const QString &Ident, const QString &Default) const;
    QStringList ReadSections() const;
    QStringList ReadSection(const QString &Section) const;  // key names

    // Each returns false when nothing was written (read-only, or a failed
    // write, which makes the object read-only).
    bool WriteString(const QString &Section, const QString &Ident, const QString &Value);
    bool EraseSection(const QString &Section);
    bool Clear();
    bool UpdateFile();
    // Copies every value of every section of other; false at the first failed write.
    bool WriteFileFromIni(const CConfigFile &other);

    bool m_FileExist = false;
    bool m_ReadOnly = false;

private:
    struct TSection {
        QString Name;
        QList<QPair<QString, QString>> Values;
    };
    const TSection *FindSection(const QString &name) const;
    TSection *FindSection(const QString &name);
    bool Flush();

    QString fFileName;
    QList<TSection> fSections;
    bool fCp1251 = false;
};

// The system configuration file with its "Path" and "BufPth" keys.
class CMeridanConfig : public CConfigFile {
public:
    CMeridanConfig(const QString &FileName, bool ReadOnly) : CConfigFile(FileName, ReadOnly) {}

    // Raw text and type text of a location (not for ConfigFile), defaults applied.
    QString LocationText(TLocationKind kind) const;
    QString LocationTypeText(TLocationKind kind) const;
    TLocationType LocationType(TLocationKind kind) const { return LocationTypeFromText(LocationTypeText(kind)); }
    QString BufDir() const;
};

struct TSystemLocation {
    QString Text;
    TLocationType Type = ltDefault;
    QString Folder;
};

// Everything start-up resolves, kept for the life of the program.
struct TSystemPaths {
    QString ProgramFolder, HostName, LocalIP;
    QString BasePath, LocationTypeText;  // from the registry
    TLocationType LocationType = ltDefault;
    QString ConfigFileName;
    bool ConfigFileExists = false;
    TSystemLocation Conf, Data, Tmp, Log, Lang, XML;
};

// Inputs of start-up; Machine() gives this machine's.
struct TSystemPathsInput {
    QString ProgramFolder;
    QString HostName;
    QString LocalIP;
    QString UserBase;
    QString RegistryFile;  // empty = the machine registry file
    QString StateBase;     // type-0 log directory; empty = the program's folder
    static TSystemPathsInput Machine();
};

// Runs the start-up resolution: reads the registry, opens the configuration
// file (copying the one beside the program into a new one), resolves the
// folders and creates them when the configuration file exists.
TSystemPaths ResolveSystemPaths(const TSystemPathsInput &input);

// The process-wide result, resolved on first use with TSystemPathsInput::Machine().
const TSystemPaths &SystemPaths();
