#pragma once
// Reading a device's configuration into the image and writing the changes back.
//
// The operations run on the caller's thread and block it for every exchange.
// They report through TOperationUi: busy state, progress, and the messages
// the operations themselves show (5, 23, 30, 31); every other message is the
// caller's. Results are plain: success or failure, and for the memory write
// also "cancelled" (the COM-port question was answered with Cancel).

#include "config/ConfigImage.h"
#include "device/DeviceCommands.h"
#include "device/OperationUi.h"

class TRSSession;

enum class TOperationResult { Success, Failure, Cancelled };

// What the last write sent, for reports.
struct TWriteCounts {
    int Bytes = 0; // configuration bytes written
    int Runs = 0;  // memory write requests
    int Codes = 0; // credential codes written
};

class TDeviceOperations {
public:
    // selectedPort: the COM port now selected (1..127); the session is pointed
    // at it before every operation and it is recorded as DevicePort on a read.
    TDeviceOperations(TRSSession &session, TConfigImage &image, TOperationUi &ui,
                      int selectedPort);

    int SelectedPort() const { return fSelectedPort; }
    void SetSelectedPort(int port) { fSelectedPort = port; }

    // Reads configuration memory 0..8443 into Image (used bytes only): one
    // read per block that holds a used byte (1011 of the 1056 blocks); the
    // others are not asked for. Stops at the first failed block; the bytes stored before it
    // stay. A cancel request (Cancelled()) stops it between blocks as a failure.
    bool ReadConfigMemory(uint8_t a);
    // Reads credential codes 1..8 into Codes.
    bool ReadCodes(uint8_t a);

    // The data path of the read after the search chose a device (address 0 =
    // the search was cancelled: nothing is read, no message). Resets the
    // device fields, takes Model and Version, reads memory and codes and, on
    // success, records the device (DeviceAddress, DevicePort, Loaded, the
    // device copies). A failure shows message 5; a cancelled read shows nothing.
    TOperationResult ReadDevice(uint8_t a, TDeviceModel model, uint16_t version);

    // Whether the device answers the type and configuration version queries
    // as an N4100-VD or N4100-VKD with configuration version 245 (either
    // model is accepted, whatever Model says). Uses the session as prepared.
    bool CheckDeviceType(uint8_t a);

    // Writes the changed used bytes in runs of up to 8, after the COM-port
    // question (message 30; Cancel -> Cancelled, nothing sent) and the type
    // check (message 31 on failure; made even when nothing changed).
    // DeviceImage is recorded only after a complete write.
    TOperationResult WriteConfigMemory(uint8_t a);
    // Writes the changed credential codes, records them after a complete
    // write and then always sends the finishing command.
    bool WriteCodes(uint8_t a);

    // The data path of the write once the caller has checked the codes,
    // asked message 22 and put the editors into the image: memory, then
    // codes, to DeviceAddress. Failure shows message 23. Cancelled when the
    // COM-port question was cancelled, or when no device is attached
    // (nothing is sent then).
    TOperationResult WriteDevice();

    const TWriteCounts &LastWrite() const { return fLastWrite; }

private:
    bool Prepare(int retries);
    void Begin(int progressMaximum);
    void End();

    TRSSession &fSession;
    TConfigImage &fImage;
    TOperationUi &fUi;
    int fSelectedPort;
    TWriteCounts fLastWrite;
};
