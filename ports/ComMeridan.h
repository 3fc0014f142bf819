#pragma once
// The serial port transport on Linux: a tty device driven through termios,
// poll() and ioctl() directly.
//
// It plays the serial calls the session expects (open, line settings, the five
// time-outs, RTS/DTR, purge, blocking write, timed read, line state) over a
// file descriptor kept in PortFile. Failures are reported by results only; the
// errno of the last failed call is kept for LastError(). Not thread-safe: the
// session drives one port from one thread at a time.

#include "ports/CommMeridanAbstract.h"

#include <QString>

#include <functional>
#include <string>

struct termios;  // <termios.h>; kept out of this header for its many macros

// Conversion between the line settings block and termios, apart from any
// device so that it can be checked on its own.
namespace ComLine {
// The termios speed constant (speed_t) of a baud rate; B0 when termios has no
// such rate.
unsigned SpeedOfBaud(uint32_t baud);
// The baud rate of a termios speed constant; 0 for B0 or an unknown constant.
uint32_t BaudOfSpeed(unsigned speed);
// Writes baud rate, data bits, parity and stop bits of dcb into t and switches
// every handshake off. Returns 0, or EINVAL (t untouched) when the block asks
// for something a Linux line cannot do: a rate termios lacks, data bits
// outside 5..8, a parity code above 4 (mark/space need CMSPAR), one and a half
// stop bits with more than 5 data bits or two with 5, or any handshake
// (CTS/DSR output flow, DTR/RTS handshake, RTS toggle, XON/XOFF).
int DcbToTermios(const TPortDCB &dcb, termios &t);
// Reads baud rate, data bits, parity (check flag included), stop bits and the
// handshake flags from t; every other field comes from base.
TPortDCB TermiosToDcb(const termios &t, const TPortDCB &base = TPortDCB());
}

class TComMeridan : public TCommMeridanAbstract {
public:
    // Maps the device name the session forms ("COM3", "\\.\COM12") to a
    // device path; an empty result means "no such device".
    using TPathResolver = std::function<QString(const std::u16string &)>;

    // With an empty resolver the port uses DefaultPath.
    explicit TComMeridan(QObject *owner, TPathResolver resolver = {});
    ~TComMeridan() override;  // closes the device

    // Passes an absolute path ("/dev/ttyUSB0") through unchanged and maps any
    // other name to nothing; the COM numbering belongs to the port list.
    static QString DefaultPath(const std::u16string &name);
    void SetPathResolver(TPathResolver resolver);
    // Path of the open device; empty when closed.
    QString DevicePath() const { return fPath; }
    // The device path of the last open, whether it succeeded or not: the
    // messages about a port that could not be opened or was lost name it.
    std::string PeerDescription() const override { return fPeer.toStdString(); }

    // ReadIntervalTimeout == MAXDWORD with both read totals 0: a read returns
    // at once with what has arrived. With multiplier MAXDWORD and a constant
    // between 0 and MAXDWORD: it returns as soon as any byte is there, or
    // waits up to the constant for the first one.
    static constexpr uint32_t MAXDWORD = 0xFFFFFFFFu;

    // True for errors that mean the device has gone away (an unplugged USB
    // adapter, a closed peer): the session then reopens the port.
    static bool IsDeviceGone(int error);

    // Nothing: the bytes leave during WriteFile and arrive during ReadFile.
    void Send() override;
    void Recv() override;
    // Closes the device if open (releasing its lock); harmless when closed.
    void ClosePortFileHandle() override;
    // True only when the daemon-present flag is clear and no device is open.
    bool IsInvalidHandleValue() override;
    // Closes a device still open, resolves lpFileName and opens the device for
    // reading and writing, exclusively: another program (or another port
    // object) that holds it makes the open fail with EBUSY. The line is put in
    // raw mode with no handshake and the time-outs are reset to 0. The other
    // arguments are Windows' own and are ignored. On failure
    // PortFile stays invalid and LastError() holds the reason (ENOENT missing,
    // EACCES no permission, EBUSY in use, ENOTTY not a serial line).
    void CreateFile(const std::u16string &lpFileName, uint32_t dwDesiredAccess,
                    uint32_t dwShareMode, void *lpSecurityAttributes,
                    uint32_t dwCreationDistribution, uint32_t dwFlagsAndAttributes,
                    uint32_t hTemplateFile) override;
    // Baud rate, data bits, parity and stop bits as the driver holds them; the
    // DTR/RTS control fields as last set.
    bool GetCommState(TPortDCB &lpDCB) override;
    // Applies the block (see ComLine::DcbToTermios) and reads it back; when the
    // driver did not take every setting (a pseudo-terminal is always 8 data
    // bits without parity, an adapter may lack mark/space) the previous
    // settings are restored and the call fails with EINVAL. DTR/RTS control
    // 0 lowers the line, 1 raises it (best effort: a device without modem
    // lines ignores it).
    bool SetCommState(const TPortDCB &lpDCB) override;
    // The time-outs are kept by the port object and applied by ReadFile and
    // WriteFile on the monotonic clock.
    bool GetCommTimeOuts(TCommTimeouts &OurCommTimeOuts) override;
    bool SetCommTimeOuts(const TCommTimeouts &OurCommTimeOuts) override;
    // Success on an open port and no effect: the driver owns its queues.
    bool SetupComm(uint32_t dwInQueue, uint32_t dwOutQueue) override;
    // SETRTS/CLRRTS/SETDTR/CLRDTR. A device without modem lines (a
    // pseudo-terminal, some adapters) answers false with no effect on the
    // line; callers must not treat that as a broken port.
    bool EscapeCommFunction(uint32_t dwFunc) override;
    // Discards received (PURGE_RXCLEAR) and/or unsent (PURGE_TXCLEAR) bytes.
    // The abort bits have nothing to abort: reads and writes are synchronous.
    bool PurgeComm(uint32_t dwFlags) override;
    // Hands all bytes to the driver, waiting for room while needed, within
    // WriteTotalTimeoutMultiplier * n + WriteTotalTimeoutConstant when either
    // is set (no limit otherwise). Running out of time is a failure (ETIMEDOUT)
    // with the bytes handed over so far in the count. Success only means the
    // driver has the bytes, not that they have left the line: see DrainOutput.
    bool WriteFile(const uint8_t *lpBuffer, uint32_t nNumberOfBytesToWrite,
                   uint32_t &lpNumberOfBytesWritten) override;
    // Returns when nByteToRead bytes arrived, when the gap after the last
    // received byte exceeds ReadIntervalTimeout (once a byte has arrived), or
    // when ReadTotalTimeoutMultiplier * n + ReadTotalTimeoutConstant has passed
    // since the call; with every read time-out 0 it waits for all n bytes. A
    // read that runs out of time succeeds with the smaller count, 0 included.
    // It fails (EIO) when the device hangs up.
    bool ReadFile(uint8_t *Buffer, uint32_t nByteToRead, uint32_t &NumberOfByte) override;
    // Error word: line errors counted by the driver since the last call
    // (frame, overrun, parity, break, buffer overrun), 0 when the driver keeps
    // no counters. lpStat, when given: bytes waiting to be read and bytes
    // queued for sending.
    bool ClearCommError(uint32_t &lpErrors, TComStat *lpStat) override;

    // Waits until every byte handed to the driver has been transmitted
    // (tcdrain). How closely it follows the last stop bit is the driver's
    // matter: USB adapters report late. No time limit beyond the line's speed.
    bool DrainOutput();

private:
    struct TLineCounts {
        int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    };

    bool CheckOpen();          // false with EBADF when closed
    bool Fail(int error);      // keeps error, returns false
    bool ReadLineCounts(TLineCounts &counts) const;
    void ApplyLineControl(const TPortDCB &dcb);

    TPathResolver fResolver;
    QString fPath;
    QString fPeer;             // path of the last open attempt
    TCommTimeouts fTimeouts;
    TPortDCB fDCB;             // DTR/RTS control fields as last set
    TLineCounts fCounts;
    bool fHaveCounts = false;
};
