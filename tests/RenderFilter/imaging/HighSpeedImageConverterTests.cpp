// The reducing converter: whole conversions of images in the four containers, including
// images it must decline.
#include <gtest/gtest.h>

#include <cmath>

#include "ConverterTestSupport.h"
#include "FixtureWriters.h"
#include "RenderFilter/imaging/AreaAverageReducer.h"
#include "RenderFilter/imaging/HighSpeedImageConverter.h"

namespace {

using convtest::kContainers;
using convtest::kIdentity;
using convtest::PatternAt;
using convtest::Reduce;
using quilvane::ConversionStatus;
using quilvane::LinearPart;
using wictest::Bytes;

// The decoded source reduced row by row in memory, for comparison with the converter.
wictest::Image ReferenceReduction(const wictest::Image& source, UINT tw, UINT th)
{
    // Bytes per pixel, used both for the row stride and, times eight, for the bit depth the
    // reducer takes. Source rows must be packed without padding, because the stride is taken as
    // width times this value.
    const UINT c = wictest::BytesPerPixel(source.format);
    quilvane::AreaAverageReducer reducer;
    EXPECT_TRUE(reducer.Initialize(source.width, source.height, tw, th, c * 8));
    // Copying the source carries over its pixel format and the other properties; only the size and
    // the pixels are replaced below.
    wictest::Image out = source;
    out.width = tw;
    out.height = th;
    out.pixels.clear();
    for (UINT y = 0; y < source.height; ++y) {
        // The offset is computed in size_t, so on 64-bit builds a large image does not wrap in
        // 32-bit arithmetic.
        const int produced = reducer.FeedRow(source.pixels.data() + std::size_t{y} * source.width * c);
        // A positive return is the byte count of a finished output row. When shrinking, several
        // source rows go into one output row, so many calls add nothing. A reducer that stopped
        // early would leave the buffer short, and the pixel comparison would fail.
        if (produced > 0) {
            out.pixels.insert(out.pixels.end(), reducer.OutputRow(), reducer.OutputRow() + produced);
        }
    }
    return out;
}

struct ContainerLayout {
    convtest::Container container;
    GUID format;
    // Upper limit for MaxDifference between the converter's pixels and the reference. Zero, used
    // for PNG and TIFF, demands identical pixels.
    int tolerance;  // lossy containers
    std::string name;
};

std::vector<ContainerLayout> Layouts()
{
    // Two layouts for each container, one gray and one colour. The name doubles as the test's
    // suffix, so it has to be unique and made of letters, digits and underscores only.
    std::vector<ContainerLayout> layouts;
    for (const auto& container : kContainers) {
        const bool lossy = container.format == GUID_ContainerFormatJpeg || container.format == GUID_ContainerFormatWmp;
        // Colour in the order the container delivers it.
        const GUID colour = container.format == GUID_ContainerFormatPng || container.format == GUID_ContainerFormatTiff
                                ? GUID_WICPixelFormat24bppRGB
                                : GUID_WICPixelFormat24bppBGR;
        layouts.push_back(
            {container, GUID_WICPixelFormat8bppGray, lossy ? 6 : 0, std::string(container.name) + "_gray"});
        layouts.push_back({container, colour, lossy ? 10 : 0, std::string(container.name) + "_colour"});
    }
    return layouts;
}

// Runs its test once for each entry of Layouts().
class ReduceContainers : public testing::TestWithParam<ContainerLayout> {};

// 1200 x 1200 at 600 dpi drawn at natural size, target 300: 600 x 600 with the source's
// container, resolution, pixel format and profile, and the pixels of the reference.
TEST_P(ReduceContainers, HalvesA600DpiImageAndKeepsItsProperties)
{
    const ContainerLayout& layout = GetParam();
    wictest::Image image = PatternAt(1200, 1200, layout.format, 600, 600);
    // An ICC colour space signature is four characters long, hence the trailing blank in "RGB ".
    // It has to suit the pixel format.
    image.profile = wictest::IccProfile(layout.format == GUID_WICPixelFormat8bppGray ? "GRAY" : "RGB ");
    const Bytes file = wictest::Encode(layout.container.format, image);
    // The expectations start from the decoded file, not from the pattern: a lossy container has
    // already changed the pixels once, and that change is not the converter's doing.
    const wictest::Decoded source = wictest::Decode(file);
    ASSERT_EQ(S_OK, source.hr);

    const convtest::Result result = Reduce(file, 300, kIdentity);
    ASSERT_TRUE(result.converted) << result.outcome.reason;
    EXPECT_EQ(layout.container.format, result.outcome.image.containerFormat);
    // The scale is new size over old size: 600 / 1200 = 0.5.
    EXPECT_FLOAT_EQ(0.5f, result.outcome.image.scaleX);
    EXPECT_FLOAT_EQ(0.5f, result.outcome.image.scaleY);

    const wictest::Decoded out = wictest::Decode(result.file);
    ASSERT_EQ(S_OK, out.hr);
    EXPECT_EQ(layout.container.format, out.container);
    EXPECT_EQ(600u, out.image.width);
    EXPECT_EQ(600u, out.image.height);
    EXPECT_EQ(source.image.format, out.image.format);
    // The resolution stays at 600 although the pixel count halves, so the new image's natural size
    // is half the old one. The reported scale of 0.5 lets a caller make up for that.
    EXPECT_DOUBLE_EQ(600.0, out.image.dpiX);
    EXPECT_DOUBLE_EQ(600.0, out.image.dpiY);
    EXPECT_EQ(image.profile, out.image.profile);
    const wictest::Image expected = ReferenceReduction(source.image, 600, 600);
    // The converter encodes its result again, which costs a lossy container a second round of
    // error that the in-memory reference does not have.
    EXPECT_LE(wictest::MaxDifference(expected.pixels, out.image.pixels), layout.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReduceContainers, testing::ValuesIn(Layouts()),
                         [](const auto& info) { return info.param.name; });

// A resolution that is not whole dots per inch (236 dots/cm) comes out of a reduction as the
// source decoded it, to the last bit, in every container.
TEST(ReduceImage, KeepsANonWholeResolutionExactly)
{
    for (const auto& container : kContainers) {
        // 236 dots/cm times 2.54 is 599.44 dpi, and 118 gives 299.72. Both lie above the target of
        // 200, so both axes shrink, to roughly 80 by 160 pixels.
        const Bytes file =
            wictest::Encode(container.format, PatternAt(240, 240, GUID_WICPixelFormat8bppGray, 599.44, 299.72));
        const wictest::Decoded source = wictest::Decode(file);
        ASSERT_EQ(S_OK, source.hr) << container.name;
        // Guards the premise: if the container had rounded the resolution to a whole number, the
        // comparison below would prove nothing.
        ASSERT_NE(std::round(source.image.dpiX), source.image.dpiX) << container.name;

        const convtest::Result result = Reduce(file, 200, kIdentity);
        ASSERT_TRUE(result.converted) << container.name << ": " << result.outcome.reason;
        const wictest::Decoded out = wictest::Decode(result.file);
        ASSERT_EQ(S_OK, out.hr) << container.name;
        // An exact comparison of doubles on purpose. The yardstick is the decoded source, not
        // 599.44, since a container may store the value in its own unit and precision.
        EXPECT_EQ(source.image.dpiX, out.image.dpiX) << container.name;
        EXPECT_EQ(source.image.dpiY, out.image.dpiY) << container.name;
    }
}

// The size of each axis follows from its own effective resolution, the image's dpi divided by the
// length of that axis under the transform. In the quarter turn the x axis has length 0.5, so 600 /
// 0.5 = 1200 dpi and a 4-fold shrink to 300; the y axis has length 1, so 600 dpi and a 2-fold
// shrink to 600.
TEST(ReduceImage, SizesByTheTransform)
{
    const Bytes file =
        wictest::Encode(GUID_ContainerFormatPng, PatternAt(1200, 1200, GUID_WICPixelFormat8bppGray, 600, 600));
    struct Case {
        const char* name;
        LinearPart linear;
        UINT target;
        // Expected size in pixels. For the tiny case the integer division gives 85 + 1 = 86: 1200
        // / 86 is just under 14, while 85 would already exceed it.
        UINT w, h;
    } const cases[] = {
        // Half size: effective 1200 dpi, each axis shrinks by 4.
        {"half size", {0.5, 0, 0, 0.5}, 300, 300, 300},
        {"quarter turn", {0, 0.5, -1, 0}, 300, 300, 600},
        // Drawn 1/20: 15-fold would be needed, one pass stops at n / 14 + 1.
        {"tiny", {0.05, 0, 0, 0.05}, 600, 1200 / 14 + 1, 1200 / 14 + 1},
        // Only one axis shrinks; the other is copied.
        {"one axis", {1, 0, 0, 2}, 300, 600, 1200},
    };
    for (const auto& c : cases) {
        const convtest::Result result = Reduce(file, c.target, c.linear);
        ASSERT_TRUE(result.converted) << c.name << ": " << result.outcome.reason;
        const wictest::Decoded out = wictest::Decode(result.file);
        EXPECT_EQ(c.w, out.image.width) << c.name;
        EXPECT_EQ(c.h, out.image.height) << c.name;
        // The scale has to match the pixels really written, including the limit of one pass: 86 /
        // 1200 in the tiny case, not the ratio the target asked for.
        EXPECT_FLOAT_EQ(static_cast<float>(c.w) / 1200.0f, result.outcome.image.scaleX) << c.name;
        EXPECT_FLOAT_EQ(static_cast<float>(c.h) / 1200.0f, result.outcome.image.scaleY) << c.name;
    }
}

// The status tells three refusals apart: NotNeeded when the drawn resolution does not exceed the
// target, Unsupported for a pixel layout or transform outside the converter's range, Failed when
// the data cannot be read through.
TEST(ReduceImage, DeclinesWhatItDoesNotHandle)
{
    // Cosine of thirty degrees; with the sine, 0.5, it makes a pure rotation. Both axes keep
    // length 1, so at target 300 the image would otherwise be halved, and the angle alone is the
    // ground for declining.
    const double r = std::sqrt(3.0) / 2;
    // The plain image behind most cases. It would convert at target 300 with the identity, so each
    // case differs from a convertible one in a single respect.
    const Bytes grey =
        wictest::Encode(GUID_ContainerFormatPng, PatternAt(64, 64, GUID_WICPixelFormat8bppGray, 600, 600));
    wictest::PngFixture alpha;
    alpha.colourType = 6;  // RGBA
    alpha.dpi = 600;
    wictest::PngFixture palette;
    palette.colourType = 3;
    palette.dpi = 600;
    wictest::PngFixture deep;
    deep.bitDepth = 16;
    deep.dpi = 600;
    wictest::JpegFixture cmyk;
    cmyk.components = 4;
    cmyk.densityX = cmyk.densityY = 600;
    // Half the file keeps the header but loses the end of the data, so the failure comes from
    // reading on, not from recognising the format.
    Bytes truncated = grey;
    truncated.resize(truncated.size() / 2);
    struct Case {
        const char* name;
        Bytes file;
        LinearPart linear;
        UINT target;
        // Both NotNeeded cases sit exactly on the limit: 600 dpi against 600, and 600 / 2 = 300
        // against 300. Equality therefore counts as good enough.
        ConversionStatus status;
    } const cases[] = {
        {"target equals size", grey, kIdentity, 600, ConversionStatus::NotNeeded},
        {"below target", grey, {2, 0, 0, 2}, 300, ConversionStatus::NotNeeded},
        {"thirty degrees", grey, {r, 0.5, -0.5, r}, 300, ConversionStatus::Unsupported},
        {"alpha", wictest::WritePng(alpha), kIdentity, 300, ConversionStatus::Unsupported},
        {"palette", wictest::WritePng(palette), kIdentity, 300, ConversionStatus::Unsupported},
        {"16 bits", wictest::WritePng(deep), kIdentity, 300, ConversionStatus::Unsupported},
        {"CMYK JPEG", wictest::WriteJpeg(cmyk), kIdentity, 300, ConversionStatus::Unsupported},
        {"truncated", truncated, kIdentity, 300, ConversionStatus::Failed},
        {"lying header", wictest::PatchPngSize(grey, 100000, 100000), kIdentity, 300, ConversionStatus::Failed},
        {"lying TIFF", wictest::LyingTiff(30000, 30000), kIdentity, 10, ConversionStatus::Failed},
        {"unknown container", Bytes(64, 0x42), kIdentity, 300, ConversionStatus::Failed},
        {"empty", Bytes{}, kIdentity, 300, ConversionStatus::Failed},
    };
    for (const auto& c : cases) {
        const convtest::Result result = Reduce(c.file, c.target, c.linear);
        EXPECT_FALSE(result.converted) << c.name;
        EXPECT_EQ(c.status, result.outcome.status) << c.name << ": " << result.outcome.reason;
        // A refusal must leave no partial output behind, even when it comes in the middle of a
        // conversion.
        EXPECT_TRUE(result.file.empty()) << c.name;
    }
}

// Ordinary inputs of unusual shape: progressive and arithmetic-coded JPEG, the first page
// of a multi-page TIFF, tiled TIFF.
TEST(ReduceImage, ConvertsUnusualButOrdinaryLayouts)
{
    wictest::JpegFixture progressive;
    progressive.progressive = true;
    progressive.densityX = progressive.densityY = 600;
    // Copied to take over the density, then switched back from progressive, so arithmetic coding
    // is the only thing that sets it apart.
    wictest::JpegFixture arithmetic = progressive;
    arithmetic.progressive = false;
    arithmetic.arithmetic = true;
    wictest::TiffFixture pages;
    pages.pages = 3;
    pages.dpi = 600;
    wictest::TiffFixture tiles;
    // 64 by 48 in tiles of 16 gives 4 by 3 tiles, so each row of pixels runs through four of them.
    tiles.width = 64;
    tiles.height = 48;
    tiles.tile = 16;
    tiles.dpi = 600;
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {{"progressive", wictest::WriteJpeg(progressive)},
                 {"arithmetic", wictest::WriteJpeg(arithmetic)},
                 {"multi-page", wictest::WriteTiff(pages)},
                 {"tiled", wictest::WriteTiff(tiles)}};
    for (const auto& c : cases) {
        const wictest::Decoded source = wictest::Decode(c.file);
        // Shows that the codec can read the fixture at all, so a later failure points to the
        // converter.
        ASSERT_EQ(S_OK, source.hr) << c.name;
        const convtest::Result result = Reduce(c.file, 300, kIdentity);
        ASSERT_TRUE(result.converted) << c.name << ": " << result.outcome.reason;
        const wictest::Decoded out = wictest::Decode(result.file);
        // 600 dpi against 300 halves the width. Pixels are not compared here, only size and
        // container.
        EXPECT_EQ(source.image.width / 2, out.image.width) << c.name;
        EXPECT_EQ(source.container, out.container) << c.name;
    }
}

// A source taller than one strip (12 MiB of rows) is read in several bands; the result
// must be the same as reducing the whole decoded image.
TEST(ReduceImage, StreamsStripsWithoutSeams)
{
    // 12 MiB / (8000 * 3 bytes) = 524 whole rows, so 1100 rows arrive as 524, 524 and 52.
    const UINT width = 8000;  // 524 colour rows per strip
    const UINT height = 1100;
    wictest::EncodeOptions uncompressed;
    uncompressed.tiffCompression = WICTiffCompressionNone;
    const Bytes file = wictest::Encode(GUID_ContainerFormatTiff,
                                       PatternAt(width, height, GUID_WICPixelFormat24bppRGB, 1200, 1200), uncompressed);
    const wictest::Decoded source = wictest::Decode(file);
    ASSERT_EQ(S_OK, source.hr);
    const convtest::Result result = Reduce(file, 300, kIdentity);
    ASSERT_TRUE(result.converted) << result.outcome.reason;
    const wictest::Decoded out = wictest::Decode(result.file);
    // 1200 dpi against 300 is a 4-fold shrink: 2000 by 275. The sizes are asserted first, so that
    // a wrong size is not reported as a pixel mismatch.
    ASSERT_EQ(width / 4, out.image.width);
    ASSERT_EQ(height / 4, out.image.height);
    // Exact equality is fair because TIFF is lossless here; a row lost or counted twice at a band
    // boundary would change the pixels from there on.
    EXPECT_EQ(ReferenceReduction(source.image, width / 4, height / 4).pixels, out.image.pixels);
}

}  // namespace
