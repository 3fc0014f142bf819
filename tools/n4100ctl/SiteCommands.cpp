/*
 * Runs scan, backup and the multi-line form of search over every line given on the command line at
 * once. Each line gets its own thread, session and TLineUi. ScanLine fills the line's TLineRun,
 * and for backup BackUpLine then reads each configurable device into the folder. Nothing is
 * printed until RunLines has joined every thread; then the runs are reported in the order the
 * lines were given. One TTerminalUi is shared by all threads, so a single Ctrl-C stops every line.
 * Backup also writes site.json, listing each device's file, SHA-256 and result, which the report
 * command reads back.
 */
#include "tools/n4100ctl/SiteCommands.h"

#include "CoreComp/rssess.h"
#include "config/ConfigFile.h"
#include "config/TextTables.h"
#include "device/DeviceOperations.h"
#include "device/DeviceSearch.h"
#include "device/PortProblem.h"
#include "tools/n4100ctl/TerminalUi.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QThread>

#include "N4100Version.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

void Out(const QString &text)
{
    // Converted to the local 8-bit encoding and flushed on every call, so each line appears at
    // once even when piped; it is only called after all line threads have finished.
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

int Usage(const QString &why)
{
    // The reason is followed by the general usage and the site commands' usage.
    std::fprintf(stderr, "n4100ctl: %s\n%s", qPrintable(why),
                 qPrintable(UsageText() + SiteCommandsUsage()));
    return ExitUsage;
}

QString Interrupted()
{
    return WorkingLanguage() == TLanguage::Russian ? QStringLiteral("Прервано.")
                                                   : QStringLiteral("Interrupted.");
}

// The user interface of one line's operations: no progress, no questions
// (nothing here asks one), the last message kept as the device's result, and
// Ctrl-C (the terminal's cancel request) shared by every line.
class TLineUi : public TOperationUi {
public:
    explicit TLineUi(const TTerminalUi &terminal) : fTerminal(terminal) {}

    void ProgressStart(int) override {}
    void ProgressStep(int) override {}
    void ProgressEnd() override {}
    void SetBusy(bool) override {}
    TMessageAnswer ShowMessage(TMessageKind, const QString &text, TMessageButtons) override
    {
        // Only the most recent message is kept; callers clear it before an operation whose failure
        // text they want. Answering Ok lets any message that offers buttons proceed.
        LastMessage = text;
        return TMessageAnswer::Ok;
    }
    void ProcessEvents() override {}
    // Reads the shared terminal, so one Ctrl-C is seen by every line's thread.
    bool Cancelled() const override { return fTerminal.Cancelled(); }

    QString LastMessage;

private:
    // Held by reference: the terminal must outlive each TLineUi, which RunLines ensures by joining
    // its threads before returning.
    const TTerminalUi &fTerminal;
};

// One device found on a line, and what became of it.
struct TSiteDevice {
    TAdressList Record;
    QString ListLine;                     // as the search lists it
    std::optional<uint16_t> ConfigVersion; // none: the device does not know the query
    // True when SelectDevice returns a choice for the record, meaning the device can be read and
    // written.
    bool Selectable = false;
    // Backup only.
    QString Result;   // "ok", "skipped: ...", or the failure
    QString File;     // relative to the folder; empty = none
    QString Sha256;   // hex; empty = none
    // Set on interruption, on a failed read or on a failed save; a skipped device is not failed.
    bool Failed = false;
};

struct TLineRun {
    // False means the port could not be opened; Problem then holds the reason and Devices stays
    // empty.
    bool Opened = false;
    bool Interrupted = false;
    // Why the line failed as a whole: its port could not be opened, or was
    // lost during the search (the port message, naming the cause); empty when
    // the line worked.
    QString Problem;
    std::vector<TSiteDevice> Devices;
};

// A message of several lines as one line (for a table row or a manifest).
QString OneLine(const QString &text)
{
    // Example: "Port busy.\n\nTry again." becomes "Port busy. Try again."; empty lines are
    // dropped.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral(" "));
}

QString DeviceModelName(const TAdressList &record)
{
    return DeviceTypeName(record.ElementType);
}

// Opens the line's port the way the window checks its port before an
// operation: false when it cannot be opened.
bool OpenLine(TRSSession &session, const TSiteLine &line)
{
    // SetComPort and ReloadParams may throw before the port is touched; InitPort is reached only
    // when both succeed.
    try {
        session.SetComPort(line.ComPort);
        session.ReloadParams();
    } catch (const std::exception &) {
        // Bad timing parameters: every exchange fails the same way; the
        // search simply finds nothing.
        return true;
    }
    return session.InitPort();
}

// The search of one line.
void ScanLine(TRSSession &session, TLineUi &ui, const TSiteLine &line, bool quick, TLineRun &run)
{
    run.Opened = OpenLine(session, line);
    if (!run.Opened) {
        run.Problem = SessionPortProblem(session, line.DevicePath.isEmpty() ? line.ComPort : 0,
                                         line.DevicePath);
        return;
    }
    TDeviceSearch search(session, ui, line.ComPort);
    search.SetQuick(quick);
    // The search runs to its end on this thread; Interrupted records whether Ctrl-C had been seen
    // when it returned.
    search.Start();
    run.Interrupted = ui.Cancelled();
    if (search.Outcome() == TSearchOutcome::PortLost)
        run.Problem = ui.LastMessage; // the port message the search showed
    // Found, Lines and ConfigVersions are parallel lists indexed by k.
    for (size_t k = 0; k < search.Found().size(); ++k) {
        TSiteDevice device;
        device.Record = search.Found()[k];
        device.ListLine = search.Lines()[static_cast<int>(k)];
        device.ConfigVersion = search.ConfigVersions()[k];
        device.Selectable = SelectDevice(&device.Record).has_value();
        run.Devices.push_back(device);
    }
    // 127 is polled first; the output goes by ascending address.
    std::stable_sort(run.Devices.begin(), run.Devices.end(), [](const auto &a, const auto &b) {
        return a.Record.ElementAdress < b.Record.ElementAdress;
    });
}

// Hashes the file as written to disk, the same bytes that report later checks; empty when the file
// cannot be opened or read.
QString Sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the whole device in chunks, so large files are not loaded at once.
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// Reads every device of the line that can be configured into the folder.
void BackUpLine(TRSSession &session, TLineUi &ui, const TSiteLine &line, const QDir &dir,
                TLineRun &run)
{
    // Devices come in ascending address order from ScanLine.
    for (TSiteDevice &device : run.Devices) {
        const auto choice = SelectDevice(&device.Record);
        if (!choice) {
            device.Result = QStringLiteral("skipped: ") + Message(25);
            continue;
        }
        // Checked before each read. After Ctrl-C, each remaining configurable device is marked
        // interrupted and failed, and the loop goes on so every device still gets a result;
        // unconfigurable ones are still marked skipped.
        if (ui.Cancelled()) {
            device.Result = Interrupted();
            device.Failed = true;
            run.Interrupted = true;
            continue;
        }
        // Cleared so that a failure reports this device's message and not one left by an earlier
        // device.
        ui.LastMessage.clear();
        TConfigImage image;
        // A fresh image and operations object for each device, so nothing read from one device
        // carries over to the next.
        TDeviceOperations ops(session, image, ui, line.ComPort);
        const TOperationResult read = ops.ReadDevice(choice->Address, choice->Model, choice->Version);
        if (read != TOperationResult::Success) {
            device.Failed = true;
            device.Result = read == TOperationResult::Cancelled ? Interrupted() : ui.LastMessage;
            if (device.Result.isEmpty())
                device.Result = Message(5);
            continue;
        }
        // Example: line COM3, address 127 gives "COM3-127-<model key>.vconf"; a line given as
        // /dev/ttyUSB0 uses "ttyUSB0" as its prefix.
        const QString name = QStringLiteral("%1-%2-%3.vconf")
                                 .arg(line.FileName)
                                 .arg(choice->Address)
                                 .arg(ModelKey(choice->Model));
        const QString path = dir.filePath(name);
        int saveError = 0;
        if (SaveConfigFile(image, path, &saveError) != TSaveResult::Ok) {
            device.Failed = true;
            device.Result = OneLine(FileFailureText(21, path, saveError));
            continue;
        }
        device.File = name;
        // An unreadable file leaves Sha256 empty, which the manifest records as null.
        device.Sha256 = Sha256Of(path);
        device.Result = QStringLiteral("ok");
    }
}

// Runs work(session, ui, line, run) for every line, each on a thread of its
// own with a session created there (the session's port objects belong to the
// thread that uses them). Returns when every line has finished.
template <class F>
std::vector<TLineRun> RunLines(const QList<TSiteLine> &lines, const TTerminalUi &terminal, F work)
{
    // One run per line, created before any thread starts so the addresses passed to the threads
    // stay valid; each thread writes only its own run.
    std::vector<TLineRun> runs(static_cast<size_t>(lines.size()));
    std::vector<std::unique_ptr<QThread>> threads;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Copied into the lambda, so the thread does not depend on the list's storage.
        const TSiteLine line = lines[i];
        TLineRun *run = &runs[static_cast<size_t>(i)];
        // work and terminal are captured by reference, which holds because every thread is joined
        // below before this function returns.
        threads.emplace_back(QThread::create([line, run, &terminal, &work] {
            TRSSession session;
            // Set before work opens the port, so the session opens this path in place of the COM
            // port's own device.
            if (!line.DevicePath.isEmpty())
                session.SetDevicePathOverride(line.DevicePath);
            TLineUi ui(terminal);
            work(session, ui, line, *run);
        }));
        threads.back()->start();
    }
    // Returns only after the last line finishes, so the caller prints results without racing the
    // threads.
    for (auto &thread : threads)
        thread->wait();
    return runs;
}

// Two lines with the same name would share a port or a backup file name.
std::optional<QString> NameClash(const QList<TSiteLine> &lines, bool byFileName)
{
    // Returns the first repeated name. Scan compares names, so "--com 3,3" clashes on "COM3";
    // backup compares file names, so /dev/a/ttyUSB0 and /dev/b/ttyUSB0 clash on "ttyUSB0".
    QSet<QString> seen;
    for (const TSiteLine &line : lines) {
        const QString name = byFileName ? line.FileName : line.Name;
        if (seen.contains(name))
            return name;
        seen.insert(name);
    }
    return std::nullopt;
}

QJsonValue ConfigVersionJson(const TSiteDevice &device)
{
    // A device that does not know the query gets null rather than a number.
    return device.ConfigVersion ? QJsonValue(static_cast<int>(*device.ConfigVersion)) : QJsonValue();
}

// The scan --json record of a device; WriteManifest starts from it and changes some keys.
QJsonObject DeviceJson(const TSiteLine &line, const TSiteDevice &device)
{
    QJsonObject o;
    o.insert(QStringLiteral("line"), line.Name);
    o.insert(QStringLiteral("address"), device.Record.ElementAdress);
    o.insert(QStringLiteral("type"), device.Record.ElementType);
    o.insert(QStringLiteral("model"), DeviceModelName(device.Record));
    o.insert(QStringLiteral("firmware"), VersionText(device.Record.ElementVersion));
    o.insert(QStringLiteral("config_version"), ConfigVersionJson(device));
    o.insert(QStringLiteral("selectable"), device.Selectable);
    return o;
}

// The text line of a device: "* COM3  127  N4100-VKD  2.45  245" ("*" = can
// be read and written; "-" for a configuration version the device does not know).
QString DeviceText(const TSiteLine &line, const TSiteDevice &device)
{
    // The address is right-aligned in three columns, so 5 prints as "  5" and the columns line up
    // with 127.
    return QStringLiteral("%1 %2  %3  %4  %5  %6")
        .arg(device.Selectable ? QLatin1Char('*') : QLatin1Char(' '))
        .arg(line.Name)
        .arg(device.Record.ElementAdress, 3)
        .arg(DeviceModelName(device.Record))
        .arg(VersionText(device.Record.ElementVersion))
        .arg(device.ConfigVersion ? QString::number(*device.ConfigVersion) : QStringLiteral("-"));
}

struct TSiteArgs {
    bool Quick = false;
    bool Json = false;
    QString Folder;
};

// wantFolder is set for backup, allowJson for scan. The first word not starting with "--" becomes
// the folder, and any later one is rejected.
bool ParseSiteArgs(const QStringList &args, bool wantFolder, bool allowJson, TSiteArgs &out,
                   QString &error)
{
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--quick")) {
            out.Quick = true;
        } else if (allowJson && args[i] == QLatin1String("--json")) {
            out.Json = true;
        } else if (wantFolder && out.Folder.isEmpty() && !args[i].startsWith(QLatin1String("--"))) {
            out.Folder = args[i];
        } else {
            error = QStringLiteral("unexpected argument \"%1\"").arg(args[i]);
            return false;
        }
    }
    if (wantFolder && out.Folder.isEmpty()) {
        error = QStringLiteral("backup needs a folder");
        return false;
    }
    return true;
}

enum class TScanOutput {
    Text,       // scan: one line per device
    Json,       // scan --json
    SearchList, // search: each line's name, then its list lines
};

// The search of every line, printed once all have finished.
int ScanLines(const TCtlOptions &opts, bool quick, TScanOutput output)
{
    const QList<TSiteLine> lines = SiteLines(opts);
    // Compared by display name: the same port given twice would be opened by two threads at once.
    if (const auto clash = NameClash(lines, false))
        return Usage(QStringLiteral("line %1 is given twice").arg(*clash));

    TTerminalUi terminal(opts.Yes);
    // Installed before the threads start, so Ctrl-C during any line's search is caught as a cancel
    // request.
    TTerminalUi::InstallInterruptHandler();
    const auto runs = RunLines(lines, terminal,
                               [&](TRSSession &s, TLineUi &ui, const TSiteLine &line, TLineRun &run) {
                                   ScanLine(s, ui, line, quick, run);
                               });

    bool failed = false, interrupted = false;
    QJsonArray json;
    // Printed in the order given, after every line finished, so the output of parallel lines never
    // interleaves.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const TLineRun &run = runs[static_cast<size_t>(i)];
        interrupted |= run.Interrupted;
        // The search list prints each line's name even when the line failed, so its error follows
        // its own heading.
        if (output == TScanOutput::SearchList)
            Out(lines[i].Name + QLatin1Char(':'));
        if (!run.Opened) {
            failed = true;
            terminal.Error(run.Problem);
            continue;
        }
        // The "no devices" line appears only in scan's text form and only for a line that worked;
        // in JSON such a line simply adds nothing.
        if (run.Devices.empty() && run.Problem.isEmpty() && output == TScanOutput::Text)
            Out(QStringLiteral("  %1  %2").arg(lines[i].Name, NoDevicesFoundText(WorkingLanguage())));
        for (const TSiteDevice &device : run.Devices) {
            switch (output) {
            case TScanOutput::Text:
                Out(DeviceText(lines[i], device));
                break;
            case TScanOutput::Json:
                json.append(DeviceJson(lines[i], device));
                break;
            case TScanOutput::SearchList:
                Out((device.Selectable ? QStringLiteral("* ") : QStringLiteral("  ")) + device.ListLine);
                break;
            }
        }
        // A port lost during the search: what was found so far, then why the line failed.
        if (!run.Problem.isEmpty()) {
            failed = true;
            terminal.Error(run.Problem);
        }
    }
    if (output == TScanOutput::Json)
        Out(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented)).trimmed());
    // Reported after all output; an interruption gives the same exit status as a failure.
    if (interrupted) {
        terminal.Error(Interrupted());
        return ExitDeviceFailure;
    }
    return failed ? ExitDeviceFailure : ExitOk;
}

int Scan(const QStringList &args, const TCtlOptions &opts)
{
    TSiteArgs site;
    QString error;
    // Scan takes no folder but accepts --json.
    if (!ParseSiteArgs(args, false, true, site, error))
        return Usage(error);
    return ScanLines(opts, site.Quick, site.Json ? TScanOutput::Json : TScanOutput::Text);
}

// "started": local time with its offset from UTC, e.g. 2026-12-12T21:05:33+03:00
// (+00:00 rather than Z, so the offset always reads the same way).
QString LocalTimeWithOffset(const QDateTime &local)
{
    // Example: an offset of -12600 s gives 210 minutes, so the suffix is "-03:30"; an offset of 0
    // gives "+00:00".
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

bool WriteManifest(const QDir &dir, const QDateTime &started, const QList<TSiteLine> &lines,
                   const std::vector<TLineRun> &runs)
{
    QJsonArray devices, lineResults;
    // lines and runs are parallel; every line is recorded, including failed ones, with "ok" or its
    // problem on one line.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const TLineRun &run = runs[static_cast<size_t>(i)];
        QJsonObject lineResult;
        lineResult.insert(QStringLiteral("line"), lines[i].Name);
        lineResult.insert(QStringLiteral("result"),
                          run.Problem.isEmpty() ? QStringLiteral("ok") : OneLine(run.Problem));
        lineResults.append(lineResult);
        // Every device found is listed, including skipped and failed ones, so the report can show
        // all of them.
        for (const TSiteDevice &device : run.Devices) {
            QJsonObject o = DeviceJson(lines[i], device);
            // The manifest drops type and selectable; a device with no file or checksum gets null
            // for them.
            o.remove(QStringLiteral("type"));
            o.remove(QStringLiteral("selectable"));
            o.insert(QStringLiteral("file"), device.File.isEmpty() ? QJsonValue() : QJsonValue(device.File));
            o.insert(QStringLiteral("sha256"),
                     device.Sha256.isEmpty() ? QJsonValue() : QJsonValue(device.Sha256));
            o.insert(QStringLiteral("result"), device.Result);
            devices.append(o);
        }
    }
    QJsonObject manifest;
    manifest.insert(QStringLiteral("program"), QStringLiteral("n4100ctl"));
    manifest.insert(QStringLiteral("version"), QStringLiteral(N4100_VERSION));
    manifest.insert(QStringLiteral("started"), LocalTimeWithOffset(started));
    manifest.insert(QStringLiteral("lines"), lineResults);
    manifest.insert(QStringLiteral("devices"), devices);

    QSaveFile file(dir.filePath(QStringLiteral("site.json")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(manifest).toJson(QJsonDocument::Indented));
    // site.json is replaced only if commit succeeds; an earlier manifest in the folder stays
    // otherwise.
    return file.commit();
}

int Backup(const QStringList &args, const TCtlOptions &opts)
{
    TSiteArgs site;
    QString error;
    if (!ParseSiteArgs(args, true, false, site, error))
        return Usage(error);
    const QList<TSiteLine> lines = SiteLines(opts);
    // Compared by file name, the backup files' prefix, so two lines would never write the same
    // file.
    if (const auto clash = NameClash(lines, true))
        return Usage(QStringLiteral("two lines are named %1: their backup files would clash").arg(*clash));

    TTerminalUi terminal(opts.Yes);
    const QDir dir(site.Folder);
    // mkpath also succeeds when the folder already exists; files already in it with the same names
    // are overwritten.
    if (!QDir().mkpath(site.Folder)) {
        terminal.Error(QStringLiteral("n4100ctl: cannot create the folder %1").arg(site.Folder));
        return ExitFileError;
    }
    TTerminalUi::InstallInterruptHandler();
    // Taken before the threads start; it becomes the manifest's "started" time.
    const QDateTime started = QDateTime::currentDateTime();
    const auto runs = RunLines(lines, terminal,
                               [&](TRSSession &s, TLineUi &ui, const TSiteLine &line, TLineRun &run) {
                                   ScanLine(s, ui, line, site.Quick, run);
                                   // A line whose port did not open has no devices and skips the
                                   // backup step.
                                   if (run.Opened)
                                       BackUpLine(s, ui, line, dir, run);
                               });

    bool failed = false, interrupted = false;
    int found = 0, saved = 0, skipped = 0, failures = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const TLineRun &run = runs[static_cast<size_t>(i)];
        interrupted |= run.Interrupted;
        if (!run.Opened) {
            failed = true;
            Out(QStringLiteral("! %1  %2").arg(lines[i].Name, OneLine(run.Problem)));
            continue;
        }
        if (run.Devices.empty() && run.Problem.isEmpty())
            Out(QStringLiteral("  %1  %2").arg(lines[i].Name, NoDevicesFoundText(WorkingLanguage())));
        for (const TSiteDevice &device : run.Devices) {
            // Example: three devices found, one not configurable and one whose read fails give
            // saved 1, found 3, skipped 1, failures 1.
            ++found;
            saved += device.Result == QLatin1String("ok");
            skipped += !device.Selectable;
            failures += device.Failed;
            failed |= device.Failed;
            Out(QStringLiteral("%1 %2  %3  %4  %5")
                    .arg(device.Failed ? QLatin1Char('!') : QLatin1Char(' '))
                    .arg(lines[i].Name)
                    .arg(device.Record.ElementAdress, 3)
                    .arg(DeviceModelName(device.Record), device.Result));
        }
        if (!run.Problem.isEmpty()) {
            failed = true;
            Out(QStringLiteral("! %1  %2").arg(lines[i].Name, OneLine(run.Problem)));
        }
    }
    // The four placeholders are filled in the order saved, found, skipped, failures.
    Out(SiteText(TSiteText::BackupSummary).arg(saved).arg(found).arg(skipped).arg(failures));
    // Written even after failures or an interruption, so the folder lists what was attempted; a
    // failed write returns ExitFileError in place of any other status.
    if (!WriteManifest(dir, started, lines, runs)) {
        terminal.Error(QStringLiteral("n4100ctl: cannot write %1").arg(dir.filePath(QStringLiteral("site.json"))));
        return ExitFileError;
    }
    if (interrupted)
        terminal.Error(Interrupted());
    return failed || interrupted ? ExitDeviceFailure : ExitOk;
}

} // namespace

// Without --com or --device, one line is built from SelectedPort(), which is 1, and the empty
// DevicePath.
QList<TSiteLine> SiteLines(const TCtlOptions &opts)
{
    QList<TLineOption> given = opts.Lines;
    if (given.isEmpty())
        given.append(TLineOption{opts.SelectedPort(), opts.DevicePath});
    QList<TSiteLine> lines;
    for (const TLineOption &option : given) {
        TSiteLine line;
        // A line given only by path gets port 1.
        line.ComPort = option.ComPort > 0 ? option.ComPort : 1;
        line.DevicePath = option.DevicePath;
        // Name is "COMn" or the full path; FileName is "COMn" or the path's last component, used
        // as the backup file prefix.
        if (option.DevicePath.isEmpty()) {
            line.Name = QStringLiteral("COM%1").arg(line.ComPort);
            line.FileName = line.Name;
        } else {
            line.Name = option.DevicePath;
            line.FileName = QFileInfo(option.DevicePath).fileName();
        }
        lines.append(line);
    }
    return lines;
}

bool IsSiteCommand(const QString &command)
{
    return command == QLatin1String("scan") || command == QLatin1String("backup");
}

int RunSiteCommand(const QStringList &args, const TCtlOptions &opts)
{
    // value(0) gives an empty string for empty args, which reaches the usage error below.
    if (args.value(0) == QLatin1String("scan"))
        return Scan(args, opts);
    if (args.value(0) == QLatin1String("backup"))
        return Backup(args, opts);
    return Usage(QStringLiteral("unknown command \"%1\"").arg(args.value(0)));
}

// The search command's form for the given lines: each line's name, then its search list lines,
// with "*" marking configurable devices.
int RunSiteSearch(const TCtlOptions &opts, bool quick)
{
    return ScanLines(opts, quick, TScanOutput::SearchList);
}

QString SiteCommandsUsage()
{
    return QStringLiteral(
        "site commands (every line given, at the same time):\n"
        "  scan [--quick] [--json]   list the devices of every line (* = can be configured)\n"
        "  backup DIR [--quick]      read every device that can be configured into\n"
        "                            DIR/<line>-<address>-<model>.vconf and write DIR/site.json\n"
        "  --quick                   (also on search) wait only about 50 ms at 9600 baud for a\n"
        "                            type answer: an empty line is searched in seconds, but a\n"
        "                            device slower than that is missed\n");
}
