// n4100sim: simulated N4100-VD / N4100-VKD devices on a pseudo-terminal (and/or
// the demonstration socket), for trying the utility without a bus.

#include "tools/n4100sim/engine/SimBus.h"
#include "tools/n4100sim/engine/SimDemoServer.h"
#include "tools/n4100sim/engine/SimUdpConverter.h"
#include "tools/n4100sim/engine/SimLineDriverService.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <thread>
#include "tools/n4100sim/engine/SimPtyLine.h"
#include "N4100Version.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

// Printed by --help. Every option it lists is taken by TakeLineOption, except --line, --help and
// --version, which main handles.
const char* const Usage = R"(usage: n4100sim [options] --device SPEC [--device SPEC ...]
       n4100sim --line [options] --device SPEC ... --line [options] --device SPEC ...

Simulates devices on an RS-485 line behind a pseudo-terminal. Prints the path to
open ("n4100sim: device /dev/pts/N") and runs until SIGINT or SIGTERM.

Several lines: each --line starts a line of its own, and every option after it
(up to the next --line) belongs to that line: its devices, faults, events, dumps,
log, speed and turnaround, and the way it is served (--pty, --link, --udp,
--service, --demo). The lines run side by side; each prints its own
"n4100sim: device" (and "link") lines, in the order given. Without --line the
whole command line is one line.

  --pty                  serve a pseudo-terminal (the default unless --demo or --udp alone)
  --link PATH            also make PATH a symlink to the pseudo-terminal
  --demo                 serve the demonstration socket and hold "RIDAD"
                         (socket: $N4100CFG_DEMO_SOCKET, $XDG_RUNTIME_DIR/Ridad.Demonstrator
                         or /tmp/n4100cfg-UID/Ridad.Demonstrator)
  --udp [ADDR:]PORT      act as an Ethernet-to-RS-485 converter listening on UDP ADDR:PORT
                         (ADDR a loopback address, default 127.0.0.2)
  --udp-fault KIND[:N]   converter fault for the next N answers (default 1): wrong-version,
                         type-two, stranger, zero-length, silence
  --service PORT         act as the line-driver service on 127.0.0.1:PORT (XML-RPC); a MAC
                         "ADDR:n" reaches device n, any other MAC the first device
  --no-crypt             the service's channel unencrypted (default: encrypted)
  --device ADDR:MODEL[:FW[:CFG]][:FILE.vconf]
                         MODEL: VD (type 10), VKD (type 44) or a type code 0..255
                         FW: firmware in hundredths (245) or as 2.45; append /1 for
                             the short type answer with a one-byte version (245/1)
                         CFG: configuration version (default 245), "unknown" (answers the
                             query with a length other than 8) or "none" (no answer)
                         FILE.vconf: memory and codes from a configuration file
                             (otherwise the base configuration, no codes)
  --baud N               line speed for pacing the answers (default 9600)
  --stopbits 1|2         stop bits per byte (default 1)
  --turnaround MS        device turnaround after the request has left the line (default 5)
  --fault ADDR:KIND[:ARG]
                         KIND: silence, bad-checksum, wrong-address, truncated, delay,
                               silent-unused-blocks, altered-write
                         ARG: a number (delay ms, bytes kept, wrong address) or a list
                              arg=N,from=K,count=N,p=0.5,cmd=0x43
  --seed N               seed for fault probabilities (default 1)
  --event ADDR:KIND:DATA[:E]
                         queue an event; KIND is AA/EV (answer code hex, event code
                         decimal, e.g. 04/17, 0E/14) with DATA the credential code as
                         shown by the utility (16 hex digits, CRC byte first) and E the
                         acknowledgement byte (hex); or KIND raw with DATA the answer
                         bytes from the answer code on, in hex
  --log FILE             append every request (and its answer) to FILE
  --dump ADDR:FILE       write the device's memory and codes as .vconf at exit
  --help                 this text
  --version              print the program's name and version
)";

// getline drops a trailing empty field: "5:VD:" gives two fields, "5::VD" keeps the empty middle
// one, and "" gives none.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        out.push_back(cur);
    return out;
}

// The whole string has to be consumed, so "12x" and "" both throw, as does anything stol rejects
// or cannot fit in a long. Base 0 also accepts a 0x prefix and treats a leading 0 as octal, so
// "010" is 8.
long Number(const std::string& s, int base = 0)
{
    size_t used = 0;
    long v = 0;
    try {
        v = std::stol(s, &used, base);
    } catch (const std::exception&) {
        used = std::string::npos;
    }
    if (used != s.size())
        throw std::invalid_argument("not a number: \"" + s + "\"");
    return v;
}

// Base 10 here, so "010" is address 10, not 8.
uint8_t AddressOf(const std::string& s)
{
    const long a = Number(s, 10);
    if (a < 1 || a > 127)
        throw std::invalid_argument("address outside 1..127: " + s);
    return static_cast<uint8_t>(a);
}

// Spaces and dashes are skipped, so "0A-1B" gives 0x0A, 0x1B. Each pair goes through Number, so a
// non-hex pair throws.
std::vector<uint8_t> HexBytes(const std::string& s)
{
    std::string digits;
    for (char c : s)
        if (c != ' ' && c != '-')
            digits += c;
    if (digits.size() % 2)
        throw std::invalid_argument("odd number of hex digits: " + s);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(Number(digits.substr(i, 2), 16)));
    return out;
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void AddDevice(SimBus& bus, const std::string& text)
{
    // Fields after ADDR:MODEL are read by their shape. Any field ending in .vconf loads a file,
    // wherever it stands. The first other field is the firmware, and later ones set the
    // configuration query or version. So "5:VD:2.45:unknown" gives firmware 245 and an unknown
    // configuration answer.
    const auto f = Split(text, ':');
    if (f.size() < 2)
        throw std::invalid_argument("device needs ADDR:MODEL: " + text);
    const uint8_t addr = AddressOf(f[0]);
    uint8_t type = 0;
    if (f[1] == "VD" || f[1] == "vd")
        type = SimTypeVD;
    else if (f[1] == "VKD" || f[1] == "vkd")
        type = SimTypeVKD;
    else
        type = static_cast<uint8_t>(Number(f[1], 10));
    SimDevice dev(addr, type);
    int plain = 0;
    for (size_t i = 2; i < f.size(); ++i) {
        const std::string& t = f[i];
        if (EndsWith(t, ".vconf")) {
            if (!dev.LoadVconf(t))
                throw std::invalid_argument("cannot load configuration file: " + t);
        } else if (plain++ == 0) {
            std::string fw = t;
            if (EndsWith(fw, "/1")) {
                dev.ShortTypeAnswer = true;
                fw.resize(fw.size() - 2);
            }
            // Dotted firmware is rounded to hundredths: 2.45 × 100 ≈ 244.9999, plus 0.5 truncates
            // to 245. Without a dot, the number is already in hundredths.
            dev.Firmware = fw.find('.') != std::string::npos
                               ? static_cast<uint16_t>(std::stod(fw) * 100 + 0.5)
                               : static_cast<uint16_t>(Number(fw, 10));
        } else if (t == "unknown") {
            dev.ConfigQuery = TSimConfigQuery::Unknown;
        } else if (t == "none") {
            dev.ConfigQuery = TSimConfigQuery::Silent;
        } else {
            // A later version field overwrites an earlier one, and also an earlier version taken
            // from a .vconf file.
            dev.ConfigVersion = static_cast<uint16_t>(Number(t, 10));
        }
    }
    bus.AddDevice(std::move(dev));
}

void AddFault(SimBus& bus, const std::string& text)
{
    const auto f = Split(text, ':');
    if (f.size() < 2)
        throw std::invalid_argument("fault needs ADDR:KIND: " + text);
    TSimFault fault = TSimFault::Named(f[1]);
    if (f.size() >= 3) {
        // A third field without '=' is a bare argument. With '=' it is a comma-separated list of
        // key=value settings.
        if (f[2].find('=') == std::string::npos) {
            fault.Arg = static_cast<int>(Number(f[2], 10));
        } else {
            for (const auto& kv : Split(f[2], ',')) {
                const auto eq = kv.find('=');
                // In a setting without '=', eq is npos and npos + 1 wraps to 0, so key and val
                // both become the whole text.
                const std::string key = kv.substr(0, eq), val = kv.substr(eq + 1);
                if (key == "arg") fault.Arg = static_cast<int>(Number(val, 10));
                else if (key == "from") fault.From = static_cast<int>(Number(val, 10));
                else if (key == "count") fault.Count = static_cast<int>(Number(val, 10));
                else if (key == "p") fault.Probability = std::stod(val);
                else if (key == "cmd") fault.Command = static_cast<int>(Number(val, 0));
                else throw std::invalid_argument("unknown fault setting: " + key);
            }
        }
    }
    bus.AddFault(AddressOf(f[0]), fault);
}

void AddEvent(SimBus& bus, const std::string& text)
{
    const auto f = Split(text, ':');
    if (f.size() < 3)
        throw std::invalid_argument("event needs ADDR:KIND:DATA: " + text);
    const uint8_t addr = AddressOf(f[0]);
    // Events need a device at their address. That is why FinishGroup applies them only after every
    // --device of the group has been taken.
    if (!bus.HasDevice(addr))
        throw std::invalid_argument("event for an address without a device: " + text);
    if (f[1] == "raw") {
        bus.PushEvent(addr, TSimEvent::Raw(HexBytes(f[2])));
        return;
    }
    const auto kind = Split(f[1], '/');
    if (kind.size() != 2)
        throw std::invalid_argument("event kind is AA/EV or raw: " + f[1]);
    const auto shown = HexBytes(f[2]);
    if (shown.size() != 8)
        throw std::invalid_argument("credential code needs 16 hex digits: " + f[2]);
    // Example: shown "0102030405060708" gives the code bytes 08 07 06 05 04 03 02 01.
    TSimCode code{};
    for (size_t i = 0; i < 8; ++i)
        code[i] = shown[7 - i]; // shown with the last (CRC) byte first
    const uint8_t echo = f.size() >= 4 ? static_cast<uint8_t>(Number(f[3], 16)) : 0;
    // AA is read as hex and EV as decimal, so 04/17 means answer code 0x04 and event code 17. E is
    // hex and defaults to 0.
    bus.PushEvent(addr, TSimEvent::WithCode(static_cast<uint8_t>(Number(kind[0], 16)),
                                            static_cast<uint8_t>(Number(kind[1], 10)), code, echo));
}

// One simulated line: its devices and the ways it is served. Without --line
// the whole command line is one group; each --line starts a new one.
struct TLineGroup {
    // Each group owns its bus. The servers below are built on a reference to it, so the group
    // outlives them.
    std::unique_ptr<SimBus> Bus = std::make_unique<SimBus>();
    TSimLineTiming Timing;
    // WantPty is also set by FinishGroup when no other way of serving was asked for.
    bool WantPty = false, WantDemo = false;
    std::string UdpEndpoint;
    // -1 means no service. The upper bound is checked in FinishGroup.
    long ServicePort = -1;
    bool ServiceCrypt = true;
    std::vector<std::string> UdpFaults;
    std::string Link, LogPath;
    std::vector<std::pair<uint8_t, std::string>> Dumps;
    // Kept as text and applied in FinishGroup, after all of the group's devices exist.
    std::vector<std::string> Faults, Events;

    // The stream lives in the group because the bus's log sink refers to it until StopGroup clears
    // the sink.
    std::ofstream Log;
    std::unique_ptr<SimPtyLine> Line;
    std::unique_ptr<SimDemoServer> Demo;
    std::unique_ptr<SimUdpConverter> Converter;
    std::unique_ptr<SimLineDriverService> Service;
};

// Takes option a (with its value) into the group; false when a is not a line option.
bool TakeLineOption(TLineGroup& g, const std::string& a, const std::function<std::string()>& value)
{
    // value() consumes the next argument and throws when there is none. Options without a value
    // never call it.
    if (a == "--pty") g.WantPty = true;
    else if (a == "--demo") g.WantDemo = true;
    else if (a == "--udp") g.UdpEndpoint = value();
    else if (a == "--service") g.ServicePort = Number(value(), 10);
    else if (a == "--no-crypt") g.ServiceCrypt = false;
    else if (a == "--udp-fault") g.UdpFaults.push_back(value());
    else if (a == "--link") g.Link = value();
    else if (a == "--device") AddDevice(*g.Bus, value());
    else if (a == "--baud") g.Timing.Baud = static_cast<uint32_t>(Number(value(), 10));
    else if (a == "--stopbits") g.Timing.StopBits = static_cast<int>(Number(value(), 10));
    else if (a == "--turnaround") g.Timing.TurnaroundMs = std::stod(value());
    else if (a == "--fault") g.Faults.push_back(value());
    else if (a == "--seed") g.Bus->Seed(static_cast<uint32_t>(Number(value(), 10)));
    else if (a == "--event") g.Events.push_back(value());
    else if (a == "--log") g.LogPath = value();
    else if (a == "--dump") {
        const std::string v = value();
        // Split at the first colon, so the file path may contain colons of its own.
        const auto colon = v.find(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("--dump needs ADDR:FILE");
        g.Dumps.emplace_back(AddressOf(v.substr(0, colon)), v.substr(colon + 1));
    } else
        return false;
    return true;
}

// Checks a parsed group and applies its faults and events; exit status 2 on
// a usage error (message printed), 0 when fine.
int FinishGroup(TLineGroup& g)
{
    try {
        for (const auto& f : g.Faults)
            AddFault(*g.Bus, f);
        for (const auto& e : g.Events)
            AddEvent(*g.Bus, e);
        // Checked here because SimPtyLine would otherwise quietly turn them into 1 stop bit and
        // 9600 baud.
        if (g.Timing.StopBits != 1 && g.Timing.StopBits != 2)
            throw std::invalid_argument("--stopbits is 1 or 2");
        if (g.Timing.Baud == 0)
            throw std::invalid_argument("--baud must be above 0");
    } catch (const std::exception& e) {
        std::cerr << "n4100sim: " << e.what() << "\n(see n4100sim --help)\n";
        return 2;
    }
    if (g.Bus->Addresses().empty()) {
        std::cerr << "n4100sim: no --device given\n(see n4100sim --help)\n";
        return 2;
    }
    // A negative port was never set by --service; -1 means the service is off.
    if (g.ServicePort > 65535) {
        std::cerr << "n4100sim: --service port above 65535\n";
        return 2;
    }
    // The pty is the default only when none of demo, UDP and service was asked for. An explicit
    // --pty serves alongside them.
    if (!g.WantDemo && g.UdpEndpoint.empty() && g.ServicePort < 0)
        g.WantPty = true;
    return 0;
}

// Starts everything a group serves except the line-driver service; exit
// status 2 on a usage error, 1 when something cannot be served, 0 when fine.
int StartGroup(TLineGroup& g)
{
    SimBus& bus = *g.Bus;
    if (!g.LogPath.empty()) {
        g.Log.open(g.LogPath, std::ios::app);
        if (!g.Log) {
            std::cerr << "n4100sim: cannot open log " << g.LogPath << "\n";
            return 1;
        }
        // Log times are milliseconds since the log was opened. The lambda keeps a reference to the
        // group's stream, not a copy.
        const auto start = std::chrono::steady_clock::now();
        std::ofstream& log = g.Log;
        bus.SetLogSink([&log, start](const TSimLogEntry& e) {
            const double ms = std::chrono::duration<double, std::milli>(e.Time - start).count();
            char head[80];
            std::snprintf(head, sizeof head, "%10.3f ms  addr %3u  cmd %02X%s  ", ms, e.Address, e.Command,
                          e.Coded ? " coded" : "");
            log << head << SimHex(e.Raw) << "  ->  " << (e.Answer.empty() ? "(silence)" : SimHex(e.Answer));
            if (!e.ChecksumOk)
                log << "  [bad checksum]";
            if (!e.Faults.empty())
                log << "  [" << e.Faults << "]";
            log << "\n" << std::flush;
        });
    }
    if (g.WantPty) {
        g.Line = std::make_unique<SimPtyLine>(bus, g.Timing);
        // An empty Link means Start makes no symlink.
        if (!g.Line->Start(g.Link)) {
            std::cerr << "n4100sim: cannot open a pseudo-terminal"
                      << (g.Link.empty() ? "" : " or link " + g.Link) << "\n";
            return 1;
        }
        std::cout << "n4100sim: device " << g.Line->DevicePath() << "\n";
        if (!g.Link.empty())
            std::cout << "n4100sim: link " << g.Link << "\n";
    }
    if (g.WantDemo) {
        g.Demo = std::make_unique<SimDemoServer>(bus);
        if (!g.Demo->Start()) {
            std::cerr << "n4100sim: cannot serve the demonstration socket " << g.Demo->Path()
                      << " (another server running?)\n";
            return 1;
        }
        std::cout << "n4100sim: demonstration " << g.Demo->Path() << "\n";
    }
    if (!g.UdpEndpoint.empty()) {
        try {
            const auto colon = g.UdpEndpoint.rfind(':');
            const std::string address = colon == std::string::npos ? "127.0.0.2" : g.UdpEndpoint.substr(0, colon);
            const auto port =
                Number(colon == std::string::npos ? g.UdpEndpoint : g.UdpEndpoint.substr(colon + 1), 10);
            if (port > 65535)
                throw std::invalid_argument("--udp port above 65535");
            g.Converter = std::make_unique<SimUdpConverter>(bus, address, static_cast<uint16_t>(port));
            for (const auto& f : g.UdpFaults) {
                const auto c = f.find(':');
                // Each KIND[:N] puts N into Times, the number of faulty datagrams sent before an
                // answer.
                TSimUdpFault fault = TSimUdpFault::Named(f.substr(0, c));
                if (c != std::string::npos)
                    fault.Times(static_cast<int>(Number(f.substr(c + 1), 10)));
                g.Converter->AddFault(fault);
            }
        } catch (const std::exception& e) {
            std::cerr << "n4100sim: " << e.what() << "\n(see n4100sim --help)\n";
            return 2;
        }
        // Parsing errors above give status 2; a failed bind gives 1, with the socket error text.
        if (!g.Converter->Start()) {
            std::cerr << "n4100sim: cannot serve the converter: " << g.Converter->Error() << "\n";
            return 1;
        }
        std::cout << "n4100sim: converter " << g.Converter->Endpoint() << "\n";
    }
    return 0;
}

// Stops what the group serves and writes its dumps; false when a dump failed.
bool StopGroup(TLineGroup& g)
{
    // The line and converter Stop calls join their threads, so those threads no longer touch the
    // bus when the dumps read device memory.
    if (g.Service)
        g.Service->Stop();
    if (g.Line)
        g.Line->Stop();
    if (g.Demo)
        g.Demo->Stop();
    if (g.Converter)
        g.Converter->Stop();
    bool ok = true;
    for (const auto& [addr, path] : g.Dumps) {
        if (!g.Bus->DumpVconf(addr, path)) {
            std::cerr << "n4100sim: cannot dump device " << int(addr) << " to " << path << "\n";
            ok = false;
        }
    }
    // Clearing the sink drops the lambda's reference to the group's log stream before the group
    // and its stream are destroyed.
    g.Bus->SetLogSink({});
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // SIGINT/SIGTERM are taken by sigwait below; block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit this mask, so the signals stay pending until a sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<std::unique_ptr<TLineGroup>> groups;
    // The first group collects every option given before the first --line.
    groups.push_back(std::make_unique<TLineGroup>());
    bool sawLine = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(a + " needs a value");
                return argv[++i];
            };
            if (a == "--help" || a == "-h") {
                std::cout << Usage;
                return 0;
            }
            if (a == "--version") {
                std::cout << "n4100sim " << N4100_VERSION << "\n";
                return 0;
            }
            // For "--line --device 1:VD --line --device 2:VD", the first --line keeps the
            // still-empty first group and the second adds one. For "--device 1:VD --line --device
            // 2:VD", the first group already has a device, so --line adds a second one. Either way
            // there are two groups.
            if (a == "--line") {
                // Options before the first --line form a group only when they hold devices.
                if (sawLine || !groups.back()->Bus->Addresses().empty())
                    groups.push_back(std::make_unique<TLineGroup>());
                sawLine = true;
                continue;
            }
            if (!TakeLineOption(*groups.back(), a, value))
                throw std::invalid_argument("unknown option " + a);
        }
    } catch (const std::exception& e) {
        std::cerr << "n4100sim: " << e.what() << "\n(see n4100sim --help)\n";
        return 2;
    }
    // Every group is checked before any starts, so a usage error in a later group stops the
    // program before anything is served.
    for (auto& g : groups)
        if (const int rc = FinishGroup(*g))
            return rc;
    // A failing group returns at once, without StopGroup, so no dumps are written.
    for (auto& g : groups)
        if (const int rc = StartGroup(*g))
            return rc;

    // The line-driver service answers through Qt's event loop; the other modes
    // run on their own threads, so the main thread only waits for a stop signal.
    std::unique_ptr<QCoreApplication> app;
    for (auto& g : groups) {
        if (g->ServicePort < 0)
            continue;
        // Created only when some group asks for the service, and only once for all of them.
        if (!app)
            app = std::make_unique<QCoreApplication>(argc, argv);
        TSimServiceOptions options;
        options.Port = static_cast<quint16>(g->ServicePort);
        options.Crypt = g->ServiceCrypt;
        // The default address is the first one Addresses returns. FinishGroup has made sure there
        // is at least one.
        options.DefaultAddress = g->Bus->Addresses().front();
        g->Service = std::make_unique<SimLineDriverService>(*g->Bus, options);
        if (!g->Service->Start()) {
            std::cerr << "n4100sim: cannot serve the line-driver service on port " << g->ServicePort << "\n";
            return 1;
        }
        std::cout << "n4100sim: service 127.0.0.1:" << g->Service->Port() << "\n";
    }
    // Flushed so a script reading stdout sees every path before the program blocks.
    std::cout << std::flush;

    int sig = 0;
    if (app) {
        // Qt's loop runs on the main thread, so a separate thread waits for the signal. The queued
        // call makes quit run inside exec, on the loop's own thread.
        std::thread waiter([&] {
            sigwait(&stopSignals, &sig);
            QMetaObject::invokeMethod(app.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        app->exec();
        waiter.join();
    } else {
        sigwait(&stopSignals, &sig);
    }

    // Every group is stopped even after a failed dump; the exit status is 1 if any dump failed.
    int rc = 0;
    for (auto& g : groups)
        if (!StopGroup(*g))
            rc = 1;
    return rc;
}
