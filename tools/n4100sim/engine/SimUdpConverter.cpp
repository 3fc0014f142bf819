/*
 * Runs a simulated Ethernet-to-RS-485 converter on a loopback UDP socket. Start binds the
 * listening socket and the optional stranger socket, reads back the real port, creates an eventfd
 * and starts a thread that runs Run. Run records every datagram with a full header in fRequests
 * under fMutex, wakes WaitForRequests, and passes datagrams with version nibble 1 to Serve. Serve
 * picks the first fault that has strikes left, exchanges the frame with the bus, and sends the
 * faulty and correct answers. Every wait goes through Pause, so Stop can cut it short. Callers and
 * the thread share faults and requests under fMutex.
 */
#include "tools/n4100sim/engine/SimUdpConverter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// The high nibble of kVersion is the version 1 that Run requires on requests.
constexpr uint8_t kVersion = 0x10;
constexpr uint8_t kPackType = 0x10;
constexpr size_t kHeader = 5;

struct TFaultName {
    const char* name;
    TSimUdpFaultKind kind;
};
// Several names can map to one kind. SimUdpFaultName returns the first match, so the name listed
// first for each kind is the one reported.
const TFaultName FaultNames[] = {
    {"wrong version", TSimUdpFaultKind::WrongVersion},
    {"type two", TSimUdpFaultKind::TypeTwo},
    {"type 2", TSimUdpFaultKind::TypeTwo},
    {"stranger", TSimUdpFaultKind::Stranger},
    {"unconfigured sender", TSimUdpFaultKind::Stranger},
    {"zero length", TSimUdpFaultKind::ZeroLength},
    {"silence", TSimUdpFaultKind::Silence},
};

// Lower-cases ASCII letters and turns dashes and underscores into spaces, so "Zero_Length" becomes
// "zero length".
std::string NormalName(std::string_view name)
{
    std::string n;
    for (char c : name)
        n += (c == '-' || c == '_') ? ' ' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return n;
}

bool ParseAddress(const std::string& text, in_addr& out)
{
    return inet_pton(AF_INET, text.c_str(), &out) == 1;
}

// A UDP socket bound to address:port; -1 on failure (error text in err).
int BoundSocket(const std::string& address, uint16_t port, std::string& err)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (!ParseAddress(address, a.sin_addr) || !SimIsLoopbackAddress(address)) {
        err = "not a loopback address: " + address;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // Port 0 lets the kernel pick a free port.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        err = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<uint8_t> Wrap(const std::vector<uint8_t>& frame, uint16_t number, uint8_t version,
                          uint8_t packType, uint8_t length)
{
    // The header is version, length, sequence number high byte, low byte, then packet type. length
    // is passed apart from frame.size(), so a datagram can announce 0 while still carrying the
    // frame. Number 0x1234 becomes the bytes 0x12, 0x34.
    std::vector<uint8_t> d(kHeader + frame.size());
    d[0] = version;
    d[1] = length;
    d[2] = static_cast<uint8_t>(number >> 8);
    d[3] = static_cast<uint8_t>(number & 0xFF);
    d[4] = packType;
    std::copy(frame.begin(), frame.end(), d.begin() + kHeader);
    return d;
}

} // namespace

bool SimIsLoopbackAddress(const std::string& address)
{
    in_addr a{};
    if (!ParseAddress(address, a))
        return false;
    // The first octet in host order: 127.x.y.z gives 127.
    return (ntohl(a.s_addr) >> 24) == 127;
}

std::optional<TSimUdpFaultKind> SimUdpFaultKindFromName(std::string_view name)
{
    const std::string n = NormalName(name);
    for (const auto& f : FaultNames)
        if (n == f.name)
            return f.kind;
    return std::nullopt;
}

std::string SimUdpFaultName(TSimUdpFaultKind kind)
{
    for (const auto& f : FaultNames)
        if (f.kind == kind)
            return f.name;
    // Returned only for a kind with no entry in FaultNames.
    return "?";
}

TSimUdpFault TSimUdpFault::Named(std::string_view name)
{
    const auto kind = SimUdpFaultKindFromName(name);
    if (!kind)
        throw std::invalid_argument("unknown converter fault: " + std::string(name));
    TSimUdpFault f;
    f.Kind = *kind;
    return f;
}

SimUdpConverter::SimUdpConverter(SimBus& bus, std::string address, uint16_t port,
                                 std::string strangerAddress)
    : fBus(bus), fAddress(std::move(address)), fPort(port), fStrangerAddress(std::move(strangerAddress))
{
}

SimUdpConverter::~SimUdpConverter() { Stop(); }

std::string SimUdpConverter::Endpoint() const { return fAddress + ":" + std::to_string(fPort); }

bool SimUdpConverter::Start()
{
    // Unlike the pseudo-terminal line, a second Start while running reports success without
    // binding again.
    if (Running())
        return true;
    fError.clear();
    fSocket = BoundSocket(fAddress, fPort, fError);
    if (fSocket < 0)
        return false;
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&bound), &len);
    // After binding to port 0 the kernel has chosen the port. Reading it back lets Port and
    // Endpoint report the real number.
    fPort = ntohs(bound.sin_port);
    if (!fStrangerAddress.empty()) {
        // The stranger socket binds to any free port, so its datagrams come from another address
        // and port than the converter's.
        fStranger = BoundSocket(fStrangerAddress, 0, fError);
        if (fStranger < 0) {
            Stop();
            return false;
        }
    }
    fWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fWake < 0) {
        fError = std::string("eventfd: ") + std::strerror(errno);
        Stop();
        return false;
    }
    // Cleared before the thread starts, because Run's loop exits at once while fStop is set, as it
    // is after a Stop.
    fStop = false;
    fThread = std::thread([this] { Run(); });
    return true;
}

void SimUdpConverter::Stop()
{
    // fStop is set before the wake-up, so a Pause or Run between polls still sees it. The eventfd
    // write wakes whichever poll the thread is in.
    fStop = true;
    if (fWake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(fWake, &one, sizeof one);
    }
    if (fThread.joinable())
        fThread.join();
    for (int* fd : {&fWake, &fStranger, &fSocket}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void SimUdpConverter::AddFault(TSimUdpFault fault)
{
    std::lock_guard lock(fMutex);
    fFaults.push_back(fault);
}

void SimUdpConverter::ClearFaults()
{
    std::lock_guard lock(fMutex);
    fFaults.clear();
}

std::vector<TSimUdpRequest> SimUdpConverter::Requests() const
{
    std::lock_guard lock(fMutex);
    return fRequests;
}

size_t SimUdpConverter::RequestCount() const
{
    std::lock_guard lock(fMutex);
    return fRequests.size();
}

void SimUdpConverter::ClearRequests()
{
    std::lock_guard lock(fMutex);
    fRequests.clear();
}

bool SimUdpConverter::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(fMutex);
    // True as soon as at least n requests are recorded, false if the timeout passes first. Run
    // notifies after every recorded datagram.
    return fChanged.wait_for(lock, timeout, [&] { return fRequests.size() >= n; });
}

bool SimUdpConverter::Pause(int ms)
{
    // Zero or negative means no sleep; the result only reports whether a stop was requested.
    if (ms <= 0)
        return !fStop;
    pollfd p{fWake, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (fStop)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // Polls the eventfd for the time left plus 1 ms, because the millisecond count is
        // truncated. A Stop write makes poll return early, and the next pass then sees fStop.
        if (left.count() <= 0)
            return true;
        ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
}

void SimUdpConverter::SendTo(int fd, const std::vector<uint8_t>& datagram, const std::string& address,
                             uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Answers go back to the sender, and only ever to a loopback address.
    if (!ParseAddress(address, to.sin_addr) || !SimIsLoopbackAddress(address))
        return;
    // fSent counts only datagrams the kernel accepted.
    if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) >= 0)
        ++fSent;
}

void SimUdpConverter::Run()
{
    uint8_t buf[2048];
    while (!fStop) {
        pollfd fds[2] = {{fSocket, POLLIN, 0}, {fWake, POLLIN, 0}};
        // No timeout: only a datagram or the Stop wake-up ends the wait.
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fStop || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got = ::recvfrom(fSocket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // Datagrams shorter than the five-byte header are neither recorded nor answered. A failed
        // recvfrom returns -1 and is skipped here as well.
        if (got < static_cast<ssize_t>(kHeader))
            continue;
        TSimUdpRequest request;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        request.FromAddress = text;
        request.FromPort = ntohs(from.sin_port);
        request.Version = buf[0];
        request.Length = buf[1];
        request.Number = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
        request.PackType = buf[4];
        const size_t arrived = static_cast<size_t>(got) - kHeader;
        // The frame is cut to the announced Length, or to the bytes that arrived when fewer came:
        // Length 10 with 6 payload bytes keeps 6.
        request.Frame.assign(buf + kHeader, buf + kHeader + std::min<size_t>(request.Length, arrived));
        {
            std::lock_guard lock(fMutex);
            // Requests with a wrong version are recorded too, before the version check below.
            fRequests.push_back(request);
        }
        fChanged.notify_all();
        if ((request.Version >> 4) != 1)
            continue;  // not a converter datagram
        Serve(request);
    }
}

void SimUdpConverter::Serve(const TSimUdpRequest& request)
{
    std::optional<TSimUdpFault> fault;
    {
        std::lock_guard lock(fMutex);
        // Faults are tried in the order they were added. The first one with strikes left is used
        // and spends one strike, so with Count 2 it strikes two requests and the next fault then
        // takes over. A negative Count never runs out.
        for (TSimUdpFault& f : fFaults) {
            if (f.Count >= 0 && f.Struck >= f.Count)
                continue;
            ++f.Struck;
            // Copied under the lock, so the sending below runs without holding the mutex.
            fault = f;
            break;
        }
    }
    // Silence returns before the bus exchange, so the device never sees the request.
    if (fault && fault->Kind == TSimUdpFaultKind::Silence)
        return;

    const TSimAnswer answer = fBus.Exchange(request.Frame);
    if (!Pause(answer.ExtraDelayMs))
        return;
    // The length byte keeps only the low eight bits of the answer size, so a 300-byte answer would
    // announce 44.
    const uint8_t length = static_cast<uint8_t>(answer.Bytes.size() & 0xFF);
    const std::vector<uint8_t> good = Wrap(answer.Bytes, request.Number, kVersion, kPackType, length);

    // ZeroLength sends no faulty datagrams; it only changes the header of the final answer.
    if (fault && fault->Kind != TSimUdpFaultKind::ZeroLength) {
        if (!Pause(fault->DelayMs))
            return;
        for (int i = 0; i < fault->Datagrams; ++i) {
            if (i > 0 && !Pause(fault->IntervalMs))
                return;
            switch (fault->Kind) {
            case TSimUdpFaultKind::WrongVersion:
                SendTo(fSocket, Wrap(answer.Bytes, request.Number, 0x20, kPackType, length),
                       request.FromAddress, request.FromPort);
                break;
            case TSimUdpFaultKind::TypeTwo:
                SendTo(fSocket, Wrap(answer.Bytes, request.Number, kVersion, 0x12, length),
                       request.FromAddress, request.FromPort);
                break;
            case TSimUdpFaultKind::Stranger:
                // Stranger datagrams go out only when a stranger socket was bound.
                if (fStranger >= 0)
                    SendTo(fStranger, good, request.FromAddress, request.FromPort);
                break;
            default:
                break;
            }
        }
        // With NoAnswer set, only the faulty datagrams are sent.
        if (!fault->ThenAnswer || !Pause(fault->AnswerDelayMs))
            return;
    }
    // The faulty datagrams above have already gone out even when this answer is empty.
    if (answer.Bytes.empty())
        return;  // the device stays silent
    if (fault && fault->Kind == TSimUdpFaultKind::ZeroLength) {
        SendTo(fSocket, Wrap(answer.Bytes, request.Number, kVersion, kPackType, 0), request.FromAddress,
               request.FromPort);
        return;
    }
    SendTo(fSocket, good, request.FromAddress, request.FromPort);
}
