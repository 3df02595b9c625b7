/*
 * Holds two independent process-wide atomics that UseSimd combines; until RefreshSimdFlag has
 * found SSE2, UseSimd answers false.
 */
#include "RenderFilter/raster/SimdSupport.h"

#include <atomic>

#include "qv/sysinfo.h"

namespace quilvane {

namespace {
std::atomic<bool> g_simdAvailable{false};
std::atomic<SimdPath> g_blendPath{SimdPath::Automatic};
}  // namespace

void RefreshSimdFlag() noexcept
{
    if (IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE)) {
        // Relaxed order is enough, since the flag publishes no other data and racing calls all
        // store true.
        g_simdAvailable.store(true, std::memory_order_relaxed);
    }
}

bool SimdFlag() noexcept
{
    return g_simdAvailable.load(std::memory_order_relaxed);
}

void SetSimdPathForTesting(SimdPath path) noexcept
{
    g_blendPath.store(path, std::memory_order_relaxed);
}

SimdPath SimdPathOverride() noexcept
{
    return g_blendPath.load(std::memory_order_relaxed);
}

}  // namespace quilvane
