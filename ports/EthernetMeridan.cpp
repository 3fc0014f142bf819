// STAND-IN for the Ethernet converter transport; see the header.
#include "ports/EthernetMeridan.h"

#include <cerrno>

TEthernetMeridan::TEthernetMeridan(QObject *owner) : TCommMeridanAbstract(owner) {}

void TEthernetMeridan::Send() {}
void TEthernetMeridan::Recv() {}
void TEthernetMeridan::ClosePortFileHandle() {}

// Never open; usable only in the eyes of the demonstration mode.
bool TEthernetMeridan::IsInvalidHandleValue() { return !DaemonPresent(); }

void TEthernetMeridan::CreateFile(const std::u16string &, uint32_t, uint32_t, void *, uint32_t,
                                  uint32_t, uint32_t) {
    fLastError = ENOSYS;
}

bool TEthernetMeridan::GetCommState(TPortDCB &) { return false; }
bool TEthernetMeridan::SetCommState(const TPortDCB &) { return false; }
bool TEthernetMeridan::GetCommTimeOuts(TCommTimeouts &) { return false; }
bool TEthernetMeridan::SetCommTimeOuts(const TCommTimeouts &) { return false; }
bool TEthernetMeridan::SetupComm(uint32_t, uint32_t) { return false; }
bool TEthernetMeridan::EscapeCommFunction(uint32_t) { return false; }
bool TEthernetMeridan::PurgeComm(uint32_t) { return false; }

bool TEthernetMeridan::WriteFile(const uint8_t *, uint32_t, uint32_t &lpNumberOfBytesWritten) {
    lpNumberOfBytesWritten = 0;
    fLastError = ENOSYS;
    return false;
}

bool TEthernetMeridan::ReadFile(uint8_t *, uint32_t, uint32_t &NumberOfByte) {
    NumberOfByte = 0;
    fLastError = ENOSYS;
    return false;
}

bool TEthernetMeridan::ClearCommError(uint32_t &lpErrors, TComStat *) {
    lpErrors = 0;
    return false;
}
