#include "RenderFilter/raster/BlendRows.h"

namespace quilvane {

// The sum b w + a (256 - w) + 128 is at most 255 x 256 + 128 and so fits 16 unsigned bits,
// which lets the SIMD path multiply in 16-bit lanes and shift logically: both paths floor
// the same exact value and give identical bytes.
void BlendRowsScalar(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n,
                     std::int32_t w) noexcept
{
    const std::uint32_t wb = static_cast<std::uint32_t>(w);
    const std::uint32_t wa = 256u - wb;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>((b[i] * wb + a[i] * wa + 128u) >> 8);
    }
}

}  // namespace quilvane
