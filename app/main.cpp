// n4100cfg: configuration of the N4100-VD and N4100-VKD LED indication blocks.
//
// n4100cfg [FILE.vconf]: a file given on the command line (a file manager
// opening a .vconf file) is opened at start as "Open from a File" opens it.

#include "app/FormMain.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("n4100cfg"));
    QApplication::setApplicationVersion(QStringLiteral("2.45"));
    QApplication::setDesktopFileName(QStringLiteral("n4100cfg"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Configuration of N4100-VD and N4100-VKD devices"));
    parser.addHelpOption();
    parser.addVersionOption();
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
