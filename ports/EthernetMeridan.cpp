/*
 * Adapts the Ethernet converter transport to the serial-style port interface. CreateFile rebuilds
 * the socket set from the registry key of the owner's ComPort. WriteFile appends bytes to SendBuf
 * until Send hands them over as one datagram payload, and Recv stores one answer in RecvBuf for
 * ReadFile to hand out piece by piece. SetCommTimeOuts turns the session's read time-out into the
 * answer wait; the remaining serial calls succeed with no effect.
 */
#include "ports/EthernetMeridan.h"

#include <QObject>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/RegistryStore.h"

namespace {
// The starting value of FLanTimeOut when the registry holds no usable ETHWAITTIME; FLanTimeOut is
// also added to every SetCommTimeOuts wait.
constexpr uint32_t kDefaultLanTimeOut = 500;
} // namespace

TEthernetMeridan::TEthernetMeridan(QObject *owner)
    : TCommMeridanAbstract(owner), ECS(std::make_unique<TEthernet_COM_Simulator>())
{
}

TEthernetMeridan::~TEthernetMeridan() = default;

QString TEthernetMeridan::PortKey(int comPort)
{
    return QStringLiteral("SOFTWARE\\KVARTA\\MERIDAN\\RS\\PORT") + QString::number(comPort);
}

int TEthernetMeridan::OwnerComPort() const
{
    if (!AOwner)
        return 1;
    // With no owner, or a ComPort property that is not an integer, port 1 is used.
    const QVariant v = AOwner->property("ComPort");
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : 1;
}

void TEthernetMeridan::LoadConfiguration()
{
    // The default is restored first, so a value from an earlier open does not survive a key that
    // lacks it.
    FLanTimeOut = kDefaultLanTimeOut;
    const QString key = PortKey(OwnerComPort());
    TRegistry reg;
    if (reg.OpenKey(key, true)) {
        const QString name = QStringLiteral("ETHWAITTIME");
        if (reg.GetDataType(name) == TRegDataType::rdInteger) {
            const int value = reg.ReadInteger(name, -1);
            // Negative values and non-integer types keep 500 ms.
            if (value >= 0)
                FLanTimeOut = static_cast<uint32_t>(value);
        }
    }
    // This runs even when the key cannot be opened, so the wait always gets a value.
    ECS->SetWaitTime(static_cast<int32_t>(FLanTimeOut));
    reg.CloseKey();

    if (!reg.OpenKey(key + QStringLiteral("\\ETHERNETIP"), true))
        return;
    // Only names containing IPETHERNET are used. The first one with a non-string type or an
    // unparsable address stops the scan, so entries after it in GetValueNames order are not
    // loaded.
    for (const QString &name : reg.GetValueNames()) {
        if (!name.contains(QLatin1String("IPETHERNET")))
            continue;
        const TRegDataType type = reg.GetDataType(name);
        if (type != TRegDataType::rdString && type != TRegDataType::rdExpandString)
            break;
        if (!ECS->AddStrAddress(reg.ReadString(name).toStdString()))
            break;
    }
}

void TEthernetMeridan::CreateFile(const std::u16string &, uint32_t, uint32_t, void *, uint32_t,
                                  uint32_t, uint32_t)
{
    // The device name and flags are ignored. Each open closes the sockets, forgets all addresses
    // and reloads them, so registry changes take effect on the next open.
    ECS->Close();
    ECS->ClearAdress();
    LoadConfiguration();
    ECS->Open();
}

void TEthernetMeridan::ClosePortFileHandle() { ECS->Close(); }

bool TEthernetMeridan::IsInvalidHandleValue()
{
    // With the demonstration server present, the port is never reported invalid, even with no
    // socket open.
    if (DaemonPresent())
        return false;
    return !ECS->IsAllSocketOpen();
}

bool TEthernetMeridan::SetCommTimeOuts(const TCommTimeouts &OurCommTimeOuts)
{
    // For example, ReadTotalTimeoutConstant 1000 with FLanTimeOut 500 gives a 1500 ms wait. The
    // sum is 64-bit and capped at INT32_MAX, so the cast cannot turn it negative.
    const uint64_t wait = uint64_t(OurCommTimeOuts.ReadTotalTimeoutConstant) + FLanTimeOut;
    ECS->SetWaitTime(static_cast<int32_t>(
        std::min<uint64_t>(wait, uint64_t(std::numeric_limits<int32_t>::max()))));
    return true;
}

bool TEthernetMeridan::GetCommState(TPortDCB &) { return true; }
bool TEthernetMeridan::SetCommState(const TPortDCB &) { return true; }
bool TEthernetMeridan::GetCommTimeOuts(TCommTimeouts &) { return true; }
bool TEthernetMeridan::SetupComm(uint32_t, uint32_t) { return true; }
bool TEthernetMeridan::EscapeCommFunction(uint32_t) { return true; }
bool TEthernetMeridan::PurgeComm(uint32_t) { return true; }

bool TEthernetMeridan::ClearCommError(uint32_t &lpErrors, TComStat *)
{
    // This transport reports no line errors, and lpStat is left untouched.
    lpErrors = 0;
    return true;
}

bool TEthernetMeridan::WriteFile(const uint8_t *lpBuffer, uint32_t nNumberOfBytesToWrite,
                                 uint32_t &lpNumberOfBytesWritten)
{
    lpNumberOfBytesWritten = 0;
    // A zero-length write appends nothing and reports failure.
    if (!lpBuffer)
        return false;
    SendBuf.insert(SendBuf.end(), lpBuffer, lpBuffer + nNumberOfBytesToWrite);
    lpNumberOfBytesWritten = nNumberOfBytesToWrite;
    return lpNumberOfBytesWritten > 0;
}

void TEthernetMeridan::Send()
{
    // Everything written since the previous Send goes out as one payload.
    const std::vector<uint8_t> payload = SendBuf;
    // With nothing written since the last Send, ECS->Send throws ERangeError and the exception
    // leaves this call.
    ECS->Send(payload);
    SendBuf.clear();
}

void TEthernetMeridan::Recv()
{
    // A time-out stores an empty answer, so the next ReadFile returns false with 0 bytes.
    RecvBuf = ECS->Recv();
    RecvPos = 0;
}

bool TEthernetMeridan::ReadFile(uint8_t *Buffer, uint32_t nByteToRead, uint32_t &NumberOfByte)
{
    NumberOfByte = 0;
    // Reading past the stored answer fails at once rather than waiting; only a new Recv supplies
    // more bytes.
    if (!Buffer || RecvPos >= RecvBuf.size())
        return false;
    // A 12-byte answer read 8 at a time gives 8 bytes, then 4, then false.
    const size_t n = std::min<size_t>(nByteToRead, RecvBuf.size() - RecvPos);
    std::memcpy(Buffer, RecvBuf.data() + RecvPos, n);
    RecvPos += n;
    NumberOfByte = static_cast<uint32_t>(n);
    return NumberOfByte > 0;
}

// This returns the converter set's errno rather than the base class field.
int TEthernetMeridan::LastError() const { return ECS->LastError(); }

std::string TEthernetMeridan::PeerDescription() const
{
    std::string list;
    for (const TObjIPStrings &a : ECS->AIPStrings)
        list += (list.empty() ? "" : ", ") + a.IP + ":" + std::to_string(a.Port);
    return list;
}
