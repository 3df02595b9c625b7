// Buffers of the raster engine. Every allocation goes through here so that tests can make a
// chosen one fail, and so that a size that cannot be represented fails instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace quilvane {

namespace detail {
void* RasterAllocateBytes(std::size_t count, std::size_t size, bool zeroed) noexcept;
}

struct RasterFree {
    void operator()(void* p) const noexcept { std::free(p); }
};

template <typename T>
using RasterBuffer = std::unique_ptr<T[], RasterFree>;

enum class Fill { Uninitialised, Zeroed };

// Null when count x sizeof(T) overflows or memory is short (or a test says so).
template <typename T>
RasterBuffer<T> RasterAllocate(std::size_t count, Fill fill = Fill::Uninitialised) noexcept
{
    return RasterBuffer<T>(static_cast<T*>(detail::RasterAllocateBytes(count, sizeof(T), fill == Fill::Zeroed)));
}

// Test hook: while an object lives, the allocation numbered failAt (0 = the next one) on
// this thread fails, and so does every later one.
class RasterAllocationFailure {
public:
    explicit RasterAllocationFailure(int failAt);
    ~RasterAllocationFailure();
    RasterAllocationFailure(const RasterAllocationFailure&) = delete;
    RasterAllocationFailure& operator=(const RasterAllocationFailure&) = delete;

    // Allocations made while this object lived.
    int Attempts() const noexcept;

private:
    int m_previous;
};

}  // namespace quilvane
