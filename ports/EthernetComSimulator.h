#pragma once
// The socket set of the Ethernet converter transport.
//
// Ethernet-to-RS-485 converters take one bus frame per UDP datagram behind a
// 5-byte header and answer the same way:
//
//   offset 0  Version   0x10 sent; on receipt the high nibble must be 1
//          1  Length    payload bytes (low 8 bits of the frame length)
//          2  Number    sequence number, high byte first (not checked on receipt)
//          4  PackType  0x10 sent; on receipt low nibble 2 marks a datagram to ignore
//          5  Data      the frame
//
// TEthernet_COM_Simulator keeps the converter addresses, one UDP socket per
// distinct converter port (several converters on one port share it), sends a
// payload to every converter and waits for the first acceptable answer.
//
// Local bind: a converter answers to the port it listens on, so each socket is
// bound locally to the converters' port. Two port objects (or two programs)
// using the same converter port on one computer therefore cannot both bind;
// SO_REUSEADDR is deliberately not set, as it would let both bind on Linux.
// A socket binds to any local interface, except that a socket whose
// converters are all on the loopback network (127.0.0.0/8; addresses that are
// not dotted IPv4 are never reached and do not count) binds to 127.0.0.1:
// a converter reached over loopback can only answer there, and this leaves the
// other loopback addresses free for a converter on the same port number
// (the device simulator's converter mode listens on 127.0.0.2, say).
//
// Waiting is poll() on the sockets with the remaining time; nothing spins.
// The calling thread's priority is not raised: on this platform that needs
// privileges, and the exchange does not depend on it.
//
// Not thread-safe: one bus session drives it, one exchange at a time.

#include <netinet/in.h>
#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

// One converter address.
struct TObjIPStrings {
    std::string IP;         // the address text as configured, dotted IPv4
    uint16_t Port = 0;      // UDP port of the converter
    uint32_t valueIP = 0;   // the four octets of IP, first octet in the lowest byte
    int32_t SocketIndex = -1;  // the socket slot that serves Port
};

// One socket slot.
struct TPropertySockets {
    uint16_t Port = 0;      // local UDP port, equal to the converters' port
    sockaddr_in RecvAddr{}; // bind address at open; afterwards the sender of the last datagram
    bool RecvBind = false;  // the bind succeeded
    bool Open = false;      // the socket was created (or tried) and not yet closed
};

// The datagram layout, the same in both directions; also the receive area.
struct TEthernet_N4100_Pack {
    uint8_t Version = 0;
    uint8_t Length = 0;
    uint8_t NumberHi = 0;
    uint8_t NumberLo = 0;
    uint8_t PackType = 0;
    uint8_t Data[256] = {};
};
static_assert(sizeof(TEthernet_N4100_Pack) == 261, "the receive area is 261 bytes");

// Header values of the datagrams sent.
constexpr uint8_t EthPackVersion = 0x10;
constexpr uint8_t EthPackType = 0x10;
constexpr size_t EthHeaderSize = 5;

// What the last Recv saw; for receive tracing and for tests.
struct TEthRecvStats {
    int PreSleeps = 0;     // 15 ms sleeps before a wait
    int Ignored = 0;       // datagrams dropped for their version or type nibble
    int Strangers = 0;     // datagrams from an address that is not configured
    int Restarts = 0;      // fresh waits started after a stranger
    bool Answered = false; // an answer was returned
};

class TEthernet_COM_Simulator {
public:
    TEthernet_COM_Simulator();
    ~TEthernet_COM_Simulator();
    TEthernet_COM_Simulator(const TEthernet_COM_Simulator &) = delete;
    TEthernet_COM_Simulator &operator=(const TEthernet_COM_Simulator &) = delete;

    // Forgets every address and socket slot (closing any socket still open).
    void ClearAdress();
    void SetWaitTime(int32_t Value) { AWaitTime = Value; }
    int32_t GetWaitTime() const { return AWaitTime; }
    // "host:port"; false (nothing added) when the port is missing or not a
    // decimal number. The port is taken modulo 65536.
    bool AddStrAddress(const std::string &Str);
    void AddAddress(const std::string &IP, uint16_t Port);
    // Creates and binds one socket per slot.
    void Open();
    // Closes every open socket.
    void Close();
    // At least one address, and the socket slot of every address is open.
    bool IsAllSocketOpen() const;
    // Reads and discards every datagram already waiting.
    void ClearAllEvents();
    // Sends one datagram with ACommand as payload to every address, after
    // draining stale datagrams. An empty ACommand raises ERangeError
    // ("range check error") and sends nothing.
    void Send(const std::vector<uint8_t> &ACommand);
    // Waits for one acceptable answer and returns its payload; empty on
    // time-out or failure.
    std::vector<uint8_t> Recv();
    // "ip:port;" per address.
    std::string GetIPList() const;
    // ClearAdress, then AddStrAddress every ";"-separated piece longer than
    // 9 characters.
    void LoadAllIPLongFromStr(const std::string &Str);

    // valueIP of a dotted address text (first octet in the lowest byte).
    static uint32_t ValueIPOf(const std::string &IP);

    const TEthRecvStats &LastRecvStats() const { return fStats; }
    // The reason of the last socket failure (errno); 0 when none.
    int LastError() const { return fLastError; }

    std::vector<TObjIPStrings> AIPStrings;
    std::vector<int> WorkSockets;                     // -1 = not created
    std::vector<pollfd> WorkEvents;                   // read readiness per socket
    std::vector<TPropertySockets> WorkSocketsPropertys;
    TEthernet_N4100_Pack Ethernet_N4100;
    uint16_t Number = 0xFFFF;  // sequence number of the next datagram
    int32_t AWaitTime = 500;   // answer wait, milliseconds

private:
    // The local address a slot binds to (see the header comment).
    in_addr_t BindAddressOf(size_t slot) const;

    TEthRecvStats fStats;
    int fLastError = 0;
};
