// The weight sets of the edge refinement: for each output cell of a quad, integer weights
// (non-negative, summing to 50) over the 4 x 4 sharpened neighbourhood.
#pragma once

#include <array>
#include <cstdint>

namespace quilvane {

// weights[cell][tap]: cell = I x 4 + J (output rows I, columns J of the quad's 4 x 4
// output block), tap = i x 4 + j (neighbourhood rows i, columns j).
struct WeightSet {
    std::array<std::array<std::uint8_t, 16>, 16> weights{};
};

inline constexpr int kWeightSetCount = 24;
inline constexpr int kLastCode = 104;  // corner class 96 + direction 8

// Index 0..23 of the set a code (corner class + direction) uses; 0 is set V.
int WeightSetIndexForCode(int code);

// The set of a code: V as written for edges along the columns, the others fitted to
// training images (FittedWeightSets.h).
const WeightSet& WeightSetForCode(int code);

}  // namespace quilvane
