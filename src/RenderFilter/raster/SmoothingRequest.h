// Records of the smoothing engine: the request the smoothing converter fills, the working
// image its stages share, and the orientation codes.
#pragma once

#include <cstdint>

#include "RenderFilter/raster/RasterMemory.h"
#include "RenderFilter/raster/ScalerImage.h"

namespace quilvane {

// Working orientation: how working pixel (x', y') maps onto the stored source.
enum class Orientation : std::uint32_t {
    AsStored = 0,
    QuarterClockwise = 1,
    Half = 2,
    QuarterCounterClockwise = 3,
    MirroredLeftRight = 4,
    Transposed = 5,
    MirroredTopBottom = 6,
    TransposedOtherDiagonal = 7,
};
inline constexpr std::uint32_t kLastOrientation = 7;

// State of the block-noise filter: a window of four luminance rows and two accumulator rows.
struct BlockFilterState {
    std::uint32_t rowBytes = 0;          // W x chan
    std::uint32_t lumWidth = 0;          // W
    RasterBuffer<std::int32_t> lumRows;  // four rows of W values, one block
    RasterBuffer<std::int32_t> accRows;  // two rows of W values, one block
    std::int32_t sizeThreshold = 0;      // T = samples / 3545 + 38
    bool ratioFlag = false;              // blockRatio > 1.2
    std::uint8_t heavyBlocking = 0;
};

// State of the edge refinement (window over the working image and its small row blocks).
struct RefineState {
    static constexpr int kWindowSize = 6;
    const std::uint8_t* window[kWindowSize] = {};
    const std::uint8_t* nextRow = nullptr;
    std::uint32_t rowBytes = 0;            // w x c
    std::int32_t k2 = 0;                   // sharpening factor of the neighbourhood values
    std::int32_t threshold = 0;            // T
    std::int32_t halfThreshold = 0;        // T >> 1
    std::uint32_t sharpenedLength = 0;     // (w - 2) x c, 0 for working widths below 4
    std::uint32_t accumLength = 0;         // (2w - 8) x c, 0 for working widths below 4
    RasterBuffer<std::int32_t> sharpened;  // block S: four rows
    RasterBuffer<std::int32_t> accum;      // block B: four rows
    RasterBuffer<std::uint8_t> counts;     // two rows of w counters
};

// Whole-image buffers of the upscaler.
struct UpscalerBuffers {
    RasterBuffer<std::uint8_t> orientedCopy;  // h x w x c, only when oriented
};

struct SmoothingImage : ScalerImage {
    std::uint8_t* savedOutPixels = nullptr;
    std::uint8_t oriented = 0;
    std::uint8_t sizeClass = 0;
    std::uint8_t heavyBlocking = 0;
    float blockRatio = 0.0f;
    BlockFilterState filter;
    RefineState refine;
    UpscalerBuffers buffers;
};

struct SmoothingRequest {
    std::uint32_t srcWidth = 0;
    std::uint32_t srcStride = 0;
    std::uint32_t srcHeight = 0;
    std::uint8_t* srcPixels = nullptr;  // blue, green, red or grey; the filter rewrites it
    std::uint32_t orientation = 0;
    std::uint32_t dstWidth = 0;
    std::uint32_t dstStride = 0;
    std::uint32_t dstHeight = 0;
    std::uint8_t* dstPixels = nullptr;
    SmoothingImage image;  // chan is set by the caller: 1 or 3
};

// Sets pixels, pixelStep, rowStep, width, height and oriented from the orientation code.
// Returns -1, changing nothing, for a code above 7.
int SetOrientationView(SmoothingRequest& request) noexcept;

}  // namespace quilvane
