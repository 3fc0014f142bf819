/*
 * Carries one request frame per local stream-socket connection between a client call and a server
 * thread. The client connects, writes two length-prefixed blocks (method name, then frame), reads
 * one length-prefixed reply block and closes. The server thread accepts connections one at a time,
 * reads the two blocks, checks the name, passes the frame to the handler and writes the handler's
 * bytes back as one block. Start must bind and listen before the thread exists; Stop wakes that
 * thread through the eventfd, joins it and removes the socket file.
 */
#include "CoreComp/DemoExchange.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {
using TClock = std::chrono::steady_clock;

// Time-out for one server-side call: a client that stalls mid-message is cut.
constexpr int ServerIoTimeoutMs = 2000;

bool MakeAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // Rejects an empty path and one whose characters plus terminating zero would not fit in
    // sun_path; the zero-filled address keeps the unused tail defined.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int RemainingMs(TClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    // Clamped to 0 because poll treats a negative time-out as waiting forever; a passed deadline
    // must make poll return at once.
    return left < 0 ? 0 : static_cast<int>(left);
}

bool ReadExact(int fd, uint8_t* buf, size_t n, TClock::time_point deadline)
{
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in poll before each recv keeps a stalled peer from blocking past the deadline,
        // which is shared by every read of one message.
        const int r = poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        // r == 0 is the time-out.
        if (r <= 0)
            return false;
        const ssize_t k = recv(fd, buf + got, n - got, 0);
        if (k < 0 && errno == EINTR)
            continue;
        // k == 0 means the peer closed before n bytes arrived.
        if (k <= 0)
            return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t k = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        done += static_cast<size_t>(k);
    }
    return true;
}

void PutBlock(std::vector<uint8_t>& out, const uint8_t* data, size_t n)
{
    // Two little-endian length bytes; n = 300 gives 0x2C then 0x01.
    out.push_back(static_cast<uint8_t>(n & 0xFF));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.insert(out.end(), data, data + n);
}

bool GetBlock(int fd, std::vector<uint8_t>& out, TClock::time_point deadline)
{
    uint8_t len[2];
    if (!ReadExact(fd, len, 2, deadline))
        return false;
    // Rebuilds the little-endian length (0x2C, 0x01 gives 300); a zero length succeeds without a
    // second read.
    out.assign(len[0] | (len[1] << 8), 0);
    return out.empty() || ReadExact(fd, out.data(), out.size(), deadline);
}

int ConnectTo(const std::string& path)
{
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
} // namespace

std::string DemoServerPath()
{
    // First non-empty source wins: the explicit variable, then the runtime directory, then a
    // per-user directory.
    if (const char* p = std::getenv("N4100CFG_DEMO_SOCKET"); p && *p)
        return p;
    if (const char* p = std::getenv("XDG_RUNTIME_DIR"); p && *p)
        return std::string(p) + "/" + DemoObjectName;
    const std::string dir = "/tmp/n4100cfg-" + std::to_string(getuid());
    // An existing directory makes mkdir fail; that result is not checked and the path is returned
    // either way.
    mkdir(dir.c_str(), 0700);
    return dir + "/" + DemoObjectName;
}

bool DemoTransceiving(const std::vector<uint8_t>& frame, std::vector<uint8_t>& answer, int timeoutMs)
{
    return DemoTransceivingAt(DemoServerPath(), frame, answer, timeoutMs);
}

bool DemoTransceivingAt(const std::string& path, const std::vector<uint8_t>& frame,
                        std::vector<uint8_t>& answer, int timeoutMs)
{
    // Cleared first so answer is empty on every false return.
    answer.clear();
    // The deadline bounds only reading the reply; connecting and writing are not timed against it.
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = ConnectTo(path);
    if (fd < 0)
        return false;
    std::vector<uint8_t> msg;
    const size_t nameLen = std::strlen(DemoMethodName);
    PutBlock(msg, reinterpret_cast<const uint8_t*>(DemoMethodName), nameLen);
    PutBlock(msg, frame.data(), frame.size());
    std::vector<uint8_t> reply;
    // The reply is read only after the whole request was written.
    const bool ok = WriteAll(fd, msg) && GetBlock(fd, reply, deadline);
    close(fd);
    if (ok)
        answer = std::move(reply);
    return ok;
}

TDemoServer::TDemoServer(THandler handler, std::string path)
    : fHandler(std::move(handler)), fPath(std::move(path))
{
}

TDemoServer::~TDemoServer() { Stop(); }

bool TDemoServer::Start()
{
    // A second Start on a running server returns false.
    if (Running())
        return false;
    sockaddr_un addr;
    if (!MakeAddress(fPath, addr))
        return false;
    // A socket file nobody answers on is a leftover of a server that died.
    if (const int probe = ConnectTo(fPath); probe >= 0) {
        // Another server answers on this path, so it is left alone.
        close(probe);
        return false;
    }
    struct stat st{};
    // Only a socket file is removed; any other file stays and makes bind fail.
    if (lstat(fPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(fPath.c_str());

    fListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The eventfd is Run's stop signal: becoming readable ends its poll loop.
    fWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fListen < 0 || fWake < 0 || bind(fListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fListen, 8) != 0) {
        // Stop closes whichever descriptors were opened; no thread exists yet, so it neither joins
        // nor unlinks.
        Stop();
        return false;
    }
    // The thread starts only after listen succeeded, so Run always sees valid descriptors.
    fThread = std::thread([this] { Run(); });
    return true;
}

void TDemoServer::Stop()
{
    if (fThread.joinable()) {
        const uint64_t one = 1;
        // Adding 1 makes the eventfd readable, which ends Run.
        [[maybe_unused]] ssize_t w = write(fWake, &one, sizeof one);
        fThread.join();
        // Unlinked only when a thread ran, that is, when Start bound this path.
        unlink(fPath.c_str());
    }
    if (fListen >= 0)
        close(fListen);
    if (fWake >= 0)
        close(fWake);
    // Reset so a later Stop, such as the destructor's, does nothing.
    fListen = fWake = -1;
}

void TDemoServer::Run()
{
    for (;;) {
        pollfd fds[2] = {{fListen, POLLIN, 0}, {fWake, POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // The wake descriptor is checked first, so a stop request wins even over a pending
        // connection.
        if (r < 0 || (fds[1].revents & POLLIN))
            return;
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Served inline: the next connection is accepted only after this one is closed.
                Serve(fd);
                close(fd);
            }
        }
    }
}

void TDemoServer::Serve(int fd)
{
    // One deadline covers both blocks, so a client that stalls anywhere is cut after 2 s.
    const auto deadline = TClock::now() + std::chrono::milliseconds(ServerIoTimeoutMs);
    std::vector<uint8_t> name, frame;
    if (!GetBlock(fd, name, deadline) || !GetBlock(fd, frame, deadline))
        return;
    // A wrong method name closes the connection with no reply; the client then sees false.
    if (std::string(name.begin(), name.end()) != DemoMethodName)
        return;
    // Counted before the handler runs and only for the matching method name.
    ++fCalls;
    const std::vector<uint8_t> answer = fHandler(frame);
    std::vector<uint8_t> reply;
    PutBlock(reply, answer.data(), answer.size());
    // An empty handler result still sends a zero-length block, which the client reports as success
    // with an empty answer.
    WriteAll(fd, reply);
}
