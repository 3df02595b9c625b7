/*
 * Keeps one atomic count for the whole module, so threads can raise and lower it without losing
 * updates.
 */
#include "ModuleLock.h"

#include <atomic>

namespace quilvane {

namespace {
std::atomic<LONG> g_moduleLockCount{0};
}

void ModuleLockIncrement() noexcept { g_moduleLockCount.fetch_add(1); }
void ModuleLockDecrement() noexcept { g_moduleLockCount.fetch_sub(1); }
LONG ModuleLockCount() noexcept { return g_moduleLockCount.load(); }

}  // namespace quilvane
