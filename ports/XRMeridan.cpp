/*
 * Reads the line-driver settings from the registry and presents a serial-port interface on top of
 * a TfrRPC client. WriteFile takes one frame, unscrambles it when marked and sends it as a remote
 * command. ReadFile returns the answer rescrambled with the same key byte b, plus a checksum.
 * Sessions open lazily, and a failed open holds off retries for a while. The port-control calls
 * accept any input and do nothing.
 */
#include "ports/XRMeridan.h"

#include "CoreComp/FrameChecksum.h"
#include "CoreComp/rssess.h"
#include "ports/LogFiles.h"
#include "platform/RegistryStore.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

QString Name(const char *s) { return QString::fromLatin1(s); }

// A number value: a dword, or a string holding a decimal number.
std::optional<int> ReadNumber(const TRegistry &reg, const char *name, QStringList &problems)
{
    const QString n = Name(name);
    if (!reg.ValueExists(n))
        return std::nullopt;
    switch (reg.GetDataType(n)) {
    case TRegDataType::rdInteger:
        return reg.ReadInteger(n);
    case TRegDataType::rdString:
    case TRegDataType::rdExpandString: {
        bool ok = false;
        const int v = reg.ReadString(n).trimmed().toInt(&ok);
        if (ok)
            return v;
        break;
    }
    default:
        break;
    }
    problems << n + QStringLiteral(": not a number");
    return std::nullopt;
}

// An absent value or a non-string type gives nullopt without recording a problem.
std::optional<QString> ReadText(const TRegistry &reg, const char *name)
{
    const QString n = Name(name);
    if (!reg.ValueExists(n))
        return std::nullopt;
    const TRegDataType t = reg.GetDataType(n);
    if (t != TRegDataType::rdString && t != TRegDataType::rdExpandString)
        return std::nullopt;
    return reg.ReadString(n);
}

// Accepts 1..65535, or 0 too when zeroAllowed. A value out of range is recorded and the current
// port is kept.
void ReadPort(const TRegistry &reg, const char *name, int &port, QStringList &problems, bool zeroAllowed)
{
    if (const auto v = ReadNumber(reg, name, problems)) {
        if ((*v > 0 || (zeroAllowed && *v == 0)) && *v <= 65535)
            port = *v;
        else
            problems << Name(name) + QStringLiteral(": no port number: ") + QString::number(*v);
    }
}

// A negative value is recorded and the current time is kept.
void ReadTime(const TRegistry &reg, const char *name, uint32_t &ms, QStringList &problems)
{
    if (const auto v = ReadNumber(reg, name, problems)) {
        if (*v >= 0)
            ms = static_cast<uint32_t>(*v);
        else
            problems << Name(name) + QStringLiteral(": negative");
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

std::optional<QByteArray> TXRSettings::ParsePreSharedKey(const QString &text)
{
    static const QRegularExpression hex32(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (hex32.match(text).hasMatch())
        return QByteArray::fromHex(text.toLatin1());
    if (text.size() == 16) {
        for (QChar c : text)
            if (c.unicode() > 0xFF)
                return std::nullopt;
        return text.toLatin1();
    }
    return std::nullopt;
}

TXRSettings TXRSettings::Load(const QString &storeFile)
{
    TXRSettings s;
    TRegistry reg = storeFile.isEmpty() ? TRegistry() : TRegistry(storeFile);
    // A missing key leaves every default and records no problems.
    if (!reg.OpenKeyReadOnly(Name(XRRegistry::kKey)))
        return s;
    if (const auto v = ReadText(reg, XRRegistry::kServHost); v && !v->trimmed().isEmpty())
        s.ServHost = v->trimmed();
    ReadPort(reg, XRRegistry::kServPort, s.ServPort, s.Problems, false);
    if (const auto v = ReadText(reg, XRRegistry::kClientHost); v && !v->trimmed().isEmpty())
        s.ClientHost = v->trimmed();
    ReadPort(reg, XRRegistry::kClientPort, s.ClientPort, s.Problems, true);
    if (const auto v = ReadText(reg, XRRegistry::kDeviceMAC))
        s.DeviceMAC = *v;
    if (const auto v = ReadNumber(reg, XRRegistry::kCrypt, s.Problems))
        s.Crypt = *v != 0;
    // An empty key text keeps the default without recording a problem.
    if (const auto v = ReadText(reg, XRRegistry::kPreSharedKey); v && !v->isEmpty()) {
        if (const auto key = ParsePreSharedKey(*v))
            s.PreSharedKey = *key;
        else
            s.Problems << Name(XRRegistry::kPreSharedKey) +
                              QStringLiteral(": not 16 characters or 32 hexadecimal digits");
    }
    ReadTime(reg, XRRegistry::kRPCTimeOut, s.Timing.RPCTimeOut, s.Problems);
    ReadTime(reg, XRRegistry::kInitTimeOut, s.Timing.InitTimeOut, s.Problems);
    ReadTime(reg, XRRegistry::kCloseTimeOut, s.Timing.CloseTimeOut, s.Problems);

    // Per-address overrides are values named with this prefix followed by a decimal address from 1
    // to 127, matched without regard to case. Values that are not strings are skipped silently.
    const QString prefix = Name(XRRegistry::kDeviceMAC);
    for (const QString &name : reg.GetValueNames()) {
        if (!name.startsWith(prefix, Qt::CaseInsensitive) || name.size() == prefix.size())
            continue;
        bool ok = false;
        const int address = name.mid(prefix.size()).toInt(&ok);
        if (!ok || address < 1 || address > 127)
            continue;
        if (const TRegDataType t = reg.GetDataType(name);
            t == TRegDataType::rdString || t == TRegDataType::rdExpandString)
            s.DeviceMACByAddress.insert(address, reg.ReadString(name));
    }
    return s;
}

// A per-address entry wins. Otherwise every "%ADDR%" in DeviceMAC, in any case, becomes the
// decimal address; address 12 puts "12" in its place.
QString TXRSettings::MacFor(uint8_t address) const
{
    const auto it = DeviceMACByAddress.constFind(address);
    if (it != DeviceMACByAddress.constEnd())
        return it.value();
    QString mac = DeviceMAC;
    mac.replace(QStringLiteral("%ADDR%"), QString::number(address), Qt::CaseInsensitive);
    return mac;
}

// True when the MAC depends on the address. WriteFile then passes the real address as the answer
// address instead of 1.
bool TXRSettings::MacNamesAddress(uint8_t address) const
{
    return DeviceMACByAddress.contains(address) || DeviceMAC.contains(QStringLiteral("%ADDR%"), Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------
// Port

TXRMeridan::TXRMeridan(QObject *owner) : TCommMeridanAbstract(owner)
{
    // On failure frRPC stays null. Every later call then treats the port as unusable: OpenSession
    // sets EIO, ReadFile fails and IsInvalidHandleValue is true unless a daemon is present.
    try {
        // The client's waits and its callback server need the event machinery
        // of a Qt application.
        if (!QCoreApplication::instance())
            throw std::runtime_error("no application object: the line-driver client needs Qt events");
        frRPC = std::make_unique<TfrRPC>();
    } catch (const std::exception &e) {
        frRPC.reset();
        WriteXRMeridanLog(QStringLiteral("TXRMeridan.Create Except: ") + QString::fromLocal8Bit(e.what()));
    }
}

TXRMeridan::~TXRMeridan()
{
    // Exceptions are swallowed because a destructor must not throw.
    try {
        frRPC.reset();
    } catch (...) {
    }
}

uint16_t TXRMeridan::SessionKey(uint8_t address) const
{
    // Keys are used only when the owner is a TRSSession; an address beyond Keys gives 0.
    if (const auto *session = qobject_cast<const TRSSession *>(AOwner))
        return address < session->Keys.size() ? session->Keys[address] : 0;
    return 0;
}

void TXRMeridan::Unreachable(int errnoValue)
{
    // An errno of 0 is recorded as EIO, and the hold-off deadline starts now.
    fLastError = errnoValue != 0 ? errnoValue : EIO;
    fFailed = true;
    fRetryAfter = TDeadline::InMs(ResubscribeHoldOffMs);
}

void TXRMeridan::OpenSession()
{
    // The buffers and b are reset on every call, even when the hold-off then skips the attempt.
    fSendBuffer.clear();
    fReceiveBuffer.clear();
    b = 0;
    if (!frRPC) {
        fLastError = EIO;
        return;
    }
    // Within the hold-off the last failure stands; nothing is tried.
    if (fFailed && !fRetryAfter.Reached())
        return;
    // Settings are reloaded on each real attempt, so registry changes take effect at the next
    // open.
    fSettings = TXRSettings::Load();
    fSettingsLoaded = true;
    for (const QString &problem : fSettings.Problems)
        WriteXRMeridanLog(QStringLiteral("Registry value ignored: ") + problem);
    QHostAddress listen;
    // Listens on ClientHost only if it parses as an IP address; host names and empty text fall
    // back to loopback.
    if (!listen.setAddress(fSettings.ClientHost))
        listen = QHostAddress(QHostAddress::LocalHost);
    frRPC->SetListenAddress(listen);
    frRPC->SetCryptWanted(fSettings.Crypt);
    frRPC->SetPreSharedKey(fSettings.PreSharedKey);
    frRPC->SetInitialTiming(fSettings.Timing);
    frRPC->SetDriverIP(fSettings.ClientHost, fSettings.ClientPort, fSettings.ServHost, fSettings.ServPort);
    frRPC->InitXRSession();
    if (frRPC->fInitXRRes) {
        fFailed = false;
        fLastError = 0;
    } else {
        Unreachable(frRPC->LastErrno());
    }
}

std::string TXRMeridan::PeerDescription() const
{
    // If no session has been tried, the registry is read just for this description.
    const TXRSettings s = fSettingsLoaded ? fSettings : TXRSettings::Load();
    // An IPv6 literal is bracketed: "::1" with port 5000 gives "[::1]:5000".
    const QString host = s.ServHost.contains(u':') ? u'[' + s.ServHost + u']' : s.ServHost;
    return (host + u':' + QString::number(s.ServPort)).toStdString();
}

void TXRMeridan::Send() {}
void TXRMeridan::Recv() {}

void TXRMeridan::ClosePortFileHandle()
{
    if (!frRPC)
        return;
    try {
        frRPC->CloseXRSession();
    } catch (...) {
    }
}

bool TXRMeridan::IsInvalidHandleValue()
{
    // While the daemon is present the port never reports an invalid handle.
    if (DaemonPresent())
        return false;
    return !frRPC || !frRPC->fInitXRRes;
}

void TXRMeridan::CreateFile(const std::u16string &, uint32_t, uint32_t, void *, uint32_t, uint32_t, uint32_t)
{
    // All the arguments are ignored; opening means starting an RPC session.
    OpenSession();
}

// The port-control calls accept anything and report success.
bool TXRMeridan::GetCommState(TPortDCB &) { return true; }
bool TXRMeridan::SetCommState(const TPortDCB &) { return true; }
bool TXRMeridan::GetCommTimeOuts(TCommTimeouts &) { return true; }
bool TXRMeridan::SetCommTimeOuts(const TCommTimeouts &) { return true; }
bool TXRMeridan::SetupComm(uint32_t, uint32_t) { return true; }
bool TXRMeridan::EscapeCommFunction(uint32_t) { return true; }
bool TXRMeridan::PurgeComm(uint32_t) { return true; }

bool TXRMeridan::WriteFile(const uint8_t *lpBuffer, uint32_t nNumberOfBytesToWrite,
                           uint32_t &lpNumberOfBytesWritten)
{
    // Stays zero until a frame is accepted, so each early return reports nothing written.
    lpNumberOfBytesWritten = 0;
    const uint32_t n = nNumberOfBytesToWrite;
    if (!frRPC)
        return true;
    // While the line is busy the write fails and no bytes are taken.
    if (frRPC->GetLineBusy())
        return false;
    // The session writes the frame checksum on its own; it never leaves here.
    if (n < 5) {
        lpNumberOfBytesWritten = n;
        return true;
    }
    if (!lpBuffer)
        return false;
    // The second byte gives the frame length. Only L bytes are sent but all n are reported as
    // taken; n=9 with L=8 sends eight bytes and reports nine.
    const uint32_t L = lpBuffer[1];
    // Fewer bytes than the length byte announces (or a frame too short to
    // hold a command): nothing is sent and nothing taken.
    if (n < L || L < 5)
        return true;

    // Opens lazily. During a hold-off OpenSession returns at once, so fInitXRRes stays false and
    // the frame is dropped.
    if (!frRPC->fInitXRRes)
        OpenSession();
    if (!frRPC->fInitXRRes)
        return true;  // not reachable: taken, nothing sent

    // The low seven bits of the first byte are the device address; bit 7 marks a scrambled frame.
    const uint8_t address = lpBuffer[0] & 0x7F;
    // b is kept for ReadFile. Example: session key 0x1234 and byte 0x56 give 0x34 ^ 0x56 = 0x62.
    b = static_cast<uint8_t>((SessionKey(address) & 0xFF) ^ lpBuffer[2]);
    std::vector<uint8_t> frame(lpBuffer, lpBuffer + L);
    // Bytes 0 to 2 are never XORed; only the flag bit of byte 0 is cleared.
    if (frame[0] & 0x80) {
        frame[0] &= 0x7F;
        for (size_t i = 3; i < frame.size(); ++i)
            frame[i] ^= b;
    }
    fSendBuffer = frame;
    // Bytes of an earlier answer that the session left unread belong to that
    // answer, not to this frame's.
    fReceiveBuffer.clear();
    frRPC->fCurrentMAC = fSettings.MacFor(address);
    // When the MAC does not depend on the address, the answer is requested for address 1.
    const uint8_t answerAddress = fSettings.MacNamesAddress(address) ? address : 1;
    const bool sent = frRPC->SendRmtCmd(TStringBytes(frame), answerAddress);
    // If the session was lost while sending, the hold-off starts.
    if (!frRPC->fInitXRRes)
        Unreachable(frRPC->LastErrno());
    // A frame that was not sent reports zero bytes written, but the call still succeeds.
    lpNumberOfBytesWritten = sent ? n : 0;
    return true;
}

bool TXRMeridan::ReadFile(uint8_t *Buffer, uint32_t nByteToRead, uint32_t &NumberOfByte)
{
    NumberOfByte = 0;
    // Without a buffered answer the read fails and nothing is taken.
    if (!frRPC || !frRPC->GetBuf())
        return false;
    // Each answer is fetched and converted once; later reads drain the rest, and a new fetch
    // happens only after the buffer is empty. Bytes from index 2 on are XORed with b, and
    // FrameChecksum of the converted bytes is appended.
    if (fReceiveBuffer.empty()) {
        std::vector<uint8_t> A = frRPC->GetStrBuf().AsBytes();
        for (size_t i = 2; i < A.size(); ++i)
            A[i] ^= b;
        A.push_back(FrameChecksum(A.data(), A.size()));
        fReceiveBuffer = std::move(A);
    }
    // A null buffer with a nonzero length fails. A zero-length read still fetches the answer.
    if (nByteToRead > 0 && !Buffer)
        return false;
    const size_t take = std::min<size_t>(nByteToRead, fReceiveBuffer.size());
    if (take > 0)
        std::memcpy(Buffer, fReceiveBuffer.data(), take);
    // Bytes handed out are removed, so consecutive reads continue where the last one stopped.
    fReceiveBuffer.erase(fReceiveBuffer.begin(), fReceiveBuffer.begin() + static_cast<std::ptrdiff_t>(take));
    NumberOfByte = static_cast<uint32_t>(take);
    return true;
}

bool TXRMeridan::ClearCommError(uint32_t &lpErrors, TComStat *)
{
    // Never reports line errors, and the status structure is left untouched.
    lpErrors = 0;
    return true;
}
