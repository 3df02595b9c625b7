// The decision unit: target sizes by the 14-times rule, what the converters of a plan do
// together to one image, and the boundaries "at the target" and "at the limit" under
// single-precision transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "RenderFilter/imaging/ConversionRules.h"
#include "qv/wincodec.h"

namespace {

using quilvane::ConverterPlan;
using quilvane::DecideImage;
using quilvane::DecideReduction;
using quilvane::DecideSmoothing;
using quilvane::ImageAction;
using quilvane::ImageFacts;
using quilvane::ImageReason;
using quilvane::LinearPart;
using quilvane::PaletteKind;
using quilvane::ReducedCount;
using quilvane::ReducedSize;

// A comparison with NaN is false, so these two probe which branch a bad resolution falls into:
// both end in the n / 14 + 1 floor, not in n or 0.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const LinearPart kIdentity{};

// Above the target the count is n * target / effective, as in 1200 * 300 / 600 = 600; at or below
// it n comes back unchanged. The ratio effective / target is followed up to and including 14: 1400
// * 300 / 4200 = 100, where the floor would give 101. Past that, integer n / 14 + 1 takes over:
// 1500 / 14 = 107, so 108 and not 100. The + 1 also keeps a single pixel from becoming none.
TEST(ReducedCount, FollowsTheTargetWithinFourteenTimes)
{
    struct Case {
        const char* name;
        UINT n;
        // The resolution at which the image lands on the page, after scaling.
        double effective;
        UINT target;
        UINT expected;
    } const cases[] = {
        {"half", 1200, 600, 300, 600},
        {"quarter", 1200, 1200, 300, 300},
        {"at target", 1200, 300, 300, 1200},
        {"below target", 1200, 100, 300, 1200},
        {"fourteen times", 1400, 4200, 300, 100},
        {"fifteen times stops at n / 14 + 1", 1500, 4500, 300, 108},
        {"count 0 like a large ratio", 100, 1e6, 300, 8},
        {"zero resolution", 1200, 0.0, 300, 86},
        {"infinite resolution", 1200, kInf, 300, 86},
        {"NaN resolution", 1200, kNaN, 300, 86},
        {"one pixel", 1, 1e6, 300, 1},
        // 600 x 20 000 000 wraps in 32 bits.
        {"wide image", 20000000, 1200, 600, 10000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, ReducedCount(c.n, c.effective, c.target)) << c.name;
    }
}

// Each axis is sized on its own: the stored resolution divided by the absolute scale gives the
// effective one, then the ReducedCount rule applies. Half size turns 600 dpi into 1200, so 1200
// pixels become 300. A transform that mixes the axes has no such scale and is refused.
TEST(ReducedSize, ReadsAxisScalesFromAlignedAndQuarterTurnedTransforms)
{
    const double r = std::sqrt(3.0) / 2;  // cos 30
    struct Case {
        const char* name;
        // In the order m11, m12, m21, m22.
        LinearPart linear;
        double dpiX, dpiY;
        // False where no size can be given. A zero resolution counts differently by axis:
        // horizontal is refused, vertical falls to the floor of 86.
        bool sized;
        UINT tw, th;
    } const cases[] = {
        {"identity", kIdentity, 600, 600, true, 600, 600},
        {"half size", {0.5, 0, 0, 0.5}, 600, 600, true, 300, 300},
        {"mirrored", {-1, 0, 0, -0.5}, 600, 600, true, 600, 300},
        // x uses |m12|, y uses |m21|.
        {"quarter turn", {0, 0.5, -1, 0}, 600, 600, true, 300, 600},
        {"thirty degrees", {r, 0.5, -0.5, r}, 600, 600, false, 0, 0},
        {"skew", {1, 0.2, 0, 1}, 600, 600, false, 0, 0},
        {"zero scale", {0, 0, 0, 1}, 600, 600, false, 0, 0},
        {"infinite element", {kInf, 0, 0, 1}, 600, 600, false, 0, 0},
        {"zero horizontal resolution", kIdentity, 0, 600, false, 0, 0},
        {"NaN horizontal resolution", kIdentity, kNaN, 600, false, 0, 0},
        {"negative vertical resolution", kIdentity, 600, -1, false, 0, 0},
        {"zero vertical resolution", kIdentity, 600, 0, true, 600, 1200 / 14 + 1},
    };
    for (const auto& c : cases) {
        UINT tw = 0, th = 0;
        EXPECT_EQ(c.sized, ReducedSize(300, c.dpiX, c.dpiY, c.linear, 1200, 1200, tw, th)) << c.name;
        // After a refusal the two outputs are not compared, so these tests promise nothing about
        // their contents.
        if (c.sized) {
            EXPECT_EQ(c.tw, tw) << c.name;
            EXPECT_EQ(c.th, th) << c.name;
        }
    }
    // A zero target and a zero source width are refused even with a good resolution and transform.
    UINT tw = 0, th = 0;
    EXPECT_FALSE(ReducedSize(0, 600, 600, kIdentity, 1200, 1200, tw, th));
    EXPECT_FALSE(ReducedSize(300, 600, 600, kIdentity, 0, 1200, tw, th));
}

// A square image of n pixels at 96 dpi.
ImageFacts Square(std::uint32_t n, const GUID& format = GUID_WICPixelFormat24bppBGR)
{
    // At 96 dpi the effective resolution is simply 96 / scale, which is how the scales in the
    // cases below are to be read. Container and palette stay at their defaults.
    return {format, n, n, 96.0, 96.0};
}

// The scale a page gives an image drawn so that it lands at `dpi`: the Viewport over the
// Viewbox, each a single-precision number as the markup's matrix holds them.
LinearPart DrawnAt(std::uint32_t n, double dpi)
{
    // The rounding to float is the point. For 1000 pixels at 300 dpi the viewport is 320 and the
    // scale 0.32f, slightly under 0.32, so 96 / scale comes to about 300.000007 and no longer to
    // 300.
    const float viewport = static_cast<float>(n * 96.0 / dpi);
    const float viewbox = static_cast<float>(n);
    // The cast drops any extra precision the division may have been carried out in, so the scale
    // is a true float before it widens to double.
    const double scale = static_cast<float>(viewport / viewbox);
    return {scale, 0.0, 0.0, scale};
}

// The two boundaries belong to opposite sides: reduction acts only above its target, smoothing
// still acts at its limit. Rounding upwards would therefore reduce an image needlessly or decline
// one that should be doubled, and the rules have to absorb it in both places.
TEST(ConversionRules, AnImageDrawnExactlyAtTheTargetOrLimitIsThereWhateverTheRounding)
{
    // Counts the widths where a plain double comparison with 300 would miss. Were it to stay 0,
    // the loop would pass without exercising any tolerance.
    unsigned noisy = 0;
    // The error depends on the width, so a run of fifty is tried instead of one chosen number.
    for (std::uint32_t n = 1000; n < 1050; ++n) {
        const LinearPart atTarget = DrawnAt(n, 300.0);
        noisy += 96.0 / atTarget.m11 != 300.0 ? 1 : 0;
        const auto reduce = DecideReduction(300, Square(n), atTarget);
        EXPECT_FALSE(reduce.acts) << n << " px at 300 dpi became " << reduce.width;
        EXPECT_EQ(reduce.reason, ImageReason::NotAboveTarget) << n;

        const auto smooth = DecideSmoothing(150, Square(n), DrawnAt(n, 150.0));
        EXPECT_TRUE(smooth.acts) << n << " px at 150 dpi was declined";

        // A real step beyond either boundary still counts.
        EXPECT_TRUE(DecideReduction(300, Square(n), DrawnAt(n, 301.0)).acts) << n;
        // Together with the check above, this caps the tolerance: less than one part in 300 for
        // reduction and one in 150 for smoothing.
        EXPECT_FALSE(DecideSmoothing(150, Square(n), DrawnAt(n, 151.0)).acts) << n;
    }
    // The widths above do land beside the boundary in single precision.
    EXPECT_GT(noisy, 0u);
}

struct ChainCase {
    const char* name;
    // Reduction target first, smoothing limit second; 0 where the case runs without that
    // converter.
    ConverterPlan plan;
    ImageFacts image;
    LinearPart linear;
    ImageAction action;
    // None in the cases where a converter acts; otherwise why the image stays as it is.
    ImageReason reason;
    std::uint32_t width;  // the size the chain makes (the image's own when unchanged)
};

// GoogleTest finds this through the argument's namespace, so it must stay beside ChainCase.
// Without it, failing cases would be shown as raw bytes, pointers included.
void PrintTo(const ChainCase& test, std::ostream* out) { *out << test.name; }

class ConverterChain : public testing::TestWithParam<ChainCase> {};

TEST_P(ConverterChain, DecidesAsTheConvertersRunInTurn)
{
    const ChainCase& test = GetParam();
    const auto decision = DecideImage(test.plan, test.image, test.linear);
    EXPECT_EQ(decision.action, test.action);
    // The text of the actual reason is added because the enum alone prints as a bare value.
    EXPECT_EQ(decision.reason, test.reason) << quilvane::ReasonText(decision.reason);
    // The images are square, so only the width is checked.
    EXPECT_EQ(decision.width, test.width);
}

// Paired with 0.5 as the sine it makes a pure rotation, so the refusal comes from the angle and
// not from a change of size.
const double kCos30 = std::sqrt(3.0) / 2;

// The name of each case becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores. Widths follow from the scale: 400 dpi to 300 leaves 1000 * 300 / 400 =
// 750, and 250 dpi to 200 leaves 800, doubled to 1600. AlphaImage uses the scale of
// ReducedNotSmoothed, so only its pixel format can be what stops it.
INSTANTIATE_TEST_SUITE_P(
    Plans, ConverterChain,
    testing::Values(
        ChainCase{"NoConverter",
                  {},
                  Square(1000),
                  {0.24, 0, 0, 0.24},
                  ImageAction::Unchanged,
                  ImageReason::NoConverter,
                  1000},
        // 96 / 0.24 = 400 dpi: reduced to 300, and the reduced image keeps the source's
        // resolution values, so the smoother still sees 400 dpi and declines.
        ChainCase{"ReducedNotSmoothed",
                  {300, 300},
                  Square(1000),
                  {0.24, 0, 0, 0.24},
                  ImageAction::Reduced,
                  ImageReason::None,
                  750},
        // 250 dpi: reduced to 200, then within the 300 limit: doubled.
        ChainCase{"ReducedThenSmoothed",
                  {200, 300},
                  Square(1000),
                  {0.384, 0, 0, 0.384},
                  ImageAction::ReducedAndSmoothed,
                  ImageReason::None,
                  1600},
        ChainCase{"SmoothedOnly", {300, 150}, Square(100), {1, 0, 0, 1}, ImageAction::Smoothed, ImageReason::None, 200},
        // 200 dpi: not above 300, not within 150.
        ChainCase{"Neither",
                  {300, 150},
                  Square(100),
                  {0.48, 0, 0, 0.48},
                  ImageAction::Unchanged,
                  ImageReason::NeitherAboveNorWithin,
                  100},
        ChainCase{"QuarterTurnReduced",
                  {300, 0},
                  Square(1000),
                  {0, 0.24, -0.24, 0},
                  ImageAction::Reduced,
                  ImageReason::None,
                  750},
        ChainCase{"ThirtyDegrees",
                  {300, 150},
                  Square(1000),
                  {kCos30, 0.5, -0.5, kCos30},
                  ImageAction::Unchanged,
                  ImageReason::Transform,
                  1000},
        ChainCase{"AlphaImage",
                  {300, 150},
                  Square(1000, GUID_WICPixelFormat32bppBGRA),
                  {0.24, 0, 0, 0.24},
                  ImageAction::Unchanged,
                  ImageReason::PixelFormat,
                  1000},
        ChainCase{"TooLargeToDouble",
                  {0, 150},
                  Square(20000),
                  {1, 0, 0, 1},
                  ImageAction::Unchanged,
                  ImageReason::TooLargeToDouble,
                  20000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Which container takes which extended format, and what each converter then decides: a
// container that cannot hold the result is never asked to.
TEST(ConversionRules, ExtendedFormatsByContainer)
{
    const struct {
        const char* name;
        GUID format;
        GUID container;
        // None means the converter takes the image. The two columns differ only for CMYK in JPEG,
        // which can be reduced but is not doubled.
        ImageReason reduce;
        ImageReason smooth;
        // Rows that leave this out describe a frame without a palette; for an indexed format that
        // alone leads to refusal.
        PaletteKind palette = PaletteKind::None;
    } kCases[] = {
        {"RGBA PNG", GUID_WICPixelFormat32bppRGBA, GUID_ContainerFormatPng, ImageReason::None, ImageReason::None},
        {"RGBA TIFF", GUID_WICPixelFormat32bppRGBA, GUID_ContainerFormatTiff, ImageReason::None, ImageReason::None},
        {"associated alpha TIFF", GUID_WICPixelFormat64bppPRGBA, GUID_ContainerFormatTiff, ImageReason::None,
         ImageReason::None},
        // Only TIFF says its alpha is associated.
        {"associated alpha PNG", GUID_WICPixelFormat32bppPRGBA, GUID_ContainerFormatPng,
         ImageReason::ExtendedPixelFormat, ImageReason::ExtendedPixelFormat},
        // Blue first, as the system's decoders give colour with alpha.
        {"BGRA PNG", GUID_WICPixelFormat32bppBGRA, GUID_ContainerFormatPng, ImageReason::None, ImageReason::None},
        {"associated alpha TIFF, blue first", GUID_WICPixelFormat32bppPBGRA, GUID_ContainerFormatTiff,
         ImageReason::None, ImageReason::None},
        {"associated alpha PNG, blue first", GUID_WICPixelFormat32bppPBGRA, GUID_ContainerFormatPng,
         ImageReason::ExtendedPixelFormat, ImageReason::ExtendedPixelFormat},
        {"16-bit colour TIFF", GUID_WICPixelFormat48bppRGB, GUID_ContainerFormatTiff, ImageReason::None,
         ImageReason::None},
        {"RGBA JPEG", GUID_WICPixelFormat32bppRGBA, GUID_ContainerFormatJpeg, ImageReason::ExtendedPixelFormat,
         ImageReason::ExtendedPixelFormat},
        {"RGBA JPEG XR", GUID_WICPixelFormat32bppRGBA, GUID_ContainerFormatWmp, ImageReason::None, ImageReason::None},
        {"BGRA JPEG XR", GUID_WICPixelFormat32bppBGRA, GUID_ContainerFormatWmp, ImageReason::None, ImageReason::None},
        {"16-bit RGBA JPEG XR", GUID_WICPixelFormat64bppRGBA, GUID_ContainerFormatWmp, ImageReason::None,
         ImageReason::None},
        // Its encoder has no grey with alpha.
        {"grey and alpha JPEG XR", GUID_WICPixelFormat16bppGrayAlpha, GUID_ContainerFormatWmp,
         ImageReason::ExtendedPixelFormat, ImageReason::ExtendedPixelFormat},
        {"CMYK JPEG", GUID_WICPixelFormat32bppCMYK, GUID_ContainerFormatJpeg, ImageReason::None,
         ImageReason::CmykNotSmoothed},
        {"CMYK PNG", GUID_WICPixelFormat32bppCMYK, GUID_ContainerFormatPng, ImageReason::ExtendedPixelFormat,
         ImageReason::ExtendedPixelFormat},
        {"16-bit grey PNG", GUID_WICPixelFormat16bppGray, GUID_ContainerFormatPng, ImageReason::None,
         ImageReason::None},
        {"palette PNG", GUID_WICPixelFormat8bppIndexed, GUID_ContainerFormatPng, ImageReason::None, ImageReason::None,
         PaletteKind::ColourAlpha},
        {"grey palette TIFF", GUID_WICPixelFormat4bppIndexed, GUID_ContainerFormatTiff, ImageReason::None,
         ImageReason::None, PaletteKind::Grey},
        // An indexed frame that gave no palette cannot be expanded.
        {"palette unread", GUID_WICPixelFormat8bppIndexed, GUID_ContainerFormatPng, ImageReason::ExtendedPixelFormat,
         ImageReason::ExtendedPixelFormat},
        {"palette JPEG XR", GUID_WICPixelFormat8bppIndexed, GUID_ContainerFormatWmp, ImageReason::ExtendedPixelFormat,
         ImageReason::ExtendedPixelFormat, PaletteKind::Colour},
    };
    for (const auto& c : kCases) {
        // 600 dpi is above a 300 target; 96 dpi within a 150 limit.
        const ImageFacts sharp{c.format, 64, 64, 600, 600, c.container, c.palette};
        const ImageFacts soft{c.format, 64, 64, 96, 96, c.container, c.palette};
        // The default is the identity, so the stored 600 and 96 dpi are also the effective
        // resolutions.
        const LinearPart identity;
        // The last argument is the job option for extended formats. With it on, a refused
        // container gives ExtendedPixelFormat; with it off, the same image gives PixelFormat, so
        // the reason tells the two apart.
        EXPECT_EQ(DecideReduction(300, sharp, identity, true).reason, c.reduce) << c.name;
        EXPECT_EQ(DecideSmoothing(150, soft, identity, true).reason, c.smooth) << c.name;
        // Without the job option none of them is taken.
        EXPECT_EQ(DecideReduction(300, sharp, identity).reason, ImageReason::PixelFormat) << c.name;
        EXPECT_EQ(DecideSmoothing(150, soft, identity).reason, ImageReason::PixelFormat) << c.name;
        // No smoothing limit is set, so the outcome rests on the reduction alone.
        ConverterPlan plan;
        plan.reduceDpi = 300;
        plan.extendedFormats = true;
        // Checked in both directions: DecideImage must reduce exactly the rows DecideReduction
        // accepts, which also shows that the plan's flag reaches the format check.
        EXPECT_EQ(DecideImage(plan, sharp, identity).action == ImageAction::Reduced, c.reduce == ImageReason::None)
            << c.name;
    }
}

}  // namespace
