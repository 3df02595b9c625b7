// The weight sets the engine had before they were fitted to training images: derived
// geometrically from set V. Kept for the quality harness, which scores the fitted sets
// against them.
#pragma once

#include "RefinementModel.h"

namespace qvbench {

// Which side of the edge the refinement trusts: none (the edge's place in the quad is not
// known), one corner cut off, or the two halves of the quad.
enum class EdgeSplit { None, TopLeft, TopRight, BottomLeft, BottomRight, Halves };

// The derivation, for a direction d (0..8, steps of 22.5 degrees, 0 and 8 along the columns)
// and a split. Direction 0 without a split is set V.
quilvane::WeightSet DeriveWeightSet(int d, EdgeSplit split);

// All 24 sets by set index, as derived.
WeightTable PreviousTable();

}  // namespace qvbench
