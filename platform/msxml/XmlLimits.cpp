// The nesting limit both parsers share.
#include <atomic>

#include "qv/msxml.h"

namespace {

constexpr ULONG kDefaultDepthLimit = 10000;
std::atomic<ULONG> g_depthLimit{kDefaultDepthLimit};

}  // namespace

extern "C" QV_API void QvSetXmlDepthLimit(ULONG levels)
{
    // Zero restores the default of 10000 levels. A SAX session reads the limit when constructed,
    // so a change reaches later sessions only.
    g_depthLimit.store(levels == 0 ? kDefaultDepthLimit : levels, std::memory_order_relaxed);
}

extern "C" QV_API ULONG QvGetXmlDepthLimit() { return g_depthLimit.load(std::memory_order_relaxed); }
