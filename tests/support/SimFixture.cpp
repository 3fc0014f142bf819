/*
 * Helpers that keep each test process's runtime and registry files apart, write the registry
 * values the bus session reads, and define the SimSessionTest fixture. IsolateProcessState runs
 * once per process and points the XDG variables at a temporary folder. ResetRegistry removes the
 * file at TRegistryStore::DefaultPath, and SetUp then writes the default test timing into it. A
 * test adds devices to Bus, calls StartLine, then MakeSession, which aims the session at the
 * line's device path; TearDown destroys the session before stopping the line.
 */
#include "support/SimFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#include "platform/RegistryStore.h"
#include "ports/XRMeridan.h"

namespace n4100test {

void IsolateProcessState()
{
    // The folder is allocated once and never deleted, so it stays for the whole process; the
    // static pointer makes every later call return at once.
    static QTemporaryDir *runtime = nullptr;
    if (runtime)
        return;
    runtime = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/n4100session-XXXXXX"));
    ::setenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit().constData(), 1);
    // Log folders of the programs the tests start go here, not into the home folder.
    ::setenv("XDG_STATE_HOME", (runtime->path() + QStringLiteral("/state")).toLocal8Bit().constData(), 1);
    ::unsetenv("N4100CFG_DEMO_SOCKET");
    // An N4100CFG_REGISTRY that is already set in the environment is kept; only a missing one is
    // pointed into the temporary folder.
    if (qEnvironmentVariable("N4100CFG_REGISTRY").isEmpty())
        ::setenv("N4100CFG_REGISTRY",
                 (runtime->path() + QStringLiteral("/registry.reg")).toLocal8Bit().constData(), 1);
}

void ResetRegistry()
{
    IsolateProcessState();
    QFile::remove(TRegistryStore::DefaultPath());
}

void WriteRegInt(const QString &key, const QString &name, int value)
{
    TRegistry reg;
    // A failed ASSERT in a void helper returns only from the helper, so the calling test goes on;
    // the failure is still recorded.
    ASSERT_TRUE(reg.OpenKey(key, true));
    ASSERT_TRUE(reg.WriteInteger(name, value));
}

void WriteRegString(const QString &key, const QString &name, const QString &value)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    ASSERT_TRUE(reg.WriteString(name, value));
}

bool RegValueExists(const QString &key, const QString &name)
{
    TRegistry reg;
    return reg.OpenKey(key, false) && reg.ValueExists(name);
}

int ReadRegInt(const QString &key, const QString &name)
{
    TRegistry reg;
    if (!reg.OpenKey(key, false))
        return -1;
    // -1 stands for a missing key, and it is also passed as ReadInteger's default.
    return reg.ReadInteger(name, -1);
}

void WriteLineDriverRegistry(int servicePort)
{
    const QString key = QString::fromLatin1(XRRegistry::kKey);
    WriteRegString(key, QStringLiteral("WORKTYPE"), QStringLiteral("ObmenXMLRPC"));
    WriteRegInt(key, XRRegistry::kServPort, servicePort);
    WriteRegString(key, XRRegistry::kDeviceMAC, QStringLiteral("ADDR:%ADDR%"));
    WriteRegInt(key, XRRegistry::kInitTimeOut, 5);
    WriteRegInt(key, XRRegistry::kCloseTimeOut, 5);
    WriteRegInt(key, XRRegistry::kRPCTimeOut, 20000);
}

void WriteTestTiming(const TTestTiming &timing)
{
    const QString key = QString::fromLatin1(RSRegistryKey);
    WriteRegInt(key, QStringLiteral("CmdTimeoutConstant"), timing.CmdTimeoutConstant);
    WriteRegInt(key, QStringLiteral("TimeoutConstant"), timing.TimeoutConstant);
    WriteRegInt(key, QStringLiteral("PauseFromSession"), timing.PauseFromSession);
}

TSimLineTiming SimSessionTest::TestLineTiming()
{
    TSimLineTiming timing;
    timing.Baud = 9600;
    timing.TurnaroundMs = 60.0;
    return timing;
}

void SimSessionTest::SetUp()
{
    ResetRegistry();
    WriteTestTiming(TTestTiming());
}

void SimSessionTest::TearDown()
{
    // The session is destroyed first, while the line it uses is still running.
    Session.reset();
    if (Line)
        Line->Stop();
}

void SimSessionTest::StartLine(TSimLineTiming timing)
{
    Line = std::make_unique<SimPtyLine>(Bus, timing);
    ASSERT_TRUE(Line->Start());
}

TRSSession &SimSessionTest::MakeSession(uint16_t reloop)
{
    Session = std::make_unique<TRSSession>(&Owner);
    Session->SetDevicePathOverride(QString::fromStdString(Line->DevicePath()));
    Session->ReloadParams();
    Session->SetAssignmentReloop(reloop);
    return *Session;
}

std::vector<TSimLogEntry> SimSessionTest::LogFor(uint8_t address, int command) const
{
    std::vector<TSimLogEntry> result;
    for (const TSimLogEntry &entry : Bus.Log())
        if (entry.Address == address && (command < 0 || entry.Command == command))
            result.push_back(entry);
    return result;
}

} // namespace n4100test
