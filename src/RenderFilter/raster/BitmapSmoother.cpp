/*
 * Runs a smoothing request in two stages that share its working image. Prepare validates the
 * request, sets up the oriented view and allocates the buffers; Process measures block noise,
 * filters it when strong, then lets the upscaler orient and double the image. Process releases the
 * buffers on every return, so each further doubling needs a new Prepare.
 */
#include "RenderFilter/raster/BitmapSmoother.h"

#include <cstdint>

#include "RenderFilter/raster/ImageAnalysis.h"

namespace quilvane {

namespace {

bool RequestIsUsable(const SmoothingRequest& request)
{
    const SmoothingImage& img = request.image;
    if (img.chan != 1 && img.chan != 3) {
        return false;
    }
    // A source with both sides 0 passes here, because Process treats it as nothing to do.
    if ((request.srcWidth == 0) != (request.srcHeight == 0)) {
        return false;
    }
    // The analysis and the filter read rows srcWidth x chan bytes apart.
    if (static_cast<std::uint64_t>(request.srcStride) != static_cast<std::uint64_t>(request.srcWidth) * img.chan) {
        return false;
    }
    // Doubling in 64 bits cannot wrap. With a limit of 32767, a side of 16383 gives 32766 and
    // passes, while 16384 gives 32768 and fails.
    const std::uint64_t limit = kMaxScalerSide;
    return 2ull * request.srcWidth <= limit && 2ull * request.srcHeight <= limit;
}

}  // namespace

void BitmapSmoother::ReleaseWorkingBuffers(SmoothingRequest& request)
{
    ReleaseFilterBuffers(request);
    BitmapUpscaler::ReleaseBuffers(request.image);
}

int BitmapSmoother::Prepare(SmoothingRequest& request)
{
    SmoothingImage& img = request.image;
    if (!RequestIsUsable(request)) {
        return -1;
    }
    img.sourceWidth = request.srcWidth;
    img.sizeClass = 0;
    img.heavyBlocking = 0;
    img.blockRatio = 0.0f;
    if (SetOrientationView(request) != 0) {
        return -1;
    }
    if (AllocateFilterBuffers(request) != 0) {
        return -1;
    }
    if (BitmapUpscaler::AllocateBuffers(img) != 0) {
        // AllocateBuffers frees its own partial work on failure, which leaves just the filter
        // buffers to undo.
        ReleaseFilterBuffers(request);
        return -1;
    }
    return 0;
}

int BitmapSmoother::Process(SmoothingRequest& request)
{
    SmoothingImage& img = request.image;
    if (request.srcPixels == nullptr || (request.srcWidth == 0 && request.srcHeight == 0) ||
        (request.dstWidth == 0 && request.dstHeight == 0)) {
        ReleaseWorkingBuffers(request);
        return 0;
    }
    // For example, a 100 x 50 working image with 3 channels needs a 200 x 100 target with a stride
    // of 600.
    const bool targetFits = request.dstWidth == 2 * img.width && request.dstHeight == 2 * img.height &&
                            request.dstStride == request.dstWidth * img.chan;
    // Missing counts mean that Prepare did not succeed or that the buffers were already released.
    if (request.dstPixels == nullptr || !RequestIsUsable(request) || !targetFits || !img.refine.counts) {
        ReleaseWorkingBuffers(request);
        return -1;
    }
    img.outPixels = img.savedOutPixels = request.dstPixels;
    img.stride = img.width * img.chan;
    img.outStride = request.dstStride;

    const int analysisClass = AnalyseBlocking(request.srcPixels, request.srcWidth, request.srcHeight, img.chan,
                                              AnalysisThresholds{0.5, 1.0, 1.5}, img);
    int result = 0;
    if (analysisClass == kStrongBlocking) {
        result = FilterBlockNoise(request, m_filterSlots);
    }
    if (result == 0) {
        result = m_upscaler.ChooseAndScale(img, analysisClass);
    }
    ReleaseWorkingBuffers(request);
    return result == 0 ? 0 : -1;
}

}  // namespace quilvane
