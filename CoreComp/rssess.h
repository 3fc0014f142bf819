#pragma once
// The bus session: the one object that owns the RS-485 line.
//
// TRSSession owns one port object (serial line, Ethernet converters or the
// line-driver service, chosen from the registry work type), the timing
// parameters read from the registry, per-address tables about the devices on
// the bus, and a worker thread for the continuous poll loop (idle unless Work
// is switched on). Callers talk to devices through LongSession: it frames a
// request, codes it when the device has a key, drives the port, accepts or
// rejects the answer, repeats up to the retry count and leaves the answer in
// Answer. A failed exchange is a false result and an empty Answer, never an
// exception; only range violations raise "range check error".
//
// Typical use before a series of requests:
//   session->SetComPort(port); session->ReloadParams(); session->SetAssignmentReloop(6);
//   if (session->LongSession(request)) { ... session->Answer ... }

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "CoreComp/uStringBytes.h"
#include "ports/CommMeridanAbstract.h"

class TRSSessionThread;
class TNamedMutex;

// Work type of the port: which transport carries the frames.
enum TObmenType { ObmenComPort = 0, ObmenEthernet = 1 };

// The session's notice to its owner (user message base 1024 + 11) and the
// meaning of its first parameter.
constexpr int WM_RSSESSION = 1035;
constexpr int RSS_LOSTDEVICE = 10;
constexpr int RSS_NEWDEVICE = 11;
constexpr int RSS_FALSEDEVICE = 12;
constexpr int RSS_NEWEVENT = 14;
constexpr int RSS_NEWADC = 15;
// Further messages the owner's hook hands to the session (1024 + 13, 40, 700).
constexpr int WM_RSSESSION_1037 = 1037;
constexpr int WM_RSSESSION_1064 = 1064;
constexpr int WM_RSSESSION_1724 = 1724;

// Size of the poll schedule and the slot that stands for the device search.
constexpr int MainSequenceSize = 2500;
constexpr int SearchSlot = 128;
// Poll weight of an address where no device is known.
constexpr uint8_t NoDeviceWeight = 128;

// A published handler for one of the poll loop's notices; Frame is the frame
// concerned (for a new event: the event answer).
using TRSSFrameEvent = std::function<void(QObject *Sender, const TStringBytes &Frame)>;

// Registry key of the bus timing parameters and of the work type.
extern const char *const RSRegistryKey;          // "\Software\KVARTA\MERIDAN\RS"
extern const char *const RSWorkTypeKey;          // "SOFTWARE\KVARTA\MERIDAN\RS"

class TRSSession : public QObject {
    Q_OBJECT
    // Published properties.
    Q_PROPERTY(int ComPort READ ComPort WRITE SetComPort)
    Q_PROPERTY(bool Work READ Work WRITE SetWork)
    Q_PROPERTY(quint8 SearchPriority READ SearchPriority WRITE SetSearchPriority)
    Q_PROPERTY(bool CodeSession READ CodeSession WRITE SetCodeSession)
    Q_PROPERTY(QString DevicePathOverride READ DevicePathOverride WRITE SetDevicePathOverride)

public:
    explicit TRSSession(QObject *AOwner = nullptr);
    ~TRSSession() override;
    TRSSession(const TRSSession &) = delete;
    TRSSession &operator=(const TRSSession &) = delete;

    // ---- published properties ----
    int ComPort() const { return fComPort; }
    // Selects COM port 1..127; closes the open port and recreates the port
    // object for the new number. A number outside 1..127 selects port 1 and
    // touches nothing else. The port is opened by the next exchange.
    void SetComPort(int Value);
    bool Work() const { return fWork.load(); }
    // Starts (true) or stops (false) the poll loop; switching off waits until
    // the loop has parked.
    void SetWork(bool Value);
    uint8_t SearchPriority() const { return fSearchPriority; }
    void SetSearchPriority(uint8_t Value) { fSearchPriority = Value; }
    bool CodeSession() const { return FCodeSession; }
    void SetCodeSession(bool Value) { FCodeSession = Value; }

    // Device path the serial port opens instead of the one the COM number maps
    // to (the command-line tool's --device); empty = use the COM number.
    QString DevicePathOverride() const { return fDevicePathOverride; }
    void SetDevicePathOverride(const QString &Value);

    TRSSFrameEvent OnNewEvent, OnLostDevice, OnNewDevice, OnFalseDevice, OnNewADC,
        OnNewTypeEventADC, OnAsynchAnswer, OnRSDeviceBadLoopProc, OnReadCodeCards,
        OnStatisticAnswer, OnProgressSearchDevice;
    // Called with the new number after SetComPort changed the port.
    std::function<void(int)> OnChangeComPort;
    // Panel-mode protocol change notice (kept for programs that embed the session).
    std::function<void()> OnChangeProtocol;

    // A registry timing value the line cannot take: its name, the value found
    // (the dword read as a signed number) and the default used instead.
    struct TParamWarning {
        QString Name;
        int32_t Value = 0;
        int32_t Default = 0;
    };
    using TParamWarningHandler = std::function<void(const TParamWarning &)>;
    // Called by ReloadParams, on its thread, once per session for each name
    // and out-of-range value; without it the process-wide handler is used
    // (the command-line tool prints there). With neither, nothing is reported
    // and the next ReloadParams tries again.
    TParamWarningHandler OnParamWarning;
    static void SetDefaultParamWarningHandler(TParamWarningHandler handler);

    // ---- public properties ----
    uint16_t AssignmentReloop = 5;       // repeats after a failed first attempt
    uint16_t AssignmentSpecReloop = 5;   // repeats for command 41
    int AssignmentCommand = 1;
    int StateALLOWEDTIMENOLOOP = 5;
    int PercentBadLoop = 11;
    int DiviationADC = 1;
    bool QueryStatistic = false;
    bool fSearchLostDevices = true;
    std::vector<uint8_t> DeviceListForReading;
    bool FullKey = true;
    int OldTimeMin = 2;
    int tmSendA = 0;
    int RSLoopInterface = 1;            // 1 direct bus, 2 through a control panel
    bool NoAcknowledge() const { return FNoAcknowledge; }
    void SetNoAcknowledge(bool Value) { FNoAcknowledge = Value; }

    void SetAssignmentReloop(uint16_t Value) { AssignmentReloop = Value; }

    // ---- parameters and port ----
    // Reads the timing parameters from the registry (presets when the key
    // cannot be opened, defaults for missing values; writes back a missing
    // "StartTimeout" and "TailInUS").
    void ReloadParams();
    // Reads "PortBaud" of the current port's key into the line settings.
    void ReloadParamsForCurrentPort();
    // Closes the port and chooses the port object again from the registry.
    void SetWorkType();
    // Forgets every device, key and version; rereads the parameters.
    void Init();
    // Opens the port with Work held off; the result of the open.
    bool InitPort();
    // Stops the poll loop and closes the port.
    void ClosePortFile();
    // "COM9" for ports 1..9, "\\.\COM10" from 10 on.
    QString GetComName() const;
    bool IsInvalidHandleValue();
    // True when the port is not open and cannot be opened now.
    bool CheckBusyPort();

    // ---- request/answer exchange ----
    // One request with retries. Data: [address 0..127, length, key byte 0,
    // command, parameters...]. True when an acceptable answer arrived (or a
    // broadcast went out); the answer, checksum byte included, is in Answer.
    bool LongSession(const TStringBytes &Data, bool NeedWaitResult = true,
                     const void *CaptionLongSess = nullptr, void *ProcAnswer = nullptr,
                     bool NoSendConfirmation = false);
    // One attempt on the line. WaitTimeOut (ms), when not 0, replaces the
    // answer wait of ordinary commands; StrongCmd disables the short wait for
    // lost devices.
    bool NewSessionSend(const TStringBytes &Data, bool NeedWaitResult, bool NoSendConfirmation,
                        int WaitTimeOut, bool StrongCmd);
    // The poll loop's queued send.
    bool PostSession(const TStringBytes &Data, bool NeedWaitResult, void *CommPackSender);
    // Queues a command for the poll loop; returns its sequence number.
    int CommandRSS(QObject *PostHandle, int Msg, const TStringBytes &Command, bool Fast,
                   bool pkuDATA, bool FullAddress, int GenGuid, int WParam, int CountReguest,
                   void *Data);
    // Commands queued and not yet served by the poll loop.
    size_t PostedCommandCount();

    // ---- coded session ----
    // Marks a request for coding (Code is not used).
    TStringBytes CryptString(const TStringBytes &Value, uint8_t Code);
    // Hands new keys to the device at Addr, or to every known device when Addr is 0.
    void AproachingNewCryptCode(uint8_t Addr, bool FromOldsCode, bool InLoopProc);

    // ---- device identification ----
    bool TestAddress(uint8_t Address, bool ReadLastEvent = false);
    TStringBytes GetDeviceDescription(uint8_t Address);
    int GetDeviceType(uint8_t Index) const;
    void SetDeviceType(uint8_t Index, int AValue);

    // ---- poll schedule ----
    void Rebuild();

    // The port object (the transport chosen by the work type).
    TCommMeridanAbstract *CommMeridan() const { return FCommMeridan.get(); }
    TRSSessionThread *SessionThread() const { return Thread.get(); }

    // Hands a notice to the published handlers (the owner's message hook).
    void EventRSS(int Msg, int WParam, const TStringBytes &Frame);

    // ---- fields ----
    // Port
    TObmenType FWorkType = ObmenComPort;
    TPortDCB PortDC;
    intptr_t DriverHandle = TCommMeridanAbstract::INVALID_HANDLE;  // line driver: never used here
    bool DriverInit = false;
    int64_t PerfFreq = 0;
    int64_t LastPerfCounter = 0;

    // Timing (milliseconds unless noted)
    int32_t IntervalTimeout = 0, TimeoutMultiplier = 0, TimeoutConstant = 30;
    int32_t CmdIntervalTimeout = 0, CmdTimeoutMultiplier = 0, CmdTimeoutConstant = 600;
    int32_t TotalWriteConstant = 1000, CmdTotalWriteConstant = 1000;
    int32_t StartTimeOut = 4;
    int32_t TailinUS = 400;              // microseconds
    int32_t PauseFromSession = 0, PauseTotalCommand = 0;
    int32_t tmCONFIRMATION = 2;
    int32_t DeviceTimeout = 15;          // seconds
    int32_t ContractsNoAnswer = 15;
    int32_t SecIsSilence = 15;           // seconds
    int32_t SpeedRSS = 9600;             // baud

    // Whether the serial port can run at this baud rate (the standard rates
    // termios names, 50 .. 4,000,000).
    static bool SettableBaudRate(int32_t baud);

    // Line flags
    bool SmartPI = false, ALLPAUSE = false, NoTime = false, IsOneWriteFile = false;
    bool CheckTranslateCommand = true, NoTranslateWalk = false;
    bool WINNT = true, WIN2000 = false;

    // Per address (index = bus address; 0 is broadcast and never used)
    std::array<uint8_t, 129> Devices{};          // poll weight; [128] = search weight
    std::array<uint16_t, 128> fDeviceTypes{};
    std::array<int32_t, 128> DeviceVersions{};
    std::array<uint16_t, 129> Keys{};
    std::array<int32_t, 128> NoAnswerCount{};
    std::array<int32_t, 128> ContractNoAnswer{};
    std::array<QDateTime, 128> LastAnswerTime{};
    std::bitset<256> PostLostDevice;

    // Exchange
    TStringBytes AnswerString;   // decoded answer of the most recent attempt
    TStringBytes Answer;         // result of the most recent LongSession
    uint32_t StatTotalCommand = 0, StatCommand = 0, StatBadCommand = 0, StatCanceledCommand = 0;
    uint32_t StatReopenPort = 0;
    QDateTime LastAnswerLoop;
    bool ISOnTimerSynchronize = false;

    // Poll schedule
    std::array<uint8_t, MainSequenceSize + 1> MainSequence{};   // 1-based
    uint16_t MainSequenceCount = 0;
    int LoopIndex = 0;
    int PrioritySum = 0;

    // Threads and handles
    std::recursive_mutex PostCritSect;
    QObject *SendHandle = nullptr;
    std::atomic<bool> LoopProcStoped{false};
    bool NotReloadParams = false;

signals:
    // The session's window message: Msg 1035 with WParam 10/11/12/14/15/...
    // and the frame concerned. Emitted on the thread that produced it.
    void RSSMessage(int msg, int wparam, TStringBytes frame);

private:
    friend class TRSSessionThread;

    void CreatePortObject();
    bool OpenPort();
    // Closes the port object's handle (not in demonstration mode).
    void CloseLoopPort();
    // Maps the device name of GetComName to a path: the override when set,
    // else the system's device of that COM number.
    QString ResolveDevicePath(const std::u16string &ComName) const;
    // The demonstration exchange of one attempt.
    bool DemoSend(const TStringBytes &Data, bool NeedWaitResult, bool NoSendConfirmation,
                  TStringBytes &LocalAnswer);
    // Returns once Count bytes written at Start have left the line and the
    // tail has passed.
    void WaitTransmitted(uint32_t Count, std::chrono::steady_clock::time_point Start) const;
    void FinishSend(const TStringBytes &Data, const TStringBytes &LocalAnswer);
    bool PollEntry();
    void ServeQueue();
    uint8_t RandomByte(int lo, int hi);
    // Hands a warning about an out-of-range registry value to the handler,
    // once per name and value.
    void WarnParam(const QString &Name, int32_t Value, int32_t Default);

    std::vector<QString> fParamWarned;  // "name=value" already reported
    int fComPort = 1;
    std::atomic<bool> fWork{false};
    uint8_t fSearchPriority = 0;
    bool FCodeSession = true;
    bool FNoAcknowledge = false;
    QString fDevicePathOverride;

    std::unique_ptr<TCommMeridanAbstract> FCommMeridan;
    std::unique_ptr<TRSSessionThread> Thread;
    // Named mutexes "MutexMERIDAN485", "MERIDAN_RS485_MUTEX" and "MERIDAN".
    std::unique_ptr<TNamedMutex> MyMutex, RSMutex, MeridanMutex;
    // Serialises one attempt on the line between the caller and the poll loop.
    std::recursive_mutex fLineLock;
    std::mt19937 fRandom;
    std::mutex fRandomLock;
    QObject *fOwner = nullptr;

    // Commands queued by CommandRSS for the poll loop (guarded by PostCritSect).
    struct TPostedCommand;
    std::shared_ptr<TPostedCommand> QueueCommand(QObject *PostHandle, int Msg,
                                                 const TStringBytes &Command, bool Fast,
                                                 int GenGuid, int WParam);
    std::vector<std::shared_ptr<TPostedCommand>> fPostedCommands;
};

// What of the bytes already received right after a transmission belongs to
// the answer: the longest leading part equal to the frame just sent (its echo,
// whole or partial) is dropped, and the rest is kept when it begins with the
// answer's address byte (bit 7, the coded flag, aside). When the bytes part
// from the frame before its end, they may also be an answer on a line without
// echo that merely begins like its request: then they are kept whole when they
// begin with the answer's address. Empty: nothing to keep, purge everything.
std::vector<uint8_t> EarlyAnswerBytes(const std::vector<uint8_t> &received, const std::vector<uint8_t> &sent,
                                      uint8_t answerAddress);
