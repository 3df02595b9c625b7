// The SSE2, SSSE3 and AVX2 bodies of the raster kernels; each gives the bytes of its scalar
// reference in RowKernels.h, RefineKernels.h or ColumnReduce.h. Declared only where the build
// compiles them (QV_RASTER_SSE2, QV_RASTER_SSSE3, QV_RASTER_AVX2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "RenderFilter/raster/ColumnReduce.h"
#include "RenderFilter/raster/simd/Sse2.h"

namespace quilvane {

#if QV_RASTER_SSE2
void BlendRowsSse2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n,
                   std::int32_t w) noexcept;
void DoubleRowSse2(const std::uint8_t* src, std::uint32_t sw, std::uint32_t chan, std::uint8_t* dst) noexcept;
void BlendQuarterRowsSse2(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::uint8_t* quarter,
                          std::uint8_t* threeQuarters) noexcept;
void SharpenRowSse2(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, std::size_t n,
                    std::uint32_t chan, std::int32_t k, std::uint8_t* out) noexcept;
void AccumulateQuadSse2(int code, const std::int32_t* const* S, std::int32_t* const* B, std::uint32_t chan) noexcept;
void CandidateMasksSse2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t blocks, std::uint32_t chan,
                        bool textured, std::int32_t T, std::int32_t halfT, std::uint32_t* masks) noexcept;
void NonZeroMasksSse2(const std::uint8_t* bytes, std::uint32_t blocks, std::uint32_t* masks) noexcept;
void ReduceColumnsSse2(const ColumnStep* steps, std::size_t count, std::uint32_t channels, const std::uint8_t* row,
                       std::size_t rowBytes, std::uint8_t* out) noexcept;
void ReduceColumnPairSse2(const ColumnStep* steps, std::size_t count, std::uint32_t channels, const std::uint8_t* a,
                          const std::uint8_t* b, std::size_t rowBytes, std::uint8_t* outA, std::uint8_t* outB) noexcept;
void CombineRowsSse2(const std::uint8_t* held, std::size_t stride, std::size_t n, std::uint32_t count,
                     std::uint32_t firstWeight, std::uint32_t lastWeight, std::uint32_t weightSum,
                     std::uint32_t* scratch, std::uint8_t* out) noexcept;
#endif

// The span length most of a colour row's steps share, from the reduction ratio r = source
// pixels / outputs: at most 4 pixels when r <= 3 or r is exactly 4 (whole-pixel spans), at
// most 5 when r <= 4, else up to 8. The SSSE3 and AVX2 bodies pick their loop by it.
inline int TypicalColumnPixels(std::size_t count, std::size_t rowBytes) noexcept
{
    if (rowBytes <= 9 * count || rowBytes == 12 * count) {
        return 4;
    }
    return rowBytes <= 12 * count ? 5 : 8;
}

#if QV_RASTER_SSSE3
QV_SSSE3_FUNCTION void ReduceColumnsSsse3(const ColumnStep* steps, std::size_t count, std::uint32_t channels,
                                          const std::uint8_t* row, std::size_t rowBytes, std::uint8_t* out) noexcept;
QV_SSSE3_FUNCTION void ReduceColumnPairSsse3(const ColumnStep* steps, std::size_t count, std::uint32_t channels,
                                             const std::uint8_t* a, const std::uint8_t* b, std::size_t rowBytes,
                                             std::uint8_t* outA, std::uint8_t* outB) noexcept;
#endif

#if QV_RASTER_AVX2
QV_AVX2_FUNCTION void ReduceColumnPairAvx2(const ColumnStep* steps, std::size_t count, std::uint32_t channels,
                                           const std::uint8_t* a, const std::uint8_t* b, std::size_t rowBytes,
                                           std::uint8_t* outA, std::uint8_t* outB) noexcept;
QV_AVX2_FUNCTION void CombineRowsAvx2(const std::uint8_t* held, std::size_t stride, std::size_t n, std::uint32_t count,
                                      std::uint32_t firstWeight, std::uint32_t lastWeight, std::uint32_t weightSum,
                                      std::uint32_t* scratch, std::uint8_t* out) noexcept;
#endif

}  // namespace quilvane
