#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "RenderFilter/raster/ImageAnalysis.h"

namespace {

using quilvane::AnalyseBlocking;
using quilvane::AnalysisThresholds;
using quilvane::SmoothingImage;

struct Measured {
    int result;
    SmoothingImage img;
};

Measured Measure(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h, std::uint32_t chan)
{
    Measured m;
    m.result = AnalyseBlocking(px.data(), w, h, chan, AnalysisThresholds{}, m.img);
    return m;
}

std::vector<std::uint8_t> Grey(std::uint32_t w, std::uint32_t h, const std::function<int(int, int)>& f)
{
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            px[y * w + x] = static_cast<std::uint8_t>(f(x, y));
        }
    }
    return px;
}

TEST(AnalyseBlocking, LargeImagesAreNotMeasured)
{
    const std::vector<std::uint8_t> px(1280 * 960, 7);
    auto m = Measure(px, 1280, 960, 1);
    EXPECT_EQ(m.result, 2);
    EXPECT_EQ(m.img.sizeClass, 1);
    EXPECT_EQ(m.img.blockRatio, 0.0f);
}

TEST(AnalyseBlocking, NarrowImagesHaveNoAcceptedPositions)
{
    auto m = Measure(Grey(16, 64, [](int x, int) { return (x / 8) * 10; }), 16, 64, 1);
    EXPECT_EQ(m.result, 2);
    EXPECT_EQ(m.img.sizeClass, 0);
}

// Every position is accepted with a zero sum, so the ratio is 0 and step 6 classifies: no
// blocking, and the size class from the pixel count.
TEST(AnalyseBlocking, FlatGreyImageReachesClassTwoWithRatioZero)
{
    struct Case {
        std::uint32_t w, h;
        std::uint8_t sizeClass;
    };
    for (const Case c : {Case{64, 64, 2}, Case{200, 200, 1}}) {
        auto m = Measure(std::vector<std::uint8_t>(c.w * c.h, 128), c.w, c.h, 1);
        EXPECT_EQ(m.result, 2);
        EXPECT_EQ(m.img.blockRatio, 0.0f);
        EXPECT_EQ(m.img.sizeClass, c.sizeClass) << c.w;
    }
}

// Flat 8-pixel columns alternating by 10 levels: phase 4 sums |b - c| = 10 at every
// position, the others sum -5 or 0, so the raw ratio is 10. That is past the corner scan's
// band, so the class is 0; heavy blocking needs more than 250000 pixels.
TEST(AnalyseBlocking, BlockyColumnsGiveRatioTenAndClassZero)
{
    for (auto [w, h, heavy] : {std::tuple{64u, 64u, 0}, std::tuple{512u, 512u, 1}}) {
        auto m = Measure(Grey(w, h, [](int x, int) { return 100 + 10 * ((x / 8) % 2); }), w, h, 1);
        EXPECT_EQ(m.result, 0);
        EXPECT_EQ(m.img.blockRatio, 10.0f);
        EXPECT_EQ(m.img.heavyBlocking, heavy) << w;
    }
}

// A checkerboard of 8 x 8 blocks one level apart: raw ratio 1, inside the corner band; every
// corner gives D = -4, so no corner counts and the ratio stays 1.0: class 0.
TEST(AnalyseBlocking, FaintCheckerboardPassesTheCornerScanUnchanged)
{
    auto m = Measure(Grey(96, 96, [](int x, int y) { return 100 + ((x / 8 + y / 8) % 2); }), 96, 96, 1);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.img.blockRatio, 1.0f);
    EXPECT_EQ(m.img.heavyBlocking, 0);
}

TEST(AnalyseBlocking, WeakRatioGivesClassOneAndSizeClass)
{
    // Steps of 1 between 8-wide columns in every other block row only: raw ratio 0.5.
    auto m = Measure(Grey(96, 96, [](int x, int y) { return 100 + ((y / 4) % 2 ? 0 : (x / 8) % 2); }), 96, 96, 1);
    EXPECT_EQ(m.result, 1);
    EXPECT_EQ(m.img.sizeClass, 2);
}

// Colour: 8-wide columns with green alternating 100/110, blue 100 below and red 100 above
// it. 640 visited positions of chroma 200 over a colour norm of 2800 give a chroma of 45.7;
// the texture is just under 10 (each phase's first position has no previous step); no green
// pixels. So the factor is 0.7 (colour class 1), the ratio 10 x 0.7 is past the corner
// band, and the class is 0.
TEST(AnalyseBlocking, ColourColumnsAreDampedByTheColourFactor)
{
    const std::uint32_t w = 80, h = 40;
    std::vector<std::uint8_t> px(w * h * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const int G = 100 + 10 * ((x / 8) % 2);
            px[(y * w + x) * 3 + 0] = static_cast<std::uint8_t>(G - 100);
            px[(y * w + x) * 3 + 1] = static_cast<std::uint8_t>(G);
            px[(y * w + x) * 3 + 2] = static_cast<std::uint8_t>(G + 100);
        }
    }
    auto m = Measure(px, w, h, 3);
    EXPECT_EQ(m.result, 0);
    EXPECT_FLOAT_EQ(m.img.blockRatio, 7.0f);
}

TEST(AnalyseBlocking, OtherChannelCountsAreNotMeasured)
{
    const std::vector<std::uint8_t> px(64 * 64 * 4, 1);
    EXPECT_EQ(Measure(px, 64, 64, 4).result, 2);
}

}  // namespace
