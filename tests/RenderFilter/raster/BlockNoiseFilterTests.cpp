/*
 * Tests the block noise filter on synthetic images, by itself and without the analysis that
 * normally precedes it. RunFilter sets up a request, allocates the row buffers, filters the pixels
 * in place and releases the buffers, in that order, since the filter refuses to run without them.
 * Most tests check a property, such as unchanged borders or a calmer interior, while the flat
 * colour images and the step test for FitBlock compare exact values.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "RenderFilter/raster/BlockNoiseFilter.h"
#include "RenderFilter/raster/RasterMemory.h"

namespace {

using quilvane::BlockFilterSlots;
using quilvane::SmoothingRequest;

struct Filtered {
    int result;
    std::vector<std::uint8_t> px;
    std::uint8_t sizeClass;
};

// The pixels are taken by value because the filter overwrites them; the caller's vector stays as
// the reference. heavy and ratio stand in for results of the analysis.
Filtered RunFilter(std::vector<std::uint8_t> px, std::uint32_t w, std::uint32_t h, std::uint32_t chan,
                   std::uint8_t heavy = 0, float ratio = 0.0f)
{
    SmoothingRequest r;
    r.srcWidth = w;
    r.srcHeight = h;
    r.srcStride = w * chan;
    r.srcPixels = px.data();
    r.image.chan = chan;
    r.image.heavyBlocking = heavy;
    r.image.blockRatio = ratio;
    // Width, height and channel count must be set before this call, because the buffers are
    // allocated for them.
    EXPECT_EQ(quilvane::AllocateFilterBuffers(r), 0);
    BlockFilterSlots slots;
    const int result = quilvane::FilterBlockNoise(r, slots);
    quilvane::ReleaseFilterBuffers(r);
    // Moving the vector is fine at this point: the request still points at its pixels, but nothing
    // reads them through it any more.
    return {result, std::move(px), r.image.sizeClass};
}

std::vector<std::uint8_t> Noisy(std::uint32_t n, int centre, int spread, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(-spread, spread);
    std::vector<std::uint8_t> px(n);
    for (auto& v : px) {
        // The cast wraps outside 0 to 255, so callers keep centre - spread and centre + spread
        // within a byte; 128 with a spread of 100 gives 28 to 228.
        v = static_cast<std::uint8_t>(centre + d(gen));
    }
    return px;
}

TEST(FilterBlockNoise, SmallImagesPassUnchangedWithSizeClassTwo)
{
    // The first size is too narrow, the second too low and the third both; the noise is strong, so
    // an active filter would show.
    for (auto [w, h] : {std::pair{160u, 40u}, std::pair{200u, 10u}, std::pair{20u, 20u}}) {
        const auto px = Noisy(w * h, 128, 60, w);
        auto f = RunFilter(px, w, h, 1);
        EXPECT_EQ(f.result, 0);
        EXPECT_EQ(f.px, px) << w << "x" << h;
        EXPECT_EQ(f.sizeClass, 2);
    }
}

TEST(FilterBlockNoise, SizeClassFollowsTheSampleCount)
{
    struct Case {
        std::uint32_t w, h, chan;
        std::uint8_t sizeClass;
    };
    // Samples are width x height x channels. 200 x 96 = 19200 is still class 2 and 19400 is class
    // 1; 200 x 128 x 3 = 76800 is still class 1 and 77400 is class 0.
    for (const Case c :
         {Case{161, 100, 1, 2}, Case{200, 96, 1, 2}, Case{200, 97, 1, 1}, Case{200, 128, 3, 1}, Case{200, 129, 3, 0}}) {
        auto f = RunFilter(std::vector<std::uint8_t>(c.w * c.h * c.chan, 9), c.w, c.h, c.chan);
        EXPECT_EQ(f.sizeClass, c.sizeClass) << c.w << "x" << c.h << "x" << c.chan;
    }
}

TEST(FilterBlockNoise, FlatGreyImagePassesUnchanged)
{
    const std::vector<std::uint8_t> px(200 * 30, 77);
    for (std::uint8_t heavy : {0, 1}) {
        auto f = RunFilter(px, 200, 30, 1, heavy, 2.0f);
        EXPECT_EQ(f.px, px);
    }
}

// The first and last rows and columns are only passed on, whatever happens inside.
TEST(FilterBlockNoise, BorderRowsAndColumnsOfGreyArePassedOn)
{
    const std::uint32_t w = 200, h = 30;
    const auto px = Noisy(w * h, 128, 100, 4);
    for (std::uint8_t heavy : {0, 1}) {
        auto f = RunFilter(px, w, h, 1, heavy, 2.0f);
        // Shows that the filter really ran; otherwise the unchanged border would prove nothing.
        bool interiorChanged = false;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool border = y == 0 || y == h - 1 || x == 0 || x == w - 1;
                if (border) {
                    ASSERT_EQ(f.px[y * w + x], px[y * w + x]) << x << "," << y;
                } else {
                    interiorChanged |= f.px[y * w + x] != px[y * w + x];
                }
            }
        }
        EXPECT_TRUE(interiorChanged);
    }
}

// Faint noise (every block E < 25): the normal variant keeps every block (E < 35), the heavy
// one flattens them, which leaves the interior much calmer.
TEST(FilterBlockNoise, HeavyVariantFlattensFaintNoiseTheNormalOneKeeps)
{
    const std::uint32_t w = 200, h = 30;
    const auto px = Noisy(w * h, 128, 3, 8);
    EXPECT_EQ(RunFilter(px, w, h, 1, 0, 2.0f).px, px);
    auto heavy = RunFilter(px, w, h, 1, 1, 2.0f);
    // Sums the steps between horizontal neighbours, leaving out two pixels at each side so that
    // the rows and columns passed on unfiltered do not count.
    auto energy = [&](const std::vector<std::uint8_t>& v) {
        long sum = 0;
        for (std::uint32_t y = 2; y + 2 < h; ++y) {
            for (std::uint32_t x = 2; x + 2 < w; ++x) {
                sum += std::abs(v[y * w + x] - v[y * w + x + 1]);
            }
        }
        return sum;
    };
    // Multiplying instead of dividing keeps this in whole numbers: the heavy result must have less
    // than a third of the original steps.
    EXPECT_LT(energy(heavy.px) * 3, energy(px));
}

// Flat colour images: nothing is filtered, yet the colour-difference encoding halves the
// differences, so blue and red (and on the edge rows green) may move. Worked by hand from
// the load and store rules.
TEST(FilterBlockNoise, FlatColourMovesOnlyThroughTheColourDifferenceEncoding)
{
    struct Case {
        std::uint8_t in[3];
        std::uint8_t inner[3];
        std::uint8_t edge[3];
    };
    // Only even differences from green survive the halving unchanged. The last case has 40 - 90 =
    // -50 and 200 - 90 = 110 and stays as it is; the first has -49 and 53, the second -1 and 0,
    // and both move.
    const Case cases[] = {
        {{51, 100, 153}, {50, 100, 152}, {51, 101, 153}},
        {{99, 100, 100}, {97, 99, 99}, {97, 99, 99}},
        {{40, 90, 200}, {40, 90, 200}, {40, 90, 200}},
    };
    // Just above the sizes that are passed over, 160 wide or 10 high, so the pixels do go through
    // the load and store.
    const std::uint32_t w = 170, h = 12;
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px(w * h * 3);
        for (std::size_t i = 0; i < px.size(); ++i) {
            px[i] = c.in[i % 3];
        }
        auto f = RunFilter(px, w, h, 3);
        for (std::uint32_t y = 0; y < h; ++y) {
            // The edge values apply to the first and last row only; the first and last column
            // follow the inner rule.
            const std::uint8_t* want = (y == 0 || y == h - 1) ? c.edge : c.inner;
            for (std::uint32_t x = 0; x < w; ++x) {
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(f.px[(y * w + x) * 3 + k], want[k]) << int(c.in[0]) << " row " << y << " col " << x;
                }
            }
        }
    }
}

TEST(FilterBlockNoise, UnallocatedBuffersAreRefused)
{
    // At 200 x 20 the image is large enough to be filtered, so the -1 comes from the missing
    // buffers and not from the size.
    std::vector<std::uint8_t> px(200 * 20, 5);
    SmoothingRequest r;
    r.srcWidth = 200, r.srcHeight = 20, r.srcStride = 200, r.srcPixels = px.data();
    r.image.chan = 1;
    BlockFilterSlots slots;
    EXPECT_EQ(quilvane::FilterBlockNoise(r, slots), -1);
}

TEST(FilterBlockNoise, AllocationFailureLeavesNothingAllocated)
{
    // With index 1 the first allocation has succeeded and has to be released again; with index 0
    // there is nothing to undo.
    for (int failAt : {0, 1}) {
        SmoothingRequest r;
        r.srcWidth = 300, r.srcHeight = 20, r.image.chan = 1;
        quilvane::RasterAllocationFailure failure(failAt);
        EXPECT_EQ(quilvane::AllocateFilterBuffers(r), -1);
        EXPECT_EQ(r.image.filter.lumRows, nullptr);
        EXPECT_EQ(r.image.filter.accRows, nullptr);
    }
}

// A clean vertical step of 100 levels inside the block: the fit of the step test keeps it a
// step (the fit reproduces a linear pattern exactly).
TEST(FitBlock, ReproducesAStepOnItsQuadrants)
{
    const std::int32_t r0[4] = {10, 10, 110, 110}, r1[4] = {10, 10, 110, 110};
    // The four rows have the same contents, so the step runs between columns 1 and 2.
    const std::int32_t* rows[4] = {r0, r1, r1, r0};
    // The neighbourhood's columns 0..3 are j - 1 .. j + 2, so j = 1.
    const quilvane::BlockNeighbourhood n{rows, 1};
    std::int32_t out[4];
    quilvane::FitBlock(n, false, out);
    // Entries 0 and 2 belong to column j = 1 on the low side, entries 1 and 3 to column j + 1 on
    // the high side.
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 110);
    EXPECT_EQ(out[2], 10);
    EXPECT_EQ(out[3], 110);
}

}  // namespace
