#include "RenderFilter/raster/RowKernels.h"

#include <cstring>

#include "RenderFilter/raster/WrappingArithmetic.h"

namespace quilvane {

// Pixels i .. sw - 1 of the doubling rule, then the copied last pixel.
void DoublePixelsFrom(std::size_t i, const std::uint8_t* __restrict src, std::uint32_t sw, std::uint32_t chan,
                      std::uint8_t* __restrict dst) noexcept
{
    for (; i < sw; ++i) {
        const std::uint8_t* a = src + (i - 1) * chan;
        const std::uint8_t* b = a + chan;
        std::uint8_t* lo = dst + (2 * i - 1) * chan;
        std::uint8_t* hi = lo + chan;
        for (std::uint32_t ch = 0; ch < chan; ++ch) {
            lo[ch] = static_cast<std::uint8_t>((3u * a[ch] + b[ch] + 2) >> 2);
            hi[ch] = static_cast<std::uint8_t>((a[ch] + 3u * b[ch] + 2) >> 2);
        }
    }
    std::memcpy(dst + (2 * static_cast<std::size_t>(sw) - 1) * chan, src + (static_cast<std::size_t>(sw) - 1) * chan,
                chan);
}

// Quarter weights with +2 rounding: the two outputs between source pixels i - 1 and i sit a
// quarter and three quarters of the way, so no position accumulator is needed.
void DoubleRowScalar(const std::uint8_t* __restrict src, std::uint32_t sw, std::uint32_t chan,
                     std::uint8_t* __restrict dst) noexcept
{
    std::memcpy(dst, src, chan);
    DoublePixelsFrom(1, src, sw, chan, dst);
}

void BlendQuarterRowsScalar(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::size_t n,
                            std::uint8_t* __restrict quarter, std::uint8_t* __restrict threeQuarters) noexcept
{
    for (std::size_t i = 0; i < n; ++i) {
        quarter[i] = static_cast<std::uint8_t>((3u * a[i] + b[i] + 2) >> 2);
        threeQuarters[i] = static_cast<std::uint8_t>((a[i] + 3u * b[i] + 2) >> 2);
    }
}

// Unsharp masking with the four-neighbour Laplacian; k < 0 in units of 1/1024. The shift
// floors, then the value is limited to a byte.
void SharpenRowScalar(const std::uint8_t* __restrict up, const std::uint8_t* __restrict row,
                      const std::uint8_t* __restrict down, std::size_t n, std::uint32_t chan, std::int32_t k,
                      std::uint8_t* __restrict out) noexcept
{
    std::memcpy(out, row, chan);
    for (std::size_t i = chan; i + chan < n; ++i) {
        const std::int32_t C = row[i];
        const std::int32_t lap = row[i - chan] + row[i + chan] + up[i] + down[i] - 4 * C;
        out[i] = wrap::ClampToByte((lap * k + 1024 * C) >> 10);
    }
    std::memcpy(out + n - chan, row + n - chan, chan);
}

}  // namespace quilvane
