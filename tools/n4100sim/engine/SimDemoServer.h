#pragma once
// Demonstration mode: the bus answers "Transceiving" calls on the demonstration
// socket instead of a line, and the named object "RIDAD" exists while it does.

#include "CoreComp/DemoExchange.h"
#include "tools/n4100sim/engine/SimBus.h"

#include <memory>

class SimDemoServer {
public:
    explicit SimDemoServer(SimBus& bus, std::string path = DemoServerPath());
    ~SimDemoServer();

    // Takes "RIDAD" and starts serving; false (and nothing held) on failure.
    bool Start();
    void Stop();
    bool Running() const { return fServer.Running(); }
    const std::string& Path() const { return fServer.Path(); }

private:
    SimBus& fBus;
    TDemoServer fServer;
    std::unique_ptr<TSimRidadHold> fRidad;
};
