/*
 * Expresses a turn or mirroring as a start pointer and two signed byte steps into the stored
 * pixels, so no pixel is moved. The view borrows the request's source buffer, and chan, stride and
 * source size must be set beforehand because everything is derived from them.
 */
#include "RenderFilter/raster/SmoothingRequest.h"

#include <cstddef>

namespace quilvane {

int SetOrientationView(SmoothingRequest& request) noexcept
{
    if (request.orientation > kLastOrientation) {
        return -1;
    }
    SmoothingImage& img = request.image;
    const std::int32_t c = static_cast<std::int32_t>(img.chan);
    // Signed, since mirrored axes negate the steps; the stride must therefore fit in 31 bits.
    const std::int32_t row = static_cast<std::int32_t>(request.srcStride);
    const std::size_t W = request.srcWidth;
    const std::size_t H = request.srcHeight;
    // Byte offset of the stored pixel (sx, sy); sides of 0 keep the view at the start.
    auto at = [&](std::size_t sx, std::size_t sy) {
        return request.srcPixels == nullptr ? nullptr : request.srcPixels + sy * request.srcStride + sx * img.chan;
    };
    // Without the zero test, an empty side would wrap to a huge offset.
    const std::size_t lastX = W ? W - 1 : 0;
    const std::size_t lastY = H ? H - 1 : 0;
    bool swapped = false;
    switch (static_cast<Orientation>(request.orientation)) {
    case Orientation::AsStored: img.pixels = at(0, 0), img.pixelStep = c, img.rowStep = row; break;
    case Orientation::QuarterClockwise:
        // With 4 x 2 pixels, chan 3 and stride 12, the view starts at byte 12 with steps -12 and
        // 3, so working pixel (1, 0) is stored pixel (0, 0).
        img.pixels = at(0, lastY), img.pixelStep = -row, img.rowStep = c, swapped = true;
        break;
    case Orientation::Half: img.pixels = at(lastX, lastY), img.pixelStep = -c, img.rowStep = -row; break;
    case Orientation::QuarterCounterClockwise:
        img.pixels = at(lastX, 0), img.pixelStep = row, img.rowStep = -c, swapped = true;
        break;
    case Orientation::MirroredLeftRight: img.pixels = at(lastX, 0), img.pixelStep = -c, img.rowStep = row; break;
    case Orientation::Transposed: img.pixels = at(0, 0), img.pixelStep = row, img.rowStep = c, swapped = true; break;
    case Orientation::MirroredTopBottom: img.pixels = at(0, lastY), img.pixelStep = c, img.rowStep = -row; break;
    case Orientation::TransposedOtherDiagonal:
        img.pixels = at(lastX, lastY), img.pixelStep = -row, img.rowStep = -c, swapped = true;
        break;
    }
    // Quarter turns and transpositions walk stored columns as rows, so 4 x 2 becomes 2 x 4.
    img.width = swapped ? request.srcHeight : request.srcWidth;
    img.height = swapped ? request.srcWidth : request.srcHeight;
    img.oriented = request.orientation != 0 ? 1 : 0;
    return 0;
}

}  // namespace quilvane
