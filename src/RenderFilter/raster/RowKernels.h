// The scalar references of the row kernels (the linear scaler's horizontal and vertical
// doubling, the upscaler's sharpening); the SSE2 bodies in simd/ give the same bytes. Call
// them through the kernel table (RasterKernels.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quilvane {

// Horizontal doubling of sw pixels of chan bytes into 2 sw pixels: the ends are copied, and
// between source pixels i - 1 and i come (3 s[i-1] + s[i] + 2) >> 2 and
// (s[i-1] + 3 s[i] + 2) >> 2. Writes exactly 2 sw x chan bytes.
void DoubleRowScalar(const std::uint8_t* src, std::uint32_t sw, std::uint32_t chan, std::uint8_t* dst) noexcept;
// The same rule from source pixel i (1 <= i) to the end: the tail a SIMD body leaves.
void DoublePixelsFrom(std::size_t i, const std::uint8_t* src, std::uint32_t sw, std::uint32_t chan,
                      std::uint8_t* dst) noexcept;

// The two rows of the vertical doubling between rows a and b, n bytes each: the blends with
// weights 64 and 192 (BlendRows), which reduce exactly to (3a + b + 2) >> 2 and
// (a + 3b + 2) >> 2, computed in one pass over a and b.
void BlendQuarterRowsScalar(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::uint8_t* quarter,
                            std::uint8_t* threeQuarters) noexcept;

// One inner row of the sharpening: samples chan .. n - chan - 1 become
// ((L + R + U + D - 4C) k + 1024 C) >> 10 limited to a byte; the first and last pixel are
// copied. n = width x chan bytes; up and down are the rows above and below.
void SharpenRowScalar(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, std::size_t n,
                      std::uint32_t chan, std::int32_t k, std::uint8_t* out) noexcept;

}  // namespace quilvane
