#include "RenderFilter/raster/RasterMemory.h"

#include <cstdint>
#include <limits>

namespace quilvane {

namespace {
// -1: no failure planned. Otherwise the number of allocations still to succeed.
thread_local int t_allocationsBeforeFailure = -1;
thread_local int t_attempts = 0;
}  // namespace

namespace detail {

void* RasterAllocateBytes(std::size_t count, std::size_t size, bool zeroed) noexcept
{
    ++t_attempts;
    if (t_allocationsBeforeFailure == 0) {
        return nullptr;
    }
    if (t_allocationsBeforeFailure > 0) {
        --t_allocationsBeforeFailure;
    }
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
        return nullptr;
    }
    // A zero-sized request still yields a distinct pointer, so null always means failure.
    std::size_t bytes = count * size;
    if (bytes == 0) {
        bytes = 1;
    }
    return zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
}

}  // namespace detail

RasterAllocationFailure::RasterAllocationFailure(int failAt) : m_previous(t_allocationsBeforeFailure)
{
    t_allocationsBeforeFailure = failAt;
    t_attempts = 0;
}

RasterAllocationFailure::~RasterAllocationFailure() { t_allocationsBeforeFailure = m_previous; }

int RasterAllocationFailure::Attempts() const noexcept { return t_attempts; }

}  // namespace quilvane
