// The smoothing converter: orientation codes, turning results back, and whole conversions
// that double an image in the orientation in which it lands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ConverterTestSupport.h"
#include "FixtureWriters.h"
#include "RenderFilter/imaging/SmoothingImageConverter.h"
#include "RenderFilter/raster/SmoothingRequest.h"

namespace {

using convtest::kContainers;
using convtest::kIdentity;
using convtest::PatternAt;
using convtest::Smooth;
using quilvane::ClassifyOrientation;
using quilvane::ConversionStatus;
using quilvane::kUnsupportedOrientation;
using quilvane::LinearPart;
using wictest::Bytes;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pairs the linear part of a transform with the code expected for it. The classification test
// checks the pair itself, and the whole-conversion test further down reuses the transforms to land
// the image in each orientation.
struct OrientationCase {
    LinearPart linear;
    std::uint32_t code;
};

// One transform per orientation code, by the signs of the elements.
const OrientationCase kOrientations[] = {
    {{1, 0, 0, 1}, 0},  {{0, -1, 1, 0}, 1},  {{-1, 0, 0, -1}, 2}, {{0, 1, -1, 0}, 3},
    {{-1, 0, 0, 1}, 4}, {{0, -1, -1, 0}, 5}, {{1, 0, 0, -1}, 6},  {{0, 1, 1, 0}, 7},
};

TEST(ClassifyOrientation, GivesTheCodeOfEachAlignedOrTurnedTransform)
{
    // The eight entries cover both layouts: non-zero m11 and m22 with the other two zero for the
    // even codes, and non-zero m12 and m21 for the odd codes.
    for (const auto& c : kOrientations) {
        EXPECT_EQ(c.code, ClassifyOrientation(c.linear)) << "code " << c.code;
    }
    // None of these is a plain mirror or quarter turn. The first has four non-zero elements, the
    // second is a shear, the next four lack one or both elements of the pair they would need, and
    // the last three carry a NaN in m11, m12 and m22.
    const LinearPart unsupported[] = {
        {0.866, 0.5, -0.5, 0.866}, {1, 0.2, 0, 1},  {0, 0, 0, 1},    {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0},
        {kNaN, 0, 0, 1},           {0, kNaN, 1, 0}, {1, 0, 0, kNaN},
    };
    for (const auto& linear : unsupported) {
        EXPECT_EQ(kUnsupportedOrientation, ClassifyOrientation(linear))
            << linear.m11 << "," << linear.m12 << "," << linear.m21 << "," << linear.m22;
    }
}

// TurnBack undoes the engine's orientation view for every code.
TEST(TurnBack, UndoesTheOrientationView)
{
    // Three channels show that whole pixels are moved: turning the bytes one by one would pass
    // with one channel but would reverse the colour order here.
    for (std::uint32_t chan : {1u, 3u}) {
        for (std::uint32_t code = 0; code <= quilvane::kLastOrientation; ++code) {
            // Unequal sides make a mix-up of width and height visible, which a square would hide.
            const std::uint32_t W = 3, H = 2;
            std::vector<std::uint8_t> stored(W * H * chan);
            for (std::size_t i = 0; i < stored.size(); ++i) {
                // Each byte gets its own value, at most 18 for three channels. None is zero, so a
                // byte that TurnBack leaves unwritten in the zero-filled result differs from the
                // source.
                stored[i] = static_cast<std::uint8_t>(i + 1);
            }
            // The source fields, the orientation and the channel count go in first.
            // SetOrientationView then provides the origin, size and steps through which the loops
            // below read the same bytes as the engine sees them.
            quilvane::SmoothingRequest view;
            view.srcWidth = W;
            view.srcHeight = H;
            view.srcStride = W * chan;
            view.srcPixels = stored.data();
            view.orientation = code;
            view.image.chan = chan;
            ASSERT_EQ(0, quilvane::SetOrientationView(view));
            std::vector<std::uint8_t> working;
            for (std::uint32_t y = 0; y < view.image.height; ++y) {
                for (std::uint32_t x = 0; x < view.image.width; ++x) {
                    // Both offsets are computed as signed values, so a step that runs backwards
                    // through the stored pixels, as a mirrored view needs, moves the pointer back
                    // from the origin.
                    const std::uint8_t* p = view.image.pixels + static_cast<std::ptrdiff_t>(x) * view.image.pixelStep +
                                            static_cast<std::ptrdiff_t>(y) * view.image.rowStep;
                    // The pixels are packed without row padding, row after row in the view's own
                    // order, and this is the layout handed to TurnBack.
                    working.insert(working.end(), p, p + chan);
                }
            }
            std::vector<std::uint8_t> back(stored.size());
            // The size passed is that of the view, not W and H. For a quarter turn the two sides
            // are swapped, so the 3 x 2 source is seen as 2 x 3.
            quilvane::TurnBack(working.data(), view.image.width, view.image.height, chan, code, back.data());
            EXPECT_EQ(stored, back) << "code " << code << ", " << chan << " channels";
        }
    }
}

// Runs the doubling test once for each entry of kContainers.
class SmoothContainers : public testing::TestWithParam<convtest::Container> {};

// 100 x 50 at 96 dpi with a limit of 150: doubled to 200 x 100, scale 2, same container,
// resolution and profile.
TEST_P(SmoothContainers, DoublesALowResolutionImage)
{
    const auto& container = GetParam();
    wictest::Image image = PatternAt(100, 50, GUID_WICPixelFormat24bppBGR, 96, 96);
    image.profile = wictest::IccProfile("RGB ");
    const Bytes file = wictest::Encode(container.format, image);
    const convtest::Result result = Smooth(file, 150, kIdentity);
    // The conversion must have succeeded before its output can be decoded, so this check stops the
    // test and shows the converter's reason.
    ASSERT_TRUE(result.converted) << result.outcome.reason;
    EXPECT_EQ(container.format, result.outcome.image.containerFormat);
    EXPECT_FLOAT_EQ(2.0f, result.outcome.image.scaleX);
    EXPECT_FLOAT_EQ(2.0f, result.outcome.image.scaleY);
    const wictest::Decoded out = wictest::Decode(result.file);
    ASSERT_EQ(S_OK, out.hr);
    EXPECT_EQ(container.format, out.container);
    EXPECT_EQ(200u, out.image.width);
    EXPECT_EQ(100u, out.image.height);
    // The reference is what the decoder reports for the input file rather than the format given to
    // the encoder, because a codec may hand back another layout than the one it was given.
    EXPECT_EQ(wictest::Decode(file).image.format, out.image.format);
    EXPECT_DOUBLE_EQ(96.0, out.image.dpiX);
    EXPECT_DOUBLE_EQ(96.0, out.image.dpiY);
    EXPECT_EQ(image.profile, out.image.profile);
}

// The lambda puts the container's name into the test name in place of a bare index, so a failure
// shows which format it concerns.
INSTANTIATE_TEST_SUITE_P(Containers, SmoothContainers, testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

// Grey 100 x 50, flat with a dark 20 x 10 block in the top-left corner (few values in the
// first row, so the full smoothing path runs).
Bytes CornerImage(REFGUID container)
{
    // No resolution is set, so the default of wictest::Image stands. The test below counts on it
    // lying under its limit of 150, as nothing would be converted otherwise.
    wictest::Image image;
    image.width = 100;
    image.height = 50;
    image.format = GUID_WICPixelFormat8bppGray;
    image.pixels.assign(100 * 50, 220);
    for (UINT y = 0; y < 10; ++y) {
        for (UINT x = 0; x < 20; ++x) {
            image.pixels[y * 100 + x] = 20;
        }
    }
    return wictest::Encode(container, image);
}

// Whatever way the image lands, the result is doubled and upright as stored: the dark block
// stays in the top-left corner.
TEST(SmoothImage, TurnsEveryOrientationBackUpright)
{
    const Bytes file = CornerImage(GUID_ContainerFormatPng);
    for (const auto& c : kOrientations) {
        const convtest::Result result = Smooth(file, 150, c.linear);
        ASSERT_TRUE(result.converted) << "code " << c.code << ": " << result.outcome.reason;
        const wictest::Decoded out = wictest::Decode(result.file);
        // For the quarter turns a result that was not turned back would be 100 x 200. The size is
        // asserted because the lookup below uses a fixed row length of 200 and one byte per pixel.
        ASSERT_EQ(200u, out.image.width) << "code " << c.code;
        ASSERT_EQ(100u, out.image.height) << "code " << c.code;
        const auto at = [&](UINT x, UINT y) { return out.image.pixels[y * 200 + x]; };
        // The 20 x 10 block doubles to 40 x 20, so (10, 5) lies well inside it and the other three
        // points near the corners lie on the flat ground. The bounds of 60 and 180 leave room
        // around the stored values 20 and 220 for what smoothing changes.
        EXPECT_LT(at(10, 5), 60) << "code " << c.code;
        EXPECT_GT(at(190, 5), 180) << "code " << c.code;
        EXPECT_GT(at(10, 95), 180) << "code " << c.code;
        EXPECT_GT(at(190, 95), 180) << "code " << c.code;
        EXPECT_FLOAT_EQ(2.0f, result.outcome.image.scaleX) << "code " << c.code;
    }
}

// The effective resolution of a quarter-turned image comes from m12 and m21.
TEST(SmoothImage, ComparesTheEffectiveResolutionWithTheLimit)
{
    const Bytes file =
        wictest::Encode(GUID_ContainerFormatPng, PatternAt(40, 20, GUID_WICPixelFormat8bppGray, 96, 192));
    // The image has 96 dpi across and 192 down, and one axis above 150 is enough to decline.
    // Upright, 192 is above. A vertical scale of 2 gives 192 / 2 = 96, so both axes are below.
    // Turned, m12 scales the image's horizontal axis and m21 its vertical one: m21 = -2 again
    // gives 96 and 96, while m12 = 2 gives 48 and leaves 192.
    const struct {
        const char* name;
        LinearPart linear;
        bool converted;
    } cases[] = {
        {"vertical above", kIdentity, false},
        {"drawn larger", {1, 0, 0, 2}, true},
        {"turned, m21 enlarges", {0, 1, -2, 0}, true},
        {"turned, m12 enlarges", {0, 2, -1, 0}, false},
    };
    for (const auto& c : cases) {
        const convtest::Result result = Smooth(file, 150, c.linear);
        EXPECT_EQ(c.converted, result.converted) << c.name << ": " << result.outcome.reason;
        // NotNeeded tells an image that is already sharp enough from one that the converter cannot
        // handle.
        if (!c.converted) {
            EXPECT_EQ(ConversionStatus::NotNeeded, result.outcome.status) << c.name;
        }
    }
}

// A 24bppRGB source comes out as 24bppRGB with its channels where they were.
TEST(SmoothImage, KeepsRgbOrder)
{
    for (REFGUID container : {GUID_ContainerFormatPng, GUID_ContainerFormatTiff}) {
        const wictest::Image image = PatternAt(60, 40, GUID_WICPixelFormat24bppRGB, 96, 96);
        const convtest::Result result = Smooth(wictest::Encode(container, image), 150, kIdentity);
        ASSERT_TRUE(result.converted) << result.outcome.reason;
        const wictest::Decoded out = wictest::Decode(result.file);
        // Format and width are asserted before the bytes are compared, because the index
        // arithmetic below holds only for three bytes per pixel and rows of 120 pixels.
        ASSERT_EQ(GUID_WICPixelFormat24bppRGB, out.image.format);
        ASSERT_EQ(120u, out.image.width);
        int worst = 0;
        // Source pixel (x, y) is compared with result pixel (2x, 2y), leaving out a border of two
        // source pixels. For (2, 2) the source offset is (2 * 60 + 2) * 3 = 366 and the result
        // offset (4 * 120 + 4) * 3 = 1452.
        for (UINT y = 2; y < 38; ++y) {
            for (UINT x = 2; x < 58; ++x) {
                for (UINT ch = 0; ch < 3; ++ch) {
                    const int a = image.pixels[(y * 60 + x) * 3 + ch];
                    const int b = out.image.pixels[((2 * y) * 120 + 2 * x) * 3 + ch];
                    worst = std::max(worst, std::abs(a - b));
                }
            }
        }
        // Smoothing may alter values, so the largest difference over all samples is bounded
        // instead of being required to be zero.
        EXPECT_LE(worst, 12);
    }
}

TEST(SmoothImage, DeclinesWhatItDoesNotHandle)
{
    const Bytes grey = wictest::Encode(GUID_ContainerFormatPng, PatternAt(40, 20, GUID_WICPixelFormat8bppGray, 96, 96));
    wictest::PngFixture alpha;
    // In PNG, colour type 6 is colour with alpha, and type 3 below is palette colour.
    alpha.colourType = 6;
    wictest::PngFixture palette;
    palette.colourType = 3;
    // Half of a valid file still begins with the PNG signature, so it fails later than the last
    // case, whose bytes match no container.
    Bytes truncated = grey;
    truncated.resize(truncated.size() / 2);
    // The status separates three outcomes: nothing to do, an image or transform outside the
    // converter's range, and a file that cannot be read. The oversized image is 16 400 pixels
    // wide, 32 800 when doubled, but only 2 high, so its side is large and not its byte count.
    const struct {
        const char* name;
        Bytes file;
        LinearPart linear;
        ConversionStatus status;
    } cases[] = {
        {"sharp enough",
         wictest::Encode(GUID_ContainerFormatPng, PatternAt(40, 20, GUID_WICPixelFormat8bppGray, 300, 300)), kIdentity,
         ConversionStatus::NotNeeded},
        {"thirty degrees", grey, {0.866, 0.5, -0.5, 0.866}, ConversionStatus::Unsupported},
        {"alpha", wictest::WritePng(alpha), kIdentity, ConversionStatus::Unsupported},
        {"palette", wictest::WritePng(palette), kIdentity, ConversionStatus::Unsupported},
        {"too large to double",
         wictest::Encode(GUID_ContainerFormatPng, PatternAt(16400, 2, GUID_WICPixelFormat8bppGray, 96, 96)), kIdentity,
         ConversionStatus::Unsupported},
        {"truncated", truncated, kIdentity, ConversionStatus::Failed},
        {"unknown container", Bytes(64, 0x42), kIdentity, ConversionStatus::Failed},
    };
    for (const auto& c : cases) {
        const convtest::Result result = Smooth(c.file, 150, c.linear);
        EXPECT_FALSE(result.converted) << c.name;
        EXPECT_EQ(c.status, result.outcome.status) << c.name << ": " << result.outcome.reason;
        // A declined conversion must not leave a partial file behind.
        EXPECT_TRUE(result.file.empty()) << c.name;
    }
}

// The whole-image buffers must fit the working limit.
TEST(SmoothImage, StaysWithinTheWorkingMemoryLimit)
{
    const Bytes file =
        wictest::Encode(GUID_ContainerFormatPng, PatternAt(100, 50, GUID_WICPixelFormat24bppBGR, 96, 96));
    // The limit is shared by the whole process, so it is saved here and put back before the
    // results are checked, and later tests run with the original value.
    const std::uint64_t saved = quilvane::WorkingLimit();
    // Upright: source and result, 5 x 15 000 bytes; turned adds the oriented copy, 6 x.
    quilvane::SetWorkingLimit(5 * 15000);
    // One copy of the source takes 100 * 50 * 3 = 15 000 bytes and the doubled result 200 * 100 *
    // 3 = 60 000. Together they make exactly the limit of 75 000, so a total equal to the limit is
    // still accepted, while the turned image needs 90 000.
    const convtest::Result upright = Smooth(file, 150, kIdentity);
    const convtest::Result turned = Smooth(file, 150, convtest::kQuarterTurn);
    quilvane::SetWorkingLimit(saved);
    EXPECT_TRUE(upright.converted) << upright.outcome.reason;
    EXPECT_FALSE(turned.converted);
    EXPECT_EQ(ConversionStatus::Unsupported, turned.outcome.status);
}

}  // namespace
