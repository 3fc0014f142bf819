/*
 * Runs the request/answer exchange with addressed devices on one bus port, plus the poll schedule
 * and command queue that the session's worker thread serves. Registry values set the timings and
 * choose the port object. Each request is coded with the per-address key table, written to the
 * line, and its answer read back and accepted; an event answer is confirmed. Direct callers such
 * as LongSession and TestAddress switch Work off for their exchange and restore it afterwards.
 * fLineLock lets only one exchange hold the line at a time, and SetWork(false) uses it to wait out
 * a visit in progress. PostCritSect guards the queue, the schedule and opening or closing the
 * port.
 */
#include "CoreComp/rssess.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "CoreComp/AnswerPairing.h"
#include "CoreComp/DemoExchange.h"
#include "CoreComp/DeviceTypeNames.h"
#include "CoreComp/FrameChecksum.h"
#include "CoreComp/Frames.h"
#include "CoreComp/RSSessionThread.h"
#include "ports/ComMeridan.h"
#include "ports/EthernetMeridan.h"
#include "platform/MonoClock.h"
#include "platform/NamedMutex.h"
#include "platform/RegistryStore.h"
#include "platform/SerialPortList.h"
#include "ports/XRMeridan.h"

using namespace std::chrono_literals;

// The parameter key, read by ReloadParams and the per-port baud lookup, and the work-type key,
// read by CreatePortObject: the same path written with and without the leading separator.
const char *const RSRegistryKey = "\\Software\\KVARTA\\MERIDAN\\RS";
const char *const RSWorkTypeKey = "SOFTWARE\\KVARTA\\MERIDAN\\RS";

namespace {

// Commands with a meaning of their own in the exchange.
constexpr uint8_t CmdEventPoll = 1;
// Sent as the confirmation of an event answer. Like CmdEventPoll, it takes the poll time-outs
// rather than the command time-outs in NewSessionSend.
constexpr uint8_t CmdEventAck = 3;
constexpr uint8_t CmdSpecial = 41;       // repeats AssignmentSpecReloop times
// The request is {address, 6, 0, 17, key, key}. LongSession gives it one repeat, and
// NewSessionSend treats it as strong, so the short time-out for lost devices does not apply to it.
constexpr uint8_t CmdKeySetting = 17;
// The answer code at byte 3 that confirms a key. The key is stored only when byte 4 of the answer
// repeats the key that was sent.
constexpr uint8_t AnswerKeySet = 18;

// Answer codes that carry a device event.
bool IsEventCode(uint8_t code) { return code == 4 || code == 12 || code == 14; }

// Poll weight by device type (types 0..16).
constexpr uint8_t PollWeightByType[17] = {1, 4, 4, 1, 8, 8, 0, 8, 1, 4, 1, 4, 2, 2, 8, 1, 8};

// Process-wide counters of the poll loop.
std::atomic<int> gEventCounter{0};
// The last guid QueueCommand handed out when the caller gave none. It is shared by every session
// in the process.
std::atomic<int> gCommandSequence{0};
// Traced through QueueCommand: after 19999999 comes 20000000, and the call after that gives 0.
constexpr int CommandSequenceWrap = 20000000;

// The session whose owner hook receives the messages.
std::atomic<TRSSession *> gCurrentSession{nullptr};

// A negative timing raises ERangeError instead of becoming a huge unsigned time-out once it is
// cast for the port set-up.
int32_t CheckedTiming(int32_t value)
{
    if (value < 0)
        throw ERangeError();
    return value;
}

// The exchange's pauses: they sit between steps whose order and spacing the
// line depends on, so they end when asked, not a timer tick later.
void SleepMs(int32_t ms)
{
    // Zero or negative means no pause.
    if (ms > 0)
        SleepFor(std::chrono::milliseconds(ms));
}

// Creates (or opens) a named mutex and keeps it for the session's life.
std::unique_ptr<TNamedMutex> HoldNamedMutex(const char *name)
{
    return std::make_unique<TNamedMutex>(TNamedMutex::Create(QString::fromLatin1(name)));
}

// The code reads frames 1-based through this helper. For {addr, 6, 0, 17, key, key}, index 1 is
// the address, 4 the command and 5 the key. The index is cast to uint8_t, so it wraps modulo 256.
uint8_t ByteAt(const TStringBytes &s, int index) { return s.getByte(static_cast<uint8_t>(index)); }

}  // namespace

// A command queued for the poll loop.
struct TRSSession::TPostedCommand {
    // The number CommandRSS returns to the caller. It is either the caller's GenGuid or the next
    // value of the shared sequence.
    int Guid = 0;
    QObject *PostHandle = nullptr;
    // Non-zero: ServeQueue emits the answer under this message number, together with WParam.
    int Msg = 0;
    int WParam = 0;
    TStringBytes Command;
    // A fast command is put at the front of the queue, not at the back.
    bool Fast = false;
    // ServeQueue sets Done, Result and Answer under PostCritSect once the command has been sent. A
    // waiter such as AproachingNewCryptCode reads them under the same lock.
    bool Done = false;
    bool Result = false;
    TStringBytes Answer;
};

// ---------------------------------------------------------------------------
// Construction and destruction

TRSSession::TRSSession(QObject *AOwner) : QObject(AOwner), fOwner(AOwner)
{
    // Coding allowed, frame and checksum in two writes, confirmations on.
    FCodeSession = true;
    IsOneWriteFile = false;
    FNoAcknowledge = false;
    FullKey = true;
    fRandom.seed(std::random_device{}());

    fComPort = 1;
    // Reads the work type for port 1 and builds the matching port object before anything can open
    // it.
    CreatePortObject();

    // SecIsSilence, DeviceTimeout and ContractsNoAnswer are set again below and finally by
    // ReloadParams inside Init.
    SecIsSilence = 15;
    OldTimeMin = 2;
    LastAnswerLoop = QDateTime();
    ContractsNoAnswer = 15;

    AssignmentReloop = 5;
    AssignmentSpecReloop = 5;
    StateALLOWEDTIMENOLOOP = 5;
    PercentBadLoop = 11;
    DiviationADC = 1;
    QueryStatistic = false;
    fSearchLostDevices = true;
    StatTotalCommand = StatCommand = StatBadCommand = StatCanceledCommand = 0;

    PortDC = TPortDCB();  // 9600 baud, 8 data bits, no parity, one stop bit, no handshake
    RSLoopInterface = 1;
    NotReloadParams = false;

    AssignmentReloop = 5;
    // With AssignmentReloop at 5, command 41 gets 15 repeats, replacing the 5 set above.
    AssignmentSpecReloop = 3 * AssignmentReloop;
    fPostedCommands.clear();
    SendHandle = nullptr;
    // Init runs after this line and, because NotReloadParams is false, takes SecIsSilence from the
    // registry, with 15 when the value is absent.
    SecIsSilence = 0;
    MainSequenceCount = 0;

    // The line driver is not used on this platform: DriverHandle stays invalid
    // whether or not another session already created the mutex.
    MyMutex = HoldNamedMutex("MutexMERIDAN485");
    DriverHandle = TCommMeridanAbstract::INVALID_HANDLE;

    // The monotonic clock has nanosecond resolution.
    PerfFreq = 1000000000;
    LastPerfCounter = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          TMonoClock::Now().time_since_epoch())
                          .count();

    DriverInit = false;
    // The most recently built session becomes current. The destructor clears it only if it still
    // points at that session.
    gCurrentSession.store(this);

    WINNT = true;
    WIN2000 = false;
    DeviceTimeout = 15;

    // Closes any handle, resets the tables for addresses 1..127 and reloads the registry values.
    // It then sets the baud rate from SpeedRSS, which throws if SpeedRSS is negative.
    Init();

    RSMutex = HoldNamedMutex("MERIDAN_RS485_MUTEX");
    MeridanMutex = HoldNamedMutex("MERIDAN");
    // When this named mutex exists, DaemonPresent is set. OpenPort then succeeds without opening
    // anything, and NewSessionSend routes every exchange through DemoSend.
    if (TNamedMutex::Exists(QStringLiteral("RIDAD")))
        SetDaemonPresent(true);

    // Thread is not created yet, so SetWork here only sets the flag. SetComPort(1) returns at once
    // because fComPort is already 1.
    SetWork(false);
    SetComPort(1);

    // The owner's message hook: the session's notices reach the published
    // handlers through EventRSS.
    if (fOwner) {
        // The lambda forwards only the four session message numbers, and EventRSS acts only on
        // WM_RSSESSION. Because the connection is direct, the handlers run on the emitting thread,
        // which is the worker thread for the loop's notices.
        SendHandle = fOwner;
        connect(this, &TRSSession::RSSMessage, this,
                [this](int msg, int wparam, TStringBytes frame) {
                    if (msg == WM_RSSESSION || msg == WM_RSSESSION_1037 ||
                        msg == WM_RSSESSION_1064 || msg == WM_RSSESSION_1724)
                        EventRSS(msg, wparam, frame);
                },
                Qt::DirectConnection);
    }

    // The thread is created last and left suspended. The first SetWork(true) opens the port and
    // resumes it.
    LoopProcStoped.store(false);
    Thread = std::make_unique<TRSSessionThread>(this);

    // Marks the handle closed, so the first exchange or SetWork(true) opens the port through
    // OpenPort.
    if (FCommMeridan)
        FCommMeridan->PortFile = TCommMeridanAbstract::INVALID_HANDLE;
}

TRSSession::~TRSSession()
{
    DeviceListForReading.clear();
    // Work goes off first so the loop parks. The thread is then terminated and joined before the
    // port is closed and the port object freed, because the loop uses both.
    if (fWork.load())
        SetWork(false);
    SendHandle = nullptr;
    if (Thread) {
        Thread->Terminate();
        Thread->wait();
        Thread.reset();
    }
    ClosePortFile();
    disconnect(this, &TRSSession::RSSMessage, nullptr, nullptr);
    TRSSession *self = this;
    // Clears the process-wide current session only if it is still this one. A newer session stays
    // current.
    gCurrentSession.compare_exchange_strong(self, nullptr);
    FCommMeridan.reset();
}

// ---------------------------------------------------------------------------
// Properties

void TRSSession::SetComPort(int Value)
{
    if (Value == fComPort)
        return;
    // A number outside 1..127 resets fComPort to 1 and returns without touching Work or the port
    // object.
    if (Value < 1 || Value > 127) {
        fComPort = 1;
        return;
    }
    // The order is Work off, port closed, new number, new port object, Work restored.
    // SetWork(true) opens the port itself only for a thread that was never started.
    const bool remembered = fWork.load();
    SetWork(false);
    ClosePortFile();
    fComPort = Value;
    CreatePortObject();
    SetWork(remembered);
    if (OnChangeComPort)
        OnChangeComPort(Value);
}

void TRSSession::SetDevicePathOverride(const QString &Value)
{
    if (Value == fDevicePathOverride)
        return;
    // The override is used by ResolveDevicePath the next time the port is opened.
    const bool remembered = fWork.load();
    SetWork(false);
    ClosePortFile();
    fDevicePathOverride = Value;
    SetWork(remembered);
}

void TRSSession::SetWork(bool Value)
{
    // Setting the same value again does nothing.
    if (Value == fWork.load())
        return;
    fWork.store(Value);
    if (!Thread)
        return;
    // Switching on: a started thread only gets First set and LoopProcStoped cleared for the loop
    // to see. A thread that was never started gets the port opened and is resumed; if the open
    // fails, Work falls back to false.
    if (Value) {
        if (!Thread->Terminated()) {
            Thread->First.store(true);
            LoopProcStoped.store(false);
            if (Thread->Suspended()) {
                if (OpenPort())
                    Thread->Resume();
                else
                    fWork.store(false);
            }
        }
    } else {
        // A serial port whose handle is closed is opened first, so the wait below still applies
        // when switching off.
        if (FWorkType == ObmenComPort && FCommMeridan && FCommMeridan->IsInvalidHandleValue())
            OpenPort();
        // The worker thread must not wait for itself. It, and a port without a handle, only store
        // false.
        const bool onWorker = QThread::currentThread() == Thread.get();
        const bool hasHandle = FCommMeridan && !FCommMeridan->IsInvalidHandleValue();
        if ((hasHandle || FWorkType == ObmenEthernet) && !onWorker) {
            // Polls every 5 ms until LoopProcStoped is set, the thread was never started, or it
            // has finished.
            while (!LoopProcStoped.load() && !Thread->Suspended() && !Thread->isFinished())
                std::this_thread::sleep_for(5ms);
            // A visit that began before Work went off finishes first; the next
            // one sees Work off.
            std::lock_guard<std::recursive_mutex> barrier(fLineLock);
        } else {
            fWork.store(false);
        }
    }
    // Whenever Work ends up off, including after a failed open, ClosedPort is set, and the loop
    // closes the port when it finds it set.
    Thread->ClosedPort.store(!fWork.load());
}

// ---------------------------------------------------------------------------
// Registry parameters

// Bounds of the registry timing values. A value outside them gives one
// warning naming it and the default used, and the default takes its place:
// a wrong value in the registry must not stop the program nor hang a read.
//   SpeedRSS                       a baud rate the serial port can set
//                                  (the standard rates, 50 .. 4,000,000)
//   time-outs, multipliers, pauses 0 .. 60000 ms (a minute)
//   TailInUS                       0 .. 1,000,000 us (a second)
//   DeviceTimeout, SecLostDevice   0 .. 3600 s (poll loop)
//   ContractNoAnswer               0 .. 10000 (poll loop)
//   StopBits                       0 .. 2
// "ConfirmationTimeOut" keeps its own rule: below 2 becomes 2; above a minute
// is out of range like the other time-outs.
namespace {
constexpr int32_t MaxTimingMs = 60000;
constexpr int32_t MaxTailUs = 1000000;
constexpr int32_t MaxPollSeconds = 3600;
constexpr int32_t MaxNoAnswerCount = 10000;

// A process-wide fallback for sessions without an OnParamWarning handler. It is replaced and read
// under this lock.
std::mutex gParamWarningLock;
TRSSession::TParamWarningHandler gDefaultParamWarning;
} // namespace

void TRSSession::SetDefaultParamWarningHandler(TParamWarningHandler handler)
{
    std::lock_guard<std::mutex> lock(gParamWarningLock);
    gDefaultParamWarning = std::move(handler);
}

// Zero and negative rates are refused before the cast, so -1 cannot become 4294967295. SpeedOfBaud
// returns 0 for rates it has no setting for.
bool TRSSession::SettableBaudRate(int32_t baud)
{
    return baud > 0 && ComLine::SpeedOfBaud(static_cast<uint32_t>(baud)) != 0;
}

// The session's own handler wins over the process-wide one.
void TRSSession::WarnParam(const QString &Name, int32_t Value, int32_t Default)
{
    TParamWarningHandler handler = OnParamWarning;
    if (!handler) {
        std::lock_guard<std::mutex> lock(gParamWarningLock);
        handler = gDefaultParamWarning;
    }
    // Without any handler nothing is recorded, so a handler installed later still receives the
    // warning.
    if (!handler)
        return;
    // Each name and value pair warns once per session. For example, TimeoutConstant=-5 is keyed as
    // "timeoutconstant=-5", and a different bad value warns again.
    const QString key = Name.toLower() + u'=' + QString::number(Value);
    if (std::find(fParamWarned.begin(), fParamWarned.end(), key) != fParamWarned.end())
        return;
    fParamWarned.push_back(key);
    handler(TParamWarning{Name, Value, Default});
}

void TRSSession::ReloadParams()
{
    // These are the values kept when the key cannot be opened. They can differ from the defaults
    // used when the key opens but a value is absent: TimeoutConstant is 30 here against 50 below,
    // and PauseFromSession 0 against 5.
    IntervalTimeout = 0;
    TimeoutMultiplier = 0;
    TimeoutConstant = 30;
    CmdIntervalTimeout = 0;
    CmdTimeoutMultiplier = 0;
    CmdTimeoutConstant = 600;
    DeviceTimeout = 15;
    StartTimeOut = 4;
    TailinUS = 400;
    PauseFromSession = 0;
    tmCONFIRMATION = 2;
    TotalWriteConstant = 1000;
    CmdTotalWriteConstant = 1000;

    TRegistry reg;
    if (!reg.OpenKey(QString::fromLatin1(RSRegistryKey), true))
        return;
    // Flags that are switched on by the value merely existing, whatever it holds.
    auto present = [&reg](const char *name) { return reg.ValueExists(QString::fromLatin1(name)); };
    // A value within lo..hi, else its default (with a warning); absent: the default.
    auto readInt = [&](const char *name, int32_t absent, int32_t lo = std::numeric_limits<int32_t>::min(),
                       int32_t hi = std::numeric_limits<int32_t>::max()) {
        const QString n = QString::fromLatin1(name);
        if (!reg.ValueExists(n))
            return absent;
        const int32_t value = reg.ReadInteger(n, absent);
        // For example, TimeoutConstant=70000 is above MaxTimingMs, so it warns with
        // (TimeoutConstant, 70000, 50) and 50 is used.
        if (value >= lo && value <= hi)
            return value;
        WarnParam(n, value, absent);
        return absent;
    };
    auto readMs = [&](const char *name, int32_t absent) { return readInt(name, absent, 0, MaxTimingMs); };

    IntervalTimeout = readMs("IntervalTimeout", 0);
    SmartPI = present("SmartPI");
    ALLPAUSE = present("AllPause");
    TimeoutMultiplier = readMs("TimeoutMultiplier", 0);
    TimeoutConstant = readMs("TimeoutConstant", 50);
    CmdIntervalTimeout = readMs("CmdIntervalTimeout", 0);
    CmdTimeoutMultiplier = readMs("CmdTimeoutMultiplier", 0);
    CmdTimeoutConstant = readMs("CmdTimeoutConstant", 600);
    DeviceTimeout = readInt("DeviceTimeout", 15, 0, MaxPollSeconds);
    SecIsSilence = readInt("SecLostDevice", 15, 0, MaxPollSeconds);
    ContractsNoAnswer = readInt("ContractNoAnswer", 5, 0, MaxNoAnswerCount);
    // There is no lower bound: -3 passes readInt and is then raised to 2 without a warning. 90000
    // warns and gives 2.
    tmCONFIRMATION = readInt("ConfirmationTimeOut", 2, std::numeric_limits<int32_t>::min(), MaxTimingMs);
    if (tmCONFIRMATION < 2)
        tmCONFIRMATION = 2;
    // Read without bounds and then checked against the rates the port can set. For example, 9601
    // warns and becomes 9600.
    SpeedRSS = readInt("SpeedRSS", 9600);
    if (!SettableBaudRate(SpeedRSS)) {
        WarnParam(QStringLiteral("SpeedRSS"), SpeedRSS, 9600);
        SpeedRSS = 9600;
    }
    PauseFromSession = readMs("PauseFromSession", 5);
    TotalWriteConstant = readMs("TotalWriteConstant", 1000);
    CmdTotalWriteConstant = readMs("CmdTotalWriteConstant", 1000);
    NoTime = present("NoTime");
    // Any non-zero value sends the whole frame in one write instead of frame and checksum
    // separately.
    IsOneWriteFile = readInt("IsOneWriteFile", 0) != 0;
    // The pause after a transmission is always 4 ms; a stored value does not
    // change it, a missing one is written.
    if (!present("StartTimeout"))
        reg.WriteInteger(QStringLiteral("StartTimeout"), 4);
    StartTimeOut = 4;
    // A missing TailInUS is written back as 400, so the registry shows the value in use.
    if (present("TailInUS")) {
        TailinUS = readInt("TailInUS", 400, 0, MaxTailUs);
    } else {
        TailinUS = 400;
        reg.WriteInteger(QStringLiteral("TailInUS"), 400);
    }
    // 0, 1 and 2 select 1, 1.5 and 2 stop bits, as WaitTransmitted counts them.
    PortDC.StopBits = static_cast<uint8_t>(readInt("StopBits", 0, 0, 2));
    PauseTotalCommand = readMs("PauseTotalCommand", 0);
    // When CmdChecked is absent, 1 is used, so the flag is on.
    CheckTranslateCommand = readInt("CmdChecked", 1) != 0;
    NoTranslateWalk = readInt("NoTranslateWalk", 0) != 0;
    reg.CloseKey();
}

void TRSSession::ReloadParamsForCurrentPort()
{
    TRegistry reg;
    if (!reg.OpenKey(QString::fromLatin1(RSRegistryKey) + QStringLiteral("\\PORT") +
                         QString::number(fComPort),
                     true))
        return;
    const QString name = QStringLiteral("PortBaud");
    // There is no range check here. OpenPort overwrites BaudRate with SpeedRSS before it applies
    // the port state.
    PortDC.BaudRate = static_cast<uint32_t>(reg.ValueExists(name) ? reg.ReadInteger(name, 9600) : 9600);
    reg.CloseKey();
}

// ---------------------------------------------------------------------------
// Port object

void TRSSession::CreatePortObject()
{
    // The old port object is destroyed before the registry is read.
    FCommMeridan.reset();
    FWorkType = ObmenComPort;
    QString workType;
    QString portWorkType;
    {
        TRegistry reg;
        if (reg.OpenKey(QString::fromLatin1(RSWorkTypeKey), true))
            workType = reg.ReadString(QStringLiteral("WORKTYPE"));
        reg.CloseKey();
        // The per-port key under PORT<n> is read only when the global work type is not
        // ObmenXMLRPC.
        if (workType != QLatin1String("ObmenXMLRPC") &&
            reg.OpenKey(QString::fromLatin1(RSWorkTypeKey) + QStringLiteral("\\PORT") +
                            QString::number(fComPort),
                        true))
            portWorkType = reg.ReadString(QStringLiteral("WORKTYPE"));
        reg.CloseKey();
    }
    // The XML-RPC object keeps FWorkType ObmenComPort, so NewSessionSend drives it along the
    // serial path.
    if (workType == QLatin1String("ObmenXMLRPC")) {
        FCommMeridan = std::make_unique<TXRMeridan>(this);
        FWorkType = ObmenComPort;
    } else if (portWorkType == QLatin1String("ObmenEthernet")) {
        FCommMeridan = std::make_unique<TEthernetMeridan>(this);
        FWorkType = ObmenEthernet;
    } else {
        // The serial port object asks ResolveDevicePath to turn the name it is given into a device
        // path.
        FCommMeridan = std::make_unique<TComMeridan>(
            this, [this](const std::u16string &name) { return ResolveDevicePath(name); });
        FWorkType = ObmenComPort;
    }
}

QString TRSSession::ResolveDevicePath(const std::u16string &name) const
{
    // A non-empty override is used for every name.
    if (!fDevicePathOverride.isEmpty())
        return fDevicePathOverride;
    // Matches "COM7" or "\\.\COM12" in any case and captures the number, 12 in the second case.
    // Other names go to TComMeridan::DefaultPath.
    static const QRegularExpression comName(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromStdU16String(name);
    const QRegularExpressionMatch m = comName.match(text);
    if (m.hasMatch())
        return ::GetComName(m.captured(1).toInt());
    return TComMeridan::DefaultPath(name);
}

QString TRSSession::GetComName() const
{
    // Below 10 the short form is used, for example "COM3". From 10 up the prefixed form is used,
    // for example "\\.\COM12". ResolveDevicePath accepts both.
    if (fComPort < 10)
        return QStringLiteral("COM") + QString::number(fComPort);
    return QStringLiteral("\\\\.\\COM") + QString::number(fComPort);
}

void TRSSession::SetWorkType()
{
    ClosePortFile();
    CreatePortObject();
}

bool TRSSession::OpenPort()
{
    // Opening and closing the port share PostCritSect with the queue.
    std::lock_guard<std::recursive_mutex> lock(PostCritSect);
    // In demo mode there is no port to open; the exchange goes through DemoSend.
    if (DaemonPresent())
        return true;
    if (!FCommMeridan)
        return false;
    // Any earlier handle is closed before the new open.
    FCommMeridan->ClosePortFileHandle();
    FCommMeridan->CreateFile(GetComName().toStdU16String(), GENERIC_READ_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_NO_BUFFERING_HINT, 0);
    if (FCommMeridan->IsInvalidHandleValue())
        return false;
    if (FWorkType == ObmenComPort) {
        TPortDCB dcb;
        FCommMeridan->GetCommState(dcb);
        // The registry speed replaces the baud rate, and CheckedTiming throws for a negative
        // value. The input buffer is set to 300 bytes.
        PortDC.BaudRate = static_cast<uint32_t>(CheckedTiming(SpeedRSS));
        FCommMeridan->SetCommState(PortDC);
        FCommMeridan->GetCommState(dcb);
        FCommMeridan->SetupComm(300, 0);
        TCommTimeouts read;
        FCommMeridan->GetCommTimeOuts(read);
        // Negative command time-outs leave the port closed and make the open fail.
        if (CmdIntervalTimeout < 0 || CmdTimeoutMultiplier < 0 || CmdTimeoutConstant < 0 ||
            TotalWriteConstant < 0) {
            FCommMeridan->ClosePortFileHandle();
            FCommMeridan->SetCommTimeOuts(read);
            return false;
        }
        TCommTimeouts t;
        t.ReadIntervalTimeout = static_cast<uint32_t>(CmdIntervalTimeout);
        t.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(CmdTimeoutMultiplier);
        // A zero constant becomes 30 ms.
        t.ReadTotalTimeoutConstant = static_cast<uint32_t>(CmdTimeoutConstant == 0 ? 30 : CmdTimeoutConstant);
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = static_cast<uint32_t>(TotalWriteConstant);
        FCommMeridan->SetCommTimeOuts(t);
    }
    return true;
}

void TRSSession::ClosePortFile()
{
    // Work goes off first, so the loop and any caller have left the line before the handle closes.
    SetWork(false);
    CloseLoopPort();
}

void TRSSession::CloseLoopPort()
{
    std::lock_guard<std::recursive_mutex> lock(PostCritSect);
    // Closes the handle without changing Work.
    if (!DaemonPresent() && FCommMeridan)
        FCommMeridan->ClosePortFileHandle();
}

bool TRSSession::InitPort()
{
    // Reopens the port with Work off and then restores the previous Work state.
    const bool remembered = fWork.load();
    SetWork(false);
    const bool ok = OpenPort();
    SetWork(remembered);
    return ok;
}

bool TRSSession::IsInvalidHandleValue()
{
    return !FCommMeridan || FCommMeridan->IsInvalidHandleValue();
}

bool TRSSession::CheckBusyPort()
{
    // False when a handle is open. Otherwise it tries InitPort and reports the port busy if the
    // open fails.
    if (!IsInvalidHandleValue())
        return false;
    return !InitPort();
}

void TRSSession::Init()
{
    if (!DaemonPresent() && FCommMeridan)
        FCommMeridan->ClosePortFileHandle();
    // Only addresses 1..127 are reset. Type 128 marks an address that has not been identified, and
    // key 0 is stored for each address.
    for (int address = 1; address <= 127; ++address) {
        Devices[address] = NoDeviceWeight;
        fDeviceTypes[address] = 128;
        DeviceVersions[address] = 0;
        Keys[address] = 0;
    }
    if (!NotReloadParams)
        ReloadParams();
    PortDC.BaudRate = static_cast<uint32_t>(CheckedTiming(SpeedRSS));
    // Rebuild replaces this sum with the real schedule length.
    PrioritySum = 15;
}

// ---------------------------------------------------------------------------
// Coded session

uint8_t TRSSession::RandomByte(int lo, int hi)
{
    // Both the worker thread and direct callers draw from the generator, hence the lock. The
    // bounds are inclusive.
    std::lock_guard<std::mutex> lock(fRandomLock);
    return static_cast<uint8_t>(std::uniform_int_distribution<int>(lo, hi)(fRandom));
}

TStringBytes TRSSession::CryptString(const TStringBytes &Value, uint8_t /*Code*/)
{
    TKeyTable keys;
    // The coder gets a copy of the key table, so a key that ServeQueue stores meanwhile does not
    // change this request. The Code argument is not used.
    std::copy(Keys.begin(), Keys.end(), keys.begin());
    return CryptRequest(Value, FCodeSession, keys, [this] { return RandomByte(1, 254); });
}

void TRSSession::AproachingNewCryptCode(uint8_t Addr, bool FromOldsCode, bool InLoopProc)
{
    // Address 0 means every address and 1..127 means one address. Anything above 127 is ignored.
    if (Addr > 127)
        return;
    for (int i = 1; i <= 127; ++i) {
        if (Addr != 0 && i != Addr)
            continue;
        // Absent addresses (NoDeviceWeight) and lost ones (PostLostDevice) are skipped.
        if (Devices[i] == NoDeviceWeight || PostLostDevice.test(i))
            continue;
        // Unless the old key is to be used, the table entry is zeroed before the request is coded.
        if (!FromOldsCode)
            Keys[i] = 0;
        const uint8_t key = RandomByte(1, 250);
        const TStringBytes request =
            std::vector<uint8_t>{static_cast<uint8_t>(i), 6, 0, CmdKeySetting, key, key};
        // From inside the loop, the request is queued at the front and awaited, because the worker
        // thread is the one that sends it.
        if (InLoopProc) {
            const auto posted = QueueCommand(nullptr, 0, request, true, 0, 0);
            // The loop serves the queue only while Work is on; do not wait for
            // ever when it is off.
            const TDeadline deadline = TDeadline::InMs(
                static_cast<uint64_t>(std::max(CmdTimeoutConstant, 0)) * 2 + 2000);
            // The deadline is twice CmdTimeoutConstant plus 2000 ms; 600 gives 3200 ms. On expiry
            // the request is removed from the queue. If ServeQueue has already taken it, the erase
            // finds nothing and the send goes ahead.
            for (;;) {
                {
                    std::lock_guard<std::recursive_mutex> lock(PostCritSect);
                    if (posted->Done)
                        break;
                    if (deadline.Reached()) {
                        std::erase(fPostedCommands, posted);
                        break;
                    }
                }
                std::this_thread::sleep_for(5ms);
            }
        } else {
            LongSession(request, true, nullptr, nullptr, false);
        }
    }
}

// ---------------------------------------------------------------------------
// Request/answer exchange

bool TRSSession::LongSession(const TStringBytes &Data, bool NeedWaitResult,
                             const void *CaptionLongSess, void * /*ProcAnswer*/,
                             bool NoSendConfirmation)
{
    Answer.Clear();
    bool ok = false;

    // Interface 2 returns false without an exchange. With a caption, it first switches Work off
    // and back on.
    if (RSLoopInterface == 2) {
        // The panel exchange has its own framing and is not carried here.
        if (!CaptionLongSess)
            return false;
        const bool remembered = fWork.load();
        SetWork(false);
        SetWork(remembered);
        return false;
    }

    // A frame needs at least 5 bytes, and its address at index 1 must be 0..127.
    if (Data.Size() < 5 || ByteAt(Data, 1) > 127)
        return false;

    // Work stays off for every attempt of this call and is restored on each way out.
    const bool remembered = fWork.load();
    SetWork(false);

    if (IsInvalidHandleValue() && !OpenPort()) {
        SetWork(remembered);
        return false;
    }

    ++StatTotalCommand;
    const uint8_t code = RandomByte(1, 254);

    const uint8_t address = ByteAt(Data, 1);
    const uint8_t command = ByteAt(Data, 4);
    int repeats = AssignmentReloop;
    bool keySetting = false;
    uint8_t newKey = 0;
    // Key setting gets one repeat, so at most 2 attempts. Command 41 gets AssignmentSpecReloop
    // repeats, and any other command gets AssignmentReloop; with 5, that is up to 6 attempts.
    if (command == CmdKeySetting) {
        repeats = 1;
        keySetting = true;
        newKey = Data.Size() >= 5 ? ByteAt(Data, 5) : 0;
    } else if (command == CmdSpecial) {
        repeats = AssignmentSpecReloop;
    }

    int attempts = 0;
    for (;;) {
        ++attempts;
        const TStringBytes coded = CryptString(Data, code);
        ok = NewSessionSend(coded, NeedWaitResult, NoSendConfirmation, 0, true);
        ++StatCommand;
        if (ok) {
            // A broadcast succeeds without any answer check. It returns here, before the
            // statistics and the Answer update.
            if (address == 0) {
                SetWork(remembered);
                return true;
            }
            // An accepted exchange still fails with an answer under 5 bytes. A key-setting answer
            // must repeat the new key at byte 4, or the attempt counts as failed.
            ok = AnswerString.Size() >= 5;
            if (ok && keySetting && ByteAt(AnswerString, 3) == AnswerKeySet) {
                if (AnswerString.Size() >= 4 && ByteAt(AnswerString, 4) == newKey)
                    Keys[ByteAt(AnswerString, 1) & 0x7F] = newKey;
                else
                    ok = false;
            }
        }
        if (!ok)
            ++StatBadCommand;
        // The loop ends on success or after repeats+1 attempts.
        if (ok || attempts > repeats)
            break;
    }
    if (!ok)
        ++StatCanceledCommand;

    if (ok) {
        NoAnswerCount[address] = 0;
        LastAnswerTime[address] = QDateTime::currentDateTime();
        ContractNoAnswer[address] = 0;
    } else {
        // A failure adds the repeat count rather than the attempts actually made; an ordinary
        // command adds 5.
        NoAnswerCount[address] += repeats;
        ContractNoAnswer[address] += repeats;
    }

    // An answer under 6 bytes makes the call fail and clears Answer. This applies even to a 5-byte
    // answer that passed the check above and reset the device's counters.
    if (AnswerString.Size() < 6) {
        Answer.Clear();
        ok = false;
    } else {
        Answer = AnswerString;
        // An event answer sets LoopProcStoped, counts the event and notifies the owner.
        if (IsEventCode(ByteAt(Answer, 3))) {
            LoopProcStoped.store(true);
            ++gEventCounter;
            if (SendHandle)
                emit RSSMessage(WM_RSSESSION, RSS_NEWEVENT, Answer);
        }
    }

    SetWork(remembered);
    return ok;
}

void TRSSession::WaitTransmitted(uint32_t Count, std::chrono::steady_clock::time_point Start) const
{
    // Stop-bit codes 0, 1 and 2 count as 1, 1.5 and 2 bits. Each byte also carries a start bit and
    // 8 data bits, hence the 9.
    double stop = 1.0;
    if (PortDC.StopBits == 1)
        stop = 1.5;
    else if (PortDC.StopBits == 2)
        stop = 2.0;
    const double baud = PortDC.BaudRate ? static_cast<double>(PortDC.BaudRate) : 9600.0;
    // For example, 7 bytes at 9600 baud with 1 stop bit and a 400 us tail: 600 us + 7×10/9600 s ≈
    // 0.6 + 7.29 ms, about 7.9 ms after Start. A baud rate of 0 is counted as 9600.
    const double seconds = (TailinUS + 200) / 1e6 + Count * (9.0 + stop) / baud;
    // Sleeps until shortly before the moment the last bit has left and the
    // tail has passed, then spins the rest.
    SleepUntil(Start + std::chrono::duration_cast<TMonoClock::Duration>(
                           std::chrono::duration<double>(seconds)));
}

bool TRSSession::NewSessionSend(const TStringBytes &Data, bool NeedWaitResult,
                                bool NoSendConfirmation, int WaitTimeOut, bool StrongCmd)
{
    // The whole exchange holds the line lock. It is recursive, so the confirmation sent from
    // inside this call re-enters it. SetWork(false) waits on the same lock.
    std::lock_guard<std::recursive_mutex> line(fLineLock);

    // The pause before sending applies when an answer is awaited or ALLPAUSE is set.
    if ((PauseFromSession > 0 && NeedWaitResult) || ALLPAUSE)
        SleepMs(PauseFromSession);

    const int N = Data.Size();
    if (N > 5 && ByteAt(Data, 4) == CmdKeySetting)
        StrongCmd = true;

    LastAnswerLoop = QDateTime::currentDateTime();
    AnswerString.Clear();
    TStringBytes local;
    local.Clear();
    bool result = false;

    // Every return goes through FinishSend, so AnswerString ends as this call's answer, which is
    // empty on failure.
    auto finish = [&]() {
        FinishSend(Data, local);
        return result;
    };
    // A broadcast reads no answer: it succeeds once the frame has had time to
    // leave and the devices to act on it.
    auto finishBroadcast = [&]() {
        local.Clear();
        result = true;
        // For example, a 6-byte frame with StartTimeOut 4 pauses 10 ms.
        SleepMs(N + StartTimeOut);
        if (PauseTotalCommand > 0)
            SleepMs(PauseTotalCommand);
        return finish();
    };

    if (DaemonPresent()) {
        result = DemoSend(Data, NeedWaitResult, NoSendConfirmation, local);
        return finish();
    }

    if (IsInvalidHandleValue() && !OpenPort())
        return finish();

    // Only frames of 5..255 bytes are sent.
    if (N < 5 || N > 255)
        return finish();

    TKeyTable keys;
    std::copy(Keys.begin(), Keys.end(), keys.begin());
    // The wire frame is built from a copy of the key table. It holds N+1 bytes, and an empty
    // result means nothing is sent.
    const TWireRequest wire = BuildRequestWire(Data, keys);
    if (wire.Bytes.empty())
        return finish();
    const uint8_t sentAddress = wire.Bytes[0];
    const uint8_t command = ByteAt(Data, 4);
    // Answers are matched on the address with bit 7 cleared.
    const uint8_t a = sentAddress & 0x7F;
    // The acceptance function expects the answer from a (from any address
    // after command 15).

    // Time-outs of this command class.
    TCommTimeouts t;
    FCommMeridan->GetCommTimeOuts(t);
    // Event poll and confirmation use the poll time-outs. Other commands use the command
    // time-outs.
    if (command == CmdEventPoll || command == CmdEventAck) {
        t.ReadIntervalTimeout = static_cast<uint32_t>(CheckedTiming(IntervalTimeout));
        t.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(CheckedTiming(TimeoutMultiplier));
        t.ReadTotalTimeoutConstant =
            static_cast<uint32_t>(CheckedTiming(TimeoutConstant == 0 ? 30 : TimeoutConstant));
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = static_cast<uint32_t>(CheckedTiming(TotalWriteConstant));
    } else {
        t.ReadIntervalTimeout = static_cast<uint32_t>(CheckedTiming(CmdIntervalTimeout));
        t.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(CheckedTiming(CmdTimeoutMultiplier));
        int32_t constant = CmdTimeoutConstant;
        // A lost device gets a 1 ms total constant unless the command is strong, so polling it
        // costs little. A non-zero WaitTimeOut overrides the constant otherwise.
        if (PostLostDevice.test(sentAddress) && !StrongCmd)
            constant = 1;
        else if (WaitTimeOut != 0)
            constant = WaitTimeOut;
        t.ReadTotalTimeoutConstant = static_cast<uint32_t>(CheckedTiming(constant));
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = static_cast<uint32_t>(CheckedTiming(CmdTotalWriteConstant));
    }
    FCommMeridan->SetCommTimeOuts(t);

    // Line direction changes fail on lines without modem control (a
    // pseudo-terminal); they never fail the exchange.
    auto transmitState = [this] {
        if (!SmartPI) {
            FCommMeridan->EscapeCommFunction(CLRDTR);
            FCommMeridan->EscapeCommFunction(SETRTS);
        }
    };
    auto receiveState = [this] {
        FCommMeridan->EscapeCommFunction(CLRRTS);
        FCommMeridan->EscapeCommFunction(SETDTR);
    };

    const uint32_t frameBytes = static_cast<uint32_t>(wire.Bytes.size());  // N + 1
    const bool broadcast = sentAddress == 0;
    // Answer bytes taken off the line before the answer is read.
    std::vector<uint8_t> early;
    size_t earlyTaken = 0;

    // On the serial path, pending line errors are cleared first, and any reported error purges
    // both directions.
    if (FWorkType == ObmenComPort) {
        transmitState();
        uint32_t errors = 0;
        TComStat stat;
        if (FCommMeridan->ClearCommError(errors, &stat) && errors != 0)
            FCommMeridan->PurgeComm(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);

        // Taken before the write. WaitTransmitted measures from here.
        const TMonoClock::TimePoint start = TMonoClock::Now();
        uint32_t written = 0;
        uint32_t count = 0;
        // One write for the whole frame, or two writes: every byte but the last, then the last
        // byte. Only the first write's failure fails the attempt.
        if (IsOneWriteFile) {
            if (!FCommMeridan->WriteFile(wire.Bytes.data(), frameBytes, written)) {
                // A port that has disappeared is reopened for the next attempt, and this attempt
                // fails.
                if (TComMeridan::IsDeviceGone(FCommMeridan->LastError()))
                    OpenPort();
                return finish();
            }
            count = written;
        } else {
            if (!FCommMeridan->WriteFile(wire.Bytes.data(), frameBytes - 1, written)) {
                if (TComMeridan::IsDeviceGone(FCommMeridan->LastError()))
                    OpenPort();
                return finish();
            }
            count = written;
            FCommMeridan->WriteFile(wire.Bytes.data() + frameBytes - 1, 1, written);
            count += written;
        }
        // Without SmartPI, the code waits until the last bit has left before turning the line to
        // receive.
        if (!SmartPI)
            WaitTransmitted(count, start);
        if (command == CmdEventAck && SmartPI)
            SleepMs(N + StartTimeOut);

        if (broadcast) {
            return finishBroadcast();
        }
        if (!SmartPI) {
            // On a stalled machine the answer may have begun before we got
            // here. What is already received is taken off the line: the
            // echo of our frame is dropped, an answer that has begun is
            // kept for the answer reading. Only bytes that are neither (noise)
            // make the receive side purged as a whole. Nothing received, or
            // only echo, leaves nothing to purge: a byte arriving meanwhile
            // is the answer's and must stay.
            uint32_t lineErrors = 0;
            TComStat queued;
            if (FCommMeridan->ClearCommError(lineErrors, &queued) && queued.cbInQue > 0) {
                std::vector<uint8_t> received(queued.cbInQue);
                uint32_t got = 0;
                FCommMeridan->ReadFile(received.data(), queued.cbInQue, got);
                received.resize(got);
                early = EarlyAnswerBytes(received, wire.Bytes, a);
                const bool onlyEcho = received.size() <= wire.Bytes.size() &&
                                      std::equal(received.begin(), received.end(), wire.Bytes.begin());
                if (early.empty() && !onlyEcho)
                    FCommMeridan->PurgeComm(PURGE_RXABORT | PURGE_RXCLEAR);
            }
            receiveState();
        }
    } else {
        // On the non-serial path, a closed handle is reopened and this attempt fails. The write
        // result is not checked.
        if (FCommMeridan->IsInvalidHandleValue()) {
            OpenPort();
            return finish();
        }
        uint32_t written = 0;
        FCommMeridan->WriteFile(wire.Bytes.data(), frameBytes, written);
        if (command == CmdEventAck)
            SleepMs(N + StartTimeOut);
    }

    FCommMeridan->Send();
    // Only non-serial broadcasts reach this point; serial ones returned above.
    if (broadcast) {
        return finishBroadcast();
    }

    // Without waiting for an answer, the line goes back to the transmit state and success follows
    // the StartTimeOut pause.
    if (!NeedWaitResult) {
        transmitState();
        SleepMs(StartTimeOut);
        result = true;
        return finish();
    }

    FCommMeridan->Recv();
    TCommMeridanAbstract *port = FCommMeridan.get();
    // The reader first hands out the bytes kept from the early drain, then reads the port. For
    // example, with 3 bytes kept and 5 wanted, it copies 3, reads 2 from the port and returns 3
    // plus what the port gave.
    const TAcceptResult accepted = AcceptAnswer(
        [port, &early, &earlyTaken](uint8_t *buf, uint32_t want) {
            const uint32_t kept = static_cast<uint32_t>(std::min<size_t>(want, early.size() - earlyTaken));
            std::copy_n(early.begin() + static_cast<std::ptrdiff_t>(earlyTaken), kept, buf);
            earlyTaken += kept;
            if (kept == want)
                return kept;
            uint32_t got = 0;
            port->ReadFile(buf + kept, want - kept, got);
            return kept + got;
        },
        a, command, wire.Mask);
    if (!accepted.Accepted) {
        // Only the too-short, length and checksum rejections switch the line back to the transmit
        // state.
        if ((accepted.Reason == TAnswerReject::TooShort ||
                                          accepted.Reason == TAnswerReject::LengthMismatch ||
                                          accepted.Reason == TAnswerReject::Checksum))
            transmitState();
        return finish();
    }

    local = accepted.Answer;
    transmitState();
    ISOnTimerSynchronize = false;
    // For an event answer, the code waits tmCONFIRMATION ms and then sends {a, 6, 0, 3, 0, 1}
    // without awaiting an answer, unless confirmations are off. That nested send clears
    // AnswerString, and the finish() below sets it again.
    if (IsEventCode(ByteAt(local, 3))) {
        SleepMs(tmCONFIRMATION);
        if (!NoSendConfirmation && !FNoAcknowledge) {
            const TStringBytes confirmation =
                std::vector<uint8_t>{a, 6, 0, CmdEventAck, 0, 1};
            NewSessionSend(confirmation, false, false, 0, false);
        }
    } else {
        SleepMs(StartTimeOut);
    }
    result = true;
    return finish();
}

// The end of every attempt: publish the answer, apply the answer fix-up of
// old type-14 firmware and queue the time a device asks for.
void TRSSession::FinishSend(const TStringBytes &Data, const TStringBytes &LocalAnswer)
{
    AnswerString = LocalAnswer;
    ISOnTimerSynchronize = false;
    // For old type-14 firmware (version 102 or lower), an answer with code 26 gets byte 4 replaced
    // by byte 5 of the request.
    if (AnswerString.Size() >= 5 && Data.Size() >= 6) {
        const uint8_t address = ByteAt(AnswerString, 1) & 0x7F;
        if (GetDeviceType(address) == 14 && DeviceVersions[address] <= 102 &&
            ByteAt(AnswerString, 3) == 26)
            AnswerString.setByte(4, ByteAt(Data, 5));
    }
    if (AnswerString.Size() >= 4) {
        const uint8_t code = ByteAt(AnswerString, 3);
        // Codes 4 or 12 with byte 4 equal to 203 queue a time command with the current clock, the
        // year less 2000. It is queued at the back, so the loop sends it later, outside this
        // exchange.
        if ((code == 4 || code == 12) && ByteAt(AnswerString, 4) == 203) {
            const QDateTime now = QDateTime::currentDateTime();
            const TStringBytes timeCommand = std::vector<uint8_t>{
                static_cast<uint8_t>(ByteAt(AnswerString, 1) & 0x7F),
                10,
                0x0A,
                0x29,
                static_cast<uint8_t>(now.time().hour()),
                static_cast<uint8_t>(now.time().minute()),
                static_cast<uint8_t>(now.time().second()),
                static_cast<uint8_t>(now.date().day()),
                static_cast<uint8_t>(now.date().month()),
                static_cast<uint8_t>(now.date().year() - 2000)};
            CommandRSS(nullptr, 0, timeCommand, false, false, false, 0, 0, 1, nullptr);
        }
    }
}

// The demonstration exchange: the same transmit bytes go to the
// demonstration server, whose answer is accepted as if read from the line.
bool TRSSession::DemoSend(const TStringBytes &Data, bool NeedWaitResult, bool NoSendConfirmation,
                          TStringBytes &LocalAnswer)
{
    LocalAnswer.Clear();
    const int N = Data.Size();
    if (N < 5 || N > 255)
        return false;
    TKeyTable keys;
    std::copy(Keys.begin(), Keys.end(), keys.begin());
    const TWireRequest wire = BuildRequestWire(Data, keys);
    // The demo exchange repeats the serial logic over DemoTransceiving: same wire bytes, same
    // acceptance, same confirmation.
    const uint8_t a = wire.Bytes[0] & 0x7F;
    const uint8_t command = ByteAt(Data, 4);
    // The time-out is at least 30 ms; CmdTimeoutConstant 0 gives 30.
    const int timeout = std::max<int32_t>(CmdTimeoutConstant, 30);
    std::vector<uint8_t> answer;
    const bool delivered = DemoTransceiving(wire.Bytes, answer, timeout);
    if (!delivered)
        return false;
    // A broadcast, or a call that does not wait, succeeds once the frame is delivered.
    if (!NeedWaitResult || wire.Bytes[0] == 0)
        return true;
    const TAcceptResult accepted = AcceptAnswerBytes(answer, a, command, wire.Mask);
    if (!accepted.Accepted)
        return false;
    LocalAnswer = accepted.Answer;
    if (IsEventCode(ByteAt(LocalAnswer, 3)) && !NoSendConfirmation && !FNoAcknowledge) {
        SleepMs(tmCONFIRMATION);
        const TStringBytes confirmation = std::vector<uint8_t>{a, 6, 0, CmdEventAck, 0, 1};
        TKeyTable noKeys{};
        std::vector<uint8_t> ignored;
        DemoTransceiving(BuildRequestWire(confirmation, noKeys).Bytes, ignored, timeout);
    }
    return true;
}

bool TRSSession::PostSession(const TStringBytes &Data, bool NeedWaitResult, void * /*CommPackSender*/)
{
    // One coded attempt with no repeats and no Work switching. ServeQueue sends queued commands
    // this way.
    TStringBytes coded = CryptString(Data, 0);
    return NewSessionSend(coded, NeedWaitResult, false, 0, false);
}

int TRSSession::CommandRSS(QObject *PostHandle, int Msg, const TStringBytes &Command, bool Fast,
                           bool /*pkuDATA*/, bool /*FullAddress*/, int GenGuid, int WParam,
                           int /*CountReguest*/, void * /*Data*/)
{
    // Only the handle, message, command, Fast, guid and WParam are kept.
    return QueueCommand(PostHandle, Msg, Command, Fast, GenGuid, WParam)->Guid;
}

std::shared_ptr<TRSSession::TPostedCommand> TRSSession::QueueCommand(QObject *PostHandle, int Msg,
                                                                     const TStringBytes &Command,
                                                                     bool Fast, int GenGuid,
                                                                     int WParam)
{
    std::lock_guard<std::recursive_mutex> lock(PostCritSect);
    int guid = GenGuid;
    if (guid == 0) {
        // The compare-and-swap loop gives each caller a distinct number even when several threads
        // queue at once.
        int expected = gCommandSequence.load();
        int next;
        do {
            next = expected >= CommandSequenceWrap ? 0 : expected + 1;
        } while (!gCommandSequence.compare_exchange_weak(expected, next));
        guid = next;
    }
    auto posted = std::make_shared<TPostedCommand>();
    posted->Guid = guid;
    posted->PostHandle = PostHandle;
    posted->Msg = Msg;
    posted->WParam = WParam;
    posted->Command = Command;
    posted->Fast = Fast;
    // Fast commands go in front of everything, so among them the newest goes first. If fast A is
    // queued and then fast B, B is sent before A.
    if (Fast)
        fPostedCommands.insert(fPostedCommands.begin(), posted);
    else
        fPostedCommands.push_back(posted);
    return posted;
}

// The count is taken under the queue lock.
size_t TRSSession::PostedCommandCount()
{
    std::lock_guard<std::recursive_mutex> lock(PostCritSect);
    return fPostedCommands.size();
}

// Sends the queued commands, oldest first (fast ones were put in front). The
// answer of a command with a message number goes to the owner as that message.
void TRSSession::ServeQueue()
{
    for (;;) {
        std::shared_ptr<TPostedCommand> posted;
        {
            std::lock_guard<std::recursive_mutex> lock(PostCritSect);
            if (fPostedCommands.empty())
                return;
            // One command is taken at a time, and the lock is released during the send, so callers
            // can queue meanwhile.
            posted = fPostedCommands.front();
            fPostedCommands.erase(fPostedCommands.begin());
        }
        const bool ok = PostSession(posted->Command, true, nullptr);
        // Copied straight after the send, before a later exchange can replace AnswerString.
        const TStringBytes answer = AnswerString;
        // A confirmed key setting stores the key under the answering address, with the same check
        // as in LongSession.
        if (ok && ByteAt(posted->Command, 4) == CmdKeySetting && answer.Size() >= 4 &&
            ByteAt(answer, 3) == AnswerKeySet && ByteAt(answer, 4) == ByteAt(posted->Command, 5))
            Keys[ByteAt(answer, 1) & 0x7F] = ByteAt(posted->Command, 5);
        {
            std::lock_guard<std::recursive_mutex> lock(PostCritSect);
            posted->Done = true;
            posted->Result = ok;
            posted->Answer = answer;
        }
        // Only commands with a message number notify, and only while an owner hook exists.
        if (posted->Msg != 0 && SendHandle)
            emit RSSMessage(posted->Msg, posted->WParam, answer);
    }
}

// Polls the next address of the schedule with the event request. False when
// the schedule holds nothing to poll.
bool TRSSession::PollEntry()
{
    uint8_t entry = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(PostCritSect);
        // Round robin over schedule positions 1..count, skipping empty positions, for at most
        // count steps. For example, with count 20 and LoopIndex 20, the next index is 21, which is
        // beyond count, so it wraps to 1.
        const int count = std::min<int>(MainSequenceCount, MainSequenceSize);
        for (int step = 0; step < count && entry == 0; ++step) {
            ++LoopIndex;
            if (LoopIndex > count || LoopIndex > MainSequenceSize)
                LoopIndex = 1;
            entry = MainSequence[LoopIndex];
        }
    }
    // LoopIndex has already moved on, so the next call starts after the search slot.
    if (entry == 0 || entry == SearchSlot)
        return false;  // the search slot is not served here
    const TStringBytes poll = std::vector<uint8_t>{entry, 6, 0, CmdEventPoll, 0, 1};
    const TStringBytes coded = CryptString(poll, 0);
    const bool ok = NewSessionSend(coded, true, false, 0, false);
    // Any answer code other than 2, 4, 12 or 14 zeroes that device's key.
    if (ok && AnswerString.Size() >= 3) {
        const uint8_t code = ByteAt(AnswerString, 3);
        if (code != 2 && code != 4 && code != 12 && code != 14)
            Keys[entry] = 0;
        if (IsEventCode(code) && SendHandle)
            emit RSSMessage(WM_RSSESSION, RSS_NEWEVENT, AnswerString);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Device identification

int TRSSession::GetDeviceType(uint8_t Index) const
{
    // Address 0 and addresses above 127 report type 0. An address not yet identified reports 128,
    // the value Init stores.
    if (Index == 0 || Index > 127)
        return 0;
    return fDeviceTypes[Index];
}

void TRSSession::SetDeviceType(uint8_t Index, int AValue)
{
    if (Index == 0 || Index > 127)
        return;
    // An address out of range is ignored, but a type outside 0..65535 throws.
    if (AValue > 65535 || AValue < 0)
        throw ERangeError();
    fDeviceTypes[Index] = static_cast<uint16_t>(AValue);
}

bool TRSSession::TestAddress(uint8_t Address, bool /*ReadLastEvent*/)
{
    const bool remembered = fWork.load();
    SetWork(false);
    bool result = false;
    // Command 13 asks for the type. An address already typed above 256 is refused without an
    // exchange.
    const TStringBytes request = std::vector<uint8_t>{Address, 6, 0, 13, 0, 0};
    if (GetDeviceType(Address) > 256) {
        SetWork(remembered);
        return false;
    }
    if (LongSession(request, true, nullptr, nullptr, false)) {
        if (AnswerString.Size() > 5) {
            // A non-zero code at byte 3 is not a type answer.
            if (ByteAt(AnswerString, 3) != 0) {
                // Not a type answer: nothing is stored, the schedule stays.
                SetWork(remembered);
                return false;
            }
            const uint8_t type = ByteAt(AnswerString, 4);
            SetDeviceType(Address, type);
            // With a 6-byte answer the version is byte 5 alone; a longer answer adds byte 6 as the
            // high byte. For example, bytes 5 and 6 of 0x66 and 0x00 give 102, shown as 1.02.
            DeviceVersions[Address] = AnswerString.Size() <= 6
                                          ? ByteAt(AnswerString, 5)
                                          : ByteAt(AnswerString, 6) * 256 + ByteAt(AnswerString, 5);
            // Types 0..16 set the poll weight. Type 6 maps to weight 0, which Rebuild places
            // nowhere. Larger types leave the weight unchanged.
            if (type <= 16)
                Devices[Address] = PollWeightByType[type];
            result = true;
        }
        // The schedule is rebuilt after every exchange, whether it succeeded or failed.
        Rebuild();
    } else {
        Rebuild();
    }
    SetWork(remembered);
    return result;
}

TStringBytes TRSSession::GetDeviceDescription(uint8_t Address)
{
    // Throws for addresses above 127 and types above 255.
    if (Address > 127)
        throw ERangeError();
    const int type = GetDeviceType(Address);
    if (type > 255)
        throw ERangeError();
    const QString name = RSDeviceTypeName(type);
    const QString text = QString::asprintf("Адрес: %3d  %s (версия  %3.2f)", int(Address),
                                           name.toUtf8().constData(),
                                           DeviceVersions[Address] / 100.0);
    return TStringBytes(text);
}

// ---------------------------------------------------------------------------
// Poll schedule

void TRSSession::Rebuild()
{
    std::lock_guard<std::recursive_mutex> lock(PostCritSect);
    MainSequenceCount = 0;
    // The schedule length is the search priority plus every weight up to 16. A weight of 255
    // counts as 1, and other weights above 16 add nothing.
    int sum = fSearchPriority;
    for (int address = 1; address <= 127; ++address) {
        const uint8_t w = Devices[address];
        if (w <= 16)
            sum += w;
        else if (w == 255)
            sum += 1;
    }
    std::array<int, 129> weight{};
    for (int slot = 1; slot <= 128; ++slot)
        weight[slot] = Devices[slot] == 255 ? 1 : Devices[slot];
    Devices[SearchSlot] = fSearchPriority;

    PrioritySum = sum;
    // Only the positions the new schedule uses are cleared.
    std::fill(MainSequence.begin() + 1, MainSequence.begin() + 1 + std::min(sum, MainSequenceSize), 0);

    std::array<bool, 129> placed{};
    // Each round places the unplaced slot with the highest weight, the lowest slot on a tie. Its
    // entries are spread sum/w+1 apart from the first free position, and an occupied position
    // moves it on by one. For example, with sum 6, slot 1 of weight 4 takes positions 1, 3 and 5,
    // and slot 2 of weight 2 takes 2 and 6. Position 4 stays 0, and PollEntry skips it.
    for (int round = 0; round < 128; ++round) {
        int best = 0;
        for (int slot = 1; slot <= 128; ++slot) {
            if (placed[slot] || weight[slot] > 16)
                continue;
            if (best == 0 || weight[slot] > weight[best])
                best = slot;
        }
        if (best == 0)
            break;
        placed[best] = true;
        const int w = weight[best];
        // A weight below 1 is marked placed but gets no entries.
        if (w < 1)
            continue;
        const int step = sum / w + 1;
        int position = 1;
        while (position <= sum && position <= MainSequenceSize) {
            if (MainSequence[position] != 0) {
                position += 1;
            } else {
                MainSequence[position] = static_cast<uint8_t>(best);
                position += step;
            }
        }
    }
    // The count may exceed MainSequenceSize. PollEntry limits it to the array.
    MainSequenceCount = static_cast<uint16_t>(sum);
}

// ---------------------------------------------------------------------------
// Messages

void TRSSession::EventRSS(int Msg, int WParam, const TStringBytes &Frame)
{
    // Only WM_RSSESSION is handled. WParam selects the handler, and a handler that is not set is
    // skipped.
    if (Msg != WM_RSSESSION)
        return;
    const TRSSFrameEvent *handler = nullptr;
    switch (WParam) {
    case RSS_LOSTDEVICE: handler = &OnLostDevice; break;
    case RSS_NEWDEVICE: handler = &OnNewDevice; break;
    case RSS_FALSEDEVICE: handler = &OnFalseDevice; break;
    case RSS_NEWEVENT: handler = &OnNewEvent; break;
    case RSS_NEWADC: handler = &OnNewADC; break;
    default: break;
    }
    if (handler && *handler)
        (*handler)(this, Frame);
}

std::vector<uint8_t> EarlyAnswerBytes(const std::vector<uint8_t> &received, const std::vector<uint8_t> &sent,
                                      uint8_t answerAddress)
{
    size_t echo = 0;
    // Counts how many leading received bytes repeat the sent frame.
    while (echo < received.size() && echo < sent.size() && received[echo] == sent[echo])
        ++echo;
    auto answerAt = [&](size_t k) { return k < received.size() && (received[k] & 0x7F) == answerAddress; };
    // Nothing but (a part of) the echo: nothing to keep. After the whole echo
    // the answer can only follow it. When the bytes leave the frame before
    // its end, they are a cut echo followed by the answer, or no echo at all
    // and an answer that begins like its request.
    size_t keepFrom = received.size();
    // For example, with a = 5, a whole echo followed by 0x05 keeps the bytes from the end of the
    // echo. Two echo bytes followed by 0x05 keep the bytes from index 2. A first byte of 0x05 that
    // also began the request, followed by bytes that leave the frame, keeps everything. Bytes
    // matching none of these are dropped.
    if (echo < received.size()) {
        if (answerAt(echo))
            keepFrom = echo;
        else if (echo < sent.size() && echo > 0 && answerAt(0))
            keepFrom = 0;
    }
    return std::vector<uint8_t>(received.begin() + static_cast<std::ptrdiff_t>(keepFrom), received.end());
}
