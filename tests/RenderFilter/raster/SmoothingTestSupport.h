// Builds prepared smoothing requests over in-memory images for the engine's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "RenderFilter/raster/BitmapSmoother.h"

namespace qvtest {

// Owns the source and output buffers of one smoothing run and fills a request that points into
// them, with an output twice the working size each way. The test itself calls Prepare and Process
// on the request.
struct SmoothingCase {
    std::vector<std::uint8_t> src;
    std::vector<std::uint8_t> dst;
    quilvane::SmoothingRequest request;

    SmoothingCase(std::vector<std::uint8_t> pixels, std::uint32_t w, std::uint32_t h, std::uint32_t chan,
                  std::uint32_t orientation = 0)
        : src(std::move(pixels))
    {
        // Odd codes swap the sides: 3 x 2 with code 1 works as 2 x 3 and gets a 4 x 6 output.
        const bool swapped = orientation % 2 == 1;
        const std::uint32_t ww = swapped ? h : w, wh = swapped ? w : h;
        dst.assign(static_cast<std::size_t>(4) * ww * wh * chan, 0xAB);
        request.srcWidth = w;
        request.srcHeight = h;
        request.srcStride = w * chan;
        request.srcPixels = src.data();
        request.orientation = orientation;
        request.dstWidth = 2 * ww;
        request.dstHeight = 2 * wh;
        request.dstStride = 2 * ww * chan;
        request.dstPixels = dst.data();
        request.image.chan = chan;
    }
    // A copied request would still point into the original's buffers.
    SmoothingCase(const SmoothingCase&) = delete;
    SmoothingCase& operator=(const SmoothingCase&) = delete;
};

}  // namespace qvtest
