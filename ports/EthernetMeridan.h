#pragma once
// Ethernet-to-RS-485 converter transport: STAND-IN.
//
// The real transport (UDP datagrams to the configured converters) replaces
// this class later. Until then the session can choose it by work type, but it
// never opens: it reports an unusable port (unless the demonstration server is
// present) and every operation fails without side effects.

#include "ports/CommMeridanAbstract.h"

class TEthernetMeridan : public TCommMeridanAbstract {
public:
    explicit TEthernetMeridan(QObject *owner);

    void Send() override;
    void Recv() override;
    void ClosePortFileHandle() override;
    bool IsInvalidHandleValue() override;
    void CreateFile(const std::u16string &lpFileName, uint32_t dwDesiredAccess,
                    uint32_t dwShareMode, void *lpSecurityAttributes,
                    uint32_t dwCreationDistribution, uint32_t dwFlagsAndAttributes,
                    uint32_t hTemplateFile) override;
    bool GetCommState(TPortDCB &lpDCB) override;
    bool SetCommState(const TPortDCB &lpDCB) override;
    bool GetCommTimeOuts(TCommTimeouts &OurCommTimeOuts) override;
    bool SetCommTimeOuts(const TCommTimeouts &OurCommTimeOuts) override;
    bool SetupComm(uint32_t dwInQueue, uint32_t dwOutQueue) override;
    bool EscapeCommFunction(uint32_t dwFunc) override;
    bool PurgeComm(uint32_t dwFlags) override;
    bool WriteFile(const uint8_t *lpBuffer, uint32_t nNumberOfBytesToWrite,
                   uint32_t &lpNumberOfBytesWritten) override;
    bool ReadFile(uint8_t *Buffer, uint32_t nByteToRead, uint32_t &NumberOfByte) override;
    bool ClearCommError(uint32_t &lpErrors, TComStat *lpStat) override;
};
