#pragma once
// A pseudo-terminal pair standing in for a serial line in tests.
//
// The port under test opens the slave side by path; the test plays the device
// on the master side: it writes bytes (at once, or from a background script
// with pauses) and reads what the port sent. The helper keeps a descriptor of
// the slave open itself, in raw mode, so the line keeps its settings and the
// master never sees a hang-up while the port closes and reopens.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace n4100test {

// One step of a background script: wait delay, then write bytes.
struct TPtyStep {
    std::chrono::milliseconds delay{0};
    std::vector<uint8_t> bytes;
};

class TPty {
public:
    TPty();            // opens the pair; check IsOpen()
    ~TPty();           // waits for a running script, closes everything
    TPty(const TPty &) = delete;
    TPty &operator=(const TPty &) = delete;

    bool IsOpen() const { return fMaster >= 0; }
    int MasterFd() const { return fMaster; }
    const std::string &SlavePath() const { return fSlavePath; }
    // The slave path as the port's device name.
    std::u16string SlaveName() const;

    // Writes all bytes to the master (the port receives them); false when the
    // line would not take them within 5 s or the master is closed.
    bool Write(const std::vector<uint8_t> &bytes);
    // Collects what the port sent until count bytes arrived or timeout passed.
    std::vector<uint8_t> Read(size_t count, std::chrono::milliseconds timeout);
    // Reads and drops whatever the port has sent so far.
    void Drain();

    // Runs the steps in order on a background thread. One script at a time.
    void Play(std::vector<TPtyStep> steps);
    // Waits until the script has finished; true when every write succeeded.
    bool WaitPlayed();

    // Closes the master: the port sees the device hang up.
    void HangUp();

private:
    int fMaster = -1;
    int fKeeper = -1;  // slave descriptor held open by the helper
    std::string fSlavePath;
    std::thread fPlayer;
    bool fPlayedOk = true;
};

} // namespace n4100test
