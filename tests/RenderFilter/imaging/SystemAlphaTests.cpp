// A logo with alpha as the imaging component in use decodes it (ours red first, as PNG
// stores it; the system's blue first), reduced and smoothed with the extended formats on.
// The same suite runs over our platform and, under Wine, over the system's component.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "ConverterTestSupport.h"

namespace {

using namespace convtest;

// A red disc, fully covered inside, over a ground whose hidden colour is bright green.
constexpr UINT kSide = 32;
const BYTE kInside[3] = {200, 30, 20};

wictest::Image Logo(double dpi)
{
    wictest::Image image;
    image.width = image.height = kSide;
    image.format = GUID_WICPixelFormat32bppBGRA;
    image.dpiX = image.dpiY = dpi;
    for (UINT y = 0; y < kSide; ++y) {
        for (UINT x = 0; x < kSide; ++x) {
            const bool in = std::hypot(x + 0.5 - kSide / 2.0, y + 0.5 - kSide / 2.0) < 10.0;
            const BYTE pixel[4] = {in ? kInside[2] : BYTE{0}, in ? kInside[1] : BYTE{255}, in ? kInside[0] : BYTE{0},
                                   in ? BYTE{255} : BYTE{0}};
            image.pixels.insert(image.pixels.end(), pixel, pixel + 4);
        }
    }
    return image;
}

// The pixels red first, whichever order the decoder gave.
wictest::Bytes RedFirst(const wictest::Image& image)
{
    wictest::Bytes pixels = image.pixels;
    if (image.format == GUID_WICPixelFormat32bppBGRA) {
        for (std::size_t at = 0; at + 3 < pixels.size(); at += 4) {
            std::swap(pixels[at], pixels[at + 2]);
        }
    }
    return pixels;
}

// The layout the decoder in use gives a file written with colour and (unassociated) alpha:
// Windows's PNG and TIFF decoders, and Wine's, give 8-bit colour with alpha blue first; ours
// give it as the file holds it.
bool ReportedAsExpected(REFGUID format)
{
#if defined(_WIN32)
    return format == GUID_WICPixelFormat32bppBGRA;
#else
    return format == GUID_WICPixelFormat32bppRGBA;
#endif
}

TEST(SystemAlpha, LogoIsReducedAndSmoothedWithAlphaAndWithoutAHalo)
{
    const struct {
        const char* name;
        GUID container;
        double dpi;
        bool smooth;
        UINT side;  // of the result
    } kCases[] = {
        {"PNG reduced", GUID_ContainerFormatPng, 600, false, kSide / 2},
        {"PNG smoothed", GUID_ContainerFormatPng, 96, true, 2 * kSide},
        {"TIFF reduced", GUID_ContainerFormatTiff, 600, false, kSide / 2},
    };
    for (const auto& c : kCases) {
        const wictest::Bytes file = wictest::Encode(c.container, Logo(c.dpi));
        const wictest::Decoded source = wictest::Decode(file);
        ASSERT_EQ(source.hr, S_OK) << c.name;
        ASSERT_TRUE(ReportedAsExpected(source.image.format)) << c.name;
        const Result result = c.smooth ? Smooth(file, 150, kIdentity, true) : Reduce(file, 300, kIdentity, true);
        ASSERT_TRUE(result.converted) << c.name << ": " << result.outcome.reason;
        const wictest::Decoded out = wictest::Decode(result.file);
        ASSERT_EQ(out.hr, S_OK) << c.name;
        EXPECT_EQ(out.container, c.container) << c.name;
        // Written unassociated, so read back in the source's layout or its unassociated twin.
        ASSERT_TRUE(out.image.format == GUID_WICPixelFormat32bppBGRA || ReportedAsExpected(out.image.format)) << c.name;
        ASSERT_EQ(out.image.width, c.side) << c.name;
        ASSERT_EQ(out.image.height, c.side) << c.name;
        const wictest::Bytes pixels = RedFirst(out.image);
        double coverage = 0.0;
        for (std::size_t p = 0; p < std::size_t{c.side} * c.side; ++p) {
            const BYTE* pixel = pixels.data() + p * 4;
            coverage += pixel[3] / 255.0;
            if (pixel[3] > 16) {
                for (UINT s = 0; s < 3; ++s) {
                    EXPECT_NEAR(pixel[s], kInside[s], 12) << c.name << " pixel " << p << " sample " << s;
                }
            }
        }
        // Area averaging keeps the covered area; the smoothing engine keeps it closely.
        const double scale = static_cast<double>(c.side) / kSide;
        const wictest::Bytes before = RedFirst(source.image);
        double sourceCoverage = 0.0;
        for (std::size_t p = 0; p < std::size_t{kSide} * kSide; ++p) {
            sourceCoverage += before[p * 4 + 3] / 255.0;
        }
        EXPECT_NEAR(coverage, sourceCoverage * scale * scale, 0.05 * sourceCoverage * scale * scale) << c.name;
        EXPECT_EQ(pixels[3], 0) << c.name << ": the corner stays transparent";
        const std::size_t centre = (std::size_t{c.side} / 2 * c.side + c.side / 2) * 4;
        EXPECT_EQ(pixels[centre + 3], 255) << c.name << ": the middle stays covered";
    }
}

}  // namespace
