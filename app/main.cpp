// n4100cfg: configuration of the N4100-VD and N4100-VKD LED indication blocks.
//
// n4100cfg [FILE.vconf]: a file given on the command line (a file manager
// opening a .vconf file) is opened at start as "Open from a File" opens it.

#include "app/FormMain.h"
#include "ports/SystemStartup.h"

#include "N4100Version.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstring>

namespace {

const char *const HelpText =
    "usage: n4100cfg [FILE.vconf]\n"
    "\n"
    "Reads, edits and writes the configuration of N4100-VD and N4100-VKD devices\n"
    "on the RS-485 bus.\n"
    "\n"
    "  FILE.vconf   open this configuration file at start, as \"Open from a File\" does\n"
    "  --help       this text\n"
    "  --version    print the program's name and version\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are accepted as well.\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the window system is needed, so they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
            return std::fputs(HelpText, stdout) < 0;
        if (!std::strcmp(argv[i], "--version"))
            return std::printf("n4100cfg %s\n", N4100_VERSION) < 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("n4100cfg"));
    QApplication::setApplicationVersion(QStringLiteral(N4100_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("n4100cfg"));
    StartSystemServices();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Configuration of N4100-VD and N4100-VKD devices"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A configuration file (.vconf) to open."),
                                 QStringLiteral("[FILE.vconf]"));
    parser.process(application);

    TFormMainOptions options;
    if (!parser.positionalArguments().isEmpty())
        options.StartFile = parser.positionalArguments().constFirst();
    TFormMain FormMain(options);
    FormMain.show();
    return QApplication::exec();
}
