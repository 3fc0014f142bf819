#pragma once
// Diagnostic log files of the transports. Nothing reads them back.
//
// - "xrmeridan.txt"    (line-driver port creation), log folder of the program:
//                      "<date> <time>  <message>"
// - "logmeridan21.txt" (line-driver client), log folder of the program:
//                      "<time>  S, mS::<seconds>:<milliseconds>  <message>"
//                      e.g. "14:03:27  S, mS::27:513  AddMessageSubscriber"
//   Both lines end with CR LF and are written in Windows-1251. Seconds and
//   milliseconds are plain numbers without leading zeros. They carry
//   credential codes, so they are created readable by their owner only
//   (0600), and never in the current directory.
// - "xmlrpcdata.txt"   (each incoming XML-RPC request), through TLogFile into
//                      the log folder of the program, when the write switch is on.
//
// Dates and times use the system's regional formats of the Russian
// installations the system runs on: short date "dd.MM.yyyy", long time
// "H:mm:ss" (kLogShortDateFormat, kLogLongTimeFormat).

#include <QDateTime>
#include <QString>

inline constexpr const char *kLogShortDateFormat = "dd.MM.yyyy";
inline constexpr const char *kLogLongTimeFormat = "H:mm:ss";

inline constexpr const char *kXRMeridanLog = "xrmeridan.txt";
inline constexpr const char *kLogMeridan21 = "logmeridan21.txt";
inline constexpr const char *kXmlRpcDataLog = "xmlrpcdata.txt";

// How a time-stamped line begins.
enum class TLogStamp {
    DateTime,      // "<date> <time>  "               (xrmeridan.txt)
    TimeSecMSec,   // "<time>  S, mS::<s>:<ms>  "     (logmeridan21.txt)
};

// The line without its line end.
QString FormatLogLine(TLogStamp stamp, const QDateTime &at, const QString &message);

// Time-stamped append: takes the local time once, creates the file (mode
// 0600) when it does not exist or rewrite is set (empty), else appends;
// writes the line and CR LF. False on an input/output failure.
bool AppendLogLine(const QString &fileName, TLogStamp stamp, const QString &message, bool rewrite = false);

// The two transport writers (file in TLogFile::LogFolder(), the folder
// created with mode 0700 when missing, one level).
bool WriteXRMeridanLog(const QString &message, bool rewrite = false);
bool WriteLogMeridan21(const QString &message, bool rewrite = false);

// The shared log unit: class-level operations only.
class TLogFile {
public:
    TLogFile() = delete;

    // Under the process-wide lock, when CreateWriteFile is set and Text is not
    // empty: appends Text, CR LF, CR LF to NameFile in the log folder of the
    // program, as UTF-8 without byte-order mark. The folder is created when
    // missing (one level). Failures are skipped silently.
    static void SafeThreadSaveTextToFile(const QString &NameFile, const QString &Text, bool CreateWriteFile);
    // Without the lock, only for "CashLogs.txt" and "script.txt" and non-empty
    // Text: appends Text and CR LF. Any other name is ignored.
    static void SaveTextToFile(const QString &NameFile, const QString &Text);
    // Accepts a trace line and discards it.
    static void WriteToLog(const QString &S);

    // The write switch. LoadWriteSwitch opens, creating it when missing,
    // "\Software\KVARTA\MERIDAN_PRO\MERCORE" in the registry store and sets the
    // switch when the value "CreateWriteFile" exists there; false (switch
    // unchanged) when the key cannot be opened.
    static bool WriteSwitch();
    static void SetWriteSwitch(bool on);
    static bool LoadWriteSwitch(const QString &registryFile = QString());

    // Log folder of the program: the log directory of the system paths
    // followed by the program's name and "/". SetLogFolder replaces it.
    static QString LogFolder();
    static void SetLogFolder(const QString &folder);
};
