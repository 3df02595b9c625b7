// Weighted mix of two resampled rows, the inner loop of the linear scaler's vertical passes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quilvane {

// Extra bytes a source row of the blend must carry: the SIMD path reads whole 16-byte
// blocks and may run up to 15 bytes past the row's end.
inline constexpr std::size_t kBlendReadSlack = 16;

// Row buffer size for n bytes: n + 31 with the low four bits cleared.
inline constexpr std::size_t BlendRowBufferBytes(std::size_t n) { return (n + 31) & ~static_cast<std::size_t>(15); }

// out[i] = (b[i] w + a[i] (256 - w) + 128) >> 8 for i < n, w in 0..256: the scalar reference.
// Callers go through the kernel table (RasterKernels.h), whose SSE2 body needs a and b to
// carry kBlendReadSlack readable bytes beyond n.
void BlendRowsScalar(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n,
                     std::int32_t w) noexcept;

}  // namespace quilvane
