// The bus session without a line: registry parameters, the choice of port
// object, COM names, the poll schedule, the device type table and the
// descriptions of devices that were never asked.

#include <gtest/gtest.h>

#include <ostream>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CoreComp/DeviceTypeNames.h"
#include "CoreComp/RSSessionThread.h"
#include "CoreComp/rssess.h"
#include "ports/ComMeridan.h"
#include "ports/EthernetMeridan.h"
#include "platform/RegistryStore.h"
#include "ports/XRMeridan.h"
#include "config/TextTables.h"
#include "support/CtlRun.h"
#include "support/SimFixture.h"

using namespace n4100test;
using n4100test::RunCtl;
using n4100test::TCtlRun;

namespace {

// RS is the key whose values the session reads as its parameters; WT holds the WORKTYPE values,
// either at its root or under a "\\PORTn" subkey for each port number.
const QString RS = QString::fromLatin1(RSRegistryKey);
const QString WT = QString::fromLatin1(RSWorkTypeKey);

// SetUp runs once per test, so a test that tries several stored values in a loop calls
// ResetRegistry again for each row.
class SessionParams : public ::testing::Test {
protected:
    void SetUp() override { ResetRegistry(); }
};

// A session built over the reset registry reads every parameter while it is constructed, so its
// fields already hold the defaults without any call to ReloadParams.
TEST_F(SessionParams, MissingValuesTakeTheirDefaults)
{
    TRSSession s;
    EXPECT_EQ(s.IntervalTimeout, 0);
    EXPECT_EQ(s.TimeoutMultiplier, 0);
    EXPECT_EQ(s.TimeoutConstant, 50);
    EXPECT_EQ(s.CmdIntervalTimeout, 0);
    EXPECT_EQ(s.CmdTimeoutMultiplier, 0);
    EXPECT_EQ(s.CmdTimeoutConstant, 600);
    EXPECT_EQ(s.DeviceTimeout, 15);
    EXPECT_EQ(s.SecIsSilence, 15);
    EXPECT_EQ(s.ContractsNoAnswer, 5);
    EXPECT_EQ(s.tmCONFIRMATION, 2);
    EXPECT_EQ(s.SpeedRSS, 9600);
    EXPECT_EQ(s.PauseFromSession, 5);
    EXPECT_EQ(s.TotalWriteConstant, 1000);
    EXPECT_EQ(s.CmdTotalWriteConstant, 1000);
    EXPECT_EQ(s.StartTimeOut, 4);
    EXPECT_EQ(s.TailinUS, 400);
    EXPECT_EQ(s.PauseTotalCommand, 0);
    EXPECT_EQ(s.PortDC.StopBits, 0);
    // The line speed in PortDC follows SpeedRSS, so the default 9600 shows up in both fields.
    EXPECT_EQ(s.PortDC.BaudRate, 9600u);
    EXPECT_FALSE(s.SmartPI);
    EXPECT_FALSE(s.ALLPAUSE);
    EXPECT_FALSE(s.NoTime);
    EXPECT_FALSE(s.IsOneWriteFile);
    EXPECT_TRUE(s.CheckTranslateCommand);
    EXPECT_FALSE(s.NoTranslateWalk);
    // The two values written back when missing.
    EXPECT_EQ(ReadRegInt(RS, QStringLiteral("StartTimeout")), 4);
    EXPECT_EQ(ReadRegInt(RS, QStringLiteral("TailInUS")), 400);
}

TEST_F(SessionParams, StoredValuesAreRead)
{
    // Several registry names differ from the fields they fill, for example SecLostDevice goes to
    // SecIsSilence and ConfirmationTimeOut goes to tmCONFIRMATION, so each row pairs the name with
    // a member pointer.
    struct {
        const char *name;
        int value;
        // A pointer to an int32_t member of TRSSession; the loop further down reads it back with
        // s.*field, so one loop checks every row.
        int32_t TRSSession::*field;
    } cases[] = {
        {"IntervalTimeout", 7, &TRSSession::IntervalTimeout},
        {"TimeoutMultiplier", 3, &TRSSession::TimeoutMultiplier},
        {"TimeoutConstant", 0, &TRSSession::TimeoutConstant},
        {"CmdIntervalTimeout", 9, &TRSSession::CmdIntervalTimeout},
        {"CmdTimeoutMultiplier", 2, &TRSSession::CmdTimeoutMultiplier},
        {"CmdTimeoutConstant", 1234, &TRSSession::CmdTimeoutConstant},
        {"DeviceTimeout", 33, &TRSSession::DeviceTimeout},
        {"SecLostDevice", 44, &TRSSession::SecIsSilence},
        {"ContractNoAnswer", 8, &TRSSession::ContractsNoAnswer},
        {"ConfirmationTimeOut", 17, &TRSSession::tmCONFIRMATION},
        {"SpeedRSS", 19200, &TRSSession::SpeedRSS},
        {"PauseFromSession", 11, &TRSSession::PauseFromSession},
        {"TotalWriteConstant", 222, &TRSSession::TotalWriteConstant},
        {"CmdTotalWriteConstant", 333, &TRSSession::CmdTotalWriteConstant},
        {"TailInUS", 150, &TRSSession::TailinUS},
        {"PauseTotalCommand", 25, &TRSSession::PauseTotalCommand},
    };
    // TimeoutConstant is stored as 0 on purpose: a stored zero must replace the default 50 rather
    // than count as missing.
    for (const auto &c : cases)
        WriteRegInt(RS, QString::fromLatin1(c.name), c.value);
    WriteRegInt(RS, QStringLiteral("SmartPI"), 0);  // presence alone counts
    WriteRegInt(RS, QStringLiteral("AllPause"), 0);
    WriteRegInt(RS, QStringLiteral("NoTime"), 0);
    WriteRegInt(RS, QStringLiteral("IsOneWriteFile"), 1);
    WriteRegInt(RS, QStringLiteral("StopBits"), 2);
    // Unlike the flags above, CmdChecked is read by its value: a stored 0 turns
    // CheckTranslateCommand off.
    WriteRegInt(RS, QStringLiteral("CmdChecked"), 0);
    WriteRegInt(RS, QStringLiteral("NoTranslateWalk"), 1);

    TRSSession s;
    for (const auto &c : cases)
        EXPECT_EQ(s.*(c.field), c.value) << c.name;
    EXPECT_TRUE(s.SmartPI);
    EXPECT_TRUE(s.ALLPAUSE);
    EXPECT_TRUE(s.NoTime);
    EXPECT_TRUE(s.IsOneWriteFile);
    EXPECT_EQ(s.PortDC.StopBits, 2);
    EXPECT_FALSE(s.CheckTranslateCommand);
    EXPECT_TRUE(s.NoTranslateWalk);
    // A stored SpeedRSS of 19200 also sets PortDC.BaudRate, so the line speed comes from the same
    // value.
    EXPECT_EQ(s.PortDC.BaudRate, 19200u);
}

TEST_F(SessionParams, ConfirmationPauseIsAtLeastTwo)
{
    // Each stored value below 2 is raised to 2, so 0, 1 and -5 all give a two-second confirmation
    // pause.
    for (int stored : {0, 1, -5}) {
        WriteRegInt(RS, QStringLiteral("ConfirmationTimeOut"), stored);
        // A fresh session is built in each pass so that it reads the value written just before it;
        // the registry is not reset between passes, because only this one value changes.
        TRSSession s;
        EXPECT_EQ(s.tmCONFIRMATION, 2) << stored;
    }
}

// StartTimeOut always keeps 4. The stored value is only written back when it is missing, and it
// never feeds the field.
TEST_F(SessionParams, StoredStartTimeoutDoesNotChangeThePause)
{
    WriteRegInt(RS, QStringLiteral("StartTimeout"), 20);
    TRSSession s;
    EXPECT_EQ(s.StartTimeOut, 4);
    // A stored value is left as it is.
    EXPECT_EQ(ReadRegInt(RS, QStringLiteral("StartTimeout")), 20);
}

// Construction takes a snapshot of the values. A later registry write shows only after
// ReloadParams, here turning 600 into 77.
TEST_F(SessionParams, ReloadParamsSeesLaterChanges)
{
    TRSSession s;
    EXPECT_EQ(s.CmdTimeoutConstant, 600);
    WriteRegInt(RS, QStringLiteral("CmdTimeoutConstant"), 77);
    s.ReloadParams();
    EXPECT_EQ(s.CmdTimeoutConstant, 77);
}

TEST_F(SessionParams, PresetsStayWhenTheKeyCannotBeOpened)
{
    // A registry file below a regular file can be neither read nor created.
    const QByteArray saved = qgetenv("N4100CFG_REGISTRY");
    // The blocker is created as a regular file next to the real registry file, so the path
    // blocker/registry.reg can be neither opened nor created.
    const QString blocker = QString::fromLocal8Bit(saved) + QStringLiteral(".blocker");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ::setenv("N4100CFG_REGISTRY", (blocker + QStringLiteral("/registry.reg")).toLocal8Bit().constData(), 1);
    TRSSession s;
    ::setenv("N4100CFG_REGISTRY", saved.constData(), 1);
    QFile::remove(blocker);

    // When the key cannot be opened, each field keeps the value it was given before any read. For
    // two fields that value differs from the default used for a missing registry value.
    EXPECT_EQ(s.TimeoutConstant, 30);      // preset, not the default 50
    EXPECT_EQ(s.PauseFromSession, 0);      // preset, not the default 5
    EXPECT_EQ(s.CmdTimeoutConstant, 600);
    EXPECT_EQ(s.StartTimeOut, 4);
    EXPECT_EQ(s.TailinUS, 400);
    EXPECT_EQ(s.tmCONFIRMATION, 2);
    EXPECT_EQ(s.TotalWriteConstant, 1000);
    EXPECT_EQ(s.DeviceTimeout, 15);
    // The port object falls back to the serial port.
    EXPECT_NE(dynamic_cast<TComMeridan *>(s.CommMeridan()), nullptr);
}

// ReloadParamsForCurrentPort reads PortBaud under RS\PORTn for the current port. Until PORT4 holds
// a value, the line speed stays at 9600.
TEST_F(SessionParams, PortBaudOfTheCurrentPort)
{
    TRSSession s;
    s.SetComPort(4);
    s.ReloadParamsForCurrentPort();
    EXPECT_EQ(s.PortDC.BaudRate, 9600u);
    WriteRegInt(RS + QStringLiteral("\\PORT4"), QStringLiteral("PortBaud"), 38400);
    s.ReloadParamsForCurrentPort();
    EXPECT_EQ(s.PortDC.BaudRate, 38400u);
}

// A value the line cannot take gives one warning naming it and the default,
// and the default is used; nothing throws.
struct TBadValue {
    // The registry value name; it is also the Name that the warning must carry.
    const char *Name;
    int Value;
    int32_t TRSSession::*Field;
    // The value the field must hold after the bad value is rejected; the warning must report this
    // same number.
    int32_t Default;
};

TEST_F(SessionParams, OutOfRangeValuesWarnOnceAndTakeTheirDefault)
{
    // int(0xFFFFFFFF) is -1 and int(0x80000000) is the most negative int. SpeedRSS 12345 is
    // rejected even though it lies between the accepted 50 and 4000000, so the speed check is more
    // than a plain range. CmdTimeoutConstant 60001 fails while 60000 passes in the bounds test.
    const TBadValue cases[] = {
        {"SpeedRSS", int(0xFFFFFFFF), &TRSSession::SpeedRSS, 9600},
        {"SpeedRSS", 1, &TRSSession::SpeedRSS, 9600},
        {"SpeedRSS", 0, &TRSSession::SpeedRSS, 9600},
        {"SpeedRSS", 12345, &TRSSession::SpeedRSS, 9600},
        {"SpeedRSS", 0x7FFFFFFF, &TRSSession::SpeedRSS, 9600},
        {"CmdTimeoutConstant", -10, &TRSSession::CmdTimeoutConstant, 600},
        {"CmdTimeoutConstant", 60001, &TRSSession::CmdTimeoutConstant, 600},
        {"TimeoutConstant", 0x7FFFFFFF, &TRSSession::TimeoutConstant, 50},
        {"CmdIntervalTimeout", -1, &TRSSession::CmdIntervalTimeout, 0},
        {"TimeoutMultiplier", 100000, &TRSSession::TimeoutMultiplier, 0},
        {"TotalWriteConstant", -1, &TRSSession::TotalWriteConstant, 1000},
        {"CmdTotalWriteConstant", int(0x80000000), &TRSSession::CmdTotalWriteConstant, 1000},
        {"PauseFromSession", 100000, &TRSSession::PauseFromSession, 5},
        {"PauseTotalCommand", -5, &TRSSession::PauseTotalCommand, 0},
        {"TailInUS", -400, &TRSSession::TailinUS, 400},
        {"DeviceTimeout", 1000000, &TRSSession::DeviceTimeout, 15},
        {"SecLostDevice", -1, &TRSSession::SecIsSilence, 15},
        {"ContractNoAnswer", -1, &TRSSession::ContractsNoAnswer, 5},
        {"ConfirmationTimeOut", 70000, &TRSSession::tmCONFIRMATION, 2},
    };
    for (const TBadValue &c : cases) {
        SCOPED_TRACE(std::string(c.Name) + "=" + std::to_string(c.Value));
        ResetRegistry();
        WriteRegInt(RS, QString::fromLatin1(c.Name), c.Value);
        TRSSession s;  // constructed without a handler: nothing reported yet
        std::vector<TRSSession::TParamWarning> warnings;
        // The handler is installed after construction, so the count below covers only ReloadParams
        // and Init.
        s.OnParamWarning = [&](const TRSSession::TParamWarning &w) { warnings.push_back(w); };
        ASSERT_NO_THROW(s.ReloadParams());
        ASSERT_NO_THROW(s.Init());  // reloads and sets the line speed
        EXPECT_EQ(s.*c.Field, c.Default);
        // Init applies SpeedRSS to the line, so after a rejected speed the port runs at the
        // default 9600.
        EXPECT_EQ(s.PortDC.BaudRate, uint32_t(s.SpeedRSS));
        // ReloadParams and Init both read the bad value, yet only one warning may arrive.
        ASSERT_EQ(warnings.size(), 1u) << "one warning however often the values are read";
        EXPECT_EQ(warnings[0].Name, QString::fromLatin1(c.Name));
        EXPECT_EQ(warnings[0].Value, c.Value);
        EXPECT_EQ(warnings[0].Default, c.Default);
    }
}

// Each row is a value exactly at an accepted edge; it must be kept unchanged and must raise no
// warning.
TEST_F(SessionParams, ValuesAtTheBoundsAreKept)
{
    const struct {
        const char *Name;
        int Value;
        int32_t TRSSession::*Field;
        int32_t Expected;
    } cases[] = {
        {"SpeedRSS", 50, &TRSSession::SpeedRSS, 50},
        {"SpeedRSS", 115200, &TRSSession::SpeedRSS, 115200},
        {"SpeedRSS", 4000000, &TRSSession::SpeedRSS, 4000000},
        {"CmdTimeoutConstant", 60000, &TRSSession::CmdTimeoutConstant, 60000},
        {"CmdTimeoutConstant", 0, &TRSSession::CmdTimeoutConstant, 0},
        {"TailInUS", 1000000, &TRSSession::TailinUS, 1000000},
        {"ConfirmationTimeOut", -5, &TRSSession::tmCONFIRMATION, 2},  // below 2 becomes 2, no warning
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ResetRegistry();
        WriteRegInt(RS, QString::fromLatin1(c.Name), c.Value);
        TRSSession s;
        int warnings = 0;
        s.OnParamWarning = [&](const TRSSession::TParamWarning &) { ++warnings; };
        s.ReloadParams();
        EXPECT_EQ(s.*c.Field, c.Expected);
        EXPECT_EQ(warnings, 0);
    }
}

// When a session has no OnParamWarning of its own, warnings go to the handler set for the whole
// process by the static SetDefaultParamWarningHandler.
TEST_F(SessionParams, WithoutItsOwnHandlerTheProcessHandlerWarns)
{
    WriteRegInt(RS, QStringLiteral("SpeedRSS"), 1);
    QStringList seen;
    TRSSession::SetDefaultParamWarningHandler(
        [&](const TRSSession::TParamWarning &w) { seen.append(w.Name + u'=' + QString::number(w.Value)); });
    TRSSession s;
    s.ReloadParams();
    // The process handler is cleared before the checks. The lambda holds a reference to the local
    // seen, so leaving it installed would leave it pointing at a dead object in later tests.
    TRSSession::SetDefaultParamWarningHandler(nullptr);
    // Construction and ReloadParams both read the bad speed, but only one entry is recorded.
    EXPECT_EQ(seen, QStringList{QStringLiteral("SpeedRSS=1")});
    EXPECT_EQ(s.SpeedRSS, 9600);
}

// The same values on a line with a device: the exchange runs at the default
// speed instead of aborting or hanging.
struct TBadSpeedCase {
    const char *Name;
    int Speed;
};

// Bus, StartLine, MakeSession and LogFor come from SimSessionTest; the bad speed itself is taken
// from the test parameter.
class BadSpeedOnTheLine : public SimSessionTest, public ::testing::WithParamInterface<TBadSpeedCase> {};

TEST_P(BadSpeedOnTheLine, TypeQueryIsAnswered)
{
    Bus.AddDevice(5, 10);
    StartLine();
    // The bad speed is written after the line starts and before the session exists, so the
    // session's very first read sees it.
    WriteRegInt(RS, QStringLiteral("SpeedRSS"), GetParam().Speed);
    TRSSession &s = MakeSession(2);
    int warnings = 0;
    s.OnParamWarning = [&](const TRSSession::TParamWarning &) { ++warnings; };
    s.ReloadParams();
    bool answered = false;
    // The first request byte is the device address, 5. LongSession reads the settings again before
    // the exchange, yet the warning count checked below must stay at one.
    ASSERT_NO_THROW(answered = s.LongSession(TStringBytes(std::vector<uint8_t>{5, 6, 0, 0x0D, 0, 0})));
    EXPECT_TRUE(answered);
    EXPECT_EQ(s.PortDC.BaudRate, 9600u);
    EXPECT_EQ(warnings, 1);
}

// The name generator uses each case's Name, so the instances show up as AllOnes, One and NotARate.
INSTANTIATE_TEST_SUITE_P(Speeds, BadSpeedOnTheLine,
                         ::testing::Values(TBadSpeedCase{"AllOnes", int(0xFFFFFFFF)}, TBadSpeedCase{"One", 1},
                                           TBadSpeedCase{"NotARate", 12345}),
                         [](const auto &info) { return std::string(info.param.Name); });

// n4100ctl says it on stderr, once, and goes on at the default speed.
class BadSpeedInTheTool : public SimSessionTest {};

// The tool asks for a device that is not there: a handful of exchanges at
// a short answer wait, each preparing the session (and so reading
// "SpeedRSS") again. The warning comes once, and the frames go out.
TEST_F(BadSpeedInTheTool, ExchangesWarnOnceAndGoOutAtTheDefaultSpeed)
{
    Bus.AddDevice(9, 10);
    // Only address 9 is on the bus, while the tool is asked for address 5, so the tool is expected
    // to exit with status 1.
    StartLine();
    WriteRegInt(RS, QStringLiteral("SpeedRSS"), int(0xFFFFFFFF));
    WriteRegInt(RS, QStringLiteral("CmdTimeoutConstant"), 300);
    // The log is cleared so that only frames sent by the tool run are counted.
    Bus.ClearLog();
    const TCtlRun run = RunCtl({QStringLiteral("--lang"), QStringLiteral("en"), QStringLiteral("--device"),
                                QString::fromStdString(Line->DevicePath()), QStringLiteral("read"),
                                QStringLiteral("5"), QStringLiteral("-o"), QStringLiteral("/dev/null")});
    EXPECT_EQ(run.Status, 1) << run.Err.toStdString();
    // The expected text is built with RegistryValueWarning, the same function the tool uses, from
    // the stored -1 and the default 9600. It must appear exactly once.
    const QString warning = QStringLiteral("n4100ctl: ") +
                            RegistryValueWarning(TLanguage::English, QStringLiteral("SpeedRSS"), -1, 9600) + u'\n';
    EXPECT_EQ(run.Err.count(warning), 1) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("-1 (dword:ffffffff)"))) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("The device is not responding..."))) << run.Err.toStdString();
    EXPECT_FALSE(run.Err.contains(QStringLiteral("range check error")));
    // At least two frames addressed to 5 reached the bus, so the tool went on sending at the
    // default speed after the warning.
    EXPECT_GE(LogFor(5).size(), 2u);
}

// ---- port object by work type ----

TEST_F(SessionParams, WorkTypeChoosesThePortObject)
{
    // With no WORKTYPE stored anywhere, the session picks the serial port object.
    TRSSession s;
    EXPECT_NE(dynamic_cast<TComMeridan *>(s.CommMeridan()), nullptr);
    EXPECT_EQ(s.FWorkType, ObmenComPort);

    // WORKTYPE under WT\PORT3 applies to port 3 only, and SetComPort(3) reads it.
    WriteRegString(WT + QStringLiteral("\\PORT3"), QStringLiteral("WORKTYPE"),
                   QStringLiteral("ObmenEthernet"));
    s.SetComPort(3);
    EXPECT_EQ(s.ComPort(), 3);
    EXPECT_NE(dynamic_cast<TEthernetMeridan *>(s.CommMeridan()), nullptr);
    EXPECT_EQ(s.FWorkType, ObmenEthernet);
    // The stand-in never opens.
    EXPECT_TRUE(s.IsInvalidHandleValue());

    s.SetComPort(4);  // no work type there
    EXPECT_NE(dynamic_cast<TComMeridan *>(s.CommMeridan()), nullptr);
    EXPECT_EQ(s.FWorkType, ObmenComPort);
    // Both keys were created.
    TRegistry reg;
    EXPECT_TRUE(reg.KeyExists(WT + QStringLiteral("\\PORT4")));

    // A WORKTYPE at the WT root is read again by SetWorkType. The port object changes, but
    // FWorkType still reports ObmenComPort.
    WriteRegString(WT, QStringLiteral("WORKTYPE"), QStringLiteral("ObmenXMLRPC"));
    s.SetWorkType();
    EXPECT_NE(dynamic_cast<TXRMeridan *>(s.CommMeridan()), nullptr);
    EXPECT_EQ(s.FWorkType, ObmenComPort);
    // The line-driver service port is usable once subscribed; not yet here.
    EXPECT_TRUE(s.IsInvalidHandleValue());
}

TEST_F(SessionParams, EthernetPortWithoutConvertersIsUsableOnlyInDemonstrationMode)
{
    TEthernetMeridan port(nullptr);
    EXPECT_TRUE(port.IsInvalidHandleValue());
    // Writing only collects the frame for the next datagram.
    uint32_t n = 99;
    const uint8_t byte = 1;
    EXPECT_TRUE(port.WriteFile(&byte, 1, n));
    EXPECT_EQ(n, 1u);
    // SetDaemonPresent switches demonstration mode on. It is switched off again before the test
    // ends so that later tests start without it.
    SetDaemonPresent(true);
    EXPECT_FALSE(port.IsInvalidHandleValue());
    TXRMeridan xr(nullptr);
    EXPECT_FALSE(xr.IsInvalidHandleValue());  // demonstration mode: every port is usable
    SetDaemonPresent(false);
    EXPECT_TRUE(xr.IsInvalidHandleValue());   // never subscribed
}

TEST_F(SessionParams, ComNumberOutsideTheRangeSelectsPortOne)
{
    WriteRegString(WT + QStringLiteral("\\PORT7"), QStringLiteral("WORKTYPE"),
                   QStringLiteral("ObmenEthernet"));
    // Port numbers run from 1 to 127. Each of these values sets port 1, but keeps the Ethernet
    // object chosen for port 7 instead of looking up port 1's work type.
    for (int wrong : {0, 200, -3, 128}) {
        TRSSession s;
        s.SetComPort(7);
        TCommMeridanAbstract *before = s.CommMeridan();
        s.SetComPort(wrong);
        EXPECT_EQ(s.ComPort(), 1) << wrong;
        EXPECT_EQ(s.CommMeridan(), before) << wrong;  // same object, untouched
    }
}

TEST_F(SessionParams, ComPortChangeNotifies)
{
    TRSSession s;
    std::vector<int> seen;
    s.OnChangeComPort = [&](int n) { seen.push_back(n); };
    // A notice comes only when the number actually changes. The session starts at 1, so the first
    // call and the repeated 12 stay silent.
    s.SetComPort(1);  // unchanged: no notice
    s.SetComPort(12);
    s.SetComPort(12);
    s.SetComPort(2);
    EXPECT_EQ(seen, (std::vector<int>{12, 2}));
}

TEST_F(SessionParams, ComNames)
{
    struct {
        int port;
        const char *name;
    } cases[] = {{1, "COM1"}, {9, "COM9"}, {10, "\\\\.\\COM10"}, {127, "\\\\.\\COM127"}};
    TRSSession s;
    for (const auto &c : cases) {
        s.SetComPort(c.port);
        EXPECT_EQ(s.GetComName(), QString::fromLatin1(c.name));
    }
}

TEST_F(SessionParams, ExchangeFailsWhenThePortCannotBeOpened)
{
    TRSSession s;
    // With a device path that does not exist the port cannot open. The exchange fails before
    // anything is sent, and Work stays false.
    s.SetDevicePathOverride(QStringLiteral("/nonexistent/tty-for-test"));
    TStringBytes request = std::vector<uint8_t>{1, 6, 0, 13, 0, 0};
    EXPECT_FALSE(s.LongSession(request));
    EXPECT_EQ(s.Answer.Size(), 0);
    EXPECT_EQ(s.StatTotalCommand, 0u);  // nothing was sent
    EXPECT_FALSE(s.Work());
}

// ---- construction ----

TEST_F(SessionParams, ConstructionState)
{
    TRSSession s;
    EXPECT_EQ(s.ComPort(), 1);
    EXPECT_FALSE(s.Work());
    EXPECT_EQ(s.SearchPriority(), 0);
    EXPECT_TRUE(s.CodeSession());
    EXPECT_EQ(s.AssignmentReloop, 5);
    EXPECT_EQ(s.AssignmentSpecReloop, 15);
    EXPECT_EQ(s.DriverHandle, TCommMeridanAbstract::INVALID_HANDLE);
    EXPECT_TRUE(s.IsInvalidHandleValue());  // the port stays closed
    ASSERT_NE(s.SessionThread(), nullptr);
    EXPECT_TRUE(s.SessionThread()->Suspended());
    // Addresses 1 to 127 each start without a device: the no-device weight, type 128, version 0
    // and key 0.
    for (int a = 1; a <= 127; ++a) {
        ASSERT_EQ(s.Devices[a], NoDeviceWeight);
        ASSERT_EQ(s.GetDeviceType(a), 128);
        ASSERT_EQ(s.DeviceVersions[a], 0);
        ASSERT_EQ(s.Keys[a], 0);
    }
    // Published properties through the meta-object.
    EXPECT_EQ(s.property("ComPort").toInt(), 1);
    EXPECT_TRUE(s.property("CodeSession").toBool());
}

// ---- poll schedule ----

struct TScheduleCase {
    const char *name;
    std::vector<std::pair<int, int>> weights;  // address, weight
    int searchPriority;
    int expectedSum;
    std::vector<int> expected;  // the first expectedSum entries
    // PrintTo makes GoogleTest print the case by its name instead of dumping the structure's
    // bytes.
    friend void PrintTo(const TScheduleCase &c, std::ostream *os) { *os << c.name; }
};

class ScheduleTest : public SessionParams, public ::testing::WithParamInterface<TScheduleCase> {};

TEST_P(ScheduleTest, Rebuild)
{
    const TScheduleCase &c = GetParam();
    TRSSession s;
    // Each device weight is stored in Devices before Rebuild reads them; addresses not listed keep
    // their initial weight.
    for (auto [address, weight] : c.weights)
        s.Devices[address] = static_cast<uint8_t>(weight);
    s.SetSearchPriority(static_cast<uint8_t>(c.searchPriority));
    s.Rebuild();
    EXPECT_EQ(s.MainSequenceCount, c.expectedSum);
    EXPECT_EQ(s.PrioritySum, c.expectedSum);
    std::vector<int> got;
    // MainSequence is indexed from 1, so the first expectedSum entries sit at indices 1 to
    // expectedSum.
    for (int i = 1; i <= c.expectedSum; ++i)
        got.push_back(s.MainSequence[i]);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(s.Devices[SearchSlot], c.searchPriority);
}

// The sum counts 255 as 1 and leaves weight 0 out, and equal weights are ordered by address, so 2
// comes before 9. For example, weights 5:255 and 7:1 give a sum of 2 and the sequence {5, 7}.
INSTANTIATE_TEST_SUITE_P(
    Session, ScheduleTest,
    ::testing::Values(
        TScheduleCase{"OneDeviceWeight8", {{3, 8}}, 0, 8, {3, 0, 3, 0, 3, 0, 3, 0}},
        TScheduleCase{"TieGoesToLowerAddress", {{9, 4}, {2, 4}}, 0, 8, {2, 9, 0, 2, 9, 0, 2, 9}},
        TScheduleCase{"WeightZeroNowhere", {{6, 0}, {4, 2}}, 0, 2, {4, 0}},
        TScheduleCase{"Weight255CountsOne", {{5, 255}, {7, 1}}, 0, 2, {5, 7}},
        TScheduleCase{"Empty", {}, 0, 0, {}},
        // The search slot places the weight of the previous rebuild (0 here)
        // while the sum already counts the new one.
        TScheduleCase{"SearchWeightCountsInSum", {{1, 1}}, 3, 4, {1, 0, 0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// The first Rebuild still places the search weight of the previous rebuild, which is 0. Only the
// second Rebuild puts SearchSlot into the sequence, after the device.
TEST_F(SessionParams, SearchSlotIsPlacedFromTheSecondRebuild)
{
    TRSSession s;
    s.Devices[1] = 1;
    s.SetSearchPriority(1);
    s.Rebuild();
    s.Rebuild();
    ASSERT_EQ(s.MainSequenceCount, 2);
    EXPECT_EQ(s.MainSequence[1], 1);
    EXPECT_EQ(s.MainSequence[2], SearchSlot);
}

TEST_F(SessionParams, LargestScheduleFits)
{
    TRSSession s;
    for (int a = 1; a <= 127; ++a)
        s.Devices[a] = 16;
    s.SetSearchPriority(255);
    s.Rebuild();
    s.Rebuild();
    // 127 devices times 16, plus 255 search entries, gives 2287 entries, which is the largest
    // schedule the weights allow.
    EXPECT_EQ(s.MainSequenceCount, 127 * 16 + 255);
    // Every device appears 16 times.
    std::array<int, 129> seen{};
    for (int i = 1; i <= s.MainSequenceCount; ++i)
        ++seen[s.MainSequence[i]];
    for (int a = 1; a <= 127; ++a)
        EXPECT_EQ(seen[a], 16) << a;
}

// ---- device types and descriptions ----

TEST(SessionTypeNames, Table)
{
    EXPECT_EQ(RSDeviceTypeName(10), QStringLiteral("N4100-VD"));
    EXPECT_EQ(RSDeviceTypeName(28), QStringLiteral("N4100-VD исп. 01"));
    // Each known code has its own name rather than the fallback text.
    for (int code : {0, 7, 16, 19, 20, 22, 24, 25, 26, 29, 30, 31, 33, 34}) {
        EXPECT_TRUE(RSDeviceTypeKnown(code)) << code;
        EXPECT_FALSE(RSDeviceTypeName(code).startsWith(QStringLiteral("Неизвестный"))) << code;
    }
    // Unknown codes, including the never-asked type 128, get the fallback text with the code in
    // parentheses.
    for (int code : {17, 18, 21, 23, 27, 32, 35, 44, 128, 255}) {
        EXPECT_FALSE(RSDeviceTypeKnown(code)) << code;
        EXPECT_EQ(RSDeviceTypeName(code), QStringLiteral("Неизвестный тип (%1)").arg(code));
    }
}

TEST_F(SessionParams, DescriptionOfAnAddressNeverAsked)
{
    TRSSession s;
    // The address is padded to three places, and the version prints in hundredths, so 0 becomes
    // 0.00 and 245 becomes 2.45.
    const TStringBytes text = s.GetDeviceDescription(42);
    EXPECT_TRUE(text == TStringBytes(QStringLiteral("Адрес:  42  Неизвестный тип (128) (версия  0.00)")));
    // Windows-1251 on the bytes: 'А' is 0xC0.
    EXPECT_EQ(text.getByte(1), 0xC0);
    // 128 is beyond the last address, 127, so asking for its description throws ERangeError.
    EXPECT_THROW(s.GetDeviceDescription(128), ERangeError);
}

TEST_F(SessionParams, DeviceTypeAccessors)
{
    TRSSession s;
    s.SetDeviceType(5, 10);
    s.DeviceVersions[5] = 245;
    EXPECT_EQ(s.GetDeviceType(5), 10);
    EXPECT_TRUE(s.GetDeviceDescription(5) ==
                TStringBytes(QStringLiteral("Адрес:   5  N4100-VD (версия  2.45)")));
    // Addresses outside 1 to 127 read as type 0, while a valid address that was never asked reads
    // 128.
    EXPECT_EQ(s.GetDeviceType(0), 0);
    EXPECT_EQ(s.GetDeviceType(200), 0);
    s.SetDeviceType(0, 3);    // ignored
    s.SetDeviceType(130, 3);  // ignored
    // A type of 65536 throws and leaves the stored 10 in place. 300 is stored, but only codes up
    // to 255 have names, so describing it throws.
    EXPECT_THROW(s.SetDeviceType(5, 65536), ERangeError);
    EXPECT_EQ(s.GetDeviceType(5), 10);
    s.SetDeviceType(5, 300);
    EXPECT_THROW(s.GetDeviceDescription(5), ERangeError);  // no name above 255
}

// ---- coded session without a line ----

TEST_F(SessionParams, CryptStringMarksOnlyDevicesWithAKey)
{
    TRSSession s;
    const TStringBytes plain = std::vector<uint8_t>{5, 6, 0, 13, 0, 0};
    EXPECT_TRUE(s.CryptString(plain, 0) == plain);  // no key
    // Coding depends on a key per address: the key for address 5 is set only after the first
    // check.
    s.Keys[5] = 0x21;
    for (int i = 0; i < 50; ++i) {
        const TStringBytes coded = s.CryptString(plain, 0);
        // The address byte gains its top bit, so 5 becomes 0x85. The check runs over 50 calls, so
        // any value placed in byte 3 must stay within 1 to 254 every time.
        ASSERT_EQ(coded.getByte(1), 0x85);
        ASSERT_GE(coded.getByte(3), 1);
        ASSERT_LE(coded.getByte(3), 254);
        ASSERT_EQ(coded.getByte(4), 13);  // the cipher itself is applied on sending
    }
    // With the coded session switched off, even a device with a key gets its request back
    // unchanged.
    s.SetCodeSession(false);
    EXPECT_TRUE(s.CryptString(plain, 0) == plain);
    s.SetCodeSession(true);
    // Address 0 has no key, so the broadcast request stays plain.
    const TStringBytes broadcast = std::vector<uint8_t>{0, 6, 0, 13, 0, 0};
    EXPECT_TRUE(s.CryptString(broadcast, 0) == broadcast);
}

TEST_F(SessionParams, RefusedRequestsSendNothing)
{
    TRSSession s;
    s.SetDevicePathOverride(QStringLiteral("/nonexistent/tty-for-test"));
    // The request is only four bytes long, and the next one has the top bit set in its address.
    // Both must fail without counting a sent command.
    const TStringBytes shortRequest = std::vector<uint8_t>{1, 4, 0, 13};
    const TStringBytes highAddress = std::vector<uint8_t>{0x85, 6, 0, 13, 0, 0};
    EXPECT_FALSE(s.LongSession(shortRequest));
    EXPECT_FALSE(s.LongSession(highAddress));
    EXPECT_EQ(s.StatTotalCommand, 0u);
    EXPECT_EQ(s.Answer.Size(), 0);
}

TEST_F(SessionParams, MessagesReachTheHandlersThroughTheOwnerHook)
{
    QObject owner;
    // The owner QObject deletes the session when it goes out of scope, through Qt parent
    // ownership.
    auto *s = new TRSSession(&owner);
    std::vector<int> calls;
    // Each handler records its own base plus the frame's first byte, so 14007 means OnNewEvent
    // received 7.
    s->OnNewEvent = [&](QObject *, const TStringBytes &f) { calls.push_back(14 * 1000 + f.getByte(1)); };
    s->OnLostDevice = [&](QObject *, const TStringBytes &f) { calls.push_back(10 * 1000 + f.getByte(1)); };
    s->OnNewDevice = [&](QObject *, const TStringBytes &f) { calls.push_back(11 * 1000 + f.getByte(1)); };
    emit s->RSSMessage(WM_RSSESSION, RSS_NEWEVENT, TStringBytes(uint8_t(7)));
    emit s->RSSMessage(WM_RSSESSION, RSS_LOSTDEVICE, TStringBytes(uint8_t(8)));
    emit s->RSSMessage(WM_RSSESSION, RSS_NEWDEVICE, TStringBytes(uint8_t(9)));
    // No handler is set for RSS_FALSEDEVICE, so this message adds nothing to calls.
    emit s->RSSMessage(WM_RSSESSION, RSS_FALSEDEVICE, TStringBytes(uint8_t(1)));  // no handler
    emit s->RSSMessage(1036, RSS_NEWEVENT, TStringBytes(uint8_t(2)));             // not ours
    EXPECT_EQ(calls, (std::vector<int>{14007, 10008, 11009}));
}

}  // namespace
