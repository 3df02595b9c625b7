// The weight sets in the two forms the refinement reads: by cell (scalar) and by tap (SIMD).
#pragma once

#include <cstdint>

#include "RenderFilter/raster/WeightSets.h"

namespace quilvane {

// Per cell, the taps with a non-zero weight.
struct SparseCell {
    std::uint8_t count = 0;
    std::uint8_t tap[16] = {};
    std::uint8_t weight[16] = {};
};

// Per tap that any cell uses, the 16 cells' weights, so that one broadcast value updates
// every cell at once.
struct TapMajorSet {
    int count = 0;
    std::uint8_t tap[16] = {};
    alignas(16) std::int16_t weight[16][16] = {};  // [active tap][cell]
};

// Both for a code 0..104 with a direction 0..8.
const SparseCell* SparseWeightsForCode(int code);
const TapMajorSet& TapMajorWeightsForCode(int code);

// Sharpened values lie within 255 + 1020 |k| / 1024 of 0 and a cell's weights sum to 50, so
// while |k| <= 400 every product and every partial cell sum stays inside 16 bits, and 16-bit
// lanes give the exact sums.
inline constexpr std::int32_t kLargestSixteenBitFactor = 400;

}  // namespace quilvane
