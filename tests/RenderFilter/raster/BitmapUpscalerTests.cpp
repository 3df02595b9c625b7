/*
 * Tests the stages of BitmapUpscaler one by one: the sharpening, the colour count of the first
 * row, and Smooth2x, which sharpens, enlarges linearly and then refines around edges. Two helpers
 * supply the comparison: one runs Smooth2x on a prepared request without the rest of Process, the
 * other rebuilds the first stage from Sharpen and the linear scaler. Where refinement must not
 * act, the two results have to agree byte for byte. The last test computes the refined samples
 * from the weight set itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "RasterTestImage.h"
#include "RenderFilter/raster/BitmapScaleRIELI.h"
#include "RenderFilter/raster/WeightSets.h"
#include "SmoothingTestSupport.h"

namespace {

using quilvane::BitmapSmoother;
using quilvane::BitmapUpscaler;
using qvtest::Bytes;
using qvtest::SmoothingCase;

// Runs Smooth2x alone on a prepared request (orientation 0).
Bytes RunSmooth2x(SmoothingCase& c, double gamma, std::int32_t T, int r, std::uint8_t sizeClass = 0)
{
    // Prepare is needed for the refinement buffers and the working size. The output pointer,
    // stride and size class are set by hand because Process, which is not called, would otherwise
    // have to provide them.
    BitmapSmoother smoother;
    EXPECT_EQ(smoother.Prepare(c.request), 0);
    c.request.image.outPixels = c.request.dstPixels;
    // Has to be worked out before the call, because Smooth2x replaces image.width with the doubled
    // width.
    c.request.image.stride = c.request.image.width * c.request.image.chan;
    c.request.image.sizeClass = sizeClass;
    EXPECT_EQ(smoother.Upscaler().Smooth2x(c.request.image, gamma, T, r), 0);
    // Releasing clears the request's buffers but leaves image.width and image.height, which
    // callers still read afterwards.
    BitmapSmoother::ReleaseWorkingBuffers(c.request);
    return c.dst;
}

// The first stage alone: sharpen with k and enlarge linearly.
Bytes SharpenedLinear(const Bytes& src, std::uint32_t w, std::uint32_t h, std::uint32_t chan, std::int32_t k)
{
    quilvane::SmoothingImage img;
    img.chan = chan;
    img.width = w;
    img.height = h;
    img.stride = w * chan;
    img.pixels = src.data();
    // Sharpen reads the four neighbours of a pixel, so its result goes to a separate buffer and
    // the source stays as it was.
    Bytes sharpened(src.size());
    EXPECT_EQ(BitmapUpscaler::Sharpen(img, k, sharpened.data()), 0);
    return qvtest::RunScale(quilvane::BitmapScaleRIELI{}, sharpened, w, h, chan, 2 * w, 2 * h).out;
}

TEST(Sharpen, FlatImagesAndBordersStayAsTheyAre)
{
    const std::uint32_t w = 9, h = 7;
    const Bytes flat(w * h * 3, 140);
    const Bytes noisy = qvtest::RandomBytes(w * h * 3, 77);
    // In the flat image the Laplacian is 0, so the factor has no effect anywhere. In the noisy one
    // only the border is compared, since those pixels lack one of the four neighbours and are
    // copied.
    for (const Bytes* src : {&flat, &noisy}) {
        quilvane::SmoothingImage img;
        img.chan = 3, img.width = w, img.height = h, img.stride = w * 3, img.pixels = src->data();
        Bytes out(src->size());
        ASSERT_EQ(BitmapUpscaler::Sharpen(img, -614, out.data()), 0);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool border = y == 0 || y == h - 1 || x == 0 || x == w - 1;
                for (int k = 0; k < 3; ++k) {
                    const std::size_t i = (y * w + x) * 3 + k;
                    if (src == &flat || border) {
                        ASSERT_EQ(out[i], (*src)[i]) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(Sharpen, QuarterFactorAddsAQuarterOfTheLaplacian)
{
    // k = -256: C + (4C - L - R - U - D) / 4, floored, limited to a byte.
    Bytes src = {0, 0, 0, 0, 100, 0, 0, 0, 0};
    quilvane::SmoothingImage img;
    img.chan = 1, img.width = 3, img.height = 3, img.stride = 3, img.pixels = src.data();
    Bytes out(9);
    ASSERT_EQ(BitmapUpscaler::Sharpen(img, -256, out.data()), 0);
    // 100 + (400 - 0) / 4 = 200.
    EXPECT_EQ(out[4], 200);
    src[4] = 200;
    ASSERT_EQ(BitmapUpscaler::Sharpen(img, -256, out.data()), 0);
    // 200 + 800 / 4 = 400, limited to 255.
    EXPECT_EQ(out[4], 255);
    src = {255, 255, 255, 255, 10, 255, 255, 255, 255};
    ASSERT_EQ(BitmapUpscaler::Sharpen(img, -256, out.data()), 0);
    // 10 + (40 - 1020) / 4 = -235, limited to 0.
    EXPECT_EQ(out[4], 0);
    // Only the channel count changes, so the -1 comes from the two channels.
    img.chan = 2;
    EXPECT_EQ(BitmapUpscaler::Sharpen(img, -256, out.data()), -1);
}

TEST(HasFewColours, CountsDistinctValuesPerChannelOfTheFirstRow)
{
    struct Case {
        const char* name;
        std::uint32_t chan;
        std::vector<int> channelValues;  // distinct values of the first row per channel
        bool few;
    };
    // The limit is 16 values in a channel, counted separately: Colour16Each passes although its
    // channels together hold more samples, while 17 values in one channel are enough to fail
    // Colour17InRed.
    for (const Case& c :
         {Case{"Grey16", 1, {16}, true}, Case{"Grey17", 1, {17}, false}, Case{"Colour16Each", 3, {16, 16, 16}, true},
          Case{"Colour17InRed", 3, {1, 2, 17}, false}, Case{"OnePixel", 3, {1, 1, 1}, true}}) {
        // Wider than 17, so x % n reaches each of its n values. The largest is 16 * 7 = 112, which
        // keeps them distinct in a byte.
        const std::uint32_t w = 40;
        Bytes px(w * 2 * c.chan, 0);
        for (std::uint32_t x = 0; x < w; ++x) {
            for (std::uint32_t ch = 0; ch < c.chan; ++ch) {
                px[x * c.chan + ch] = static_cast<std::uint8_t>((x % c.channelValues[ch]) * 7);
            }
        }
        // The second row is a photograph; only the first row counts.
        const Bytes noise = qvtest::RandomBytes(w * c.chan, 5);
        std::copy(noise.begin(), noise.end(), px.begin() + w * c.chan);
        quilvane::SmoothingImage img;
        // The name is turned into a std::string because comparing two const char pointers would
        // compare addresses, not text.
        img.chan = c.chan, img.width = std::string(c.name) == "OnePixel" ? 1 : w, img.height = 2;
        img.pixels = px.data();
        EXPECT_EQ(BitmapUpscaler::HasFewColours(img), c.few) << c.name;
    }
}

TEST(Smooth2x, SmallImagesAreEnlargedLinearlyAlone)
{
    // One case is too narrow, one too low and one both. The expected image is enlarged from the
    // unsharpened source, so sharpening must be skipped as well.
    for (auto [w, h] : {std::pair{3u, 9u}, std::pair{9u, 3u}, std::pair{2u, 2u}}) {
        const Bytes src = qvtest::RandomBytes(w * h, w + h);
        SmoothingCase c(src, w, h, 1);
        const Bytes out = RunSmooth2x(c, 2.2, 130, 2);
        EXPECT_EQ(out, qvtest::RunScale(quilvane::BitmapScaleRIELI{}, src, w, h, 1, 2 * w, 2 * h).out);
        EXPECT_EQ(c.request.image.width, 2 * w);
        EXPECT_EQ(c.request.image.height, 2 * h);
    }
}

// Nothing to refine: five rows (no pass), a flat image, or quads all below the thresholds.
// The result is exactly the first stage's: sharpened (k from the analysis class) and
// enlarged.
TEST(Smooth2x, WithoutEdgesTheResultIsTheSharpenedLinearEnlargement)
{
    struct Case {
        const char* name;
        std::uint32_t w, h, chan;
        Bytes src;
    };
    Bytes calm(24 * 20);
    for (std::size_t i = 0; i < calm.size(); ++i) {
        calm[i] = static_cast<std::uint8_t>(100 + (i * 7919) % 9);  // |Gx| + |Gy| < 90 everywhere
    }
    // FiveRows is random and full of edges, but the refinement covers source rows 2 to h - 4, and
    // for h = 5 that range is empty. The other two have enough rows and depend on their small
    // gradients.
    const Case cases[] = {
        {"FiveRows", 12, 5, 3, qvtest::RandomBytes(12 * 5 * 3, 1)},
        {"Flat", 16, 16, 1, Bytes(16 * 16, 90)},
        {"BelowThresholds", 24, 20, 1, calm},
    };
    for (const Case& c : cases) {
        SmoothingCase sc(c.src, c.w, c.h, c.chan);
        const Bytes out = RunSmooth2x(sc, 2.0, 90, 2, 0);
        EXPECT_EQ(out, SharpenedLinear(c.src, c.w, c.h, c.chan, -614)) << c.name;
    }
}

// The refinement only writes source rows 2 .. h - 4 and columns 2 .. w - 3.
TEST(Smooth2x, BordersKeepTheLinearResult)
{
    const std::uint32_t w = 20, h = 16;
    for (std::uint32_t chan : {1u, 3u}) {
        const Bytes src = qvtest::RandomBytes(w * h * chan, 40 + chan);
        for (int r : {0, 1, 2}) {
            SmoothingCase c(src, w, h, chan);
            const Bytes out = RunSmooth2x(c, 2.2, 100, r, 1);
            // The first stage's factor for the r values used here, with size class 1.
            const std::int32_t k = r == 0 ? -154 : (r == 1 ? -205 : -614);
            const Bytes linear = SharpenedLinear(src, w, h, chan, k);
            bool refined = false;
            for (std::uint32_t y = 0; y < 2 * h; ++y) {
                for (std::uint32_t x = 0; x < 2 * w; ++x) {
                    // The source limits doubled: for 20 x 16 these are output rows 4 to 25 and
                    // columns 4 to 35.
                    const bool inside = y >= 4 && y < 2 * (h - 3) && x >= 4 && x < 2 * (w - 2);
                    for (std::uint32_t k2 = 0; k2 < chan; ++k2) {
                        const std::size_t i = (y * 2 * w + x) * chan + k2;
                        if (!inside) {
                            ASSERT_EQ(out[i], linear[i]) << chan << " channels, r " << r << " at " << x << "," << y;
                        } else {
                            refined |= out[i] != linear[i];
                        }
                    }
                }
            }
            // Without this check the border comparison would also pass if the refinement did
            // nothing at all.
            EXPECT_TRUE(refined) << chan << " channels, r " << r;
        }
    }
}

// A vertical black-white edge between columns 5 and 6: its quads have direction class 8,
// direction 0 and corner class 16, so set V. Next to the edge every output sample is the
// mean of the V results of the quads covering it, worked out here from set V itself.
TEST(Smooth2x, StraightVerticalEdgeTakesSetV)
{
    const std::uint32_t w = 12, h = 12;
    Bytes src(w * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            src[y * w + x] = x < 6 ? 0 : 255;
        }
    }
    SmoothingCase c(src, w, h, 1);
    const Bytes out = RunSmooth2x(c, 2.2, 130, 2);
    // Sharpened neighbourhood columns 4..7 with k2 = -306 (gamma 2.2), unlimited.
    auto sharpen = [](int L, int C, int R) { return ((L + R + 2 * C - 4 * C) * -306 + 1024 * C) >> 10; };
    // Rows are alike, so the upper and lower neighbours equal C, hence the 2 * C in the lambda.
    // For column 5 the sum is 255 * -306 = -78030, and the shift floors -76.2 to -77. For column 6
    // it is 78030 + 261120 = 339150, which gives 331.
    const int n[4] = {sharpen(0, 0, 0), sharpen(0, 0, 255), sharpen(0, 255, 255), sharpen(255, 255, 255)};
    ASSERT_EQ(n[1], -77);
    ASSERT_EQ(n[2], 331);
    const quilvane::WeightSet& v = quilvane::WeightSetForCode(16);
    // One of the 4 x 4 output samples of a quad, still undivided. The outer index picks the output
    // position (I, J), the inner one the neighbour (i, j), whose value depends on its column
    // alone.
    auto cell = [&](int I, int J) {
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                sum += v.weights[I * 4 + J][i * 4 + j] * n[j];
            }
        }
        return sum;
    };
    auto clampByte = [](int value) { return std::min(255, std::max(0, value)); };
    for (std::uint32_t y = 2; y + 3 < h; ++y) {
        const int covering = y == 2 ? 1 : 2;  // the quad above row 2 is never visited
        for (int half = 0; half < 2; ++half) {
            for (int J = 0; J < 4; ++J) {
                // Output row 2 * y + half lies in the upper half of the quad starting at row y and
                // in the lower half of the one starting at y - 1, hence rows half and 2 + half of
                // the set.
                int sum = cell(half, J) + (covering == 2 ? cell(2 + half, J) : 0);
                // Both sums are added first and divided once by 50 per quad; dividing each alone
                // could truncate differently. The limit to a byte comes last.
                const int expected = clampByte(sum / (50 * covering));
                // Column 10 is source column 5 doubled, so J runs over the two output columns on
                // each side of the edge. The quads to the left and right are flat and add nothing
                // to the expected mean.
                EXPECT_EQ(out[(2 * y + half) * 2 * w + 10 + J], expected)
                    << "row " << y << " half " << half << " J " << J;
            }
        }
    }
}

}  // namespace
