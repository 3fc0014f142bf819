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
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

const char* const Usage = R"(usage: n4100sim [options] --device SPEC [--device SPEC ...]

Simulates devices on an RS-485 line behind a pseudo-terminal. Prints the path to
open ("n4100sim: device /dev/pts/N") and runs until SIGINT or SIGTERM.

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

std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        out.push_back(cur);
    return out;
}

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

uint8_t AddressOf(const std::string& s)
{
    const long a = Number(s, 10);
    if (a < 1 || a > 127)
        throw std::invalid_argument("address outside 1..127: " + s);
    return static_cast<uint8_t>(a);
}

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
            dev.Firmware = fw.find('.') != std::string::npos
                               ? static_cast<uint16_t>(std::stod(fw) * 100 + 0.5)
                               : static_cast<uint16_t>(Number(fw, 10));
        } else if (t == "unknown") {
            dev.ConfigQuery = TSimConfigQuery::Unknown;
        } else if (t == "none") {
            dev.ConfigQuery = TSimConfigQuery::Silent;
        } else {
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
        if (f[2].find('=') == std::string::npos) {
            fault.Arg = static_cast<int>(Number(f[2], 10));
        } else {
            for (const auto& kv : Split(f[2], ',')) {
                const auto eq = kv.find('=');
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
    TSimCode code{};
    for (size_t i = 0; i < 8; ++i)
        code[i] = shown[7 - i]; // shown with the last (CRC) byte first
    const uint8_t echo = f.size() >= 4 ? static_cast<uint8_t>(Number(f[3], 16)) : 0;
    bus.PushEvent(addr, TSimEvent::WithCode(static_cast<uint8_t>(Number(kind[0], 16)),
                                            static_cast<uint8_t>(Number(kind[1], 10)), code, echo));
}

} // namespace

int main(int argc, char** argv)
{
    // SIGINT/SIGTERM are taken by sigwait below; block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    SimBus bus;
    TSimLineTiming timing;
    bool wantPty = false, wantDemo = false;
    std::string udpEndpoint;
    long servicePort = -1;
    bool serviceCrypt = true;
    std::vector<std::string> udpFaults;
    std::string link, logPath;
    std::vector<std::pair<uint8_t, std::string>> dumps;
    std::vector<std::string> faults, events;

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
            } else if (a == "--version") {
                std::cout << "n4100sim " << N4100_VERSION << "\n";
                return 0;
            } else if (a == "--pty") wantPty = true;
            else if (a == "--demo") wantDemo = true;
            else if (a == "--udp") udpEndpoint = value();
            else if (a == "--service") servicePort = Number(value(), 10);
            else if (a == "--no-crypt") serviceCrypt = false;
            else if (a == "--udp-fault") udpFaults.push_back(value());
            else if (a == "--link") link = value();
            else if (a == "--device") AddDevice(bus, value());
            else if (a == "--baud") timing.Baud = static_cast<uint32_t>(Number(value(), 10));
            else if (a == "--stopbits") timing.StopBits = static_cast<int>(Number(value(), 10));
            else if (a == "--turnaround") timing.TurnaroundMs = std::stod(value());
            else if (a == "--fault") faults.push_back(value());
            else if (a == "--seed") bus.Seed(static_cast<uint32_t>(Number(value(), 10)));
            else if (a == "--event") events.push_back(value());
            else if (a == "--log") logPath = value();
            else if (a == "--dump") {
                const std::string v = value();
                const auto colon = v.find(':');
                if (colon == std::string::npos)
                    throw std::invalid_argument("--dump needs ADDR:FILE");
                dumps.emplace_back(AddressOf(v.substr(0, colon)), v.substr(colon + 1));
            } else
                throw std::invalid_argument("unknown option " + a);
        }
        for (const auto& f : faults)
            AddFault(bus, f);
        for (const auto& e : events)
            AddEvent(bus, e);
        if (timing.StopBits != 1 && timing.StopBits != 2)
            throw std::invalid_argument("--stopbits is 1 or 2");
        if (timing.Baud == 0)
            throw std::invalid_argument("--baud must be above 0");
    } catch (const std::exception& e) {
        std::cerr << "n4100sim: " << e.what() << "\n(see n4100sim --help)\n";
        return 2;
    }
    if (bus.Addresses().empty()) {
        std::cerr << "n4100sim: no --device given\n(see n4100sim --help)\n";
        return 2;
    }
    if (servicePort > 65535) {
        std::cerr << "n4100sim: --service port above 65535\n";
        return 2;
    }
    if (!wantDemo && udpEndpoint.empty() && servicePort < 0)
        wantPty = true;

    std::ofstream log;
    if (!logPath.empty()) {
        log.open(logPath, std::ios::app);
        if (!log) {
            std::cerr << "n4100sim: cannot open log " << logPath << "\n";
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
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

    std::unique_ptr<SimPtyLine> line;
    std::unique_ptr<SimDemoServer> demo;
    std::unique_ptr<SimUdpConverter> converter;
    if (wantPty) {
        line = std::make_unique<SimPtyLine>(bus, timing);
        if (!line->Start(link)) {
            std::cerr << "n4100sim: cannot open a pseudo-terminal" << (link.empty() ? "" : " or link " + link)
                      << "\n";
            return 1;
        }
        std::cout << "n4100sim: device " << line->DevicePath() << "\n";
        if (!link.empty())
            std::cout << "n4100sim: link " << link << "\n";
    }
    if (wantDemo) {
        demo = std::make_unique<SimDemoServer>(bus);
        if (!demo->Start()) {
            std::cerr << "n4100sim: cannot serve the demonstration socket " << demo->Path()
                      << " (another server running?)\n";
            return 1;
        }
        std::cout << "n4100sim: demonstration " << demo->Path() << "\n";
    }
    if (!udpEndpoint.empty()) {
        try {
            const auto colon = udpEndpoint.rfind(':');
            const std::string address = colon == std::string::npos ? "127.0.0.2" : udpEndpoint.substr(0, colon);
            const auto port = Number(colon == std::string::npos ? udpEndpoint : udpEndpoint.substr(colon + 1), 10);
            if (port > 65535)
                throw std::invalid_argument("--udp port above 65535");
            converter = std::make_unique<SimUdpConverter>(bus, address, static_cast<uint16_t>(port));
            for (const auto& f : udpFaults) {
                const auto c = f.find(':');
                TSimUdpFault fault = TSimUdpFault::Named(f.substr(0, c));
                if (c != std::string::npos)
                    fault.Times(static_cast<int>(Number(f.substr(c + 1), 10)));
                converter->AddFault(fault);
            }
        } catch (const std::exception& e) {
            std::cerr << "n4100sim: " << e.what() << "\n(see n4100sim --help)\n";
            return 2;
        }
        if (!converter->Start()) {
            std::cerr << "n4100sim: cannot serve the converter: " << converter->Error() << "\n";
            return 1;
        }
        std::cout << "n4100sim: converter " << converter->Endpoint() << "\n";
    }
    // The line-driver service answers through Qt's event loop; the other modes
    // run on their own threads, so the main thread only waits for a stop signal.
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<SimLineDriverService> service;
    if (servicePort >= 0) {
        app = std::make_unique<QCoreApplication>(argc, argv);
        TSimServiceOptions options;
        options.Port = static_cast<quint16>(servicePort);
        options.Crypt = serviceCrypt;
        options.DefaultAddress = bus.Addresses().front();
        service = std::make_unique<SimLineDriverService>(bus, options);
        if (!service->Start()) {
            std::cerr << "n4100sim: cannot serve the line-driver service on port " << servicePort << "\n";
            return 1;
        }
        std::cout << "n4100sim: service 127.0.0.1:" << service->Port() << "\n";
    }
    std::cout << std::flush;

    int sig = 0;
    if (app) {
        std::thread waiter([&] {
            sigwait(&stopSignals, &sig);
            QMetaObject::invokeMethod(app.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        app->exec();
        waiter.join();
        service->Stop();
    } else {
        sigwait(&stopSignals, &sig);
    }

    if (line)
        line->Stop();
    if (demo)
        demo->Stop();
    if (converter)
        converter->Stop();
    int rc = 0;
    for (const auto& [addr, path] : dumps) {
        if (!bus.DumpVconf(addr, path)) {
            std::cerr << "n4100sim: cannot dump device " << int(addr) << " to " << path << "\n";
            rc = 1;
        }
    }
    bus.SetLogSink({});
    return rc;
}
