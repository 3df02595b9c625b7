// The smoothing engine behind the smoothing image converter: measures block noise, filters
// it when strong, orients the image and doubles it.
#pragma once

#include "RenderFilter/raster/BitmapUpscaler.h"
#include "RenderFilter/raster/BlockNoiseFilter.h"
#include "RenderFilter/raster/SmoothingRequest.h"

namespace quilvane {

class BitmapSmoother {
public:
    // Fills the working fields and allocates the working buffers. Returns 0, or -1 (with
    // nothing left allocated) for an orientation code above 7, a channel count other than 1
    // or 3, one source side 0 but not the other, a stride other than srcWidth x chan, a
    // working side whose double exceeds 32767, or when memory is short.
    int Prepare(SmoothingRequest& request);

    // Doubles the prepared request into dstPixels. Returns 0 (also when there is nothing to
    // do: no source pixels, both source sides 0 or both target sides 0, images untouched),
    // or -1 on failure, including a target that is not twice the working size. Every
    // working buffer is released before it returns.
    int Process(SmoothingRequest& request);

    // Releases every working buffer of the request.
    static void ReleaseWorkingBuffers(SmoothingRequest& request);

    BitmapUpscaler& Upscaler() { return m_upscaler; }

private:
    BlockFilterSlots m_filterSlots;
    BitmapUpscaler m_upscaler;
};

}  // namespace quilvane
