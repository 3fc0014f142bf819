#pragma once
// The demonstration exchange: our stand-in for the automation object
// "Ridad.Demonstrator" and its method "Transceiving".
//
// A demonstration server listens on a local (AF_UNIX, stream) socket. One
// connection carries one call:
//   request: u16 name length, method name ("Transceiving"), u16 frame length,
//            the transmit bytes (frame and checksum, as they would go on the line)
//   answer:  u16 length, the answer bytes (empty when the device stayed silent)
// All lengths are little-endian. A server that does not know the method
// closes the connection without answering.
//
// The socket path is DemoServerPath(): $N4100CFG_DEMO_SOCKET when set, else
// $XDG_RUNTIME_DIR/Ridad.Demonstrator, else /tmp/n4100cfg-<uid>/Ridad.Demonstrator.
// While a server runs, the named object "RIDAD" exists (the simulator holds it);
// that is how the bus session knows to send its exchanges here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

inline constexpr const char* DemoObjectName = "Ridad.Demonstrator";
inline constexpr const char* DemoMethodName = "Transceiving";

std::string DemoServerPath();

// One call of "Transceiving". True when the server answered (answer may then
// be empty: the device was silent); false when there is no server, it closed
// the connection, or timeoutMs passed. answer is empty on false.
bool DemoTransceiving(const std::vector<uint8_t>& frame, std::vector<uint8_t>& answer,
                      int timeoutMs);
bool DemoTransceivingAt(const std::string& path, const std::vector<uint8_t>& frame,
                        std::vector<uint8_t>& answer, int timeoutMs);

// The server side: calls the handler for every "Transceiving" call, on its own
// thread, one call at a time.
class TDemoServer {
public:
    using THandler = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& frame)>;

    explicit TDemoServer(THandler handler, std::string path = DemoServerPath());
    ~TDemoServer();
    TDemoServer(const TDemoServer&) = delete;
    TDemoServer& operator=(const TDemoServer&) = delete;

    // Binds the socket (replacing a stale one; refusing when another server
    // answers there) and starts the thread.
    bool Start();
    void Stop();
    bool Running() const { return fThread.joinable(); }
    const std::string& Path() const { return fPath; }
    uint64_t Calls() const { return fCalls.load(); }

private:
    void Run();
    void Serve(int fd);

    THandler fHandler;
    std::string fPath;
    int fListen = -1;
    int fWake = -1;
    std::thread fThread;
    std::atomic<uint64_t> fCalls{0};
};
