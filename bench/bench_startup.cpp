// Start-up figures of the window program: the time from process start to the
// first shown main window (offscreen), and the resident memory after a read
// of an N4100-VKD from the simulator (demonstration socket, in-process).
//
//   build/bench/bench_startup

#include "app/FormMain.h"
#include "app/FormSearch.h"
#include "support/SimFixture.h"
#include "tools/n4100sim/engine/SimBus.h"
#include "tools/n4100sim/engine/SimDemoServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Seconds since boot at which this process started (/proc/self/stat field 22).
double ProcessStartSeconds()
{
    // Returns the start time in seconds since boot, or -1 when the stat file cannot be opened or
    // has too few fields.
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The name field sits in parentheses and may itself hold spaces or parentheses, so the split
    // starts two bytes past the last ')', skipping it and the following space; fields[0] is then
    // field 3, and starttime, field 22, lands at index 19.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Fields after the name start at field 3; starttime is field 22.
    return fields.size() > 19 ? fields[19].toDouble() / double(sysconf(_SC_CLK_TCK)) : -1;
}

double SecondsSinceBoot()
{
    timespec now{};
    // CLOCK_BOOTTIME counts from the same boot as the stat starttime, so subtracting the two gives
    // the time since this process began, to the precision of one clock tick.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   51234 kB" gives "51234 kB" after the prefix is cut and trimmed, and
    // its first word is returned as 51234.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The platform has to be set before the QApplication below is constructed, or the default
    // display platform would be used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    n4100test::IsolateProcessState();
    SimBus bus;
    bus.AddDevice(1, DeviceTypeVD);
    bus.AddDevice(2, DeviceTypeVKD);
    SimDemoServer server(bus);
    if (!server.Start()) {
        std::fprintf(stderr, "bench_startup: the simulator could not serve the demonstration socket\n");
        return 1;
    }

    QApplication application(argc, argv);
    QTemporaryDir folder;
    TFormMainOptions options;
    options.SettingsPath = folder.filePath(QStringLiteral("Settings.ini"));
    TFormMain window(options);
    window.show();
    // Events are processed in 10 ms slices until the native window exists and is exposed, and that
    // moment counts as the first shown window.
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double shown = SecondsSinceBoot() - ProcessStartSeconds();
    const long residentShown = ResidentKiB();

    // A read: search, pick the N4100-VKD, read memory and codes.
    window.MessageFunction = [](TMessageKind, const QString &text, TMessageButtons) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return TMessageAnswer::Yes;
    };
    QTimer answer;
    // The timer fires every 10 ms, also inside the modal loop that the search runs, and acts once
    // the active modal widget is a TFormSearch: it stops itself, clicks BitBtn1, selects the last
    // row of ListBox1 and clicks BitBtnOk.
    QObject::connect(&answer, &QTimer::timeout, [&answer] {
        auto *dialog = qobject_cast<TFormSearch *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        dialog->BitBtn1->click();
        dialog->ListBox1->setCurrentRow(dialog->ListBox1->count() - 1);
        dialog->BitBtnOk->click();
    });
    answer.start(10);
    QElapsedTimer clock;
    clock.start();
    // The measured span covers the search dialog and the read together, since the call returns
    // only when both are done.
    window.BitBtnFindClick();
    const qint64 readMs = clock.elapsed();
    // An enabled PageControl is taken as the sign that the read succeeded.
    if (!window.PageControl->isEnabled()) {
        std::fprintf(stderr, "bench_startup: the read failed\n");
        return 1;
    }
    std::printf("start to first shown main window: %.0f ms (clock tick %ld ms)\n", shown * 1000.0,
                1000 / sysconf(_SC_CLK_TCK));
    std::printf("resident memory when shown: %ld KiB\n", residentShown);
    std::printf("search and read of the N4100-VKD: %lld ms\n", static_cast<long long>(readMs));
    std::printf("resident memory after the read: %ld KiB\n", ResidentKiB());
    window.close();
    return 0;
}
