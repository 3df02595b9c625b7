// The raster engine's kernel table: one entry per row kernel, filled once for the process
// from the processor's features and the QUILVANE_SIMD environment switch ("scalar" keeps
// every kernel on its scalar reference, "sse2" and "ssse3" stop at that table). Callers
// fetch the table once per image and call through it; nothing asks per row which path to
// take.
//
// A new kernel joins by adding a field here, its scalar body beside its callers (the
// reference), its SSE2 body in simd/ (declared in simd/Sse2Kernels.h) and its entries in
// RasterKernels.cpp (the SSSE3 table takes the SSE2 body unless an SSSE3 one exists, the
// AVX2 table the SSSE3 one unless an AVX2 one exists); a test holds the tables' entries side
// by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RenderFilter/raster/ColumnReduce.h"

namespace quilvane {

struct RasterKernels {
    const char* name;  // "scalar", "sse2", "ssse3" or "avx2"
    void (*blendRows)(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n,
                      std::int32_t w) noexcept;
    void (*doubleRow)(const std::uint8_t* src, std::uint32_t sw, std::uint32_t chan, std::uint8_t* dst) noexcept;
    void (*blendQuarterRows)(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::uint8_t* quarter,
                             std::uint8_t* threeQuarters) noexcept;
    void (*sharpenRow)(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, std::size_t n,
                       std::uint32_t chan, std::int32_t k, std::uint8_t* out) noexcept;
    // The smoothing refinement (RefineKernels.h), for 1 or 3 channels. accumulateQuad adds
    // one refined quad's cell sums into block B; the SSE2 form sums in 16-bit lanes, exact
    // while the sharpening factors stay within kLargestSixteenBitFactor (the caller takes
    // the scalar entry beyond). candidateMasks marks, 16 quads to a mask, which quads of a
    // run of blocks may need work (any superset of those that do is correct; both tables
    // give the same); nonZeroMasks marks the non-zero bytes of a run of blocks of 16.
    void (*accumulateQuad)(int code, const std::int32_t* const* S, std::int32_t* const* B, std::uint32_t chan) noexcept;
    void (*candidateMasks)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t blocks,
                           std::uint32_t chan, bool textured, std::int32_t T, std::int32_t halfT,
                           std::uint32_t* masks) noexcept;
    void (*nonZeroMasks)(const std::uint8_t* bytes, std::uint32_t blocks, std::uint32_t* masks) noexcept;
    // The area-average reducer's horizontal pass (ColumnReduce.h).
    void (*reduceColumns)(const ColumnStep* steps, std::size_t count, std::uint32_t channels, const std::uint8_t* row,
                          std::size_t rowBytes, std::uint8_t* out) noexcept;
    // The same on two source rows at once (ColumnReduce.h).
    void (*reduceColumnPair)(const ColumnStep* steps, std::size_t count, std::uint32_t channels, const std::uint8_t* a,
                             const std::uint8_t* b, std::size_t rowBytes, std::uint8_t* outA,
                             std::uint8_t* outB) noexcept;
    // Its vertical pass (ColumnReduce.h).
    void (*combineRows)(const std::uint8_t* held, std::size_t stride, std::size_t n, std::uint32_t count,
                        std::uint32_t firstWeight, std::uint32_t lastWeight, std::uint32_t weightSum,
                        std::uint32_t* scratch, std::uint8_t* out) noexcept;
};

// The table in use. The first call reads the processor's features and QUILVANE_SIMD.
const RasterKernels& ActiveRasterKernels() noexcept;

// The scalar references, the SSE2 table, the SSSE3 table (the SSE2 one with the kernels
// that have an SSSE3 body) and the AVX2 table (the SSSE3 one with the kernels that have an
// AVX2 body); null where the build or the processor lacks it.
const RasterKernels& ScalarRasterKernels() noexcept;
const RasterKernels* Sse2RasterKernels() noexcept;
const RasterKernels* Ssse3RasterKernels() noexcept;
const RasterKernels* Avx2RasterKernels() noexcept;

// Test-only: puts a table in use for the whole process (null: back to the chosen one).
void UseRasterKernelsForTesting(const RasterKernels* kernels) noexcept;

}  // namespace quilvane
