/*
 * Implements the pseudo-terminal helper. The constructor opens a master, grants and unlocks its
 * slave, holds the slave open in raw mode and makes the master non-blocking; if any step fails,
 * every descriptor stays at -1. Write and Read loop over non-blocking calls and sleep in poll
 * until a deadline. Play runs a script on a thread that shares Write and fPlayedOk with the
 * caller. WaitPlayed joins that thread, and HangUp and the destructor call it first, so the script
 * is done before the master closes.
 */
#include "support/Pty.h"

#include "platform/MonoClock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace n4100test {

TPty::TPty()
{
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal, and
    // O_CLOEXEC keeps the descriptor out of programs the tests start.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return;
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return;
    }
    const int keeper = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (keeper < 0) {
        close(master);
        return;
    }
    termios t{};
    if (tcgetattr(keeper, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(keeper, TCSANOW, &t);
    }
    // With a non-blocking master, write and read return EAGAIN instead of stalling, so both loops
    // can wait in poll with a deadline.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The members are set only after every step has succeeded, so a failed constructor leaves
    // IsOpen false and nothing to close.
    fMaster = master;
    fKeeper = keeper;
    fSlavePath = name;
}

TPty::~TPty()
{
    // The script thread has to be joined before destruction, because destroying a joinable
    // std::thread terminates the program.
    WaitPlayed();
    HangUp();
    if (fKeeper >= 0)
        close(fKeeper);
}

std::u16string TPty::SlaveName() const
{
    return std::u16string(fSlavePath.begin(), fSlavePath.end());
}

bool TPty::Write(const std::vector<uint8_t> &bytes)
{
    const TDeadline deadline = TDeadline::InMs(5000);
    size_t done = 0;
    // An empty vector returns true at once, even when the master is closed. A partial write only
    // advances done, and the loop continues from there.
    while (done < bytes.size()) {
        if (fMaster < 0)
            return false;
        const ssize_t n = write(fMaster, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.Reached())
            return false;
        pollfd p{fMaster, POLLOUT, 0};
        poll(&p, 1, deadline.PollTimeoutMs());
    }
    return true;
}

std::vector<uint8_t> TPty::Read(size_t count, std::chrono::milliseconds timeout)
{
    std::vector<uint8_t> out;
    const TDeadline deadline = TDeadline::In(timeout);
    uint8_t buf[4096];
    while (fMaster >= 0 && out.size() < count) {
        // Each chunk is capped at the buffer size, so Drain's count of SIZE_MAX reads until the
        // line is empty without overflowing anything.
        const size_t want = std::min(count - out.size(), sizeof buf);
        const ssize_t n = read(fMaster, buf, want);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        // With a zero timeout, as Drain uses, the deadline has already passed, so the first EAGAIN
        // ends the read.
        if (deadline.Reached())
            break;
        pollfd p{fMaster, POLLIN, 0};
        poll(&p, 1, deadline.PollTimeoutMs());
    }
    return out;
}

void TPty::Drain()
{
    Read(SIZE_MAX, std::chrono::milliseconds(0));
}

void TPty::Play(std::vector<TPtyStep> steps)
{
    // The previous script is joined first, because assigning to a joinable fPlayer would terminate
    // the program.
    WaitPlayed();
    fPlayedOk = true;
    fPlayer = std::thread([this, steps = std::move(steps)] {
        bool ok = true;
        for (const TPtyStep &step : steps) {
            SleepFor(step.delay);
            // Write is evaluated before ok, so later steps are still written after a failure; once
            // any write fails, ok stays false.
            ok = Write(step.bytes) && ok;
        }
        fPlayedOk = ok;
    });
}

bool TPty::WaitPlayed()
{
    if (fPlayer.joinable())
        fPlayer.join();
    return fPlayedOk;
}

void TPty::HangUp()
{
    WaitPlayed();
    if (fMaster >= 0) {
        close(fMaster);
        fMaster = -1;
    }
}

} // namespace n4100test
