// n4100cfg: configuration of the N4100-VD and N4100-VKD LED indication blocks.

#include "app/FormMain.h"
#include "ports/SystemStartup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("n4100cfg"));
    QApplication::setApplicationVersion(QStringLiteral("2.45"));
    QApplication::setDesktopFileName(QStringLiteral("n4100cfg"));
    StartSystemServices();
    TFormMain FormMain;
    FormMain.show();
    return QApplication::exec();
}
