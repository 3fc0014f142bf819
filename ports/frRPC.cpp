/*
 * Implements the client of the line-driver service: hex and payload helpers, the subscription
 * lifecycle, sending one frame and receiving its answer through the "OnData" callback.
 * InitXRSession must succeed before SendRmtCmd does anything, and CloseXRSession or LoseService
 * ends the subscription. A sent frame and its answer are linked through shared state: fNum,
 * fOldNum and fLineBusy, and fStrBuf, which OnDataCall fills. Every wait runs Pause, which
 * registers its event loop in fWaitLoops so that a handled callback can end the wait early through
 * WakeWaits.
 */
#include "ports/frRPC.h"

#include "ports/LogFiles.h"
#include "platform/MonoClock.h"
#include "ports/XmlRpcClient.h"
#include "ports/XmlRpcServer.h"
#include "ports/XmlRpcValue.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace {

// Appended to error messages kept in fErrMsg and to some log lines.
const QString kCrLf = QStringLiteral("\r\n");

// The subscriber name is one value for the whole process.
QMutex &NameLock()
{
    // Function-local statics are built on first use, so the lock exists before any static
    // initialisation order could matter.
    static QMutex lock;
    return lock;
}

QString &NameValue()
{
    // Stays the name until the first InitXRSession rewrites it under NameLock.
    static QString name = QStringLiteral("Indikon");
    return name;
}

QString Text(const char *s) { return QString::fromLatin1(s); }

QString What(const std::exception &e) { return QString::fromLocal8Bit(e.what()); }

// An elapsed time written like the time stamps of "logmeridan21.txt":
// "H:mm:ss  S, mS::<s>:<ms>".
QString FormatElapsed(qint64 ms)
{
    QString sign;
    if (ms < 0) {
        sign = QStringLiteral("-");
        ms = -ms;
    }
    // The modulo keeps the value below one day, which both fits int and stays within QTime's
    // range; for example 3723456 ms gives 1:02:03.456, and the tail reads "  S, mS::3:456". A
    // negative span is written as "-" before the time of its absolute value.
    const QTime t = QTime(0, 0).addMSecs(static_cast<int>(ms % (24LL * 3600 * 1000)));
    return sign + t.toString(QLatin1String(kLogLongTimeFormat)) + QStringLiteral("  S, mS::") +
           QString::number(t.second()) + u':' + QString::number(t.msec());
}

// Only lowercase letters are accepted; XRDecodeHex lower-cases its input first.
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

bool IsText(const TRpcCustomItem &item) { return item.DataType() == TDataType::dtString; }
bool IsNumber(const TRpcCustomItem &item) { return item.DataType() == TDataType::dtInteger; }

// The text of an "OnState" parameter: integers as decimal numbers, strings as
// they are, anything else empty.
QString StateText(const TRpcCustomItem &item)
{
    if (IsNumber(item))
        return QString::number(item.AsInteger());
    if (IsText(item))
        return item.AsString();
    return QString();
}

}  // namespace

std::vector<uint8_t> XRDecodeHex(const QString &text)
{
    const QString lower = text.toLower();
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(lower.size() / 2));
    // "i + 1 < size" drops an odd last digit: "abc" gives {0xAB}, and "0a1g" stops at "1g" and
    // gives {0x0A}.
    for (qsizetype i = 0; i + 1 < lower.size(); i += 2) {
        const int hi = HexDigit(lower.at(i));
        const int lo = HexDigit(lower.at(i + 1));
        if (hi < 0 || lo < 0)
            break;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

// For example {0x0A, 0xFF} becomes "0AFF".
QString XREncodeHex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size() * 2));
    for (uint8_t b : bytes) {
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0x0F]);
    }
    return out;
}

std::vector<uint8_t> XRSendDataPayload(const std::vector<uint8_t> &frame, uint16_t seq)
{
    if (frame.size() < 4)
        return {};
    // Worked case: the frame {addr, 5, key, C, D} has L = 5 and yields {6, 3, seq low, seq high,
    // C, D}; the key byte is dropped and the payload size equals its own first byte. L = 255 is
    // refused because 256 cannot be stored in a byte, and L <= frame.size() keeps the copied range
    // inside the frame.
    const size_t L = frame[1];
    // The payload states its own length (L + 1) in one byte.
    if (L < 4 || L > frame.size() || L + 1 > 255)
        return {};
    std::vector<uint8_t> payload;
    payload.reserve(L + 1);
    payload.push_back(static_cast<uint8_t>(L + 1));
    payload.push_back(3);
    payload.push_back(static_cast<uint8_t>(seq & 0xFF));
    payload.push_back(static_cast<uint8_t>(seq >> 8));
    payload.insert(payload.end(), frame.begin() + 3, frame.begin() + static_cast<std::ptrdiff_t>(L));
    return payload;
}

// ---------------------------------------------------------------------------

TfrRPC::TfrRPC(QObject *parent) : QObject(parent), server(std::make_unique<TRpcServer>())
{
    // Each callback handler throws when the caller's address is not in fServAddresses. That list
    // is empty until ResolveService runs, so every call before the first InitXRSession is refused.
    server->SetListenAddress(fListenAddress);
    server->RegisterMethod(QStringLiteral("OnData"),
                           [this](const QString &, const QList<TRpcCustomItem> &params, TRpcFunction &ret,
                                  const TRpcStruct &caller) {
                               if (!FromService(caller))
                                   throw ERpcError(QStringLiteral("Callbacks are taken from the service only"));
                               OnDataCall(params);
                               ret.AddReturn(TRpcCustomItem::FromBoolean(true));
                           });
    server->RegisterMethod(QStringLiteral("OnState"),
                           [this](const QString &, const QList<TRpcCustomItem> &params, TRpcFunction &ret,
                                  const TRpcStruct &caller) {
                               if (!FromService(caller))
                                   throw ERpcError(QStringLiteral("Callbacks are taken from the service only"));
                               OnStateCall(params);
                               ret.AddReturn(TRpcCustomItem::FromBoolean(true));
                           });
}

TfrRPC::~TfrRPC()
{
    // Ends the current round of any running wait before the server is stopped and the client
    // released.
    WakeWaits();
    server->SetActive(false);
    client.reset();
}

QString TfrRPC::SubscriberName()
{
    // Returns a copy under the lock because InitXRSession rewrites the name.
    QMutexLocker lock(&NameLock());
    return NameValue();
}

// Only stores the values; they take effect at the next InitXRSession (client host and port,
// address resolution, callback port).
void TfrRPC::SetDriverIP(const QString &ClientIP, int ClientPort, const QString &DriverIP, int DrvPort)
{
    fClientHost = ClientIP;
    fClientPort = ClientPort;
    fServHost = DriverIP;
    fServPort = DrvPort;
}

void TfrRPC::SetHandOverTimeout(int ms) { server->SetHandOverTimeout(ms); }

quint16 TfrRPC::CallbackPort() const { return server->Active() ? server->ServerPort() : 0; }

TStringBytes TfrRPC::GetStrBuf() const { return TStringBytes(fStrBuf); }

void TfrRPC::Log(const QString &text) { WriteLogMeridan21(text); }

void TfrRPC::ResetTiming()
{
    // Runs after subscribing and after unsubscribing, so changes to the timing fields last only
    // for one subscription.
    fRPCTimeOut = fInitialTiming.RPCTimeOut;
    fInitTimeOut = fInitialTiming.InitTimeOut;
    fCloseTimeOut = fInitialTiming.CloseTimeOut;
    fTimeLoop = fInitialTiming.TimeLoop;
}

// Checks done() before each round, then runs a local event loop until a single-shot timer fires.
// The timer's interval is the deadline's poll time, at least 1 ms, so a round never starts a
// zero-length timer. WakeWaits can quit the loop early, and the condition is then checked again.
void TfrRPC::Pause(uint32_t ms, const std::function<bool()> &done)
{
    const TDeadline deadline = TDeadline::InMs(ms);
    while (!(done && done()) && !deadline.Reached()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(std::max(1, deadline.PollTimeoutMs()));
        fWaitLoops.push_back(&loop);
        loop.exec();
        // Removed by address before the loop object goes out of scope, so WakeWaits never reaches
        // a destroyed loop.
        fWaitLoops.erase(std::find(fWaitLoops.begin(), fWaitLoops.end(), &loop));
    }
}

void TfrRPC::WakeWaits()
{
    // quit() ends only the current exec(); each Pause then decides whether to go on.
    for (QEventLoop *loop : fWaitLoops)
        loop->quit();
}

// A literal address is used as it is; any other name goes through a blocking QHostInfo lookup. A
// failed lookup leaves the list empty, so every callback is then refused.
void TfrRPC::ResolveService()
{
    fServAddresses.clear();
    QHostAddress literal;
    if (literal.setAddress(fServHost)) {
        fServAddresses << literal;
        return;
    }
    // "localhost" is the loopback of either family, whatever the hosts file says.
    if (fServHost.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        fServAddresses << QHostAddress(QHostAddress::LocalHost) << QHostAddress(QHostAddress::LocalHostIPv6);
        return;
    }
    const QHostInfo info = QHostInfo::fromName(fServHost);
    fServAddresses = info.addresses();
}

bool TfrRPC::FromService(const TRpcStruct &callerInfo) const
{
    // A missing or non-string "IP" entry counts as not from the service.
    const TRpcCustomItem *ip = callerInfo.Find(QStringLiteral("IP"));
    if (!ip || ip->DataType() != TDataType::dtString)
        return false;
    const QHostAddress peer(ip->AsString());
    for (const QHostAddress &a : fServAddresses)
        if (a.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    return false;
}

// Reapplies encryption, key, address and port before activating the server. The key is set only
// when configured, and port 0 lets the server choose a free one.
bool TfrRPC::StartCallbackServer()
{
    server->SetCrypt(fCrypt);
    if (!fPreSharedKey.isEmpty())
        server->SetPreSharedKey(fPreSharedKey);
    server->SetListenAddress(fListenAddress);
    server->SetListenPort(static_cast<quint16>(std::clamp(fClientPort, 0, 65535)));
    return server->SetActive(true);
}

int TfrRPC::InitXRSession()
{
    using namespace XRLogTexts;
    // An existing subscription returns 0, not 1, and changes nothing.
    if (fInitXRRes)
        return 0;

    try {
        client = std::make_unique<TRpcClient>();
    } catch (const std::exception &e) {
        Log(Text(kClientCreateExcept) + What(e) + kCrLf);
        return 0;
    }

    // The session state is reset only after the client object exists; a failed creation leaves the
    // old state as it was.
    fCrypt = fCryptWanted;
    {
        QMutexLocker lock(&NameLock());
        NameValue() = QStringLiteral("Indikon ") +
                      QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    fInitXRRes = false;
    fSubscriberExist = false;
    fError = false;
    fLineBusy = false;
    fNum = 0;
    fOldNum = 0;
    fStrBuf.clear();
    fCurrentMAC.clear();

    client->SetCrypt(fCrypt);
    if (!fPreSharedKey.isEmpty())
        client->SetPreSharedKey(fPreSharedKey);
    client->SetTimeout(fCallTimeout);
    client->SetConnectTimeout(fConnectTimeout);
    client->SetHostName(fServHost);
    client->SetHostPort(fServPort);
    fErrno = 0;
    // Resolved before connecting, so callbacks that arrive right after the subscription already
    // pass FromService.
    ResolveService();
    try {
        client->Connect();
    } catch (const std::exception &e) {
        fErrMsg = Text(kConnectExcept) + What(e) + kCrLf;
        fError = true;
        // EIO stands in when the client reports no errno of its own.
        fErrno = client->LastErrno() != 0 ? client->LastErrno() : EIO;
    }
    if (fError) {
        Log(fErrMsg);
        fSubscriberExist = false;
        fInitXRRes = false;
        return 0;
    }
    // Connect may return without throwing and still leave the client unconnected.
    if (!client->GetConnected()) {
        fErrno = client->LastErrno() != 0 ? client->LastErrno() : EIO;
        fErrMsg = Text(kNotConnected) + kCrLf;
        fError = true;
        fSubscriberExist = false;
        fInitXRRes = false;
        Log(fErrMsg);
        return 0;
    }

    try {
        // The server is started before "AddMessageSubscriber", so the callback port exists when
        // the service learns it.
        if (!StartCallbackServer())
            throw ERpcError(server->ErrorString());
        // With no callback port configured the server took a free one; that is
        // the port the service must call back on.
        const int callbackPort = fClientPort > 0 ? fClientPort : server->ServerPort();
        TRpcFunction call(QStringLiteral("AddMessageSubscriber"));
        call.AddItemInteger(callbackPort);
        call.AddItemString(SubscriberName());
        call.AddItemString(QStringLiteral("OnData"));
        call.AddItemString(QStringLiteral("OnState"));
        const TRpcResult result = client->Execute(call);
        if (result.IsError()) {
            fErrMsg = result.FErrorMsg + kCrLf;
            fError = true;
            fSubscriberExist = false;
            // A fault is the service's refusal; no answer at all is the line's.
            fErrno = client->LastErrno() != 0 ? client->LastErrno() : EPROTO;
            Log(Text(kAddError) + fErrMsg);
        } else {
            fError = false;
            // The returned string is the certificate that "SendData", "ReleaseLinesAndDevices" and
            // "DeleteMessageSubscriber" carry.
            fCert = result.AsString();
            fSubscriberExist = true;
            // Started again after acceptance; a failure here also lands in the catch below, which
            // stops the server.
            if (!StartCallbackServer())
                throw ERpcError(server->ErrorString());
        }
        if (fError) {
            fInitXRRes = false;
            fSubscriberExist = false;
            // Nobody will call back on a refused subscription.
            server->SetActive(false);
            return 0;
        }
        // fInitXRRes is set only after the settling wait, during which callbacks are already
        // served.
        ResetTiming();
        Pause(fInitTimeOut);
        fInitXRRes = true;
        return 1;
    } catch (const std::exception &e) {
        fError = true;
        fErrMsg = What(e) + kCrLf;
        fErrno = EIO;
        Log(Text(kAddExcept) + fErrMsg);
        fSubscriberExist = false;
        fInitXRRes = false;
        server->SetActive(false);
        return 0;
    }
}

int TfrRPC::CloseXRSession()
{
    using namespace XRLogTexts;
    // Without a subscription, no service call is made: the client is dropped and the server
    // stopped.
    if (!fInitXRRes) {
        client.reset();
        server->SetActive(false);
        return 0;
    }
    int result = 0;
    if (fLineBusy) {
        // Waits for a pending answer for fRPCTimeOut rounded up to a multiple of the step: 2000 ms
        // with a 30 ms step gives k = 67, which is 2010 ms. The wait ends early once OnDataCall
        // clears fLineBusy.
        const uint32_t step = std::max<uint32_t>(1, fTimeLoop);
        const uint64_t k = (fRPCTimeOut + step - 1) / step;
        Pause(static_cast<uint32_t>(std::min<uint64_t>(k * step, UINT32_MAX)), [this] { return !fLineBusy; });
    }

    auto certCall = [this](const char *method) {
        TRpcFunction call(QString::fromLatin1(method));
        call.AddItemString(fCert);
        return client->Execute(call);
    };
    try {
        // An error releasing lines is only logged; only the delete step decides the result.
        const TRpcResult r = certCall("ReleaseLinesAndDevices");
        if (r.IsError())
            Log(Text(kReleaseError) + r.FErrorMsg);
        else
            Log(Text(kReleaseSucces));
    } catch (const std::exception &e) {
        Log(Text(kReleaseExcept) + What(e));
    }
    try {
        const TRpcResult r = certCall("DeleteMessageSubscriber");
        if (r.IsError()) {
            Log(Text(kDeleteError) + r.FErrorMsg);
            result = 1;
        } else {
            Log(Text(kDeleteSucces));
        }
    } catch (const std::exception &e) {
        Log(Text(kDeleteExcept) + What(e));
        result = 1;
    }

    // Everything is torn down even when unsubscribing failed; the settling pause runs after the
    // timing is reset.
    server->SetCrypt(false);
    server->SetActive(false);
    client.reset();
    fInitXRRes = false;
    fSubscriberExist = false;
    fLineBusy = false;
    fStrBuf.clear();
    ResetTiming();
    try {
        Pause(fCloseTimeOut);
    } catch (const std::exception &e) {
        Log(Text(kCloseError) + What(e));
    }
    return result;
}

bool TfrRPC::SendRmtCmd(const TStringBytes &s, uint8_t answerAddress)
{
    using namespace XRLogTexts;
    // Only one frame may be in flight; a second call while fLineBusy is set returns false at once.
    if (!fInitXRRes || fLineBusy || !client)
        return false;
    const std::vector<uint8_t> frame = s.AsBytes();
    const std::vector<uint8_t> payload = XRSendDataPayload(frame, fNum);
    if (payload.empty())
        return false;

    // fStrBuf is cleared with the busy flag, so GetBuf stays false until a matching answer
    // arrives.
    fLineBusy = true;
    fStrBuf.clear();
    // OnDataCall writes this as the first byte of the rebuilt answer.
    fAnswerAddress = answerAddress;
    const QString hex = XREncodeHex(payload);
    Log(Text(kSendData) + fCurrentMAC + QStringLiteral(" Data=") + hex);

    // The number awaited is set before the call: the service may deliver the
    // answer while "SendData" itself is still being answered.
    fOldNum = fNum;
    const uint16_t sent = fNum;
    TRpcFunction call(QStringLiteral("SendData"));
    call.AddItemString(fCert);
    call.AddItemString(fCurrentMAC);
    call.AddItemString(hex);
    TRpcResult result;
    try {
        // An exception from the call clears the busy flag but keeps the subscription, and fNum is
        // not advanced.
        result = client->Execute(call);
    } catch (const std::exception &e) {
        Time1 = QDateTime::currentDateTime();
        fLineBusy = false;
        Log(Text(kSendExcept) + What(e));
        return false;
    }
    // OnDataCall measures the answer's delay from this time stamp.
    Time1 = QDateTime::currentDateTime();
    if (result.IsError()) {
        fLineBusy = false;
        Log(Text(kSendError) + result.FErrorMsg);
        // An error result with no errno from the client keeps the subscription; only one with an
        // errno ends it.
        if (client->LastErrno() != 0)
            LoseService(client->LastErrno());
        return false;
    }

    const uint32_t step = std::max<uint32_t>(1, fTimeLoop);
    const uint64_t k = (uint64_t{fRPCTimeOut} + step - 1) / step;
    Pause(static_cast<uint32_t>(std::min<uint64_t>(k * step, UINT32_MAX)), [this] { return !fLineBusy; });
    // Also true when an accepted "OnData" with another sequence number ended the wait, because
    // OnDataCall clears the flag for every accepted call.
    const bool answered = !fLineBusy;
    fLineBusy = false;
    // Each frame takes a number of its own: when no answer was taken for this
    // one, its number is used up all the same, so that a late answer to it
    // cannot pass for the answer to the next frame.
    if (fNum == sent)
        ++fNum;
    return answered;
}

void TfrRPC::LoseService(int errnoValue)
{
    // Nothing more comes through this subscription; the port subscribes
    // again after its hold-off. The service is not told: it cannot be reached.
    fErrno = errnoValue;
    // Unlike CloseXRSession, no service call is made and the timing is not reset.
    fInitXRRes = false;
    fSubscriberExist = false;
    fLineBusy = false;
    server->SetActive(false);
    client.reset();
}

void TfrRPC::OnDataCall(const QList<TRpcCustomItem> &params)
{
    using namespace XRLogTexts;
    if (params.size() < 2 || !IsText(params.at(0)) || !IsText(params.at(1)))
        return;
    const QString mac = params.at(0).AsString();
    const QString data = params.at(1).AsString();
    const std::vector<uint8_t> D = XRDecodeHex(data);
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 elapsed = Time1.isValid() ? Time1.msecsTo(now) : 0;
    // Logged before the MAC filter, so the data of every device appears in the log.
    Log(Text(kReceive) + mac + QStringLiteral(" Data=") + data + u' ' + FormatElapsed(elapsed));
    // The service may report other devices on its lines: only the answer of
    // the device the last frame went to counts.
    if (!fCurrentMAC.isEmpty() && mac.compare(fCurrentMAC, Qt::CaseInsensitive) != 0)
        return;

    // Length, type and sequence number are the least an answer carries.
    if (D.size() < 4)
        return;
    const uint8_t t = D[1];
    if (t != 3 && t != 4 && t != 7 && t != 8)
        return;
    // Little-endian: D[2] = 0x07 and D[3] = 0x01 give 263.
    const uint16_t n = static_cast<uint16_t>(D[2] | (D[3] << 8));
    Time2 = now;

    // Version report: when D[0] > 7 the number takes two bytes. For example, {8, 4, lo, hi, 0, 2,
    // 0x10, 0x01} reports "2 272".
    if (t == 4 && D.size() >= 5 && D[4] == 0 && fOnLineDevices) {
        const bool wide = D[0] > 7;
        if (D.size() >= (wide ? 8u : 7u)) {
            const int number = wide ? D[6] + 256 * D[7] : D[6];
            fOnLineDevices(mac, QString::number(D[5]) + u' ' + QString::number(number));
        }
    }

    // Rebuilt as {address, length, D[4]...}: a 6-byte {6, 3, lo, hi, C, X} becomes {addr, 4, C,
    // X}, whose length byte equals the frame's size. The copy is capped at TStringBytes::MaxSize,
    // and the length byte is cast to uint8_t.
    if (n == fOldNum) {
        std::vector<uint8_t> frame;
        frame.reserve(std::min<size_t>(D.size() - 2, TStringBytes::MaxSize));
        frame.push_back(fAnswerAddress);
        frame.push_back(static_cast<uint8_t>(D.size() - 2));
        const size_t room = TStringBytes::MaxSize - frame.size();
        const size_t take = std::min(D.size() - 4, room);
        frame.insert(frame.end(), D.begin() + 4, D.begin() + 4 + static_cast<std::ptrdiff_t>(take));
        fStrBuf = std::move(frame);
        ++fNum;
    }
    // Cleared for every accepted call, so a matched or unmatched answer alike ends the wait of
    // SendRmtCmd.
    fLineBusy = false;
    WakeWaits();
}

void TfrRPC::OnStateCall(const QList<TRpcCustomItem> &params)
{
    using namespace XRLogTexts;
    Log(Text(kStateIn));
    // With fewer than two parameters only the entry line is logged.
    if (params.size() < 2)
        return;
    QString line = Text(kState);
    for (const TRpcCustomItem &p : params) {
        if (IsNumber(p) || IsText(p))
            line += QStringLiteral(" - ") + StateText(p);
    }
    Log(line);
    if (!fOnDeviceStateChange)
        return;

    // A non-integer state or value is passed as 0.
    const int state = IsNumber(params.at(0)) ? params.at(0).AsInteger() : 0;
    const int value = IsNumber(params.at(1)) ? params.at(1).AsInteger() : 0;
    // Parameters counted from 1, as the service lists them.
    auto text = [&](int i) { return i <= params.size() ? StateText(params.at(i - 1)) : QString(); };
    QString p3, p4, p5, p6;
    switch (state) {
    case 0:
    case 1:
        // For states 0 and 1, parameter 3 is taken only as a string; a number there is left out.
        if (params.size() >= 3 && IsText(params.at(2)))
            p3 = text(3);
        break;
    case 2:
        p3 = text(3);
        p4 = text(4);
        p5 = text(5);
        break;
    case 4:
    case 5:
        p3 = text(3);
        p4 = text(4);
        break;
    case 6:
        p3 = text(3);
        p4 = text(4);
        p5 = text(5);
        p6 = text(6);
        break;
    case 7:
        p3 = text(3);
        break;
    // Other codes, such as 3, pass only state and value with four empty texts.
    default:
        break;
    }
    try {
        // The texts go out in reverse order: p6 first, p3 last.
        fOnDeviceStateChange(state, value, p6, p5, p4, p3);
    } catch (const std::exception &e) {
        // An exception from the handler is shown to the user when a handler is assigned, and is
        // always logged.
        const QString message = Text(kStateExcept) + What(e);
        if (OnUserMessage)
            OnUserMessage(message);
        Log(message);
    }
}
