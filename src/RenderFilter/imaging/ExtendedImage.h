// Whole frames of the formats the converters take only when a job asks for extended formats:
// their samples in a working form, area averaging that lets alpha weigh the colour, and the
// preparation of colour for the smoothing engine.
#pragma once

#include <cstdint>
#include <vector>

#include "RenderFilter/imaging/ConversionRules.h"
#include "RenderFilter/imaging/ImageTranscoding.h"

namespace quilvane {

// Samples as stored (colour, then alpha), but colour always red first, 0..255 or 0..65535,
// layout.Samples() a pixel.
struct WorkingImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ExtendedLayout layout;
    std::vector<std::uint16_t> samples;
};

// Copies frame 0 whole; fails beyond the working memory limit.
HRESULT ReadWorkingImage(const SourceImage& source, const ExtendedLayout& layout, WorkingImage& image);

// Area averaging onto tw x th pixels over the same spans as the streaming reducer, 8-bit
// samples out. With alpha, each output pixel's alpha is the covered area's mean alpha and its
// colour the alpha-weighted mean colour (the sums of premultiplied colour divided by the sum
// of alpha, which is premultiplied averaging written back unpremultiplied): a transparent
// pixel lends no colour, and a wholly transparent result pixel has colour 0.
bool ReduceWorkingImage(const WorkingImage& source, std::uint32_t tw, std::uint32_t th, std::vector<std::uint8_t>& out);

// 8-bit samples of the image as it is (16-bit samples rounded).
std::vector<std::uint8_t> EightBitSamples(const WorkingImage& image);

// Writes width x height 8-bit pixels of the layout (colour red first; changed in place) as
// the frame of a new image in the source's container, in the layout's output format. Where
// the encoder writes no grey with alpha (the system's do not), grey goes into each colour
// sample of 32bppBGRA instead.
HRESULT WriteExtendedFrame(IWICImagingFactory* factory, const SourceImage& source, ColourContexts& contexts,
                           std::uint32_t width, std::uint32_t height, OutputResolution resolution,
                           const ExtendedLayout& layout, std::uint8_t* pixels, OutputImage& out);

// Gives every wholly transparent pixel the colour of its nearest visible pixel (by steps to
// a side neighbour), so a filter that mixes neighbours never brings in the colour hidden
// under transparency. Pixels are `samples` bytes, the last one alpha. An image with no
// visible pixel is left as it is.
void SpreadVisibleColour(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t samples);

}  // namespace quilvane
