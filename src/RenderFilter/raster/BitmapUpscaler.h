// The doubling stage of the smoothing engine: picks nearest-neighbour doubling for images
// with many colours, otherwise sharpens, enlarges linearly and refines edges.
#pragma once

#include <cstdint>

#include "RenderFilter/raster/BitmapScaleRIELI.h"
#include "RenderFilter/raster/BitmapScaleRIENN.h"
#include "RenderFilter/raster/SmoothingRequest.h"

namespace quilvane {

class BitmapUpscaler {
public:
    // Allocates the upscaler's working buffers for the working image (see Prepare).
    // Returns -1 when memory is short; whatever was allocated is released then.
    static int AllocateBuffers(SmoothingImage& img);
    static void ReleaseBuffers(SmoothingImage& img);

    // Doubles the working image into img.outPixels by the method its first row calls for.
    int ChooseAndScale(SmoothingImage& img, int analysisClass);

    // More than 16 distinct values in one channel of the first row means "many".
    static bool HasFewColours(const SmoothingImage& img);

    // Sharpens the working image into the sharpened buffer and enlarges that to ow x oh.
    int SharpenAndScale(SmoothingImage& img, std::int32_t ow, std::int32_t oh, int analysisClass);

    // Writes the sharpened working image (rows width x chan bytes apart) to out. The factor
    // k is negative, in units of 1/1024. Returns -1 for channel counts other than 1 and 3.
    static int Sharpen(const SmoothingImage& img, std::int32_t k, std::uint8_t* out);

    // Copies the oriented view into the oriented copy and points pixels at it.
    static void CopyOrientedView(SmoothingImage& img);

    // The smoothing upscaler: sharpen, enlarge linearly, refine edge quads along their
    // direction. Returns 0, or -1 for channel counts other than 1 and 3 or a failed enlarge.
    int Smooth2x(SmoothingImage& img, double gamma, std::int32_t threshold, int analysisClass);

    const BitmapScaleRIELI& Linear() const { return m_linear; }

private:
    BitmapScaleRIENN m_nearest;
    BitmapScaleRIELI m_linear;
};

}  // namespace quilvane
