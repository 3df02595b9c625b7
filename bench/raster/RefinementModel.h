// A model of the smoothing upscaler's edge refinement for the tools: the same decisions as
// the engine, on whole-image arrays, with any weight table, reporting every refined quad.
// The tools check it against the engine byte for byte (EngineDouble), so the fit and the
// harness see exactly what the engine does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "HarnessImage.h"
#include "RenderFilter/raster/WeightSets.h"

namespace qvbench {

using WeightTable = std::array<quilvane::WeightSet, quilvane::kWeightSetCount>;

// The engine's compiled sets, by set index.
WeightTable EngineTable();

// What the engine's front stages make of a half-size image on the smoothing path: the
// analysis, the block-noise filter when it finds strong blocking, the tuning of the size
// class, and the first stage (sharpen + linear 2x) that the refinement starts from.
struct RefinementInput {
    Image working;  // the image the refinement decides on (filtered when class 0)
    Image linear;   // the first stage's result, 2x
    int analysisClass = 2;
    double gamma = 2.2;
    std::int32_t threshold = 130;
};

RefinementInput PrepareRefinement(const Image& half);

// The engine itself on the same path: front stages and Smooth2x.
Image EngineDouble(const Image& half);

// A refined quad (not one of the texture path): top-left source pixel (y, x), its code and
// set, and its 16 sharpened neighbourhood values per channel (tap i x 4 + j).
struct QuadVisit {
    std::uint32_t y = 0, x = 0;
    int code = 0;
    int set = 0;
    std::int32_t n[3][16] = {};
};

using QuadVisitor = std::function<void(const QuadVisit&)>;

// What the refinement accumulated: per output sample the sum of the quad results (in units
// of 1/50), per source pixel the number of quads, and whether the pixel's row is written
// (the last rows the quads reach are not).
struct RefinementSums {
    std::vector<std::int32_t> acc;            // 2h x 2w x c
    std::vector<std::uint8_t> count;          // h x w
    std::uint32_t firstRow = 2, lastRow = 0;  // source rows written
};

// The refinement over input.linear with the given table; visitor (may be empty) sees every
// refined quad in the engine's order; sums (may be null) receives the accumulation.
Image Refine(const RefinementInput& input, const WeightTable& table, const QuadVisitor& visitor = {},
             RefinementSums* sums = nullptr);

}  // namespace qvbench
