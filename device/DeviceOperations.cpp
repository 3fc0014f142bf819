/*
 * Drives whole read and write sequences over one TRSSession and TConfigImage, reporting through
 * TOperationUi. ReadDevice runs ReadConfigMemory then ReadCodes, and WriteDevice runs
 * WriteConfigMemory then WriteCodes; each step goes through Transact and the answer checks from
 * DeviceCommands. Begin and End bracket the busy state and the progress bar, and every path
 * through a method that calls Begin reaches End. The image's device copies are updated only after
 * a step completes, so a failed step leaves them as they were.
 */
#include "device/DeviceOperations.h"

#include "CoreComp/rssess.h"
#include "config/TextTables.h"
#include "device/DeviceExchange.h"

#include <exception>

namespace {

bool ValidAddress(uint8_t a)
{
    // Addresses 0 and 128..255 are refused before any exchange, so the operation fails without
    // touching the bus.
    return a >= 1 && a <= 127;
}

} // namespace

TDeviceOperations::TDeviceOperations(TRSSession &session, TConfigImage &image, TOperationUi &ui,
                                     int selectedPort)
    : fSession(session), fImage(image), fUi(ui), fSelectedPort(selectedPort)
{
}

// A session exception becomes false, so a bad port or timing parameter ends the operation as an
// ordinary failure.
bool TDeviceOperations::Prepare(int retries)
{
    try {
        PrepareSession(fSession, fSelectedPort, retries);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void TDeviceOperations::Begin(int progressMaximum)
{
    fUi.SetBusy(true);
    fUi.ProgressStart(progressMaximum);
}

void TDeviceOperations::End()
{
    fUi.ProgressEnd();
    fUi.SetBusy(false);
}

bool TDeviceOperations::ReadConfigMemory(uint8_t a)
{
    Begin(UsedByteCount);
    // ok starts false for an invalid address or a failed preparation; the loop is then skipped but
    // End still runs.
    bool ok = ValidAddress(a) && Prepare(OperationRetries);
    for (int block = 0; ok && block < ConfigSize; block += MemoryBlockSize) {
        if (fUi.Cancelled()) {
            ok = false;
            break;
        }
        // A block without a used byte is not asked for: nothing read from it
        // would be kept, and a device that leaves it unanswered costs retries.
        if (BlockHasUsedBytes(block)) {
            const auto data = ParseMemoryReadAnswer(a, Transact(fSession, MemoryReadRequest(a, block)));
            if (!data) {
                ok = false;
                break;
            }
            // Only offsets in the used map are overwritten; the other image bytes keep their
            // previous values even though the device sent them.
            for (int k = 0; k < MemoryBlockSize && block + k < ConfigSize; ++k)
                if (InUsedMap(block + k))
                    fImage.Image[block + k] = (*data)[k];
        }
        fUi.ProgressStep(MemoryBlockSize);
    }
    End();
    return ok;
}

bool TDeviceOperations::ReadCodes(uint8_t a)
{
    Begin(CodeCount * CodeSize);
    bool ok = ValidAddress(a) && Prepare(OperationRetries);
    for (int k = 1; ok && k <= CodeCount; ++k) {
        if (fUi.Cancelled()) {
            ok = false;
            break;
        }
        const auto code = ParseCodeReadAnswer(a, Transact(fSession, CodeReadRequest(a, k)));
        if (!code) {
            ok = false;
            break;
        }
        // The short "no code" answer stores eight zero bytes as code k.
        fImage.SetCode(k, *code);
        fUi.ProgressStep(CodeSize);
    }
    End();
    return ok;
}

TOperationResult TDeviceOperations::ReadDevice(uint8_t a, TDeviceModel model, uint16_t version)
{
    // Cleared before the a == 0 check, so even a cancelled search leaves the image not loaded,
    // with the given Model and Version.
    fImage.DeviceAddress = 0;
    fImage.Loaded = false;
    fImage.Model = model;
    fImage.Version = version;
    if (a == 0)
        return TOperationResult::Cancelled;

    if (ReadConfigMemory(a) && ReadCodes(a)) {
        fImage.DeviceAddress = a;
        fImage.DevicePort = static_cast<uint8_t>(fSelectedPort);
        fImage.Loaded = true;
        fImage.CopyUsedToDevice();
        return TOperationResult::Success;
    }
    // Checked after the failure, so a cancel during either read returns Cancelled without message
    // 5.
    if (fUi.Cancelled())
        return TOperationResult::Cancelled;
    fUi.ShowMessage(TMessageKind::Error, Message(5), TMessageButtons::Ok);
    return TOperationResult::Failure;
}

bool TDeviceOperations::CheckDeviceType(uint8_t a)
{
    if (!ValidAddress(a))
        return false;
    const auto type = ParseTypeAnswer(Transact(fSession, TypeQueryRequest(a)));
    if (!type)
        return false;
    const TConfigAnswer config = ParseConfigVersionAnswer(Transact(fSession, ConfigVersionRequest(a)));
    if (config.Kind != TConfigAnswerKind::Value)
        return false;
    return ModelFromDeviceType(type->Type) != TDeviceModel::None
        && config.Value == SupportedConfigVersion;
}

TOperationResult TDeviceOperations::WriteConfigMemory(uint8_t a)
{
    fLastWrite = {};
    fUi.SetBusy(true);
    // The question appears only when the image was read through a different port than the one now
    // selected.
    if (fImage.DevicePort != fSelectedPort) {
        const TMessageAnswer answer =
            fUi.ShowMessage(TMessageKind::Confirmation, Message(30), TMessageButtons::YesCancel);
        if (answer != TMessageAnswer::Yes) {
            fUi.SetBusy(false);
            return TOperationResult::Cancelled;
        }
    }
    bool ok = Prepare(OperationRetries);

    // The extra false entry lets changed[n + length] be read for every n up to ConfigSize - 1
    // without leaving the array.
    std::array<bool, ConfigSize + 1> changed{}; // [ConfigSize] stays false: the end
    const std::vector<int> changedBytes = fImage.ChangedBytes();
    for (int n : changedBytes)
        changed[n] = true;
    fUi.ProgressStart(static_cast<int>(changedBytes.size()));

    // A failed preparation and a refused type check both give message 31; End closes the progress
    // started above.
    if (!ok || !CheckDeviceType(a)) {
        fUi.ShowMessage(TMessageKind::Error, Message(31), TMessageButtons::Ok);
        End();
        return TOperationResult::Failure;
    }

    // Runs start at changedBytes.front(): a run grows while the following bytes are changed, up to
    // 8, then n skips unchanged bytes. For example, changes at 10..12 and 20 give runs at 10 (3
    // bytes) and 20 (1 byte), so Runs is 2 and Bytes is 4.
    int n = changedBytes.empty() ? ConfigSize : changedBytes.front();
    while (ok && n < ConfigSize) {
        int length = 1;
        while (length < MaxWriteRun && changed[n + length])
            ++length;
        const std::span<const uint8_t> run(fImage.Image.data() + n, static_cast<size_t>(length));
        if (!MemoryWriteAccepted(a, Transact(fSession, MemoryWriteRequest(a, n, run)))) {
            ok = false;
            break;
        }
        fLastWrite.Bytes += length;
        fLastWrite.Runs += 1;
        fUi.ProgressStep(length);
        n += length;
        while (n < ConfigSize && !changed[n])
            ++n;
    }
    // Reached with ok only after every run was accepted.
    if (ok)
        fImage.CopyAllToDevice();
    End();
    return ok ? TOperationResult::Success : TOperationResult::Failure;
}

bool TDeviceOperations::WriteCodes(uint8_t a)
{
    // fLastWrite is not reset here, so Codes adds to the counts that WriteConfigMemory cleared.
    const std::vector<int> changedCodes = fImage.ChangedCodes();
    Begin(static_cast<int>(changedCodes.size()));
    bool ok = ValidAddress(a) && Prepare(OperationRetries);
    for (int k : changedCodes) {
        if (!ok)
            break;
        if (!CodeWriteAccepted(a, k, Transact(fSession, CodeWriteRequest(a, k, fImage.Code(k))))) {
            ok = false;
            break;
        }
        fLastWrite.Codes += 1;
        fUi.ProgressStep(1);
    }
    if (ok) {
        fImage.CopyCodesToDevice();
        // Sent only when every changed code was accepted, including when none changed; its answer
        // is not checked.
        Transact(fSession, FinishRequest(a));
    }
    End();
    return ok;
}

TOperationResult TDeviceOperations::WriteDevice()
{
    // With no loaded device, nothing is sent and no message is shown.
    if (!fImage.Loaded || fImage.DeviceAddress == 0)
        return TOperationResult::Cancelled;
    const uint8_t a = fImage.DeviceAddress;
    const TOperationResult memory = WriteConfigMemory(a);
    if (memory == TOperationResult::Cancelled)
        return memory;
    // WriteCodes runs only after a successful memory write; a failure of either shows message 23
    // once.
    if (memory == TOperationResult::Success && WriteCodes(a))
        return TOperationResult::Success;
    fUi.ShowMessage(TMessageKind::Error, Message(23), TMessageButtons::Ok);
    return TOperationResult::Failure;
}
