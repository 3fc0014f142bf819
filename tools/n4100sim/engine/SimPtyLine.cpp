/*
 * Serves a SimBus over a pseudo-terminal master. Start opens the master and slave, puts the slave
 * in raw mode, creates an eventfd and an optional symlink, and then starts a thread that runs Run.
 * Run reads request bytes from the master and frames them by their length byte. It passes each
 * complete frame to the bus and paces the answer bytes out one byte time apart, after a
 * turnaround. Stop signals the eventfd, joins the thread and closes the descriptors. The thread
 * bumps fCancelled and fDropped, and other threads read them through the atomics.
 */
#include "tools/n4100sim/engine/SimPtyLine.h"

#include "platform/MonoClock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>

namespace {
using TClock = std::chrono::steady_clock;

// Converts fractional milliseconds to steady_clock ticks, truncating. The 9600-baud, one-stop-bit
// byte time of 1000 × 10 / 9600 ≈ 1.0417 ms becomes 1041666 ns on a clock that counts nanoseconds.
TClock::duration Ms(double ms)
{
    return std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double, std::milli>(ms));
}

// An answer being paced out. Byte k is due at start + (k + 1) byte times, so each byte leaves one
// byte time after the previous one. sent counts the bytes already written and indexes the next
// byte.
struct TPendingAnswer {
    std::vector<uint8_t> bytes;
    TClock::time_point start;
    size_t sent = 0;
};
} // namespace

SimPtyLine::SimPtyLine(SimBus& bus, TSimLineTiming timing) : fBus(bus), fTiming(timing)
{
    // A zero baud rate would make ByteTimeMs divide by zero, so it falls back to 9600. Any
    // stop-bit count other than 2 becomes 1.
    if (fTiming.Baud == 0)
        fTiming.Baud = 9600;
    if (fTiming.StopBits != 2)
        fTiming.StopBits = 1;
}

SimPtyLine::~SimPtyLine() { Stop(); }

bool SimPtyLine::Start(const std::string& linkPath)
{
    if (Running())
        return false;
    fMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fMaster < 0)
        return false;
    char name[128];
    // Each failure path calls Stop, which closes whatever was already opened and resets it to -1,
    // so a failed Start leaves no descriptor behind.
    if (grantpt(fMaster) != 0 || unlockpt(fMaster) != 0 || ptsname_r(fMaster, name, sizeof name) != 0) {
        Stop();
        return false;
    }
    fSlavePath = name;
    // With a non-blocking master, a read after ppoll cannot hang, and a write into a full buffer
    // fails at once instead of stalling the pacing loop.
    fcntl(fMaster, F_SETFL, fcntl(fMaster, F_GETFL) | O_NONBLOCK);

    // Holding the slave open keeps the master usable while no program has the
    // port open, and lets us put the line in raw mode before anyone opens it.
    fSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fSlave < 0) {
        Stop();
        return false;
    }
    termios tio{};
    if (tcgetattr(fSlave, &tio) == 0) {
        cfmakeraw(&tio);
        // This speed does not affect pacing; answers are timed from fTiming alone.
        cfsetspeed(&tio, B9600);
        tcsetattr(fSlave, TCSANOW, &tio);
    }

    fWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fWake < 0) {
        Stop();
        return false;
    }
    if (!linkPath.empty()) {
        struct stat st{};
        // Only an existing symlink is removed. A regular file at linkPath makes symlink fail, and
        // then Start returns false.
        if (lstat(linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            unlink(linkPath.c_str());
        if (symlink(name, linkPath.c_str()) != 0) {
            Stop();
            return false;
        }
        fLinkPath = linkPath;
    }
    // The thread starts last, so Running() becomes true only after every descriptor and the link
    // exist.
    fThread = std::thread([this] { Run(); });
    return true;
}

void SimPtyLine::Stop()
{
    if (fThread.joinable()) {
        const uint64_t one = 1;
        // The eventfd write wakes the ppoll in Run, which leaves its loop. The join has to come
        // before the closes below, because the thread still uses these descriptors.
        [[maybe_unused]] ssize_t w = write(fWake, &one, sizeof one);
        fThread.join();
    }
    for (int* fd : {&fWake, &fSlave, &fMaster}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (!fLinkPath.empty()) {
        unlink(fLinkPath.c_str());
        fLinkPath.clear();
    }
}

void SimPtyLine::Run()
{
    // The answer bytes are due at fixed moments; without this every ppoll
    // here would end up to the default timer slack (50 us) late.
    UsePreciseTimers();
    // At the default timing these come to about 1.0417 ms per byte, a 5 ms turnaround and a 50 ms
    // gap.
    const auto byteTime = Ms(fTiming.ByteTimeMs());
    const auto turnaround = Ms(fTiming.TurnaroundMs);
    const auto gap = std::chrono::milliseconds(fTiming.GapTimeoutMs);

    std::vector<uint8_t> partial;
    TClock::time_point firstByte{}, lastByte{};
    std::optional<TPendingAnswer> pending;

    // Hands a complete frame to the bus and schedules its answer. lineEnd is when the last byte
    // would have left a real line: seven bytes starting at t end at t + 7 × 1.0417 ≈ t + 7.29 ms.
    // The answer starts one turnaround plus the bus's extra delay after the later of lineEnd and
    // now.
    auto onFrame = [&](TClock::time_point now) {
        const TSimAnswer answer = fBus.Exchange(partial);
        const auto lineEnd = firstByte + byteTime * static_cast<long>(partial.size());
        partial.clear();
        if (answer.Bytes.empty())
            return;
        pending = TPendingAnswer{answer.Bytes,
                                 std::max(lineEnd, now) + turnaround +
                                     std::chrono::milliseconds(answer.ExtraDelayMs)};
    };

    auto onByte = [&](uint8_t b, TClock::time_point now) {
        if (partial.empty()) {
            if (pending) {
                // A 0xFF is skipped only while no answer byte has gone out and the first one is
                // not yet due. After that, any byte, 0xFF included, cancels the rest of the
                // answer.
                if (b == 0xFF && pending->sent == 0 && now < pending->start)
                    return; // the host's filler after its checksum
                ++fCancelled; // half-duplex: the host talks, the device stops
                pending.reset();
            }
            firstByte = now;
        }
        partial.push_back(b);
        lastByte = now;
        if (partial.size() >= 2) {
            // A frame is complete when it holds one more byte than the value of its second byte.
            // With 6 there, the seventh byte completes it.
            const size_t expected = partial[1] + 1u;
            if (partial[1] < 5) {
                ++fDropped; // no request is that short: resynchronise
                partial.clear();
            } else if (partial.size() == expected) {
                onFrame(now);
            }
        }
    };

    // Each pass sleeps until the earlier of the next answer byte's due time and the partial
    // frame's gap deadline. With neither pending, it sleeps indefinitely.
    for (;;) {
        std::optional<TClock::time_point> deadline;
        if (pending)
            deadline = pending->start + byteTime * static_cast<long>(pending->sent + 1);
        if (!partial.empty()) {
            const auto d = lastByte + gap;
            deadline = deadline ? std::min(*deadline, d) : d;
        }
        timespec ts{};
        timespec* tsp = nullptr;
        if (deadline) {
            // A deadline already past gives a zero timeout, so ppoll returns at once and the
            // overdue work below runs.
            const auto left = std::max(TClock::duration::zero(), *deadline - TClock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = ns / 1000000000;
            ts.tv_nsec = ns % 1000000000;
            tsp = &ts;
        }
        pollfd fds[2] = {{fMaster, POLLIN, 0}, {fWake, POLLIN, 0}};
        const int r = ppoll(fds, 2, tsp, nullptr);
        // After EINTR the pass skips reading and goes straight to the time checks with fresh
        // deadlines. Any other poll error ends the thread.
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && (fds[1].revents & POLLIN))
            break;
        auto now = TClock::now();
        if (r > 0 && (fds[0].revents & POLLIN)) {
            uint8_t buf[512];
            // All bytes from one read share one timestamp, so a frame starting mid-buffer takes
            // the read time as its first-byte time.
            const ssize_t n = read(fMaster, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                onByte(buf[i], now);
        }
        // Refreshed because the bus exchange inside onByte can take time.
        now = TClock::now();
        if (!partial.empty() && now >= lastByte + gap) {
            ++fDropped;
            partial.clear();
        }
        // Writes every byte that is already due, so a late wake-up catches up by sending several
        // bytes in one pass.
        while (pending && now >= pending->start + byteTime * static_cast<long>(pending->sent + 1)) {
            const uint8_t b = pending->bytes[pending->sent];
            if (write(fMaster, &b, 1) != 1) {
                pending.reset(); // nobody drains the line: the answer is lost
                break;
            }
            if (++pending->sent == pending->bytes.size())
                pending.reset();
        }
    }
}
