#pragma once
// The port interface through which the bus session reaches the line.
//
// Fifteen operations that mirror the serial-port calls of Windows;
// the session drives every transport (serial line, Ethernet converters, the
// line-driver service) through them and never learns which one it has. The
// serial transport interprets the control block and the time-outs; the other
// transports answer the serial-only calls with success and no effect.

#include <cstdint>
#include <string>
#include <vector>

class QObject;

// Line settings of a serial port (the "device control block"). Only the fields
// the session changes are kept; handshake lines are always off.
struct TPortDCB {
    uint32_t BaudRate = 9600;
    uint8_t ByteSize = 8;    // data bits 5..8
    uint8_t Parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0;    // 0 one, 1 one and a half, 2 two
    bool fBinary = true;
    bool fParity = false;
    bool fOutxCtsFlow = false;
    bool fOutxDsrFlow = false;
    uint8_t fDtrControl = 0; // 0 disable, 1 enable, 2 handshake
    uint8_t fRtsControl = 0; // 0 disable, 1 enable, 2 handshake, 3 toggle
    bool fOutX = false;
    bool fInX = false;
};

// The five time-outs, in milliseconds, with the meaning they have on Windows:
// a read returns when the gap between two bytes exceeds ReadIntervalTimeout or
// when ReadTotalTimeoutMultiplier * bytes + ReadTotalTimeoutConstant has passed.
// A zero field switches that limit off.
struct TCommTimeouts {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

// Line state read by ClearCommError.
struct TComStat {
    uint32_t cbInQue = 0;   // bytes waiting to be read
    uint32_t cbOutQue = 0;  // bytes not yet transmitted
};

// Line-control codes of EscapeCommFunction.
enum : uint32_t {
    SETRTS = 3,
    CLRRTS = 4,
    SETDTR = 5,
    CLRDTR = 6,
};

// Purge mask bits of PurgeComm (15 = abort and clear both directions,
// 10 = abort and clear receive).
enum : uint32_t {
    PURGE_TXABORT = 0x1,
    PURGE_RXABORT = 0x2,
    PURGE_TXCLEAR = 0x4,
    PURGE_RXCLEAR = 0x8,
};

// Arguments of the open call as the session passes them.
enum : uint32_t {
    GENERIC_READ_WRITE = 0xC0000000u,
    OPEN_EXISTING = 3,
    FILE_FLAG_NO_BUFFERING_HINT = 0x20000000u,
};

// Error words reported by ClearCommError (a subset of the Windows values).
enum : uint32_t {
    CE_RXOVER = 0x0001,
    CE_OVERRUN = 0x0002,
    CE_RXPARITY = 0x0004,
    CE_FRAME = 0x0008,
    CE_BREAK = 0x0010,
};

class TCommMeridanAbstract {
public:
    // Handle value of a closed port.
    static constexpr intptr_t INVALID_HANDLE = -1;

    explicit TCommMeridanAbstract(QObject *owner) : AOwner(owner) {}
    virtual ~TCommMeridanAbstract() = default;
    TCommMeridanAbstract(const TCommMeridanAbstract &) = delete;
    TCommMeridanAbstract &operator=(const TCommMeridanAbstract &) = delete;

    virtual void Send() = 0;
    virtual void Recv() = 0;
    virtual void ClosePortFileHandle() = 0;
    virtual bool IsInvalidHandleValue() = 0;
    // Opens the port. lpFileName is the device name the session forms
    // ("COM3", "\\.\COM12"); a transport maps it to its own channel.
    virtual void CreateFile(const std::u16string &lpFileName, uint32_t dwDesiredAccess,
                            uint32_t dwShareMode, void *lpSecurityAttributes,
                            uint32_t dwCreationDistribution, uint32_t dwFlagsAndAttributes,
                            uint32_t hTemplateFile) = 0;
    virtual bool GetCommState(TPortDCB &lpDCB) = 0;
    virtual bool SetCommState(const TPortDCB &lpDCB) = 0;
    virtual bool GetCommTimeOuts(TCommTimeouts &OurCommTimeOuts) = 0;
    virtual bool SetCommTimeOuts(const TCommTimeouts &OurCommTimeOuts) = 0;
    virtual bool SetupComm(uint32_t dwInQueue, uint32_t dwOutQueue) = 0;
    virtual bool EscapeCommFunction(uint32_t dwFunc) = 0;
    virtual bool PurgeComm(uint32_t dwFlags) = 0;
    virtual bool WriteFile(const uint8_t *lpBuffer, uint32_t nNumberOfBytesToWrite,
                           uint32_t &lpNumberOfBytesWritten) = 0;
    virtual bool ReadFile(uint8_t *Buffer, uint32_t nByteToRead, uint32_t &NumberOfByte) = 0;
    virtual bool ClearCommError(uint32_t &lpErrors, TComStat *lpStat) = 0;

    // The operating system's reason for the last failed operation (errno on
    // Linux; 0 when none). The session reads it after a failed write, the
    // window after a failed open to tell the user what is wrong.
    virtual int LastError() const { return fLastError; }
    // Where this port leads, for messages: a device path ("/dev/ttyUSB0") or a
    // network peer as configured ("127.0.0.1:8090"); empty when unknown.
    virtual std::string PeerDescription() const { return {}; }

    QObject *AOwner;
    // Outgoing and incoming datagram payloads; used by the Ethernet port only.
    std::vector<uint8_t> SendBuf;
    std::vector<uint8_t> RecvBuf;
    size_t RecvPos = 0;
    intptr_t PortFile = INVALID_HANDLE;

protected:
    int fLastError = 0;
};

// Process-wide flag owned by the bus session: set when the demonstration
// server is present. Ports only read it.
bool DaemonPresent();
void SetDaemonPresent(bool present);
