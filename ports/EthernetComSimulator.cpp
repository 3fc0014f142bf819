/*
 * Sends a bus frame as a UDP datagram to every configured converter and waits for the first answer
 * from one of them. Addresses enter through LoadAllIPLongFromStr, AddStrAddress or AddAddress,
 * which group them into socket slots by port. The vectors WorkSockets, WorkEvents and
 * WorkSocketsPropertys are indexed by slot and are grown and cleared together, so they stay the
 * same length. Open creates and binds one socket per slot, Send drains stale datagrams before
 * writing, and Recv polls every socket until a configured address answers or the wait runs out.
 * Close releases the sockets but keeps the slots, so Open can run again.
 */
#include "ports/EthernetComSimulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "CoreComp/uStringBytes.h"
#include "ports/LogFiles.h"
#include "platform/MonoClock.h"

namespace {

// Sleep before each wait of a receive, until a stranger has been seen.
constexpr auto kPreWaitSleep = std::chrono::milliseconds(15);
// The drain before a send takes at most this many datagrams or this long: a
// stranger flooding the port cannot hold the exchange there.
constexpr int kDrainMaxDatagrams = 256;
constexpr auto kDrainMaxTime = std::chrono::milliseconds(3);
// Receive buffer asked for each socket (the system may give less): room for a
// converter's answer behind a burst of strangers' datagrams.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

// The four octets of an IPv4 address as laid out in memory, first in the lowest byte.
uint32_t ValueOfInAddr(const in_addr &addr)
{
    uint8_t b[4];
    std::memcpy(b, &addr.s_addr, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Upper-case hex pairs separated by spaces, e.g. {0x10, 0x0A} gives "10 0A"; within this file only
// the receive trace uses it.
std::string HexOf(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

void Trace(const std::string &line)
{
    TLogFile::WriteToLog(QString::fromStdString(line));
}

std::string SenderText(const sockaddr_in &a)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// Whole milliseconds elapsed since t on TMonoClock, truncated toward zero.
int64_t MsSince(TMonoClock::TimePoint t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TMonoClock::Now() - t).count();
}

} // namespace

TEthernet_COM_Simulator::TEthernet_COM_Simulator() = default;

TEthernet_COM_Simulator::~TEthernet_COM_Simulator()
{
    Close();
    ClearAdress();
}

void TEthernet_COM_Simulator::ClearAdress()
{
    // Callers close first; a socket still open here would otherwise be lost
    // with its slot, so it is closed too.
    Close();
    // All four vectors are cleared together, so no address keeps a SocketIndex into a slot that no
    // longer exists.
    AIPStrings.clear();
    WorkSockets.clear();
    WorkSocketsPropertys.clear();
    WorkEvents.clear();
}

bool TEthernet_COM_Simulator::AddStrAddress(const std::string &Str)
{
    // The split is at the first colon, so in "a:1:2" the port text is "1:2", which fails the digit
    // check.
    const size_t colon = Str.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = Str.substr(0, colon);
    const std::string portText = Str.substr(colon + 1);
    // A decimal number that fits the 32-bit integer the configuration tools
    // write; taken modulo 65536.
    if (portText.empty() || portText.size() > 10)
        return false;
    // At most ten digits keep the uint64_t sum from overflowing. For example, "70000" passes the
    // 0x7FFFFFFF check and becomes 70000 % 65536 = 4464.
    uint64_t port = 0;
    for (char c : portText) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + uint64_t(c - '0');
    }
    if (port > 0x7FFFFFFFull)
        return false;
    AddAddress(host, static_cast<uint16_t>(port % 65536));
    return true;
}

uint32_t TEthernet_COM_Simulator::ValueIPOf(const std::string &IP)
{
    uint32_t value = 0;
    int converted = 0;
    std::string digits;
    auto convert = [&]() -> bool {
        if (digits.empty())
            return true;
        if (digits.size() > 9)  // does not parse as a 32-bit number
            return false;
        const uint32_t number = static_cast<uint32_t>(std::stoul(digits));
        if (converted < 4)
            value += number << (8 * converted);
        ++converted;
        digits.clear();
        return true;
    };
    for (size_t i = 0; i < IP.size(); ++i) {
        const char c = IP[i];
        if (c >= '0' && c <= '9')
            digits += c;
        const bool last = i + 1 == IP.size();
        if (c == '.' || last) {
            if (!convert())
                break;
        }
    }
    return value;
}

void TEthernet_COM_Simulator::AddAddress(const std::string &IP, uint16_t Port)
{
    TObjIPStrings entry;
    entry.IP = IP;
    entry.Port = Port;
    entry.valueIP = ValueIPOf(IP);
    // Addresses on the same port share one slot. The first address on a new port appends a slot
    // with no socket (-1 in WorkSockets and in WorkEvents), and Open fills it later. An address
    // added after Open on a new port therefore sits on a closed slot.
    for (size_t i = 0; i < WorkSocketsPropertys.size(); ++i) {
        if (WorkSocketsPropertys[i].Port == Port) {
            entry.SocketIndex = static_cast<int32_t>(i);
            break;
        }
    }
    if (entry.SocketIndex < 0) {
        TPropertySockets slot;
        slot.Port = Port;
        WorkSocketsPropertys.push_back(slot);
        WorkSockets.push_back(-1);
        WorkEvents.push_back(pollfd{-1, POLLIN, 0});
        entry.SocketIndex = static_cast<int32_t>(WorkSocketsPropertys.size() - 1);
    }
    AIPStrings.push_back(entry);
}

in_addr_t TEthernet_COM_Simulator::BindAddressOf(size_t slot) const
{
    // Addresses that are not dotted IPv4 are never sent to and do not count.
    bool loopback = false;
    for (const TObjIPStrings &a : AIPStrings) {
        in_addr parsed{};
        if (a.SocketIndex != static_cast<int32_t>(slot) || inet_pton(AF_INET, a.IP.c_str(), &parsed) != 1)
            continue;
        if ((ValueOfInAddr(parsed) & 0xFF) != 127)
            return htonl(INADDR_ANY);
        loopback = true;
    }
    return loopback ? htonl(INADDR_LOOPBACK) : htonl(INADDR_ANY);
}

void TEthernet_COM_Simulator::Open()
{
    for (size_t i = 0; i < WorkSocketsPropertys.size(); ++i) {
        TPropertySockets &slot = WorkSocketsPropertys[i];
        // The socket is non-blocking, so the MSG_DONTWAIT reads and the zero-timeout drain never
        // stall. It is close-on-exec, so a program started by exec does not inherit the bound
        // port.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            fLastError = errno;
        WorkSockets[i] = fd;
        WorkEvents[i] = pollfd{fd, POLLIN, 0};
        // A socket that could not be created still counts as open; Send skips it.
        slot.Open = true;
        slot.RecvAddr = sockaddr_in{};
        slot.RecvAddr.sin_family = AF_INET;
        slot.RecvAddr.sin_port = htons(slot.Port);
        slot.RecvAddr.sin_addr.s_addr = BindAddressOf(i);
        slot.RecvBind = false;
        if (fd >= 0) {
            const int size = kReceiveBufferBytes;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            slot.RecvBind = ::bind(fd, reinterpret_cast<const sockaddr *>(&slot.RecvAddr),
                                   sizeof slot.RecvAddr) == 0;
            // A failed bind (typically EADDRINUSE when another socket holds the port) leaves
            // RecvBind false. Send then skips the slot, while IsAllSocketOpen still reports it
            // open.
            if (!slot.RecvBind) {
                fLastError = errno;
                Trace("ETH bind " + SenderText(slot.RecvAddr) + " failed: " + std::strerror(errno));
            }
        }
    }
}

void TEthernet_COM_Simulator::Close()
{
    for (size_t i = 0; i < WorkSocketsPropertys.size(); ++i) {
        TPropertySockets &slot = WorkSocketsPropertys[i];
        // Only slots marked open are touched; the slot's port and its addresses stay, so Open can
        // rebuild the socket.
        if (!slot.Open)
            continue;
        if (WorkSockets[i] >= 0)
            ::close(WorkSockets[i]);
        WorkSockets[i] = -1;
        // The WorkEvents entry gets -1 as well, so poll ignores it instead of waiting on a closed
        // descriptor.
        WorkEvents[i].fd = -1;
        slot.Open = false;
        slot.RecvBind = false;
    }
}

bool TEthernet_COM_Simulator::IsAllSocketOpen() const
{
    // With no addresses configured, the port counts as unusable.
    if (AIPStrings.empty())
        return false;
    for (const TObjIPStrings &a : AIPStrings) {
        // Open means created or attempted, not bound: a slot whose socket creation or bind failed
        // still passes.
        if (a.SocketIndex < 0 || static_cast<size_t>(a.SocketIndex) >= WorkSocketsPropertys.size() ||
            !WorkSocketsPropertys[a.SocketIndex].Open)
            return false;
    }
    return true;
}

void TEthernet_COM_Simulator::ClearAllEvents()
{
    // Each datagram is read into a scratch area the size of one full datagram and discarded.
    uint8_t scratch[sizeof(TEthernet_N4100_Pack)];
    const TMonoClock::TimePoint start = TMonoClock::Now();
    int taken = 0;
    for (;;) {
        // A flood stops after 256 datagrams or 3 ms, whichever comes first; whatever is still
        // queued is met by the next Recv.
        if (taken >= kDrainMaxDatagrams || TMonoClock::Now() - start >= kDrainMaxTime)
            return;
        for (pollfd &p : WorkEvents)
            p.revents = 0;
        // A zero timeout means only datagrams already queued are taken.
        const int n = ::poll(WorkEvents.data(), WorkEvents.size(), 0);
        if (n <= 0)
            return;
        bool drained = false;
        for (pollfd &p : WorkEvents) {
            if (p.fd < 0 || p.revents == 0)
                continue;
            if (p.revents & POLLIN) {
                if (::recv(p.fd, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
                    drained = true;
                    ++taken;
                }
            } else {
                // A pending socket error: reading it clears it.
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
        // The drain stops once a round reads nothing, e.g. when only error events were pending, so
        // an erroring socket does not keep it busy until the time limit.
        if (!drained)
            return;
    }
}

void TEthernet_COM_Simulator::Send(const std::vector<uint8_t> &ACommand)
{
    if (ACommand.empty())
        throw ERangeError();
    ClearAllEvents();
    // Length keeps only the low 8 bits: a 300-byte frame is announced as 44 while all 305 bytes
    // are sent.
    std::vector<uint8_t> datagram(EthHeaderSize + ACommand.size());
    datagram[0] = EthPackVersion;
    datagram[1] = static_cast<uint8_t>(ACommand.size() & 0xFF);
    datagram[4] = EthPackType;
    std::memcpy(datagram.data() + EthHeaderSize, ACommand.data(), ACommand.size());
    for (const TObjIPStrings &a : AIPStrings) {
        // Number is written per address, so two converters in one Send get consecutive numbers.
        // From the initial 0xFFFF, the first datagram carries FF FF and the next 00 00.
        datagram[2] = static_cast<uint8_t>(Number >> 8);
        datagram[3] = static_cast<uint8_t>(Number & 0xFF);
        ++Number;  // every address takes a number, sent or not; 0xFFFF wraps to 0
        if (a.SocketIndex < 0 || static_cast<size_t>(a.SocketIndex) >= WorkSocketsPropertys.size())
            continue;
        const TPropertySockets &slot = WorkSocketsPropertys[a.SocketIndex];
        const int fd = WorkSockets[a.SocketIndex];
        // Slots whose socket or bind failed are skipped without error; fLastError keeps the reason
        // recorded by Open.
        if (!slot.Open || !slot.RecvBind || fd < 0)
            continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(a.Port);
        if (inet_pton(AF_INET, a.IP.c_str(), &to.sin_addr) != 1)
            continue;  // not a dotted IPv4 address: cannot be reached
        // A failing sendto only records errno; the remaining converters are still tried.
        if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                     sizeof to) < 0)
            fLastError = errno;
    }
}

std::vector<uint8_t> TEthernet_COM_Simulator::Recv()
{
    // The counters restart on each call, so LastRecvStats describes only this exchange.
    fStats = TEthRecvStats();
    const TMonoClock::TimePoint overallStart = TMonoClock::Now();
    // remaining is the wait budget in milliseconds. It shrinks after ignored datagrams and is
    // reset to AWaitTime after each stranger.
    int64_t remaining = AWaitTime;
    TMonoClock::TimePoint waitStart = TMonoClock::Now();
    bool strangerSeen = false;

    for (;;) {
        // The 15 ms sleep comes before every wait until a stranger appears; after that, waits
        // follow each other directly.
        if (!strangerSeen) {
            std::this_thread::sleep_for(kPreWaitSleep);
            ++fStats.PreSleeps;
        }
        // A zero or negative AWaitTime returns empty after the first sleep, without polling.
        if (remaining <= 0)
            return {};
        for (pollfd &p : WorkEvents)
            p.revents = 0;
        // poll takes an int timeout, so the 64-bit budget is clamped to INT_MAX.
        const int timeout = remaining > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(remaining);
        const int n = ::poll(WorkEvents.data(), WorkEvents.size(), timeout);
        if (n == 0)
            return {};
        if (n < 0) {
            // An interrupted poll retries with the same remaining time, so a signal can lengthen
            // the total wait.
            if (errno == EINTR)
                continue;
            fLastError = errno;
            return {};
        }
        // The first socket with something to read (lowest index first).
        size_t slot = WorkEvents.size();
        // A socket with only an error event has its error read and cleared, so the next poll does
        // not return at once for it. When no socket is readable, the loop polls again with
        // remaining unchanged.
        for (size_t i = 0; i < WorkEvents.size(); ++i) {
            if (WorkEvents[i].fd < 0 || WorkEvents[i].revents == 0)
                continue;
            if (WorkEvents[i].revents & POLLIN) {
                slot = i;
                break;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(WorkEvents[i].fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        if (slot == WorkEvents.size())
            continue;

        // The receive area is zeroed first, so a short datagram leaves no bytes of an earlier one;
        // an empty datagram leaves Version 0 and is ignored.
        Ethernet_N4100 = TEthernet_N4100_Pack();
        TPropertySockets &prop = WorkSocketsPropertys[slot];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // One datagram is taken per call; the socket truncates anything beyond the 261-byte area.
        const ssize_t got = ::recvfrom(WorkSockets[slot], &Ethernet_N4100, sizeof Ethernet_N4100,
                                       MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (got < 0) {
            fLastError = errno;
            continue;
        }
        // From here on, RecvAddr holds the sender rather than the bind address; Open rewrites it
        // on the next open.
        prop.RecvAddr = from;
        const auto *raw = reinterpret_cast<const uint8_t *>(&Ethernet_N4100);
        Trace("ETH recv " + SenderText(from) + " port " + std::to_string(prop.Port) + ": " +
              HexOf(raw, static_cast<size_t>(got)));

        // Version 0x10 with PackType 0x10 passes, while PackType 0x12 is ignored. An ignored
        // datagram shortens remaining by the time since waitStart.
        if ((Ethernet_N4100.Version >> 4) != 1 || (Ethernet_N4100.PackType & 0x0F) == 2) {
            ++fStats.Ignored;
            remaining -= MsSince(waitStart);
            continue;
        }
        // Matching uses the numeric address together with the slot's port, so a configured IP
        // heard on another port's socket counts as a stranger.
        const uint32_t sender = ValueOfInAddr(from.sin_addr);
        bool configured = false;
        for (const TObjIPStrings &a : AIPStrings) {
            if (a.valueIP == sender && a.Port == prop.Port) {
                configured = true;
                break;
            }
        }
        if (configured) {
            // A datagram shorter than its Length announces gives only the
            // bytes that arrived, never the zeroes of the receive area.
            const size_t arrived = static_cast<size_t>(got) > EthHeaderSize ? size_t(got) - EthHeaderSize : 0;
            const size_t length = std::min<size_t>(Ethernet_N4100.Length, arrived);
            fStats.Answered = true;
            // For example, Length 20 in a 17-byte datagram returns 12 bytes.
            return std::vector<uint8_t>(Ethernet_N4100.Data, Ethernet_N4100.Data + length);
        }
        ++fStats.Strangers;
        strangerSeen = true;
        // After a stranger the wait starts over with the full AWaitTime. Once more than twice
        // AWaitTime has passed since Recv began, the call gives up: with 500 ms, a stranger at
        // 1001 ms ends it empty.
        if (MsSince(overallStart) > 2 * int64_t(AWaitTime))
            return {};
        ++fStats.Restarts;
        remaining = AWaitTime;
        waitStart = TMonoClock::Now();
    }
}

std::string TEthernet_COM_Simulator::GetIPList() const
{
    std::string list;
    for (const TObjIPStrings &a : AIPStrings)
        list += a.IP + ":" + std::to_string(a.Port) + ";";
    return list;
}

void TEthernet_COM_Simulator::LoadAllIPLongFromStr(const std::string &Str)
{
    ClearAdress();
    size_t start = 0;
    // The piece after the last ';' (possibly empty) is handled by the npos branch, which then
    // stops the loop.
    while (start <= Str.size()) {
        const size_t end = Str.find(';', start);
        const std::string piece = Str.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.size() > 9)
            AddStrAddress(piece);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}
