// n4100ctl: the configuration utility's command-line tool.
//
// main takes the global options out, fills the working text tables in the
// chosen language and hands the command to the group that knows it.

#include "tools/n4100ctl/BusCommands.h"
#include "tools/n4100ctl/CtlOptions.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TCtlOptions opts;
    QStringList rest;
    QString error;
    if (!ParseGlobalOptions(app.arguments().mid(1), opts, rest, error)) {
        std::fprintf(stderr, "n4100ctl: %s\n%s", qPrintable(error), qPrintable(UsageText() + BusCommandsUsage()));
        return ExitUsage;
    }
    SelectWorkingLanguage(opts.Language);

    const QString command = rest.value(0);
    if (IsBusCommand(command))
        return RunBusCommand(rest, opts);

    if (command.isEmpty())
        std::fprintf(stderr, "%s", qPrintable(UsageText() + BusCommandsUsage()));
    else
        std::fprintf(stderr, "n4100ctl: unknown command \"%s\"\n%s", qPrintable(command),
                     qPrintable(UsageText() + BusCommandsUsage()));
    return ExitUsage;
}
