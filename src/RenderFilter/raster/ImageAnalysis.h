// Measures how strongly an image shows an 8 x 8 block grid (compression blocks).
#pragma once

#include <cstdint>

#include "RenderFilter/raster/SmoothingRequest.h"

namespace quilvane {

// Result classes of the measurement.
enum BlockingClass : int { kStrongBlocking = 0, kWeakBlocking = 1, kNoBlocking = 2 };

struct AnalysisThresholds {
    double weak = 0.5;    // below: no measurable blocking
    double strong = 1.0;  // at or above: strong blocking
    double heavy = 1.5;   // above, on a large image: heavy blocking
};

// Images of this many pixels or more are not measured.
inline constexpr std::uint64_t kAnalysisPixelLimit = 1228800;

// Measures width x height pixels of chan (1 or 3) bytes, rows width x chan bytes apart; the
// green byte stands for a colour pixel. Returns the class and sets results.sizeClass,
// heavyBlocking and blockRatio as the measurement decides. Never fails; other channel
// counts are not measured (class 2).
int AnalyseBlocking(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t chan,
                    const AnalysisThresholds& thresholds, SmoothingImage& results);

}  // namespace quilvane
