// n4100ctl: the command-line tool. File commands work on .vconf files; bus
// commands reach devices through the bus session.
//
// main takes the global options out (wherever they stand), fills the working
// text tables in the chosen language and hands the command to the group that
// knows it.

#include "config/TextTables.h"
#include "CoreComp/rssess.h"
#include "platform/RegistryStore.h"
#include "ports/SystemStartup.h"
#include "tools/n4100ctl/BusCommands.h"
#include "tools/n4100ctl/CtlOptions.h"
#include "tools/n4100ctl/FileCommands.h"
#include "tools/n4100ctl/Report.h"
#include "platform/SerialPortList.h"

#include "N4100Version.h"
#include "tools/n4100ctl/SiteCommands.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

const char *const FileCommandsUsage =
    "file commands:\n"
    "  new --model VD|VKD -o FILE   write the base configuration of a model\n"
    "  show FILE [--json]           print every field by name\n"
    "  diff FILE1 FILE2             list every field that differs (exit 1 when any)\n"
    "  check FILE                   run the credential code check (exit 1 on a finding)\n";

const char *const StatusUsage =
    "exit status: 0 success, 1 device failure or finding, 2 usage, 3 file error\n";

QString Usage()
{
    return UsageText() + QString::fromLatin1(FileCommandsUsage) + BusCommandsUsage()
        + ReportUsage() + SiteCommandsUsage() + QString::fromLatin1(StatusUsage);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TCtlOptions opts;
    QStringList args;
    QString error;
    if (!ParseGlobalOptions(app.arguments().mid(1), opts, args, error)) {
        QTextStream(stderr) << "n4100ctl: " << error << '\n' << Usage();
        return ExitUsage;
    }
    if (args.value(0) == QLatin1String("--help")) {
        QTextStream(stdout) << Usage();
        return ExitOk;
    }
    if (args.value(0) == QLatin1String("--version")) {
        QTextStream(stdout) << "n4100ctl " << N4100_VERSION << '\n';
        return ExitOk;
    }
    if (args.value(0) == QLatin1String("--list-ports")) { // for shell completion of --com
        for (const auto &[device, name] : SerialCommEntries())
            QTextStream(stdout) << name << ' ' << device << '\n';
        return ExitOk;
    }
    SelectWorkingLanguage(opts.Language);
    // Registry warnings go to stderr, once each; then the shared start-up.
    TRegistryStore::SetProblemHandler([](const QString &path, TRegistryProblem problem) {
        QTextStream(stderr) << "n4100ctl: " << RegistryStoreWarning(problem, path) << '\n';
    });
    TRSSession::SetDefaultParamWarningHandler([](const TRSSession::TParamWarning &w) {
        QTextStream(stderr) << "n4100ctl: " << RegistryValueWarning(w.Name, w.Value, w.Default) << '\n';
    });
    StartSystemServices();
    if (args.isEmpty()) {
        QTextStream(stderr) << Usage();
        return ExitUsage;
    }
    if (IsFileCommand(args.first()))
        return RunFileCommand(args);
    if (IsBusCommand(args.first()))
        return RunBusCommand(args, opts);
    if (IsReportCommand(args.first()))
        return RunReport(args);
    if (IsSiteCommand(args.first()))
        return RunSiteCommand(args, opts);
    QTextStream(stderr) << "n4100ctl: unknown command " << args.first() << '\n' << Usage();
    return ExitUsage;
}
