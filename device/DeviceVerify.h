#pragma once
// Reading back what a write sent: every configuration memory block that holds
// a written byte and every written credential code is read from the device
// again and compared with the image. A device that acknowledged a write but
// keeps something else is caught here, not at the next read.

#include "config/ConfigImage.h"

#include <vector>

class TRSSession;

enum class TVerifyOutcome {
    Same,         // everything read back equals the image
    ByteDiffers,  // Where = the decimal memory offset of the first difference
    CodeDiffers,  // Where = the code number 1..8
    NoBlockAnswer, // Where = the offset of the block that could not be read back
    NoCodeAnswer,  // Where = the number of the code that could not be read back
};

struct TVerifyResult {
    TVerifyOutcome Outcome = TVerifyOutcome::Same;
    int Where = 0;
};

// What a write is about to send: the changed used bytes and codes of the
// image. Taken before the write, because a complete write makes the device
// copies equal to the image.
struct TWrittenParts {
    std::vector<int> Bytes;
    std::vector<int> Codes;
};
TWrittenParts PartsToWrite(const TConfigImage &image);

// Reads back the written parts from the device at address a with the session
// as prepared (the caller points it at the port) and compares every used byte
// of each block read and each code with the image, in ascending order; the
// first difference ends the check.
TVerifyResult VerifyWritten(TRSSession &session, uint8_t a, const TConfigImage &image,
                            const TWrittenParts &written);
