/*
 * Drives BitmapSmoother through one request object: Prepare checks the request and allocates its
 * working buffers, then Process writes the doubled image to the target. The request carries the
 * state between the two calls, so a test can alter it after Prepare to reach a particular exit of
 * Process. Return values are checked together with side effects, namely target bytes that still
 * hold their 0xAB fill and buffer pointers that are null again. Where exact pixels are expected,
 * they come from running a plain scaler directly on a small input.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RasterTestImage.h"
#include "RenderFilter/raster/BitmapScaleRIELI.h"
#include "RenderFilter/raster/BitmapScaleRIENN.h"
#include "RenderFilter/raster/RasterMemory.h"
#include "SmoothingTestSupport.h"

namespace {

using quilvane::BitmapSmoother;
using qvtest::Bytes;
using qvtest::SmoothingCase;

// The buffers belong to the request, not to the smoother, so this check also works after a
// temporary smoother is gone. It looks at pointers only: a release that frees a buffer without
// clearing its pointer would fail here.
bool NothingAllocated(const quilvane::SmoothingRequest& r)
{
    const auto& img = r.image;
    return !img.filter.lumRows && !img.filter.accRows && !img.buffers.orientedCopy && !img.refine.sharpened &&
           !img.refine.accum && !img.refine.counts;
}

TEST(BitmapSmoother, TrivialRequestsReturnZeroWithoutTouchingTheImages)
{
    struct Case {
        const char* name;
        void (*change)(quilvane::SmoothingRequest&);
    };
    // Both sides are zeroed together because a single zero side is another case: Prepare answers
    // that with -1, as ZeroWidthOnly and ZeroHeightOnly below show.
    const Case cases[] = {
        {"NoSourcePixels", [](quilvane::SmoothingRequest& r) { r.srcPixels = nullptr; }},
        {"NoSourceSides", [](quilvane::SmoothingRequest& r) { r.srcWidth = r.srcHeight = 0; }},
        {"NoTargetSides", [](quilvane::SmoothingRequest& r) { r.dstWidth = r.dstHeight = 0; }},
    };
    for (const Case& c : cases) {
        const Bytes src = qvtest::RandomBytes(8 * 8, 1);
        SmoothingCase sc(src, 8, 8, 1);
        BitmapSmoother smoother;
        ASSERT_EQ(smoother.Prepare(sc.request), 0);
        // The change comes after a successful Prepare, so the last check of the loop shows that
        // this early exit of Process also gives back whatever Prepare had allocated.
        c.change(sc.request);
        EXPECT_EQ(smoother.Process(sc.request), 0) << c.name;
        EXPECT_EQ(sc.dst, Bytes(sc.dst.size(), 0xAB)) << c.name;
        EXPECT_EQ(sc.src, src) << c.name;
        EXPECT_TRUE(NothingAllocated(sc.request)) << c.name;
    }
}

// A request without source pixels prepares (Process will pass it over) and processes to 0.
TEST(BitmapSmoother, RequestWithoutSourcePixelsIsPassedOver)
{
    // Here the pointer is already null when Prepare runs, unlike NoSourcePixels above, where it is
    // cleared between the two calls.
    SmoothingCase sc(Bytes(12 * 10, 1), 12, 10, 1);
    sc.request.srcPixels = nullptr;
    BitmapSmoother smoother;
    ASSERT_EQ(smoother.Prepare(sc.request), 0);
    EXPECT_EQ(smoother.Process(sc.request), 0);
    EXPECT_EQ(sc.dst, Bytes(sc.dst.size(), 0xAB));
    EXPECT_TRUE(NothingAllocated(sc.request));
}

TEST(BitmapSmoother, BadRequestsAreRefusedByPrepare)
{
    struct Case {
        const char* name;
        std::uint32_t w, h, chan, stride, orientation;
    };
    // Each row breaks one rule. A side of 16384 would double to 32768, which is refused; in the
    // last row orientation 1 swaps the sides, so the height of 16384 becomes the working width.
    const Case cases[] = {
        {"OrientationEight", 8, 8, 1, 8, 8},        {"TwoChannels", 8, 8, 2, 16, 0},
        {"FourChannels", 8, 8, 4, 32, 0},           {"ZeroWidthOnly", 0, 8, 1, 0, 0},
        {"ZeroHeightOnly", 8, 0, 1, 8, 0},          {"PaddedStride", 8, 8, 1, 9, 0},
        {"TooWideToDouble", 16384, 1, 1, 16384, 0}, {"TooTallOnceTurned", 1, 16384, 1, 1, 1},
    };
    for (const Case& c : cases) {
        // The limits of 1 keep the vector from being empty when the stride or height is 0. An
        // empty vector may return a null data(), and a request without source pixels is accepted
        // by Prepare, so the zero-side rows would no longer test the refusal.
        Bytes src(static_cast<std::size_t>(std::max(c.stride, 1u)) * std::max(c.h, 1u), 3);
        quilvane::SmoothingRequest r;
        r.srcWidth = c.w, r.srcHeight = c.h, r.srcStride = c.stride, r.srcPixels = src.data();
        r.orientation = c.orientation;
        r.image.chan = c.chan;
        EXPECT_EQ(BitmapSmoother{}.Prepare(r), -1) << c.name;
        EXPECT_TRUE(NothingAllocated(r)) << c.name;
    }
}

TEST(BitmapSmoother, ProcessRefusesATargetThatIsNotTwiceTheWorkingSize)
{
    const Bytes src = qvtest::RandomBytes(8 * 6, 2);
    // The 8 x 6 source needs a 16 x 12 target with a stride of 16. The variants take away the
    // pixels, halve the height to 6 and halve the stride to 8.
    for (int variant = 0; variant < 3; ++variant) {
        SmoothingCase sc(src, 8, 6, 1);
        BitmapSmoother smoother;
        ASSERT_EQ(smoother.Prepare(sc.request), 0);
        if (variant == 0) {
            sc.request.dstPixels = nullptr;
        } else if (variant == 1) {
            sc.request.dstHeight = 6;
        } else {
            sc.request.dstStride = 8;
        }
        EXPECT_EQ(smoother.Process(sc.request), -1) << variant;
        // The untouched fill shows that the target is checked before anything is written to it.
        EXPECT_EQ(sc.dst, Bytes(sc.dst.size(), 0xAB));
        EXPECT_TRUE(NothingAllocated(sc.request));
    }
}

// Fail each of Prepare's allocations in turn: -1 and nothing left allocated.
TEST(BitmapSmoother, PrepareReleasesEverythingWhenAnAllocationFails)
{
    const Bytes src = qvtest::RandomBytes(12 * 10 * 3, 3);
    int attempts = 0;
    {
        SmoothingCase sc(src, 12, 10, 3, 1);
        // An index of -1 makes no allocation fail, so this run only counts them. The enclosing
        // block ends the counter's life before the loop installs failures of its own.
        quilvane::RasterAllocationFailure counting(-1);
        ASSERT_EQ(BitmapSmoother{}.Prepare(sc.request), 0);
        attempts = counting.Attempts();
        // Process is not called here, so the buffers of the successful Prepare have to be released
        // by hand.
        BitmapSmoother::ReleaseWorkingBuffers(sc.request);
    }
    // Six is also the number of pointers in NothingAllocated. The lower bound keeps the loop below
    // from passing without having tried anything.
    ASSERT_GE(attempts, 6);
    for (int failAt = 0; failAt < attempts; ++failAt) {
        SmoothingCase sc(src, 12, 10, 3, 1);
        quilvane::RasterAllocationFailure failure(failAt);
        EXPECT_EQ(BitmapSmoother{}.Prepare(sc.request), -1) << failAt;
        EXPECT_TRUE(NothingAllocated(sc.request)) << failAt;
    }
}

TEST(BitmapSmoother, ScalerRowBufferFailureFailsProcess)
{
    const Bytes src = qvtest::RandomBytes(12 * 10, 4);
    SmoothingCase sc(src, 12, 10, 1);
    BitmapSmoother smoother;
    ASSERT_EQ(smoother.Prepare(sc.request), 0);
    // Installed after Prepare, so index 0 means the first allocation made inside Process. Twelve
    // pixels cannot hold more than 16 distinct values, so the smoothing path is the one that
    // fails.
    quilvane::RasterAllocationFailure failure(0);
    EXPECT_EQ(smoother.Process(sc.request), -1);
    EXPECT_TRUE(NothingAllocated(sc.request));
}

// One row high, so the analysis measures nothing and the filter never runs: 17 distinct
// values double by nearest neighbour, 16 take the smoothing path, which for fewer than four
// rows is the linear enlargement.
TEST(BitmapSmoother, FirstRowDecidesTheMethod)
{
    for (int distinct : {16, 17}) {
        Bytes src(20);
        for (std::size_t x = 0; x < src.size(); ++x) {
            // With 17 the values run from 0 to 144, with 16 from 0 to 135, so none wraps in a
            // byte. The 20 pixels are enough for each value to occur.
            src[x] = static_cast<std::uint8_t>((x % distinct) * 9);
        }
        SmoothingCase sc(src, 20, 1, 1);
        BitmapSmoother smoother;
        ASSERT_EQ(smoother.Prepare(sc.request), 0);
        ASSERT_EQ(smoother.Process(sc.request), 0);
        const Bytes expected = distinct == 17
                                   ? qvtest::RunScale(quilvane::BitmapScaleRIENN{}, src, 20, 1, 1, 40, 2).out
                                   : qvtest::RunScale(quilvane::BitmapScaleRIELI{}, src, 20, 1, 1, 40, 2).out;
        EXPECT_EQ(sc.dst, expected) << distinct;
        EXPECT_EQ(sc.request.image.width, 40u);
        EXPECT_EQ(sc.request.image.height, 2u);
    }
}

// Orientation 1 on a 3 x 2 source: the result is the doubled 2 x 3 working image, whose
// first row is source column 0 read from the bottom up.
TEST(BitmapSmoother, WorksInTheRequestedOrientation)
{
    const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};  // 3 x 2, colour
    SmoothingCase sc(src, 3, 2, 3, 1);
    BitmapSmoother smoother;
    ASSERT_EQ(smoother.Prepare(sc.request), 0);
    ASSERT_EQ(smoother.Process(sc.request), 0);
    // Source row 0 holds the pixels 1, 4, 7 (by first byte) and row 1 holds 10, 13, 16. Turned,
    // the rows become 10 1, 13 4 and 16 7. With sides under four the enlargement is linear alone,
    // so the scaler gives the exact result.
    const Bytes working = {10, 11, 12, 1, 2, 3, 13, 14, 15, 4, 5, 6, 16, 17, 18, 7, 8, 9};  // 2 x 3
    EXPECT_EQ(sc.dst, qvtest::RunScale(quilvane::BitmapScaleRIELI{}, working, 2, 3, 3, 4, 6).out);
    EXPECT_EQ(sc.request.image.width, 4u);
    EXPECT_EQ(sc.request.image.height, 6u);
    EXPECT_EQ(sc.request.image.oriented, 1);
    EXPECT_EQ(sc.src, src);
}

// Blocky images with noise take every stage: class 0, the filter, the smoothing path with
// refinement, in every orientation. The sanitizer build runs this over the wrapping fits.
TEST(BitmapSmoother, BlockyImagesRunTheWholePipeline)
{
    const std::uint32_t w = 200, h = 120;
    for (std::uint32_t chan : {1u, 3u}) {
        Bytes src(w * h * chan);
        const Bytes noise = qvtest::RandomBytes(src.size(), chan);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                for (std::uint32_t k = 0; k < chan; ++k) {
                    const std::size_t i = (y * w + x) * chan + k;
                    // The largest value is 60 + 12 + 90 + 4 = 166, so nothing wraps. Rows 0 to 4
                    // get no noise, which leaves 60, 72, 150 and 162 in the first row, few enough
                    // for the smoothing path when the image is not turned.
                    const int block = 60 + 12 * ((x / 8 + y / 8) % 2) + (x > 100 ? 90 : 0);
                    src[i] = static_cast<std::uint8_t>(block + (y > 4 ? noise[i] % 5 : 0));
                }
            }
        }
        for (std::uint32_t orientation = 0; orientation < 8; ++orientation) {
            SmoothingCase sc(src, w, h, chan, orientation);
            BitmapSmoother smoother;
            ASSERT_EQ(smoother.Prepare(sc.request), 0);
            ASSERT_EQ(smoother.Process(sc.request), 0) << chan << " " << orientation;
            const bool swapped = orientation % 2 == 1;
            EXPECT_EQ(sc.request.image.width, 2 * (swapped ? h : w));
            EXPECT_EQ(sc.request.image.height, 2 * (swapped ? w : h));
            EXPECT_GT(sc.request.image.blockRatio, 1.0f) << chan;
            // The filter works in place on the source pixels, so a changed source is the sign that
            // it ran.
            EXPECT_NE(sc.src, src) << "the filter should have run";
        }
    }
}

}  // namespace
