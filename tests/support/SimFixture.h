#pragma once
// Test set-up for the bus session: an isolated process state (registry file,
// named objects, demonstration socket), registry timing values for tests,
// and simulated devices behind a pseudo-terminal that the session's real
// serial port opens.

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

#include "CoreComp/rssess.h"
#include "tools/n4100sim/engine/SimBus.h"
#include "tools/n4100sim/engine/SimPtyLine.h"

namespace n4100test {

// Gives this process its own folder for named objects and the demonstration
// socket (XDG_RUNTIME_DIR), so that tests running at the same time do not see
// each other's "RIDAD", and a registry file when none is set. Idempotent.
void IsolateProcessState();
// Empties the registry file of this test.
void ResetRegistry();
// Writes one value under a registry key (created when missing).
void WriteRegInt(const QString &key, const QString &name, int value);
void WriteRegString(const QString &key, const QString &name, const QString &value);
bool RegValueExists(const QString &key, const QString &name);
int ReadRegInt(const QString &key, const QString &name);

// Registry timing for tests: answers are awaited CmdTimeoutConstant ms, so a
// stalled machine does not lose them; a short value keeps silent-device
// tests short.
struct TTestTiming {
    int CmdTimeoutConstant = 3000;
    int TimeoutConstant = 3000;
    int PauseFromSession = 1;
};
void WriteTestTiming(const TTestTiming &timing);

// The registry of a run through the line-driver service listening on
// servicePort: work type "ObmenXMLRPC", the device MAC by address, short
// settling waits and a generous answer wait.
void WriteLineDriverRegistry(int servicePort);

// Devices on a pseudo-terminal and a session whose serial port opens it.
class SimSessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Line timing of the tests: a long turnaround, so that the session has
    // purged its receive side well before an answer starts even when the
    // machine stalls between writing and purging.
    static TSimLineTiming TestLineTiming();

    // Starts the line (devices must be added before) and creates the session.
    void StartLine(TSimLineTiming timing = TestLineTiming());
    TRSSession &MakeSession(uint16_t reloop = 0);

    // Log entries to one address, optionally of one command.
    std::vector<TSimLogEntry> LogFor(uint8_t address, int command = -1) const;

    SimBus Bus;
    std::unique_ptr<SimPtyLine> Line;
    QObject Owner;
    std::unique_ptr<TRSSession> Session;
};

} // namespace n4100test
