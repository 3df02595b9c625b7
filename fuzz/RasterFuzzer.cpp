// The raster engine on arbitrary sizes, channels and orientations within its preconditions:
// the smoothing engine's Prepare and Process, and both scalers to any target size. The first
// bytes choose the pass and the sizes; the rest, repeated, are the pixels.
#include <cstdint>
#include <vector>

#include "RenderFilter/raster/BitmapScaleRIELI.h"
#include "RenderFilter/raster/BitmapScaleRIENN.h"
#include "RenderFilter/raster/BitmapSmoother.h"

namespace {

// Bytes 0 to 6 select the pass, source width and height, orientation, target width and height, and
// channels; pixel data starts at byte 7.
constexpr std::size_t kHeader = 7;

// Fills exactly count bytes by cycling through the input. With no input left it makes a ramp of i
// * 37 modulo 256: 0, 37, 74, and at i = 7, 259 wraps to 3.
std::vector<std::uint8_t> Pixels(const std::uint8_t* data, std::size_t size, std::size_t count)
{
    std::vector<std::uint8_t> pixels(count);
    for (std::size_t i = 0; i < count; ++i) {
        pixels[i] = size == 0 ? static_cast<std::uint8_t>(i * 37) : data[i % size];
    }
    return pixels;
}

void Smooth(std::uint32_t w, std::uint32_t h, std::uint32_t chan, std::uint32_t orientation,
            std::vector<std::uint8_t> src)
{
    // Odd orientations exchange the sides: a 10 by 20 source at orientation 1 gives ww = 20 and wh
    // = 10, so the destination is 40 by 20.
    const bool swapped = orientation % 2 == 1;
    const std::uint32_t ww = swapped ? h : w;
    const std::uint32_t wh = swapped ? w : h;
    // Both sides double, hence four times the pixels; the rows are packed, matching dstStride.
    std::vector<std::uint8_t> dst(std::size_t{4} * ww * wh * chan);
    quilvane::SmoothingRequest request;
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
    quilvane::BitmapSmoother smoother;
    // Process runs only after Prepare returns 0 for the same request.
    if (smoother.Prepare(request) == 0) {
        smoother.Process(request);
    }
}

template <typename Scaler>
void ScaleTo(std::uint32_t w, std::uint32_t h, std::uint32_t chan, std::int32_t ow, std::int32_t oh,
             const std::vector<std::uint8_t>& src)
{
    // Widening ow first makes the whole product std::size_t. The buffer holds exactly the target's
    // packed rows, with no slack.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(ow) * oh * chan);
    quilvane::ScalerImage image;
    image.chan = chan;
    image.width = w;
    image.height = h;
    image.stride = w * chan;
    image.pixels = src.data();
    image.outPixels = out.data();
    Scaler().Scale(&image, ow, oh);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kHeader) {
        return 0;
    }
    const std::uint32_t pass = data[0] % 3;
    // Adding 1 after the modulo rules out empty images: sources span 1 to 96 a side and targets 1
    // to 200, so a byte of 100 gives w = 5.
    const std::uint32_t w = 1 + data[1] % 96;
    const std::uint32_t h = 1 + data[2] % 96;
    const std::uint32_t orientation = data[3] % 8;
    const std::int32_t ow = 1 + data[4] % 200;
    const std::int32_t oh = 1 + data[5] % 200;
    const std::uint32_t chanChoice = data[6];
    const std::uint8_t* pixels = data + kHeader;
    const std::size_t pixelBytes = size - kHeader;
    if (pass == 0) {
        // Smoothing gets 1 or 3 channels, the scalers 1 to 4; a channel byte of 6 means 1 here but
        // 3 below.
        const std::uint32_t chan = chanChoice % 2 == 0 ? 1 : 3;
        Smooth(w, h, chan, orientation, Pixels(pixels, pixelBytes, std::size_t{w} * h * chan));
    } else {
        const std::uint32_t chan = 1 + chanChoice % 4;
        const std::vector<std::uint8_t> src = Pixels(pixels, pixelBytes, std::size_t{w} * h * chan);
        if (pass == 1) {
            ScaleTo<quilvane::BitmapScaleRIELI>(w, h, chan, ow, oh, src);
        } else {
            ScaleTo<quilvane::BitmapScaleRIENN>(w, h, chan, ow, oh, src);
        }
    }
    return 0;
}
