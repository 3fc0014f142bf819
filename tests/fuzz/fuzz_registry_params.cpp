// Reads arbitrary bytes as the registry file and runs the session's loading
// of its timing values against it. Nothing may crash or throw out; the values
// the session takes are always within what the line can use; an unchanged
// file writes back byte for byte, and a value set in it reads back.

#include "CoreComp/rssess.h"
#include "platform/RegFile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <memory>

namespace {

const QString &StoreFile()
{
    static const QString path = [] {
        const QString dir = QDir::tempPath() + QStringLiteral("/fuzz_registry_params-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(dir);
        const QString file = dir + QStringLiteral("/registry.reg");
        qputenv("N4100CFG_REGISTRY", QFile::encodeName(file));
        return file;
    }();
    return path;
}

TRSSession &Session()
{
    static int argc = 1;
    static char name[] = "fuzz_registry_params";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    StoreFile();
    static TRSSession session;
    session.OnParamWarning = [](const TRSSession::TParamWarning &) {};
    return session;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // The codec alone.
    TRegFile file = TRegFile::Parse(bytes);
    Check(file.Serialize() == bytes);
    const QString rs = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\KVARTA\\MERIDAN\\RS");
    TRegValue v;
    v.Name = QStringLiteral("SpeedRSS");
    v.Type = TRegDataType::rdInteger;
    v.Dword = 19200;
    if (file.SetValue(rs, v)) {
        const TRegFile again = TRegFile::Parse(file.Serialize());
        const TRegValue *back = again.FindValue(rs, v.Name);
        Check(back && back->Type == TRegDataType::rdInteger && back->Dword == 19200);
    }

    // The session reading it.
    TRSSession &session = Session();
    QFile store(StoreFile());
    if (!store.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    store.write(bytes);
    store.close();
    session.Init();  // ReloadParams, then the line speed from SpeedRSS
    Check(TRSSession::SettableBaudRate(session.SpeedRSS));
    Check(session.PortDC.BaudRate == uint32_t(session.SpeedRSS));
    for (int32_t ms : {session.IntervalTimeout, session.TimeoutMultiplier, session.TimeoutConstant,
                       session.CmdIntervalTimeout, session.CmdTimeoutMultiplier, session.CmdTimeoutConstant,
                       session.TotalWriteConstant, session.CmdTotalWriteConstant, session.PauseFromSession,
                       session.PauseTotalCommand, session.tmCONFIRMATION, session.TailinUS})
        Check(ms >= 0 && ms <= 1000000);
    Check(session.PortDC.StopBits <= 2);
    return 0;
}
