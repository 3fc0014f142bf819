// STAND-IN for the line-driver service client; see the header.
#include "ports/XRMeridan.h"

#include <cerrno>

TXRMeridan::TXRMeridan(QObject *owner) : TCommMeridanAbstract(owner) {}

void TXRMeridan::Send() {}
void TXRMeridan::Recv() {}
void TXRMeridan::ClosePortFileHandle() {}

// Never open.
bool TXRMeridan::IsInvalidHandleValue() { return true; }

void TXRMeridan::CreateFile(const std::u16string &, uint32_t, uint32_t, void *, uint32_t,
                                  uint32_t, uint32_t) {
    fLastError = ENOSYS;
}

bool TXRMeridan::GetCommState(TPortDCB &) { return false; }
bool TXRMeridan::SetCommState(const TPortDCB &) { return false; }
bool TXRMeridan::GetCommTimeOuts(TCommTimeouts &) { return false; }
bool TXRMeridan::SetCommTimeOuts(const TCommTimeouts &) { return false; }
bool TXRMeridan::SetupComm(uint32_t, uint32_t) { return false; }
bool TXRMeridan::EscapeCommFunction(uint32_t) { return false; }
bool TXRMeridan::PurgeComm(uint32_t) { return false; }

bool TXRMeridan::WriteFile(const uint8_t *, uint32_t, uint32_t &lpNumberOfBytesWritten) {
    lpNumberOfBytesWritten = 0;
    fLastError = ENOSYS;
    return false;
}

bool TXRMeridan::ReadFile(uint8_t *, uint32_t, uint32_t &NumberOfByte) {
    NumberOfByte = 0;
    fLastError = ENOSYS;
    return false;
}

bool TXRMeridan::ClearCommError(uint32_t &lpErrors, TComStat *) {
    lpErrors = 0;
    return false;
}
