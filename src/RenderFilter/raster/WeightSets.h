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

// Which side of the edge the refinement trusts: none (the edge's place in the quad is not
// known), one corner cut off, or the two halves of the quad.
enum class EdgeSplit { None, TopLeft, TopRight, BottomLeft, BottomRight, Halves };

// The derivation, for a direction d (0..8, steps of 22.5 degrees, 0 and 8 along the columns)
// and a split. Direction 0 without a split is set V.
WeightSet DeriveWeightSet(int d, EdgeSplit split);

// Index 0..23 of the set a code (corner class + direction) uses; 0 is set V.
int WeightSetIndexForCode(int code);

// The sets, derived once.
const WeightSet& WeightSetForCode(int code);

}  // namespace quilvane
