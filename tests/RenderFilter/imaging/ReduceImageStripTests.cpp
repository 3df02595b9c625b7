// The reducing converter streams an image through in strips of rows: whatever the strip
// boundaries, its output must be the image the reducer gives when fed every row at once.
#include <gtest/gtest.h>

#include <vector>

#include "RenderFilter/imaging/AreaAverageReducer.h"
#include "RenderFilter/imaging/HighSpeedImageConverter.h"
#include "WicTestSupport.h"

namespace {

using wictest::Bytes;

struct StripCase {
    const char* name;
    UINT width;
    UINT height;
    GUID format;
    double dpi;
    UINT target;
};

// The reference: every source row fed in order, no strips.
Bytes ReduceWhole(const wictest::Image& source, UINT width, UINT height, UINT bits)
{
    quilvane::AreaAverageReducer reducer;
    EXPECT_TRUE(reducer.Initialize(source.width, source.height, width, height, bits));
    const std::size_t rowBytes = std::size_t{source.width} * bits / 8;
    Bytes out;
    for (UINT y = 0; y < source.height; ++y) {
        const int produced = reducer.FeedRow(source.pixels.data() + y * rowBytes);
        EXPECT_GE(produced, 0);
        if (produced > 0) {
            out.insert(out.end(), reducer.OutputRow(), reducer.OutputRow() + produced);
        }
    }
    return out;
}

TEST(ReduceImage, StripBoundariesLeaveNoTrace)
{
    const StripCase cases[] = {
        // Many strips, the last one short, and output rows that share a source row across a
        // strip boundary (a ratio of 7 : 3).
        {"colour, many strips", 2800, 470, GUID_WICPixelFormat24bppBGR, 700, 300},
        {"grey, many strips", 6100, 333, GUID_WICPixelFormat8bppGray, 900, 300},
        // A row longer than a whole strip: one row per strip.
        {"colour, row wider than a strip", 100000, 9, GUID_WICPixelFormat24bppBGR, 1200, 300},
        // Fits one strip: the image in a single read.
        {"colour, one strip", 120, 90, GUID_WICPixelFormat24bppBGR, 600, 300},
    };
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        wictest::Image source = wictest::Pattern(c.width, c.height, c.format);
        source.dpiX = source.dpiY = c.dpi;
        const Bytes file = wictest::Encode(GUID_ContainerFormatPng, source, {}, factory.Get());
        // The reference starts from the pixels as the decoder hands them out (PNG's channel order).
        const wictest::Decoded decoded = wictest::Decode(file, factory.Get());
        ASSERT_EQ(S_OK, decoded.hr);
        ComPtr<IStream> input = wictest::StreamOver(file);

        ComPtr<IStream> output;
        quilvane::ConversionOutcome outcome;
        ASSERT_TRUE(
            quilvane::ReduceImage(factory.Get(), input.Get(), c.target, quilvane::LinearPart{}, output.put(), outcome))
            << outcome.reason;
        const wictest::Decoded reduced = wictest::Decode(wictest::StreamBytes(output.Get()), factory.Get());
        ASSERT_EQ(S_OK, reduced.hr);
        ASSERT_EQ(outcome.newWidth, reduced.image.width);
        ASSERT_EQ(outcome.newHeight, reduced.image.height);
        ASSERT_LT(reduced.image.width, c.width);
        ASSERT_EQ(decoded.image.format, reduced.image.format);
        const UINT bits = wictest::BytesPerPixel(c.format) * 8;
        EXPECT_TRUE(ReduceWhole(decoded.image, reduced.image.width, reduced.image.height, bits) ==
                    reduced.image.pixels);
    }
}

}  // namespace
