/*
 * Keeps one atomic count of live objects, in relaxed order because no other data depends on it.
 */
#include <atomic>

#include "qv/objectcount.h"

namespace {
std::atomic<LONG> g_liveObjects{0};
}

extern "C" void QvObjectCreated() { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
extern "C" void QvObjectDestroyed() { g_liveObjects.fetch_sub(1, std::memory_order_relaxed); }
extern "C" LONG QvLiveObjectCount() { return g_liveObjects.load(std::memory_order_relaxed); }
