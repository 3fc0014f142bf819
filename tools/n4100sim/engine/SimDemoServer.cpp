/*
 * Puts a SimBus behind a demonstration server. Each frame goes through Exchange, and the answer is
 * sent after any extra delay; a silent answer is never delayed. Start takes a TSimRidadHold before
 * starting the server.
 */
#include "tools/n4100sim/engine/SimDemoServer.h"

#include <thread>

SimDemoServer::SimDemoServer(SimBus& bus, std::string path)
    : fBus(bus),
      fServer(
          [this](const std::vector<uint8_t>& frame) {
              const TSimAnswer a = fBus.Exchange(frame);
              if (a.ExtraDelayMs > 0 && !a.Bytes.empty())
                  std::this_thread::sleep_for(std::chrono::milliseconds(a.ExtraDelayMs));
              return a.Bytes;
          },
          std::move(path))
{
}

SimDemoServer::~SimDemoServer() { Stop(); }

bool SimDemoServer::Start()
{
    if (Running())
        return false;
    fRidad = std::make_unique<TSimRidadHold>();
    if (!fRidad->Held() || !fServer.Start()) {
        // If either step fails, the hold is released, so a failed Start leaves nothing held.
        fRidad.reset();
        return false;
    }
    return true;
}

void SimDemoServer::Stop()
{
    fServer.Stop();
    fRidad.reset();
}
