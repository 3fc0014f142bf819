#pragma once
// One simulated N4100-VD / N4100-VKD (or any other type code) on the bus.
//
// `Handle` is the device's whole protocol: it takes one request frame as it
// came off the line and returns the answer frame to put on the line, checksum
// included, or nothing when the device stays silent (a frame with a wrong
// length or checksum is not heard at all). The device's state is in plain public fields so tests
// can set it up and inspect it; while a line runs, reach them through
// `SimBus::WithDevice`.

#include "CoreComp/FrameChecksum.h"
#include "CoreComp/Frames.h"
#include "tools/n4100sim/engine/SimSeams.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// Device type codes of the two configured models.
constexpr uint8_t SimTypeVD = 10;
constexpr uint8_t SimTypeVKD = 44;

// Command codes the devices know (request byte 3).
enum : uint8_t {
    SimCmdEventRead = 0x01,
    SimCmdEventConfirm = 0x03,
    SimCmdType = 0x0D,
    SimCmdSetKey = 0x11,
    SimCmdFinish = 0x17,
    SimCmdCodeRead = 0x1D,
    SimCmdCodeWrite = 0x25,
    SimCmdAcknowledge = 0x2B,
    SimCmdParamRead = 0x3F,
    SimCmdMemWrite = 0x41,
    SimCmdMemRead = 0x43,
};

// How a device treats the configuration version query (0x3F 0x29).
enum class TSimConfigQuery {
    Answers, // [a 08 3E 29 lo hi 00 00]
    Unknown, // does not know it: [a 05 3E 29 00], a length byte other than 8
    Silent,  // does not answer it
};

// One stored event: the answer frame from the answer code on, without the
// address, length and checksum bytes, which the device adds.
struct TSimEvent {
    std::vector<uint8_t> Body;

    // An event that carries a credential code (stored byte order), laid out
    // where the credential dialog looks for it:
    //   04 with event 17, 22, 23, 24, 109: length 13, code in bytes 5..12;
    //   04 with any other event code:      length 16, code in bytes 6..13;
    //   0E with event 11, 12, 13:          length 15, code in bytes 7..14;
    //   0E with any other event code:      length 14, code in bytes 6..13.
    // echo is byte 4, the byte the acknowledgement 2B 03 e returns.
    static TSimEvent WithCode(uint8_t answerCode, uint8_t eventCode, const TSimCode& code,
                              uint8_t echo = 0);
    // Any event: answer code, event code, then data bytes.
    static TSimEvent Raw(std::vector<uint8_t> body);
};

class SimDevice {
public:
    SimDevice(uint8_t address, uint8_t typeCode, uint16_t firmware = 245);

    // Device settings.
    uint8_t Address;
    uint8_t TypeCode;
    uint16_t Firmware;                // hundredths: 245 = 2.45
    bool ShortTypeAnswer = false;     // type answer of length 5, one version byte
    uint16_t ConfigVersion = 245;
    TSimConfigQuery ConfigQuery = TSimConfigQuery::Answers;
    bool AnswerConfirmation = false;  // answer the event confirmation with [a 05 03 00 00]

    // Device state.
    TSimMemory Memory;                // starts as the base configuration
    TSimCodes Codes{};                // all zero = no code
    std::deque<TSimEvent> Events;     // front = next event to read
    bool FrontEventDelivered = false; // the front event has been read, not yet confirmed
    uint8_t Key = 0;                  // cipher key given by command 17; 0 = none
    std::vector<uint8_t> Acknowledged; // the e of every 2B 03 e received
    int FinishCount = 0;              // finishing commands (0x17) received

    TSimModel Model() const { return TypeCode == SimTypeVKD ? TSimModel::VKD : TSimModel::VD; }

    // Memory and codes from a .vconf file / into one.
    bool LoadVconf(const std::string& path);
    bool SaveVconf(const std::string& path) const;

    // Handles one request frame (wire bytes with checksum, for this address
    // or broadcast). Returns the answer frame or an empty vector (silence).
    // A broadcast is executed and never answered.
    std::vector<uint8_t> Handle(const std::vector<uint8_t>& frame);

    // The key table the device decodes requests with (its own key only).
    TKeyTable KeyTable() const;

private:
    // Runs a decoded command; returns the answer payload (answer code and
    // data) or nothing for silence.
    std::vector<uint8_t> Execute(uint8_t command, const std::vector<uint8_t>& params);
};

// Builds a frame: appends the checksum to bytes that start with address and
// length (the length byte is taken as given).
std::vector<uint8_t> SimWithChecksum(std::vector<uint8_t> bytes);
