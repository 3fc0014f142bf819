/*
 * Simulates one line of devices kept in a map by address, with a fault list per address and a
 * request log, all guarded by one mutex. Exchange checks the frame's length byte and decodes it
 * with the addressed device's key. Address 0 goes to every device and gets no answer. For a single
 * device, Exchange picks the faults that strike, runs the device, then alters its memory or
 * answer. Every path ends in finish, which appends the log entry, calls the sink and wakes
 * WaitForLog. Probabilistic faults draw from a seeded mt19937, so the same seed and request
 * sequence reproduce the same strikes.
 */
#include "tools/n4100sim/engine/SimBus.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace {
struct TFaultName {
    TSimFaultKind kind;
    const char* name;
};

// This table serves both directions: parsing a name into a kind, and printing a kind's name in the
// log.
constexpr TFaultName FaultNames[] = {
    {TSimFaultKind::Silence, "silence"},
    {TSimFaultKind::BadChecksum, "bad checksum"},
    {TSimFaultKind::WrongAddress, "wrong address"},
    {TSimFaultKind::Truncated, "truncated"},
    {TSimFaultKind::Delay, "delay"},
    {TSimFaultKind::SilentUnusedBlocks, "silent unused blocks"},
    {TSimFaultKind::AlteredWrite, "altered write"},
};

// Example: "Bad_Checksum" becomes "bad checksum", which matches the table entry.
std::string NormalName(std::string_view name)
{
    std::string s;
    for (char c : name)
        s += (c == '-' || c == '_') ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Checks the 8-byte block that begins at start; it is true when any of its addresses is in the
// simulated used map.
bool BlockHasUsedByte(int start)
{
    for (int a = start; a < start + 8; ++a)
        if (SimInUsedMap(a))
            return true;
    return false;
}

} // namespace

std::optional<TSimFaultKind> SimFaultKindFromName(std::string_view name)
{
    const std::string n = NormalName(name);
    for (const auto& f : FaultNames)
        if (n == f.name)
            return f.kind;
    return std::nullopt;
}

std::string SimFaultName(TSimFaultKind kind)
{
    for (const auto& f : FaultNames)
        if (f.kind == kind)
            return f.name;
    // A kind missing from the table prints as "?".
    return "?";
}

TSimFault TSimFault::Named(std::string_view name)
{
    const auto kind = SimFaultKindFromName(name);
    if (!kind)
        throw std::invalid_argument("unknown fault: " + std::string(name));
    TSimFault f;
    f.Kind = *kind;
    return f;
}

std::string SimHex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

SimBus::SimBus(uint32_t seed) : fRandom(seed) {}

SimDevice& SimBus::AddDevice(SimDevice device)
{
    std::lock_guard lock(fMutex);
    const uint8_t a = device.Address;
    // The old device is erased first because emplace leaves an existing key untouched and would
    // keep the old device.
    fDevices.erase(a);
    return fDevices.emplace(a, std::move(device)).first->second;
}

SimDevice& SimBus::AddDevice(uint8_t address, uint8_t typeCode, uint16_t firmware)
{
    return AddDevice(SimDevice(address, typeCode, firmware));
}

bool SimBus::HasDevice(uint8_t address) const
{
    std::lock_guard lock(fMutex);
    return fDevices.count(address) != 0;
}

std::vector<uint8_t> SimBus::Addresses() const
{
    std::lock_guard lock(fMutex);
    std::vector<uint8_t> a;
    for (const auto& [addr, dev] : fDevices)
        a.push_back(addr);
    return a;
}

void SimBus::AddFault(uint8_t address, TSimFault fault)
{
    std::lock_guard lock(fMutex);
    fFaults[address].push_back(fault);
}

void SimBus::SetFaults(uint8_t address, TSimFaults faults)
{
    std::lock_guard lock(fMutex);
    fFaults[address] = std::move(faults);
}

void SimBus::ClearFaults(uint8_t address)
{
    std::lock_guard lock(fMutex);
    fFaults.erase(address);
}

void SimBus::Seed(uint32_t seed)
{
    std::lock_guard lock(fMutex);
    fRandom.seed(seed);
}

void SimBus::PushEvent(uint8_t address, TSimEvent event)
{
    std::lock_guard lock(fMutex);
    // at() throws std::out_of_range when no device has this address.
    fDevices.at(address).Events.push_back(std::move(event));
}

// Example with From 2 and Count 1: the first matching request sets Seen to 1 and does not strike;
// the second strikes and sets Struck to 1; from the third on, Count is used up. Requests with
// another command are not counted in Seen. A random number is drawn only when Probability is below
// 1.
bool SimBus::Strikes(TSimFault& fault, uint8_t command)
{
    if (fault.Command >= 0 && command != fault.Command)
        return false;
    ++fault.Seen;
    if (fault.Seen < fault.From)
        return false;
    if (fault.Count >= 0 && fault.Struck >= fault.Count)
        return false;
    if (fault.Probability < 1.0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(fRandom) >= fault.Probability)
        return false;
    ++fault.Struck;
    return true;
}

TSimAnswer SimBus::Exchange(const std::vector<uint8_t>& frame)
{
    std::lock_guard lock(fMutex);
    TSimLogEntry entry;
    entry.Time = std::chrono::steady_clock::now();
    entry.Raw = frame;
    TSimAnswer result;

    auto finish = [&]() {
        entry.Answer = result.Bytes;
        fLog.push_back(entry);
        if (fSink)
            fSink(fLog.back());
        fLogChanged.notify_all();
        return result;
    };

    // A frame shorter than 6 bytes, or whose second byte is not its length minus one, is logged
    // with address 0 and gets no answer. Example: a 7-byte frame needs 6 there.
    if (frame.size() < 6 || frame[1] + 1u != frame.size())
        return finish();
    // The high bit of the first byte marks a coded frame, and the low seven bits are the address.
    entry.Address = frame[0] & 0x7F;
    entry.Coded = (frame[0] & 0x80) != 0;
    // The raw command byte stays in the log only if parsing fails; otherwise it is replaced by the
    // decoded command.
    entry.Command = frame[3];
    auto it = fDevices.find(entry.Address);
    SimDevice* device = it == fDevices.end() ? nullptr : &it->second;
    // Decoded with the addressed device's key, so the log and the faults see
    // the command as the host meant it.
    const auto parsed = ParseRequest(frame, device ? device->KeyTable() : TKeyTable{});
    entry.ChecksumOk = parsed.has_value();
    if (!parsed)
        return finish();
    entry.Command = parsed->Command;

    // A broadcast is executed by every device and never answered, and no faults apply to it.
    if (entry.Address == 0) {
        for (auto& [addr, dev] : fDevices)
            dev.Handle(frame);
        return finish();
    }
    if (!device)
        return finish();

    // Decide which faults strike this request.
    bool silent = false;
    std::vector<const TSimFault*> struck;
    for (auto& fault : fFaults[entry.Address]) {
        // Faults that do not apply are skipped before Strikes, so their Seen counter counts only
        // the requests they could affect.
        if (fault.Kind == TSimFaultKind::AlteredWrite && entry.Command != SimCmdMemWrite)
            continue;
        if (fault.Kind == TSimFaultKind::SilentUnusedBlocks) {
            const auto& p = parsed->Params;
            // The start address is little-endian from the first two parameters; for example, 0x10
            // 0x02 gives 0x0210. Only reads of blocks without used bytes count for this fault.
            const int start = p.size() >= 2 ? p[0] | (p[1] << 8) : 0;
            if (entry.Command != SimCmdMemRead || BlockHasUsedByte(start))
                continue;
        }
        if (!Strikes(fault, entry.Command))
            continue;
        struck.push_back(&fault);
        if (!entry.Faults.empty())
            entry.Faults += ",";
        entry.Faults += SimFaultName(fault.Kind);
        if (fault.Kind == TSimFaultKind::Silence || fault.Kind == TSimFaultKind::SilentUnusedBlocks)
            silent = true;
    }
    // A silencing fault means the device never executes the request, so nothing in memory changes.
    if (silent)
        return finish();

    std::vector<uint8_t> answer = device->Handle(frame);
    for (const TSimFault* f : struck) {
        // This runs after Handle, so the write takes effect and then its first byte is flipped. An
        // Arg of 0 means XOR 0x01.
        if (f->Kind == TSimFaultKind::AlteredWrite && !answer.empty() && parsed->Params.size() >= 2) {
            // The write was executed; the device then keeps another value in
            // its first byte, as a failing memory cell would.
            const size_t start = parsed->Params[0] | (parsed->Params[1] << 8);
            if (start < device->Memory.size())
                device->Memory[start] ^= static_cast<uint8_t>(f->Arg != 0 ? f->Arg : 0x01);
        }
    }
    // When the device gives no answer, answer faults have nothing to change. Otherwise faults
    // apply in list order, so BadChecksum after Truncated flips the new last byte.
    for (const TSimFault* f : struck) {
        if (answer.empty())
            break;
        switch (f->Kind) {
        case TSimFaultKind::WrongAddress: {
            // The default other address is a%127+1: 5 becomes 6, and 127 wraps to 1. The coded bit
            // is kept and the checksum is recomputed, so only the address is wrong.
            uint8_t other = f->Arg > 0 ? static_cast<uint8_t>(f->Arg)
                                       : static_cast<uint8_t>(entry.Address % 127 + 1);
            answer[0] = static_cast<uint8_t>((answer[0] & 0x80) | (other & 0x7F));
            answer.back() = FrameChecksum(answer.data(), answer.size() - 1);
            break;
        }
        case TSimFaultKind::BadChecksum:
            answer.back() ^= 0xA5;
            break;
        case TSimFaultKind::Truncated: {
            // By default the last byte is dropped. An Arg larger than the answer leaves the answer
            // whole.
            const size_t keep = f->Arg > 0 ? static_cast<size_t>(f->Arg) : answer.size() - 1;
            answer.resize(std::min(keep, answer.size()));
            break;
        }
        case TSimFaultKind::Delay:
            // Several Delay faults that strike the same request add up.
            result.ExtraDelayMs += f->Arg;
            break;
        default:
            break;
        }
    }
    result.Bytes = std::move(answer);
    return finish();
}

std::vector<TSimLogEntry> SimBus::Log() const
{
    std::lock_guard lock(fMutex);
    return fLog;
}

size_t SimBus::LogSize() const
{
    std::lock_guard lock(fMutex);
    return fLog.size();
}

void SimBus::ClearLog()
{
    std::lock_guard lock(fMutex);
    fLog.clear();
}

bool SimBus::WaitForLog(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(fMutex);
    // The predicate is checked before waiting, so this returns true at once if the log already
    // holds n entries.
    return fLogChanged.wait_for(lock, timeout, [&] { return fLog.size() >= n; });
}

void SimBus::SetLogSink(std::function<void(const TSimLogEntry&)> sink)
{
    std::lock_guard lock(fMutex);
    fSink = std::move(sink);
}

bool SimBus::DumpVconf(uint8_t address, const std::string& path) const
{
    std::lock_guard lock(fMutex);
    auto it = fDevices.find(address);
    // Returns false both when no device has this address and when saving fails.
    return it != fDevices.end() && it->second.SaveVconf(path);
}
