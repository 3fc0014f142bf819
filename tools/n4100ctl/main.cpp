// n4100ctl: the command-line tool. File commands work on .vconf files; bus
// commands reach devices through the bus session.

#include "config/TextTables.h"
#include "tools/n4100ctl/FileCommands.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

const char *const UsageText =
    "usage: n4100ctl [--lang ru|en] COMMAND ...\n"
    "file commands:\n"
    "  new --model VD|VKD -o FILE   write the base configuration of a model\n"
    "  show FILE [--json]           print every field by name\n"
    "  diff FILE1 FILE2             list every field that differs (exit 1 when any)\n"
    "  check FILE                   run the credential code check (exit 1 on a finding)\n"
    "exit status: 0 success, 1 device failure or finding, 2 usage, 3 file error\n";

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    TLanguage language = TLanguage::English;
    while (!args.isEmpty() && args.first().startsWith("--")) {
        const QString option = args.takeFirst();
        if (option == "--lang" && !args.isEmpty()) {
            const QString value = args.takeFirst();
            if (value != "ru" && value != "en") {
                QTextStream(stderr) << "n4100ctl: --lang takes ru or en\n";
                return ExitUsage;
            }
            language = value == "ru" ? TLanguage::Russian : TLanguage::English;
        } else if (option == "--help") {
            QTextStream(stdout) << UsageText;
            return ExitOk;
        } else {
            QTextStream(stderr) << "n4100ctl: unknown option " << option << '\n' << UsageText;
            return ExitUsage;
        }
    }
    SelectWorkingLanguage(language);
    if (args.isEmpty()) {
        QTextStream(stderr) << UsageText;
        return ExitUsage;
    }
    if (IsFileCommand(args.first()))
        return RunFileCommand(args);
    QTextStream(stderr) << "n4100ctl: unknown command " << args.first() << '\n' << UsageText;
    return ExitUsage;
}
