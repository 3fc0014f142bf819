/*
 * Checks a finished write by reading the device back. PartsToWrite captures the changed byte
 * offsets and code numbers before writing. VerifyWritten then re-reads each affected memory block,
 * then each code, and stops at the first missing answer or mismatch.
 */
#include "device/DeviceVerify.h"

#include "device/DeviceExchange.h"

TWrittenParts PartsToWrite(const TConfigImage &image)
{
    return {image.ChangedBytes(), image.ChangedCodes()};
}

TVerifyResult VerifyWritten(TRSSession &session, uint8_t a, const TConfigImage &image,
                            const TWrittenParts &written)
{
    int lastBlock = -1;
    for (int n : written.Bytes) {
        // Rounds the offset down to its block start; consecutive offsets in one block share a
        // single read.
        const int block = n - n % MemoryBlockSize;
        if (block == lastBlock)
            continue;
        lastBlock = block;
        const auto data = ParseMemoryReadAnswer(a, Transact(session, MemoryReadRequest(a, block)));
        if (!data)
            return {TVerifyOutcome::NoBlockAnswer, block};
        // Compares every used byte of the block, not only the written ones, and stops at
        // ConfigSize for a last partial block.
        for (int k = 0; k < MemoryBlockSize && block + k < ConfigSize; ++k)
            if (InUsedMap(block + k) && (*data)[static_cast<size_t>(k)] != image.Image[static_cast<size_t>(block + k)])
                return {TVerifyOutcome::ByteDiffers, block + k};
    }
    for (int k : written.Codes) {
        const auto code = ParseCodeReadAnswer(a, Transact(session, CodeReadRequest(a, k)));
        if (!code)
            return {TVerifyOutcome::NoCodeAnswer, k};
        if (*code != image.Code(k))
            return {TVerifyOutcome::CodeDiffers, k};
    }
    return {};
}
