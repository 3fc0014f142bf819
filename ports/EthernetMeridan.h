#pragma once
// The Ethernet converter port: the bus reached through Ethernet-to-RS-485
// converters over UDP (work type "ObmenEthernet").
//
// The session drives it like a datagram channel: SetCommTimeOuts (the answer
// wait), WriteFile of the whole frame (collected in SendBuf), Send (one
// datagram to every converter), Recv (the first acceptable answer into
// RecvBuf), then ReadFile from RecvBuf. The serial-only calls succeed and
// change nothing; PortFile stays invalid.
//
// CreateFile reloads the configuration of the session's COM number n from the
// registry (HKEY_LOCAL_MACHINE):
//   SOFTWARE\KVARTA\MERIDAN\RS\PORTn             "ETHWAITTIME" = dword ms (default 500)
//   SOFTWARE\KVARTA\MERIDAN\RS\PORTn\ETHERNETIP  "IPETHERNET1" = "192.168.0.10:4001", ...
// Every value whose name contains "IPETHERNET" is one converter "host:port";
// the first value that is not a string or does not parse ends the list.
// The COM number is the owner's "ComPort" property (the bus session's).

#include "ports/CommMeridanAbstract.h"
#include "ports/EthernetComSimulator.h"

#include <QString>

#include <memory>

class TEthernetMeridan : public TCommMeridanAbstract {
public:
    explicit TEthernetMeridan(QObject *owner);
    ~TEthernetMeridan() override;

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
    int LastError() const override;
    // The converters as configured, "ip:port" each, separated by ", ".
    std::string PeerDescription() const override;

    // Registry key of a COM number's port settings, "SOFTWARE\KVARTA\MERIDAN\RS\PORT3".
    static QString PortKey(int comPort);

    uint32_t FLanTimeOut = 500;  // extra wait for network answers ("ETHWAITTIME"), ms
    std::unique_ptr<TEthernet_COM_Simulator> ECS;

private:
    int OwnerComPort() const;
    void LoadConfiguration();
};
