/*
 * Runs the simulated bus behind an XML-RPC server on a thread of its own. Start creates the thread
 * and a TWorker, then blocks until Activate has bound the server and registered the four methods.
 * Stop blocks on Deactivate, then ends the thread, whose finished signal runs Teardown there
 * before the worker is deleted. SendData turns the hex payload into a checksummed request,
 * exchanges it on the SimBus, applies the faults that strike, and queues the OnData text, which
 * Flush calls back to the subscriber one answer at a time. TShared, held by both sides through a
 * shared_ptr, keeps the call log, faults and status under one mutex.
 */
#include "tools/n4100sim/engine/SimLineDriverService.h"

#include "ports/XmlRpcClient.h"
#include "ports/XmlRpcServer.h"
#include "ports/XmlRpcValue.h"
#include "CoreComp/FrameChecksum.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace {

QString HexText(const std::vector<uint8_t> &bytes)
{
    // The result is uppercase hex with no separators, e.g. bytes 0A FF give "0AFF".
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size()))
                                   .toHex()
                                   .toUpper());
}

QString ParamText(const TRpcCustomItem &item)
{
    // Integers become decimal text and booleans become 1 or 0; any other item type is logged as an
    // empty string.
    switch (item.DataType()) {
    case TDataType::dtInteger:
        return QString::number(item.AsInteger());
    case TDataType::dtString:
        return item.AsString();
    case TDataType::dtBoolean:
        return item.AsBoolean() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return QString();
    }
}

// Service faults (codes of our own).
constexpr int32_t kFaultUnknownCertificate = 1;
constexpr int32_t kFaultBadParameters = 2;
constexpr int32_t kFaultBadData = 3;

}  // namespace

std::optional<TSimServiceFaultKind> SimServiceFaultFromName(std::string_view name)
{
    // Spaces and underscores become dashes before matching, so "early answer" and "early_answer"
    // both name EarlyAnswer; the match is case-sensitive.
    std::string n(name);
    std::replace(n.begin(), n.end(), ' ', '-');
    std::replace(n.begin(), n.end(), '_', '-');
    if (n == "wrong-sequence")
        return TSimServiceFaultKind::WrongSequence;
    if (n == "type-5")
        return TSimServiceFaultKind::TypeFive;
    if (n == "silence")
        return TSimServiceFaultKind::Silence;
    if (n == "early-answer")
        return TSimServiceFaultKind::EarlyAnswer;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Formats

std::optional<uint8_t> SimLineDriverService::AddressFromMac(const QString &mac)
{
    static const QString prefix = QStringLiteral("ADDR:");
    // The prefix is matched without regard to case, so "addr:5" is accepted.
    if (!mac.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    const int n = mac.mid(prefix.size()).toInt(&ok);
    // Text that does not parse, such as "ADDR:x", or a number outside 1..127, such as "ADDR:0" or
    // "ADDR:128", gives nothing, and the caller then falls back to the default address.
    if (!ok || n < 1 || n > 127)
        return std::nullopt;
    return static_cast<uint8_t>(n);
}

std::optional<std::vector<uint8_t>> SimLineDriverService::DecodeHex(const QString &text)
{
    // Rejecting an odd length first keeps text.at(i + 1) in range inside the loop.
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(text.size() / 2));
    auto digit = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int hi = digit(text.at(i));
        const int lo = digit(text.at(i + 1));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For example, "4a" gives 4*16 + 10 = 74.
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::optional<std::vector<uint8_t>> SimLineDriverService::RequestFromPayload(
    const std::vector<uint8_t> &payload, uint8_t address)
{
    // At least the command byte after the four bytes of the header.
    if (payload.size() < 5 || payload[0] != payload.size() || payload[1] != 3)
        return std::nullopt;
    // The request drops the four header bytes and adds address, length, key and checksum, so it is
    // as long as the payload, and its length byte is that size minus one. For example, payload 06
    // 03 34 12 0D 00 gives [address, 05, 00, 0D, 00, checksum].
    const size_t L = payload.size() - 1;
    std::vector<uint8_t> request;
    request.reserve(L + 1);
    request.push_back(address);
    request.push_back(static_cast<uint8_t>(L));
    // The key byte is always 0, so the request travels unmasked.
    request.push_back(0);
    request.insert(request.end(), payload.begin() + 4, payload.end());
    request.push_back(FrameChecksum(request.data(), request.size()));
    return request;
}

std::optional<std::vector<uint8_t>> SimLineDriverService::OnDataFromAnswer(const std::vector<uint8_t> &answer,
                                                                           uint16_t seq, uint8_t type)
{
    // [address, m, answer code, data..., checksum]: m + 1 bytes.
    if (answer.size() < 4 || answer[1] + 1u != answer.size() ||
        FrameChecksum(answer.data(), answer.size() - 1) != answer.back())
        return std::nullopt;
    std::vector<uint8_t> d;
    d.reserve(answer.size() + 1);
    d.push_back(0);
    d.push_back(type);
    d.push_back(static_cast<uint8_t>(seq & 0xFF));
    d.push_back(static_cast<uint8_t>(seq >> 8));
    d.insert(d.end(), answer.begin() + 2, answer.end() - 1);
    // The length byte is filled in last, once the size is known. For example, answer 01 05 03 00
    // 00 cs gives 07 03 lo hi 03 00 00.
    d[0] = static_cast<uint8_t>(d.size());
    return d;
}

// ---------------------------------------------------------------------------
// State shared between the service thread and its callers

struct SimLineDriverService::TShared {
    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    std::vector<TSimServiceCall> Calls;
    std::vector<TSimServiceFault> Faults;
    quint16 Port = 0;
    QString Error;
    bool Running = false;

    void Record(TSimServiceCall call)
    {
        std::lock_guard lock(Mutex);
        Calls.push_back(std::move(call));
        // Every record wakes WaitForCalls so it can recheck its count.
        Changed.notify_all();
    }

    // The faults that strike on this frame (each counts itself down).
    std::vector<TSimServiceFault> Strike()
    {
        std::lock_guard lock(Mutex);
        std::vector<TSimServiceFault> struck;
        for (TSimServiceFault &f : Faults) {
            // A count of 0 marks a spent fault, which stays in the list but never strikes again; a
            // negative count is never decremented, so -1 strikes every frame, while Count 2
            // strikes the next two frames.
            if (f.Count == 0)
                continue;
            struck.push_back(f);
            if (f.Count > 0)
                --f.Count;
        }
        return struck;
    }
};

// ---------------------------------------------------------------------------
// The service, living on its own thread

class SimLineDriverService::TWorker : public QObject {
public:
    TWorker(SimBus &bus, const TSimServiceOptions &options, std::shared_ptr<TShared> shared)
        : fBus(bus), fOptions(options), fShared(std::move(shared))
    {
    }

    bool Activate()
    {
        // The server is created here, on the service thread, and the methods are registered before
        // it goes active.
        fServer = std::make_unique<TRpcServer>();
        fServer->SetListenAddress(fOptions.ListenAddress);
        fServer->SetListenPort(fOptions.Port);
        fServer->SetCrypt(fOptions.Crypt);
        if (!fOptions.PreSharedKey.isEmpty())
            fServer->SetPreSharedKey(fOptions.PreSharedKey);
        Register("AddMessageSubscriber", &TWorker::AddMessageSubscriber);
        Register("SendData", &TWorker::SendData);
        Register("ReleaseLinesAndDevices", &TWorker::Release);
        Register("DeleteMessageSubscriber", &TWorker::Delete);
        const bool ok = fServer->SetActive(true);
        std::lock_guard lock(fShared->Mutex);
        // With option port 0 the bound port is read back; on failure the port is 0 and the error
        // text is kept for ErrorString.
        fShared->Port = ok ? fServer->ServerPort() : 0;
        fShared->Error = ok ? QString() : fServer->ErrorString();
        fShared->Running = ok;
        return ok;
    }

    // Stops taking calls. Runs on the service thread, possibly inside a call
    // back that is still waiting for its answer: nothing in use is destroyed
    // here; a call in flight is aborted and fails.
    void Deactivate()
    {
        // The flag is set first because SendData and the Flush loop check it, so a call back that
        // returns after this point sends nothing further; clearing the outbox drops the answers
        // still queued.
        fStopping = true;
        fOutbox.clear();
        if (fServer)
            fServer->SetActive(false);
        for (auto &[cert, s] : fSubscribers)
            if (s.Client)
                s.Client->Disconnect();
        std::lock_guard lock(fShared->Mutex);
        fShared->Running = false;
    }

    // The last thing the service thread does.
    void Teardown()
    {
        // This runs from QThread::finished through a direct connection, so the clients and the
        // server are destroyed on the thread that used them, after its event loop has ended.
        fSubscribers.clear();
        fServer.reset();
    }

private:
    struct TSubscriber {
        QString Host;
        int Port = 0;
        QString DataMethod;
        std::unique_ptr<TRpcClient> Client;
        // Unsubscribed while a call back on its client was still waiting:
        // the record goes when the calls back are done.
        bool Deleted = false;
    };
    struct TOutgoing {
        QString Cert;
        QString Mac;
        QString Hex;
    };
    using THandler = void (TWorker::*)(const QList<TRpcCustomItem> &, TRpcFunction &, const TRpcStruct &);

    void Register(const char *name, THandler handler)
    {
        const QString method = QString::fromLatin1(name);
        // Each handler is wrapped so the incoming call is logged after it runs; with EarlyAnswer
        // the OnData entry is therefore logged before its own SendData entry.
        fServer->RegisterMethod(method, [this, method, handler](const QString &, const QList<TRpcCustomItem> &params,
                                                                TRpcFunction &ret, const TRpcStruct &caller) {
            TSimServiceCall call;
            call.Method = method;
            for (const TRpcCustomItem &p : params)
                call.Params << ParamText(p);
            (this->*handler)(params, ret, caller);
            // An error code of zero or below counts as success.
            call.Ok = ret.FErrorCode <= 0;
            call.Note = ret.FErrorMsg;
            fShared->Record(std::move(call));
        });
    }

    bool KnownCert(const QList<TRpcCustomItem> &params, TRpcFunction &ret)
    {
        const auto it = params.isEmpty() || params.at(0).DataType() != TDataType::dtString
                            ? fSubscribers.end()
                            : fSubscribers.find(params.at(0).AsString());
        // A missing or non-string first parameter, an unknown certificate, or one marked Deleted
        // all fail with fault 1.
        if (it == fSubscribers.end() || it->second.Deleted) {
            ret.SetError(kFaultUnknownCertificate, QStringLiteral("Unknown subscriber certificate"));
            return false;
        }
        return true;
    }

    void AddMessageSubscriber(const QList<TRpcCustomItem> &params, TRpcFunction &ret, const TRpcStruct &caller)
    {
        // At least four parameters are needed, but only the first (a port in 1..65535) and the
        // third (the data method's name) are checked.
        if (params.size() < 4 || params.at(0).DataType() != TDataType::dtInteger ||
            params.at(2).DataType() != TDataType::dtString || params.at(0).AsInteger() <= 0 ||
            params.at(0).AsInteger() > 65535) {
            ret.SetError(kFaultBadParameters, QStringLiteral("AddMessageSubscriber: bad parameters"));
            return;
        }
        // Certificates are numbered from 1 within one worker and are never reused: SIM-CERT-1,
        // SIM-CERT-2, and so on.
        const QString cert = QStringLiteral("SIM-CERT-%1").arg(++fCertCount);
        TSubscriber &s = fSubscribers[cert];
        const TRpcCustomItem *ip = caller.Find(QStringLiteral("IP"));
        // The callback host is the caller's "IP" entry when that is a string; otherwise it is
        // loopback.
        s.Host = ip && ip->DataType() == TDataType::dtString ? ip->AsString() : QStringLiteral("127.0.0.1");
        s.Port = params.at(0).AsInteger();
        s.DataMethod = params.at(2).AsString();
        ret.AddReturn(TRpcCustomItem::FromString(cert));
    }

    void SendData(const QList<TRpcCustomItem> &params, TRpcFunction &ret, const TRpcStruct &)
    {
        if (!KnownCert(params, ret))
            return;
        if (params.size() < 3 || params.at(1).DataType() != TDataType::dtString ||
            params.at(2).DataType() != TDataType::dtString) {
            ret.SetError(kFaultBadParameters, QStringLiteral("SendData: bad parameters"));
            return;
        }
        const QString cert = params.at(0).AsString();
        const QString mac = params.at(1).AsString();
        const auto payload = DecodeHex(params.at(2).AsString());
        const uint8_t address = AddressFromMac(mac).value_or(fOptions.DefaultAddress);
        const auto request = payload ? RequestFromPayload(*payload, address) : std::nullopt;
        if (!request) {
            ret.SetError(kFaultBadData, QStringLiteral("SendData: bad data"));
            return;
        }
        // SendData is answered with true before the device is asked, so its own answer never
        // depends on the device.
        ret.AddReturn(TRpcCustomItem::FromBoolean(true));

        // The sequence number comes from payload bytes 2 and 3, little-endian: 34 12 gives 0x1234.
        const uint16_t seq = static_cast<uint16_t>((*payload)[2] | ((*payload)[3] << 8));
        // The exchange runs before any fault is consulted, so even with Silence the command still
        // changes the device's state.
        const TSimAnswer answer = fBus.Exchange(*request);
        uint16_t answerSeq = seq;
        uint8_t type = 3;
        bool silent = false;
        bool early = false;
        // Strike is called once per valid frame, so each striking fault counts down once per such
        // frame, and several faults can strike together.
        for (const TSimServiceFault &f : fShared->Strike()) {
            switch (f.Kind) {
            case TSimServiceFaultKind::WrongSequence:
                // The sum wraps in 16 bits: with Arg 0 a sequence of 0x0000 is answered as 0xFFFF,
                // and with Arg 2 a sequence of 5 is answered as 7.
                answerSeq = static_cast<uint16_t>(seq + (f.Arg == 0 ? -1 : f.Arg));
                break;
            case TSimServiceFaultKind::TypeFive:
                type = 5;
                break;
            case TSimServiceFaultKind::Silence:
                silent = true;
                break;
            case TSimServiceFaultKind::EarlyAnswer:
                early = true;
                break;
            }
        }
        const auto data = OnDataFromAnswer(answer.Bytes, answerSeq, type);
        // A suppressed or invalid answer is still logged as a failed OnData entry, so a wait for
        // OnData calls counts it.
        if (silent || !data) {
            TSimServiceCall note;
            note.Method = QStringLiteral("OnData");
            note.Ok = false;
            note.Note = silent ? QStringLiteral("silence") : QStringLiteral("no valid answer from the device");
            fShared->Record(std::move(note));
            return;
        }
        if (fStopping)
            return;
        fOutbox.push_back({cert, mac, HexText(*data)});
        if (early) {
            Flush();
            return;
        }
        // Answers normally go out from the event loop after the SendData reply, delayed by the
        // bus's ExtraDelayMs (a negative delay counts as 0); the timer is bound to the worker, so
        // it is dropped if the worker is deleted.
        QTimer::singleShot(std::max(0, answer.ExtraDelayMs), this, [this] { Flush(); });
    }

    void Release(const QList<TRpcCustomItem> &params, TRpcFunction &ret, const TRpcStruct &)
    {
        // Release has no effect beyond checking the certificate.
        if (KnownCert(params, ret))
            ret.AddReturn(TRpcCustomItem::FromBoolean(true));
    }

    void Delete(const QList<TRpcCustomItem> &params, TRpcFunction &ret, const TRpcStruct &)
    {
        if (!KnownCert(params, ret))
            return;
        const auto it = fSubscribers.find(params.at(0).AsString());
        // Erasing the entry during a flush could destroy the client whose Execute is still waiting
        // further up the stack, so the entry is only marked, and KnownCert and Flush already treat
        // a marked entry as gone.
        if (fFlushing)
            it->second.Deleted = true;  // its client may be the one waiting
        else
            fSubscribers.erase(it);
        ret.AddReturn(TRpcCustomItem::FromBoolean(true));
    }

    // Calls the answers back one after the other: a call back waits on its
    // own event loop, in which further answers may be queued; they go out
    // when it has finished, never nested on one client.
    void Flush()
    {
        // A Flush started by a timer or by EarlyAnswer while a call back waits returns at once;
        // whatever it would have sent is already in fOutbox, and the outer loop picks it up.
        if (fFlushing)
            return;
        fFlushing = true;
        while (!fOutbox.empty() && !fStopping) {
            // The entry is copied and popped before the call back, because Deactivate may clear
            // the queue while that call back waits.
            const TOutgoing out = fOutbox.front();
            fOutbox.pop_front();
            TSimServiceCall call;
            call.Method = QStringLiteral("OnData");
            call.Params << out.Mac << out.Hex;
            const auto it = fSubscribers.find(out.Cert);
            if (it == fSubscribers.end() || it->second.Deleted) {
                call.Ok = false;
                call.Note = QStringLiteral("subscriber gone");
                fShared->Record(std::move(call));
                continue;
            }
            TSubscriber &s = it->second;
            // The client is created on the first answer to a subscriber and then reused for every
            // later answer to it.
            if (!s.Client) {
                s.Client = std::make_unique<TRpcClient>();
                s.Client->SetCrypt(fOptions.Crypt);
                if (!fOptions.PreSharedKey.isEmpty())
                    s.Client->SetPreSharedKey(fOptions.PreSharedKey);
                s.Client->SetTimeout(fOptions.CallTimeoutMs);
                // A service on an address of its own calls back from it.
                const QHostAddress &own = fOptions.ListenAddress;
                // A wildcard listen address leaves the choice of local address to the system.
                if (own != QHostAddress(QHostAddress::Any) && own != QHostAddress(QHostAddress::AnyIPv4) &&
                    own != QHostAddress(QHostAddress::AnyIPv6))
                    s.Client->SetLocalAddress(own);
            }
            TRpcFunction f(s.DataMethod);
            f.AddItemString(out.Mac);
            f.AddItemString(out.Hex);
            const TRpcResult r = s.Client->Execute(f, QString(), s.Port, s.Host);
            call.Ok = !r.IsError();
            call.Note = r.FErrorMsg;
            fShared->Record(std::move(call));
        }
        fFlushing = false;
        // Entries marked during the flush are erased now that no call back is on the stack.
        std::erase_if(fSubscribers, [](const auto &entry) { return entry.second.Deleted; });
    }

    SimBus &fBus;
    TSimServiceOptions fOptions;
    std::shared_ptr<TShared> fShared;
    std::unique_ptr<TRpcServer> fServer;
    std::map<QString, TSubscriber> fSubscribers;
    std::deque<TOutgoing> fOutbox;
    bool fFlushing = false;
    bool fStopping = false;
    int fCertCount = 0;
};

// ---------------------------------------------------------------------------

SimLineDriverService::SimLineDriverService(SimBus &bus, TSimServiceOptions options)
    : fBus(bus), fOptions(std::move(options)), fShared(std::make_shared<TShared>())
{
}

// Destroying the service stops it first, ending the thread before the worker goes.
SimLineDriverService::~SimLineDriverService() { Stop(); }

bool SimLineDriverService::Start()
{
    // While the thread exists, a second Start does not restart anything and only reports the
    // current state.
    if (fThread)
        return Running();
    fThread = std::make_unique<QThread>();
    // The worker has no parent object; Stop deletes it once the thread has ended.
    fWorker = new TWorker(fBus, fOptions, fShared);
    fWorker->moveToThread(fThread.get());
    TWorker *worker = fWorker;
    QObject::connect(fThread.get(), &QThread::finished, fWorker, [worker] { worker->Teardown(); },
                     Qt::DirectConnection);
    fThread->start();
    bool ok = false;
    // The caller waits until Activate has finished on the service thread, so Start must not be
    // called from that thread.
    QMetaObject::invokeMethod(fWorker, [this, &ok] { ok = fWorker->Activate(); }, Qt::BlockingQueuedConnection);
    // On failure Stop tears the thread down, which leaves fThread empty so a later Start tries
    // again.
    if (!ok)
        Stop();
    return ok;
}

void SimLineDriverService::Stop()
{
    if (!fThread)
        return;
    // Deactivate runs on the service thread; then quit and wait end the loop, which runs Teardown
    // through the finished signal, and only after that is the worker deleted here.
    QMetaObject::invokeMethod(fWorker, [this] { fWorker->Deactivate(); }, Qt::BlockingQueuedConnection);
    fThread->quit();
    fThread->wait();
    delete fWorker;
    fWorker = nullptr;
    fThread.reset();
}

bool SimLineDriverService::Running() const
{
    std::lock_guard lock(fShared->Mutex);
    return fShared->Running;
}

quint16 SimLineDriverService::Port() const
{
    std::lock_guard lock(fShared->Mutex);
    return fShared->Port;
}

QString SimLineDriverService::ErrorString() const
{
    std::lock_guard lock(fShared->Mutex);
    return fShared->Error;
}

void SimLineDriverService::AddFault(TSimServiceFault fault)
{
    std::lock_guard lock(fShared->Mutex);
    // The fault is appended and strikes from the next valid SendData frame on, because Strike
    // reads the list under the same mutex.
    fShared->Faults.push_back(fault);
}

void SimLineDriverService::ClearFaults()
{
    std::lock_guard lock(fShared->Mutex);
    fShared->Faults.clear();
}

std::vector<TSimServiceCall> SimLineDriverService::Calls() const
{
    std::lock_guard lock(fShared->Mutex);
    // The log is returned as a copy, so the caller can read it while the service keeps recording.
    return fShared->Calls;
}

std::vector<TSimServiceCall> SimLineDriverService::CallsOf(const QString &method) const
{
    std::lock_guard lock(fShared->Mutex);
    std::vector<TSimServiceCall> out;
    for (const TSimServiceCall &c : fShared->Calls)
        if (c.Method == method)
            out.push_back(c);
    return out;
}

void SimLineDriverService::ClearCalls()
{
    std::lock_guard lock(fShared->Mutex);
    fShared->Calls.clear();
}

bool SimLineDriverService::WaitForCalls(const QString &method, size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(fShared->Mutex);
    // The count covers all logged calls of the method, earlier ones included, so call ClearCalls
    // first to wait only for new ones; the predicate is checked before waiting, and the result is
    // false on timeout.
    return fShared->Changed.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(fShared->Calls.begin(), fShared->Calls.end(),
                                                 [&](const TSimServiceCall &c) { return c.Method == method; })) >=
               n;
    });
}
