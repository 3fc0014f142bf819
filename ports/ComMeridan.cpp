/*
 * Drives a Linux tty through termios, poll() and ioctl(), behind the serial calls the session
 * uses. CreateFile resolves the name with the path resolver, opens the device non-blocking, locks
 * it, and switches it to raw mode. It also snapshots the line settings into fDCB and the driver's
 * error counters into fCounts. SetCommState converts a settings block with ComLine::DcbToTermios,
 * applies it and checks it by reading it back. ReadFile and WriteFile loop over non-blocking
 * read/write and wait in poll() until deadlines derived from the stored time-outs. Every call on a
 * closed port fails with EBADF through CheckOpen, and every failure leaves its errno in
 * fLastError.
 */
#include "ports/ComMeridan.h"

#include "platform/MonoClock.h"

#include <QFile>

#include <cerrno>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <linux/serial.h>
#include <termios.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Line settings <-> termios

static_assert(std::is_same_v<speed_t, unsigned>, "speed constants pass as unsigned");

namespace {

// One row of the two-way baud lookup, which both converters below search linearly.
struct TBaudSpeed {
    uint32_t baud;
    speed_t speed;
};

// The rates termios can name; a rate missing here cannot be set.
constexpr TBaudSpeed kBaudTable[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
    {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400},
    {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

// Parity and stop-bit codes as held in the settings block; kParitySpace and kTwoStop also serve as
// the upper bounds in validation.
enum : uint8_t { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4 };
enum : uint8_t { kOneStop = 0, kOneAndHalfStop = 1, kTwoStop = 2 };

// Any flow-control flag, or a DTR/RTS control value above 1, counts as a handshake request; for
// example fRtsControl == 2 makes DcbToTermios answer EINVAL.
bool AsksHandshake(const TPortDCB &dcb)
{
    return dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX ||
           dcb.fDtrControl > 1 || dcb.fRtsControl > 1;
}

} // namespace

// B0 doubles as "not found", since 0 baud has no row; for example, 9600 gives B9600 and 14400
// gives B0.
unsigned ComLine::SpeedOfBaud(uint32_t baud)
{
    for (const TBaudSpeed &e : kBaudTable)
        if (e.baud == baud)
            return e.speed;
    return B0;
}

// The reverse lookup; B0 and any constant missing from the table give 0.
uint32_t ComLine::BaudOfSpeed(unsigned speed)
{
    for (const TBaudSpeed &e : kBaudTable)
        if (e.speed == speed)
            return e.baud;
    return 0;
}

// All checks come before any change, and the work is done on a copy, so t is left untouched when
// EINVAL is returned.
int ComLine::DcbToTermios(const TPortDCB &dcb, termios &t)
{
    const speed_t speed = SpeedOfBaud(dcb.BaudRate);
    // The 5..8 range check also keeps the kSize index below in bounds.
    if (speed == B0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > kParitySpace ||
        dcb.StopBits > kTwoStop || AsksHandshake(dcb))
        return EINVAL;
    // One and a half stop bits exist only with 5 data bits, two only with more
    // (a UART makes CSTOPB with CS5 one and a half).
    if (dcb.StopBits == kOneAndHalfStop && dcb.ByteSize != 5)
        return EINVAL;
    if (dcb.StopBits == kTwoStop && dcb.ByteSize == 5)
        return EINVAL;
#ifndef CMSPAR
    // Without CMSPAR, mark and space parity cannot be expressed.
    if (dcb.Parity == kParityMark || dcb.Parity == kParitySpace)
        return EINVAL;
#endif

    // The copy keeps every flag not handled here (output, local, control characters) as t had it.
    termios n = t;
    cfsetispeed(&n, speed);
    cfsetospeed(&n, speed);

    // Clears each field that is set again below, so an earlier size, parity, stop setting or
    // RTS/CTS flow cannot linger.
    n.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    n.c_cflag &= ~CMSPAR;
#endif
    static constexpr tcflag_t kSize[] = {CS5, CS6, CS7, CS8};
    // The array index is ByteSize - 5, so 5 picks CS5 and 8 picks CS8; CLOCAL ignores the modem
    // status lines and CREAD enables the receiver.
    n.c_cflag |= kSize[dcb.ByteSize - 5] | CLOCAL | CREAD;
    switch (dcb.Parity) {
    case kParityOdd: n.c_cflag |= PARENB | PARODD; break;
    case kParityEven: n.c_cflag |= PARENB; break;
#ifdef CMSPAR
    // With CMSPAR the parity bit is fixed: set with PARODD (mark), clear without it (space).
    case kParityMark: n.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case kParitySpace: n.c_cflag |= PARENB | CMSPAR; break;
#endif
    default: break;
    }
    // Both 1.5 and 2 stop bits map to CSTOPB; the data-bit checks above decide which one the UART
    // produces.
    if (dcb.StopBits != kOneStop)
        n.c_cflag |= CSTOPB;

    // Software flow control is always switched off; the input parity check is turned on only when
    // it is asked for and a parity is set.
    n.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK);
    if (dcb.fParity && dcb.Parity != kParityNone)
        n.c_iflag |= INPCK;
    t = n;
    return 0;
}

// Starting from base keeps the fields termios does not carry, such as the DTR/RTS control values.
TPortDCB ComLine::TermiosToDcb(const termios &t, const TPortDCB &base)
{
    TPortDCB dcb = base;
    // A speed outside the table reads back as 0 baud.
    dcb.BaudRate = BaudOfSpeed(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    // CS8 falls to the default case.
    default: dcb.ByteSize = 8; break;
    }
    dcb.Parity = kParityNone;
    if (t.c_cflag & PARENB) {
        const bool odd = t.c_cflag & PARODD;
#ifdef CMSPAR
        if (t.c_cflag & CMSPAR)
            dcb.Parity = odd ? kParityMark : kParitySpace;
        else
#endif
            dcb.Parity = odd ? kParityOdd : kParityEven;
    }
    dcb.fParity = (t.c_iflag & INPCK) && dcb.Parity != kParityNone;
    // Mirrors DcbToTermios: CSTOPB with 5 data bits means 1.5 stop bits.
    if (t.c_cflag & CSTOPB)
        dcb.StopBits = dcb.ByteSize == 5 ? kOneAndHalfStop : kTwoStop;
    else
        dcb.StopBits = kOneStop;
    // Handshake flags are reported as the line holds them, even though DcbToTermios would refuse a
    // block that has them set.
    dcb.fOutxCtsFlow = t.c_cflag & CRTSCTS;
    dcb.fOutX = t.c_iflag & IXON;
    dcb.fInX = t.c_iflag & IXOFF;
    return dcb;
}

// ---------------------------------------------------------------------------
// The port

TComMeridan::TComMeridan(QObject *owner, TPathResolver resolver)
    : TCommMeridanAbstract(owner)
{
    // An empty resolver is replaced by DefaultPath inside SetPathResolver.
    SetPathResolver(std::move(resolver));
}

TComMeridan::~TComMeridan()
{
    ClosePortFileHandle();
}

// Only names that begin with '/' pass through; "COM3" gives an empty path, and CreateFile then
// fails with ENOENT.
QString TComMeridan::DefaultPath(const std::u16string &name)
{
    if (!name.empty() && name.front() == u'/')
        return QString::fromStdU16String(name);
    return QString();
}

void TComMeridan::SetPathResolver(TPathResolver resolver)
{
    // The only place fResolver is assigned, so it is never empty and CreateFile can call it
    // without a check.
    fResolver = resolver ? std::move(resolver) : TPathResolver(&TComMeridan::DefaultPath);
}

bool TComMeridan::IsDeviceGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

// Returning false lets callers write "return Fail(x)".
bool TComMeridan::Fail(int error)
{
    fLastError = error;
    return false;
}

bool TComMeridan::CheckOpen()
{
    // On an open port this returns true without touching fLastError.
    return PortFile != INVALID_HANDLE || Fail(EBADF);
}

void TComMeridan::Send() {}

void TComMeridan::Recv() {}

void TComMeridan::ClosePortFileHandle()
{
    if (PortFile == INVALID_HANDLE)
        return;
    // PortFile and fPath are reset before the ioctl and close, so the object reads as closed
    // whatever those calls return.
    const int fd = static_cast<int>(PortFile);
    PortFile = INVALID_HANDLE;
    fPath.clear();
    // The exclusive mode belongs to the tty, not to this descriptor: lift it
    // so that the next program can open the line. The flock goes with close.
    ioctl(fd, TIOCNXCL);
    close(fd);
}

bool TComMeridan::IsInvalidHandleValue()
{
    // A set daemon-present flag makes the handle count as valid even when no device is open.
    return !DaemonPresent() && PortFile == INVALID_HANDLE;
}

void TComMeridan::CreateFile(const std::u16string &lpFileName, uint32_t, uint32_t, void *,
                             uint32_t, uint32_t, uint32_t)
{
    // An open handle would keep its lock and make the reopen of the same line
    // fail as busy; the session closes first anyway.
    ClosePortFileHandle();

    // fPeer records the attempt before any check, so failure messages name it, even when it is
    // empty.
    const QString path = fResolver(lpFileName);
    fPeer = path;
    if (path.isEmpty()) {
        Fail(ENOENT);
        return;
    }
    const QByteArray local = QFile::encodeName(path);
    // O_NONBLOCK keeps open, read and write from waiting, since all waiting is done with poll().
    // O_NOCTTY keeps the line from becoming the controlling terminal, and O_CLOEXEC keeps the
    // descriptor from child programs.
    const int fd = ::open(local.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail(errno);
        return;
    }
    // Closing the descriptor also drops any flock taken on it.
    auto giveUp = [&](int error) {
        close(fd);
        Fail(error);
    };
    // flock keeps out every program that asks (ours and the usual terminal
    // tools); TIOCEXCL refuses even the open to those that do not (root is
    // exempt from it, not from the flock).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A non-blocking flock held elsewhere fails with EWOULDBLOCK, which is reported as EBUSY.
        giveUp(errno == EWOULDBLOCK ? EBUSY : errno);
        return;
    }
    termios t{};
    // Fails (ENOTTY) for a file that is not a terminal, so such a path is refused here.
    if (tcgetattr(fd, &t) != 0) {
        giveUp(errno);
        return;
    }
    ioctl(fd, TIOCEXCL);  // where the driver supports it

    // Raw mode means no echo, no line editing and no byte translation, with 8 data bits and no
    // parity.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;   // reads never block: ReadFile waits with poll()
    t.c_cc[VTIME] = 0;
    // The exclusive mode is lifted before closing for the same reason as in ClosePortFileHandle.
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        const int error = errno;
        ioctl(fd, TIOCNXCL);
        giveUp(error);
        return;
    }

    // The state is stored only after every step has succeeded. The line counters become the
    // baseline, so the first ClearCommError reports only errors that arrive after the open; when
    // the driver has no counters, fHaveCounts stays false.
    PortFile = fd;
    fPath = path;
    fTimeouts = TCommTimeouts();
    fDCB = ComLine::TermiosToDcb(t, TPortDCB());
    fHaveCounts = ReadLineCounts(fCounts);
    fLastError = 0;
}

// fDCB supplies the fields the driver does not hold (the DTR/RTS control values as last set).
bool TComMeridan::GetCommState(TPortDCB &lpDCB)
{
    if (!CheckOpen())
        return false;
    termios t{};
    if (tcgetattr(static_cast<int>(PortFile), &t) != 0)
        return Fail(errno);
    lpDCB = ComLine::TermiosToDcb(t, fDCB);
    return true;
}

bool TComMeridan::SetCommState(const TPortDCB &lpDCB)
{
    if (!CheckOpen())
        return false;
    const int fd = static_cast<int>(PortFile);
    termios before{};
    if (tcgetattr(fd, &before) != 0)
        return Fail(errno);
    // wanted starts from the current settings, so anything DcbToTermios leaves alone keeps its
    // present value.
    termios wanted = before;
    if (const int error = ComLine::DcbToTermios(lpDCB, wanted))
        return Fail(error);
    if (tcsetattr(fd, TCSANOW, &wanted) != 0)
        return Fail(errno);

    // tcsetattr succeeds when any part was taken: read back what the driver
    // really holds and compare the fields that were asked for.
    termios now{};
    if (tcgetattr(fd, &now) != 0)
        return Fail(errno);
    // With lpDCB as the base, only the four line fields can differ. For example, 7 data bits with
    // even parity on a pseudo-terminal reads back as 8 bits without parity, so the old settings
    // are restored and the call fails.
    const TPortDCB got = ComLine::TermiosToDcb(now, lpDCB);
    if (got.BaudRate != lpDCB.BaudRate || got.ByteSize != lpDCB.ByteSize ||
        got.Parity != lpDCB.Parity || got.StopBits != lpDCB.StopBits) {
        tcsetattr(fd, TCSANOW, &before);
        return Fail(EINVAL);
    }
    // The block as requested is kept, including the DTR/RTS values that GetCommState reports back.
    fDCB = lpDCB;
    ApplyLineControl(lpDCB);
    return true;
}

// Only the values 0 and 1 reach this method, because DcbToTermios refuses anything higher: 1
// raises the line and 0 lowers it.
void TComMeridan::ApplyLineControl(const TPortDCB &dcb)
{
    const int fd = static_cast<int>(PortFile);
    const int dtr = TIOCM_DTR;
    const int rts = TIOCM_RTS;
    // Devices without modem lines refuse these; the settings still hold.
    ioctl(fd, dcb.fDtrControl == 1 ? TIOCMBIS : TIOCMBIC, &dtr);
    ioctl(fd, dcb.fRtsControl == 1 ? TIOCMBIS : TIOCMBIC, &rts);
}

bool TComMeridan::GetCommTimeOuts(TCommTimeouts &OurCommTimeOuts)
{
    // The time-outs live only in this object; the driver is never told of them.
    if (!CheckOpen())
        return false;
    OurCommTimeOuts = fTimeouts;
    return true;
}

bool TComMeridan::SetCommTimeOuts(const TCommTimeouts &OurCommTimeOuts)
{
    if (!CheckOpen())
        return false;
    fTimeouts = OurCommTimeOuts;
    return true;
}

bool TComMeridan::SetupComm(uint32_t, uint32_t)
{
    // The queue sizes are ignored.
    return CheckOpen();
}

bool TComMeridan::EscapeCommFunction(uint32_t dwFunc)
{
    if (!CheckOpen())
        return false;
    unsigned long request = 0;
    int bits = 0;
    // Each of the four functions becomes a set or clear of one modem bit; any other code fails
    // with EINVAL.
    switch (dwFunc) {
    case SETRTS: request = TIOCMBIS; bits = TIOCM_RTS; break;
    case CLRRTS: request = TIOCMBIC; bits = TIOCM_RTS; break;
    case SETDTR: request = TIOCMBIS; bits = TIOCM_DTR; break;
    case CLRDTR: request = TIOCMBIC; bits = TIOCM_DTR; break;
    default: return Fail(EINVAL);
    }
    if (ioctl(static_cast<int>(PortFile), request, &bits) != 0)
        return Fail(errno);
    return true;
}

bool TComMeridan::PurgeComm(uint32_t dwFlags)
{
    if (!CheckOpen())
        return false;
    // Unknown bits are refused, while the abort bits are accepted and do nothing; for example,
    // PURGE_TXABORT alone returns true without a flush.
    if (dwFlags & ~uint32_t(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Fail(EINVAL);
    const bool rx = dwFlags & PURGE_RXCLEAR;
    const bool tx = dwFlags & PURGE_TXCLEAR;
    if (!rx && !tx)
        return true;
    // Both clear bits flush both queues; otherwise only the named queue is flushed.
    const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    if (tcflush(static_cast<int>(PortFile), queue) != 0)
        return Fail(errno);
    return true;
}

bool TComMeridan::WriteFile(const uint8_t *lpBuffer, uint32_t nNumberOfBytesToWrite,
                            uint32_t &lpNumberOfBytesWritten)
{
    // The count is reset first and grows with each partial write, so a failure still reports how
    // many bytes were handed over.
    lpNumberOfBytesWritten = 0;
    if (!CheckOpen())
        return false;
    if (nNumberOfBytesToWrite == 0)
        return true;
    if (!lpBuffer)
        return Fail(EINVAL);
    const int fd = static_cast<int>(PortFile);
    // The 64-bit product cannot overflow. The deadline covers the whole call: a multiplier of 2
    // with a constant of 50 for 100 bytes gives 250 ms, and a limit of 0 means no deadline.
    const uint64_t limit = uint64_t(fTimeouts.WriteTotalTimeoutMultiplier) * nNumberOfBytesToWrite +
                           fTimeouts.WriteTotalTimeoutConstant;
    const TDeadline deadline = limit ? TDeadline::InMs(limit) : TDeadline::Never();

    uint32_t &done = lpNumberOfBytesWritten;
    while (done < nNumberOfBytesToWrite) {
        const ssize_t n = ::write(fd, lpBuffer + done, nNumberOfBytesToWrite - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(errno);
        // The driver's queue is full: wait for room.
        if (deadline.Reached())
            return Fail(ETIMEDOUT);
        // A poll time-out (r == 0) or EINTR only loops back, where the deadline check ends the
        // wait.
        pollfd p{fd, POLLOUT, 0};
        const int r = poll(&p, 1, deadline.PollTimeoutMs());
        if (r < 0 && errno != EINTR)
            return Fail(errno);
        if (r > 0 && (p.revents & POLLNVAL))
            return Fail(EBADF);
        // An error or hang-up without room to write means the device is unusable.
        if (r > 0 && !(p.revents & POLLOUT) && (p.revents & (POLLERR | POLLHUP)))
            return Fail(EIO);
    }
    return true;
}

bool TComMeridan::ReadFile(uint8_t *Buffer, uint32_t nByteToRead, uint32_t &NumberOfByte)
{
    NumberOfByte = 0;
    if (!CheckOpen())
        return false;
    if (nByteToRead == 0)
        return true;
    if (!Buffer)
        return Fail(EINVAL);
    const int fd = static_cast<int>(PortFile);
    const TCommTimeouts &to = fTimeouts;

    // What is there, at once.
    const bool atOnce = to.ReadIntervalTimeout == MAXDWORD &&
                        to.ReadTotalTimeoutMultiplier == 0 && to.ReadTotalTimeoutConstant == 0;
    // Whatever arrives first, waiting at most the constant for it.
    const bool firstBytes = to.ReadIntervalTimeout == MAXDWORD &&
                            to.ReadTotalTimeoutMultiplier == MAXDWORD &&
                            to.ReadTotalTimeoutConstant != 0 &&
                            to.ReadTotalTimeoutConstant != MAXDWORD;
    // In the first-bytes case the constant alone is the limit. Otherwise, for example, a
    // multiplier of 10 and a constant of 100 for 20 bytes gives 300 ms. With both totals 0 there
    // is no total limit.
    TDeadline total = TDeadline::Never();
    if (firstBytes) {
        total = TDeadline::InMs(to.ReadTotalTimeoutConstant);
    } else if (to.ReadTotalTimeoutMultiplier != 0 || to.ReadTotalTimeoutConstant != 0) {
        total = TDeadline::InMs(uint64_t(to.ReadTotalTimeoutMultiplier) * nByteToRead +
                                to.ReadTotalTimeoutConstant);
    }
    // MAXDWORD is the marker for the special modes, not a gap length.
    const bool useInterval = to.ReadIntervalTimeout != 0 && to.ReadIntervalTimeout != MAXDWORD;
    const auto interval = std::chrono::milliseconds(to.ReadIntervalTimeout);

    uint32_t &got = NumberOfByte;
    // The interval is measured from the latest chunk received, and only once got > 0.
    TMonoClock::TimePoint lastByte{};
    bool hungUp = false;
    for (;;) {
        const ssize_t n = ::read(fd, Buffer + got, nByteToRead - got);
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            lastByte = TMonoClock::Now();
            // The special modes return after the first chunk that brings any data.
            if (got == nByteToRead || atOnce || firstBytes)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(errno);
        // Nothing waiting (a raw tty answers 0 or EAGAIN).
        if (hungUp)
            return Fail(EIO);
        if (atOnce)
            return true;
        TDeadline until = total;
        // The earlier of the two limits applies; with a 50 ms interval, the call ends 50 ms after
        // the last byte unless more arrives or the total limit comes first.
        if (useInterval && got > 0)
            until = TDeadline::Earlier(until, TDeadline::At(lastByte + interval));
        // Running out of time is a success, with whatever count has arrived, 0 included.
        if (until.Reached())
            return true;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, until.PollTimeoutMs());
        if (r < 0 && errno != EINTR)
            return Fail(errno);
        if (r > 0 && (p.revents & POLLNVAL))
            return Fail(EBADF);
        // A hang-up still lets the bytes that came before it be read.
        if (r > 0 && (p.revents & (POLLERR | POLLHUP)))
            hungUp = true;
    }
}

// Copies the driver's cumulative line error counters; it fails when the driver lacks TIOCGICOUNT.
bool TComMeridan::ReadLineCounts(TLineCounts &counts) const
{
    serial_icounter_struct ic{};
    if (ioctl(static_cast<int>(PortFile), TIOCGICOUNT, &ic) != 0)
        return false;
    counts.frame = ic.frame;
    counts.overrun = ic.overrun;
    counts.parity = ic.parity;
    counts.brk = ic.brk;
    counts.bufOverrun = ic.buf_overrun;
    return true;
}

bool TComMeridan::ClearCommError(uint32_t &lpErrors, TComStat *lpStat)
{
    lpErrors = 0;
    if (!CheckOpen())
        return false;
    const int fd = static_cast<int>(PortFile);
    TLineCounts now;
    // Each counter that changed since the snapshot sets one bit, and the snapshot is then
    // replaced, so each error is reported once; for example, frame going from 3 to 5 gives
    // CE_FRAME. If reading fails now, the old snapshot is kept.
    if (fHaveCounts && ReadLineCounts(now)) {
        if (now.frame != fCounts.frame) lpErrors |= CE_FRAME;
        if (now.overrun != fCounts.overrun) lpErrors |= CE_OVERRUN;
        if (now.parity != fCounts.parity) lpErrors |= CE_RXPARITY;
        if (now.brk != fCounts.brk) lpErrors |= CE_BREAK;
        if (now.bufOverrun != fCounts.bufOverrun) lpErrors |= CE_RXOVER;
        fCounts = now;
    }
    if (lpStat) {
        int in = 0;
        int out = 0;
        // FIONREAD gives the bytes waiting in the input queue and TIOCOUTQ the bytes still queued
        // for sending; negative answers are shown as 0.
        if (ioctl(fd, FIONREAD, &in) != 0 || ioctl(fd, TIOCOUTQ, &out) != 0)
            return Fail(errno);
        lpStat->cbInQue = in > 0 ? static_cast<uint32_t>(in) : 0;
        lpStat->cbOutQue = out > 0 ? static_cast<uint32_t>(out) : 0;
    }
    return true;
}

bool TComMeridan::DrainOutput()
{
    if (!CheckOpen())
        return false;
    // tcdrain is restarted when interrupted by a signal; any other error ends the wait.
    while (tcdrain(static_cast<int>(PortFile)) != 0) {
        if (errno != EINTR)
            return Fail(errno);
    }
    return true;
}
