/*
 * Keeps the daemon-present flag in an atomic, read and set without locks.
 */
#include "ports/CommMeridanAbstract.h"

#include <atomic>

namespace {
std::atomic<bool> gDaemonPresent{false};
}

bool DaemonPresent() { return gDaemonPresent.load(); }
void SetDaemonPresent(bool present) { gDaemonPresent.store(present); }
