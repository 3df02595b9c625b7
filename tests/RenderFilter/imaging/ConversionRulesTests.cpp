// The decision unit: what the converters of a plan do together to one image, and the
// boundaries "at the target" and "at the limit" under single-precision transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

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

// A square image of n pixels at 96 dpi.
ImageFacts Square(std::uint32_t n, const GUID& format = GUID_WICPixelFormat24bppBGR)
{
    return {format, n, n, 96.0, 96.0};
}

// The scale a page gives an image drawn so that it lands at `dpi`: the Viewport over the
// Viewbox, each a single-precision number as the markup's matrix holds them.
LinearPart DrawnAt(std::uint32_t n, double dpi)
{
    const float viewport = static_cast<float>(n * 96.0 / dpi);
    const float viewbox = static_cast<float>(n);
    const double scale = static_cast<float>(viewport / viewbox);
    return {scale, 0.0, 0.0, scale};
}

TEST(ConversionRules, AnImageDrawnExactlyAtTheTargetOrLimitIsThereWhateverTheRounding)
{
    unsigned noisy = 0;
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
        EXPECT_FALSE(DecideSmoothing(150, Square(n), DrawnAt(n, 151.0)).acts) << n;
    }
    // The widths above do land beside the boundary in single precision.
    EXPECT_GT(noisy, 0u);
}

struct ChainCase {
    const char* name;
    ConverterPlan plan;
    ImageFacts image;
    LinearPart linear;
    ImageAction action;
    ImageReason reason;
    std::uint32_t width;  // the size the chain makes (the image's own when unchanged)
};

void PrintTo(const ChainCase& test, std::ostream* out) { *out << test.name; }

class ConverterChain : public testing::TestWithParam<ChainCase> {};

TEST_P(ConverterChain, DecidesAsTheConvertersRunInTurn)
{
    const ChainCase& test = GetParam();
    const auto decision = DecideImage(test.plan, test.image, test.linear);
    EXPECT_EQ(decision.action, test.action);
    EXPECT_EQ(decision.reason, test.reason) << quilvane::ReasonText(decision.reason);
    EXPECT_EQ(decision.width, test.width);
}

const double kCos30 = std::sqrt(3.0) / 2;

INSTANTIATE_TEST_SUITE_P(
    Plans, ConverterChain,
    testing::Values(
        ChainCase{"NoConverter", {}, Square(1000), {0.24, 0, 0, 0.24}, ImageAction::Unchanged,
                  ImageReason::NoConverter, 1000},
        // 96 / 0.24 = 400 dpi: reduced to 300, and the reduced image keeps the source's
        // resolution values, so the smoother still sees 400 dpi and declines.
        ChainCase{"ReducedNotSmoothed", {300, 300}, Square(1000), {0.24, 0, 0, 0.24}, ImageAction::Reduced,
                  ImageReason::None, 750},
        // 250 dpi: reduced to 200, then within the 300 limit: doubled.
        ChainCase{"ReducedThenSmoothed", {200, 300}, Square(1000), {0.384, 0, 0, 0.384},
                  ImageAction::ReducedAndSmoothed, ImageReason::None, 1600},
        ChainCase{"SmoothedOnly", {300, 150}, Square(100), {1, 0, 0, 1}, ImageAction::Smoothed, ImageReason::None,
                  200},
        // 200 dpi: not above 300, not within 150.
        ChainCase{"Neither", {300, 150}, Square(100), {0.48, 0, 0, 0.48}, ImageAction::Unchanged,
                  ImageReason::NeitherAboveNorWithin, 100},
        ChainCase{"QuarterTurnReduced", {300, 0}, Square(1000), {0, 0.24, -0.24, 0}, ImageAction::Reduced,
                  ImageReason::None, 750},
        ChainCase{"ThirtyDegrees", {300, 150}, Square(1000), {kCos30, 0.5, -0.5, kCos30}, ImageAction::Unchanged,
                  ImageReason::Transform, 1000},
        ChainCase{"AlphaImage", {300, 150}, Square(1000, GUID_WICPixelFormat32bppBGRA), {0.24, 0, 0, 0.24},
                  ImageAction::Unchanged, ImageReason::PixelFormat, 1000},
        ChainCase{"TooLargeToDouble", {0, 150}, Square(20000), {1, 0, 0, 1}, ImageAction::Unchanged,
                  ImageReason::TooLargeToDouble, 20000}),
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
        ImageReason reduce;
        ImageReason smooth;
    } kCases[] = {
        {"RGBA PNG", GUID_WICPixelFormat32bppRGBA, GUID_ContainerFormatPng, ImageReason::None, ImageReason::None},
        // TIFF alpha may be associated or not, and the decoder does not say which.
        {"RGBA TIFF", GUID_WICPixelFormat32bppRGBA, GUID_ContainerFormatTiff, ImageReason::ExtendedPixelFormat,
         ImageReason::ExtendedPixelFormat},
        {"16-bit colour TIFF", GUID_WICPixelFormat48bppRGB, GUID_ContainerFormatTiff, ImageReason::None,
         ImageReason::None},
        {"RGBA JPEG", GUID_WICPixelFormat32bppRGBA, GUID_ContainerFormatJpeg, ImageReason::ExtendedPixelFormat,
         ImageReason::ExtendedPixelFormat},
        {"RGBA JPEG XR", GUID_WICPixelFormat32bppRGBA, GUID_ContainerFormatWmp, ImageReason::ExtendedPixelFormat,
         ImageReason::ExtendedPixelFormat},
        {"CMYK JPEG", GUID_WICPixelFormat32bppCMYK, GUID_ContainerFormatJpeg, ImageReason::None,
         ImageReason::CmykNotSmoothed},
        {"CMYK PNG", GUID_WICPixelFormat32bppCMYK, GUID_ContainerFormatPng, ImageReason::ExtendedPixelFormat,
         ImageReason::ExtendedPixelFormat},
        {"16-bit grey PNG", GUID_WICPixelFormat16bppGray, GUID_ContainerFormatPng, ImageReason::None,
         ImageReason::None},
        {"palette PNG", GUID_WICPixelFormat8bppIndexed, GUID_ContainerFormatPng, ImageReason::ExtendedPixelFormat,
         ImageReason::ExtendedPixelFormat},
    };
    for (const auto& c : kCases) {
        // 600 dpi is above a 300 target; 96 dpi within a 150 limit.
        const ImageFacts sharp{c.format, 64, 64, 600, 600, c.container};
        const ImageFacts soft{c.format, 64, 64, 96, 96, c.container};
        const LinearPart identity;
        EXPECT_EQ(DecideReduction(300, sharp, identity, true).reason, c.reduce) << c.name;
        EXPECT_EQ(DecideSmoothing(150, soft, identity, true).reason, c.smooth) << c.name;
        // Without the job option none of them is taken.
        EXPECT_EQ(DecideReduction(300, sharp, identity).reason, ImageReason::PixelFormat) << c.name;
        EXPECT_EQ(DecideSmoothing(150, soft, identity).reason, ImageReason::PixelFormat) << c.name;
        ConverterPlan plan;
        plan.reduceDpi = 300;
        plan.extendedFormats = true;
        EXPECT_EQ(DecideImage(plan, sharp, identity).action == ImageAction::Reduced, c.reduce == ImageReason::None)
            << c.name;
    }
}

}  // namespace
