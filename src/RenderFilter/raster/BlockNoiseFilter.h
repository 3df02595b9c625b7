// Removes 8 x 8 compression block noise by re-estimating overlapping 2 x 2 luminance blocks
// in place, streaming the image through four luminance rows and two accumulator rows.
#pragma once

#include <cstdint>

#include "RenderFilter/raster/SmoothingRequest.h"

namespace quilvane {

// The 4 x 4 luminance neighbourhood of the block at columns j, j + 1 of the window's middle
// rows: rows 0..3 are the window rows, columns 0..3 are j - 1 .. j + 2.
struct BlockNeighbourhood {
    const std::int32_t* const* rows;
    std::uint32_t j;
    std::int32_t operator()(int r, int c) const { return rows[r][j - 1 + static_cast<std::uint32_t>(c)]; }
};

enum class BlockAction { Keep, Flatten, Fit, FitStretched };

using NoiseTest = bool (*)(const BlockNeighbourhood&);
using BlockClassifier = BlockAction (*)(const BlockNeighbourhood&, std::int32_t E, const BlockFilterState&, NoiseTest);

// The engine's two strategy slots, set before every filter run.
struct BlockFilterSlots {
    BlockClassifier classifier = nullptr;
    NoiseTest noiseTest = nullptr;
};

BlockAction ClassifyNormal(const BlockNeighbourhood&, std::int32_t E, const BlockFilterState&, NoiseTest);
BlockAction ClassifyHeavy(const BlockNeighbourhood&, std::int32_t E, const BlockFilterState&, NoiseTest);
bool HasNoisePattern(const BlockNeighbourhood& n);
bool HasDetail(const BlockNeighbourhood& n);
bool HasStep(const BlockNeighbourhood& n);

// Least-squares fit of the block on its quadrant sums, optionally contrast-stretched.
void FitBlock(const BlockNeighbourhood& n, bool stretch, std::int32_t out[4]);

// 0; -1 when memory is short (nothing stays allocated then).
int AllocateFilterBuffers(SmoothingRequest& request);
int ReleaseFilterBuffers(SmoothingRequest& request);

// Filters the unoriented source rows in place; may set sizeClass. Returns 0, or -1 when the
// buffers were not allocated for this image.
int FilterBlockNoise(SmoothingRequest& request, BlockFilterSlots& slots);

}  // namespace quilvane
