// Registry store figures: how loading a registry file and the lookups of one
// bus command grow with the number of keys (1k, 8k, 32k).
//
//   build/bench/bench_registry
//
// For each size the bench writes a registry file of that many keys (three
// values each, plus the session's own key), then measures:
// - load: the first open of a key, which reads and parses the whole file;
// - model: reading the same bytes and splitting them into lines, the least any
//   loader must do, measured in the same run as the linear yardstick;
// - command: what a bus command asks of the registry once the file is loaded
//   (SetComPort chooses the port object from two work-type keys, ReloadParams
//   reads the timing values), averaged over several commands.
// "load/model" stays about the same from size to size when loading is linear;
// "growth" is the time at this size over the time at 1k, divided by the size
// ratio (1.0 = exactly linear, well above 1 = worse than linear).

#include "CoreComp/rssess.h"
#include "platform/RegistryStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray MakeRegistry(int keys)
{
    QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KVARTA\\MERIDAN\\RS]\r\n"
                      "\"SpeedRSS\"=dword:00002580\r\n\"CmdTimeoutConstant\"=dword:00000258\r\n"
                      "\"StartTimeout\"=dword:00000004\r\n\"TailInUS\"=dword:00000190\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KVARTA\\MERIDAN\\RS\\PORT1]\r\n\"WORKTYPE\"=\"ObmenComPort\"\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KVARTA\\MERIDAN\\RS\\PORT2]\r\n\"WORKTYPE\"=\"ObmenComPort\"\r\n\r\n";
    for (int k = 0; k < keys; ++k) {
        text += "; station " + QByteArray::number(k) + "\r\n";
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor" + QByteArray::number(k % 97) + "\\Product\\Key" +
                QByteArray::number(k) + "]\r\n";
        text += "\"Name\"=\"Device " + QByteArray::number(k) + "\"\r\n";
        text += "\"Value\"=dword:" + QByteArray::number(k, 16).rightJustified(8, '0') + "\r\n";
        text += "\"Data\"=hex:01,02,03,04,05,06,07,08\r\n\r\n";
    }
    return text;
}

struct TFigures {
    double LoadMs = 0;
    double ModelMs = 0;
    double CommandMs = 0;
};

TFigures Measure(const QString &file, int commands)
{
    TFigures f;
    QElapsedTimer timer;

    timer.start();
    {
        QFile in(file);
        in.open(QIODevice::ReadOnly);
        const QByteArray bytes = in.readAll();
        volatile qsizetype lines = bytes.split('\n').size();
        (void)lines;
    }
    f.ModelMs = double(timer.nsecsElapsed()) / 1e6;

    timer.restart();
    TRegistry reg(file);
    reg.OpenKey(QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\RS"), false);
    f.LoadMs = double(timer.nsecsElapsed()) / 1e6;

    qputenv("N4100CFG_REGISTRY", QFile::encodeName(file));
    TRSSession session;
    timer.restart();
    for (int i = 0; i < commands; ++i) {
        session.SetComPort(i % 2 ? 1 : 2);
        session.ReloadParams();
    }
    f.CommandMs = double(timer.nsecsElapsed()) / 1e6 / commands;
    return f;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const int sizes[] = {1000, 8000, 32000};
    constexpr int kCommands = 20;
    TFigures base;
    std::printf("%8s %10s %10s %10s %10s %12s %10s\n", "keys", "bytes", "load ms", "model ms", "load/model",
                "command ms", "growth");
    for (int keys : sizes) {
        const QString file = dir.filePath(QStringLiteral("registry-%1.reg").arg(keys));
        const QByteArray text = MakeRegistry(keys);
        {
            QFile out(file);
            out.open(QIODevice::WriteOnly);
            out.write(text);
        }
        const TFigures f = Measure(file, kCommands);
        if (keys == sizes[0])
            base = f;
        const double scale = double(keys) / sizes[0];
        std::printf("%8d %10lld %10.1f %10.2f %10.1f %12.2f %10.2f\n", keys, static_cast<long long>(text.size()),
                    f.LoadMs, f.ModelMs, f.LoadMs / f.ModelMs, f.CommandMs, (f.LoadMs / base.LoadMs) / scale);
    }
    std::printf("growth: load time over the 1k time, divided by the size ratio (1.0 = linear)\n");
    return 0;
}
