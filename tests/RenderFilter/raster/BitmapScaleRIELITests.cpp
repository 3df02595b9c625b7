/*
 * Runs the bilinear scaler BitmapScaleRIELI on small images and checks its samples, its return
 * code and the sizes it leaves in the image record. Hand-worked rows come first, then wide
 * strides, a floating-point reference, refused requests and row buffers that cannot be allocated.
 * The BlendRows tests then call the scalar and SIMD blends directly, and the last test compares
 * whole images made through both paths. That test changes a path setting the scaler reads, so it
 * must put it back to automatic before the next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "RasterTestImage.h"
#include "RenderFilter/raster/BitmapScaleRIELI.h"
#include "RenderFilter/raster/BlendRows.h"
#include "RenderFilter/raster/RasterMemory.h"
#include "RenderFilter/raster/SimdSupport.h"

namespace {

using qvtest::Bytes;
using qvtest::RunScale;
using quilvane::BitmapScaleRIELI;

// One worked example: packed source samples, source size and channels, target size, and the packed
// samples wanted back.
struct GoldenCase {
    const char* name;
    Bytes in;
    std::uint32_t w, h, chan;
    std::int32_t ow, oh;
    Bytes expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; a failure then prints the case name instead of the raw struct.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class RIELIGolden : public ::testing::TestWithParam<GoldenCase> {};

// On success the record carries the target size, and outStride is the packed row length with no
// padding.
TEST_P(RIELIGolden, GivesTheExpectedSamples)
{
    const GoldenCase& c = GetParam();
    auto o = RunScale(BitmapScaleRIELI{}, c.in, c.w, c.h, c.chan, c.ow, c.oh);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.out, c.expected);
    EXPECT_EQ(o.record.width, static_cast<std::uint32_t>(c.ow));
    EXPECT_EQ(o.record.height, static_cast<std::uint32_t>(c.oh));
    EXPECT_EQ(o.record.outStride, static_cast<std::uint32_t>(c.ow) * c.chan);
}

// An output x sits at source position (x + 0.5) * w / ow - 0.5, held to the edge pixels. For
// DoubleRow that gives -0.25, 0.25, 0.75 and 1.25, hence 0, 63.75, 191.25 and 255 before rounding.
// ReduceThreeToTwo lands on 0.25 and 1.75, hence 25 and 175. The names become part of the test
// names, so they must be unique and hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Rows, RIELIGolden,
    ::testing::Values(
        GoldenCase{"DoubleRow", {0, 255}, 2, 1, 1, 4, 1, {0, 64, 191, 255}},
        GoldenCase{"DoublePixelInRow", {77}, 1, 1, 1, 2, 1, {77, 77}},
        GoldenCase{"EnlargeToThree", {0, 255}, 2, 1, 1, 3, 1, {0, 128, 255}},
        GoldenCase{"EnlargeToFive", {0, 255}, 2, 1, 1, 5, 1, {0, 25, 128, 229, 255}},
        GoldenCase{"ReduceThreeToTwo", {0, 100, 200}, 3, 1, 1, 2, 1, {25, 175}},
        GoldenCase{"EnlargeColumnToThree", {0, 255}, 1, 2, 1, 1, 3, {0, 128, 255}},
        GoldenCase{"ReduceColumnThreeToTwo", {0, 100, 200}, 1, 3, 1, 1, 2, {25, 175}},
        GoldenCase{"DoubleOneRowImage", {0, 255}, 2, 1, 1, 4, 2, {0, 64, 191, 255, 0, 64, 191, 255}},
        GoldenCase{"DoubleOnePixel", {9, 8, 7}, 1, 1, 3, 2, 2, {9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7}},
        GoldenCase{"DoubleColumn", {0, 255}, 1, 2, 1, 1, 4, {0, 64, 191, 255}},
        // Channels are independent: the two-channel row interleaves two one-channel results.
        GoldenCase{"EnlargeTwoChannels", {0, 255, 255, 0}, 2, 1, 2, 3, 1, {0, 255, 128, 128, 255, 0}},
        // Reducing by exactly 3 puts the first output on pixel 1.
        GoldenCase{"ReduceByThree", {10, 20, 30, 40, 50, 60}, 6, 1, 1, 2, 1, {20, 50}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RIELI, EqualSizeCopiesRowsAndIgnoresStridePadding)
{
    // The rows are three samples wide at a stride of 4; an 0xEE in the output would mean padding
    // was copied.
    const Bytes in = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};
    auto o = RunScale(BitmapScaleRIELI{}, in, 3, 2, 1, 3, 2, 4);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.out, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(o.record.stride, 4u);
}

TEST(RIELI, HonoursAWiderStrideOnEveryPass)
{
    // A row holds 21 bytes but the next starts 26 bytes on, so a pass stepping by the row length
    // would drift into the 0xCC padding from the second row.
    const std::uint32_t w = 7, h = 5, chan = 3, stride = w * chan + 5;
    const Bytes packed = qvtest::RandomBytes(w * h * chan, 3);
    Bytes padded(stride * h, 0xCC);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::memcpy(&padded[y * stride], &packed[y * w * chan], w * chan);
    }
    // Doubling, a general enlargement, a reduction and the equal-size copy, in that order.
    for (auto [ow, oh] : {std::pair{14, 10}, std::pair{9, 8}, std::pair{5, 3}, std::pair{7, 5}}) {
        auto a = RunScale(BitmapScaleRIELI{}, packed, w, h, chan, ow, oh);
        auto b = RunScale(BitmapScaleRIELI{}, padded, w, h, chan, ow, oh, stride);
        EXPECT_EQ(a.out, b.out) << ow << "x" << oh;
    }
}

// Every pass against real-valued bilinear interpolation with centred pixels and edge pixels
// held: the fixed-point positions may move a sample by rounding only.
TEST(RIELI, StaysWithinRoundingOfCentredBilinear)
{
    const std::uint32_t w = 9, h = 7;
    const Bytes in = qvtest::RandomBytes(w * h, 11);
    auto sample = [&](double x, double y) {
        auto clampTo = [](double v, double hi) { return std::min(std::max(v, 0.0), hi); };
        // Clamping comes before the cast: at -0.25 the cast would give pixel 0 with a fraction of
        // -0.25, and the formula would extrapolate instead of holding the edge.
        x = clampTo(x, w - 1);
        y = clampTo(y, h - 1);
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        // At the last column x0 + 1 would be outside the row; the cap is harmless there because
        // the fraction is 0.
        const int x1 = std::min<int>(x0 + 1, w - 1), y1 = std::min<int>(y0 + 1, h - 1);
        const double fx = x - x0, fy = y - y0;
        auto p = [&](int xx, int yy) { return static_cast<double>(in[yy * w + xx]); };
        return (p(x0, y0) * (1 - fx) + p(x1, y0) * fx) * (1 - fy) + (p(x0, y1) * (1 - fx) + p(x1, y1) * fx) * fy;
    };
    for (auto [ow, oh] : {std::pair{18, 14}, std::pair{13, 11}, std::pair{25, 20}, std::pair{5, 4}, std::pair{3, 3}}) {
        auto o = RunScale(BitmapScaleRIELI{}, in, w, h, 1, ow, oh);
        ASSERT_EQ(o.result, 0);
        for (int y = 0; y < oh; ++y) {
            for (int x = 0; x < ow; ++x) {
                // Maps the output pixel's centre to source coordinates. For 9 to 18 columns, x = 0
                // gives -0.25 and x = 1 gives 0.25.
                const double sx = (x + 0.5) * w / ow - 0.5, sy = (y + 0.5) * h / oh - 0.5;
                ASSERT_NEAR(o.out[y * ow + x], sample(sx, sy), 2.0) << ow << "x" << oh << " at " << x << "," << y;
            }
        }
    }
}

TEST(RIELI, ReductionsBeyondThreeStayOnTheImage)
{
    const Bytes in = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    auto o = RunScale(BitmapScaleRIELI{}, in, 10, 1, 1, 2, 1);
    ASSERT_EQ(o.result, 0);
    // Centres at source 2 and 7.
    EXPECT_NEAR(o.out[0], 20, 1);
    EXPECT_NEAR(o.out[1], 70, 1);
    // The same samples as a column must come out byte for byte like the row, which ties the
    // vertical reduction to the horizontal one.
    auto column = RunScale(BitmapScaleRIELI{}, in, 1, 10, 1, 1, 2);
    ASSERT_EQ(column.result, 0);
    EXPECT_EQ(column.out, o.out);
}

// A request with one thing wrong; stride is given separately so that it can be made too short.
struct BadRequest {
    const char* name;
    std::uint32_t w, h, chan, stride;
    std::int32_t ow, oh;
};

void PrintTo(const BadRequest& c, std::ostream* os) { *os << c.name; }

class RIELIBadInput : public ::testing::TestWithParam<BadRequest> {};

// Both buffers are valid, so only the request can cause the refusal. It has to come before any
// write: several of these targets, such as 32768 x 1, are larger than the 64-byte output.
TEST_P(RIELIBadInput, IsRefusedWithoutTouchingTheRecord)
{
    const BadRequest& c = GetParam();
    Bytes in(64, 1);
    Bytes out(64, 0xAB);
    quilvane::ScalerImage img;
    img.chan = c.chan;
    img.width = c.w;
    img.height = c.h;
    img.stride = c.stride;
    img.pixels = in.data();
    img.outPixels = out.data();
    EXPECT_EQ(BitmapScaleRIELI{}.Scale(&img, c.ow, c.oh), -1);
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    EXPECT_EQ(out, Bytes(64, 0xAB));
}

// The other fields stay plausible so that the named one decides: FiveChannels has a stride of 10
// for its 2 x 5 bytes, while StrideShorterThanARow needs 4 x 3 = 12 bytes and has 11.
INSTANTIATE_TEST_SUITE_P(
    Requests, RIELIBadInput,
    ::testing::Values(BadRequest{"ZeroTargetWidth", 2, 2, 1, 2, 0, 2},
                      BadRequest{"ZeroTargetHeight", 2, 2, 1, 2, 2, 0},
                      BadRequest{"NegativeTarget", 2, 2, 1, 2, -4, 2},
                      BadRequest{"TargetWidthPastLimit", 2, 2, 1, 2, 32768, 1},
                      BadRequest{"TargetHeightPastLimit", 2, 2, 1, 2, 1, 32768},
                      BadRequest{"NoChannels", 2, 2, 0, 2, 4, 4},
                      BadRequest{"FiveChannels", 2, 2, 5, 10, 4, 4},
                      BadRequest{"ZeroSourceWidth", 0, 2, 1, 2, 4, 4},
                      BadRequest{"ZeroSourceHeight", 2, 0, 1, 2, 4, 4},
                      BadRequest{"StrideShorterThanARow", 4, 2, 3, 11, 8, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RIELI, NullRecordOrBuffersAreRefused)
{
    EXPECT_EQ(BitmapScaleRIELI{}.Scale(nullptr, 2, 2), -1);
    Bytes in(4, 1);
    quilvane::ScalerImage img;
    img.chan = 1;
    img.width = img.height = img.stride = 2;
    // The source buffer is set and outPixels is not, so the missing output alone must lead to the
    // refusal.
    img.pixels = in.data();
    EXPECT_EQ(BitmapScaleRIELI{}.Scale(&img, 4, 4), -1);
}

TEST(RIELI, RowBufferFailureReturnsMinusOneBeforeWriting)
{
    const Bytes in = qvtest::RandomBytes(4 * 4, 5);
    // Failing at 0 and at 1 covers two row buffer allocations, for doubling, general enlargement
    // and reduction alike.
    for (int failAt : {0, 1}) {
        for (auto [ow, oh] : {std::pair{8, 8}, std::pair{8, 6}, std::pair{3, 3}}) {
            quilvane::RasterAllocationFailure failure(failAt);
            auto o = RunScale(BitmapScaleRIELI{}, in, 4, 4, 1, ow, oh);
            EXPECT_EQ(o.result, -1);
            EXPECT_EQ(o.out, Bytes(o.out.size(), 0xAB));
            // Unlike a refused request, this failure leaves the target size in the record, so
            // callers must go by the return value and not by the size.
            EXPECT_EQ(o.record.width, static_cast<std::uint32_t>(ow));
            EXPECT_EQ(o.record.height, static_cast<std::uint32_t>(oh));
        }
    }
    // Equal height needs no buffer and so cannot fail.
    quilvane::RasterAllocationFailure failure(0);
    EXPECT_EQ(RunScale(BitmapScaleRIELI{}, in, 4, 4, 1, 8, 4).result, 0);
}

// The blend's two paths on every row length from 1 to 80 and every output misalignment.
TEST(BlendRows, SimdAndScalarPathsGiveIdenticalBytes)
{
    // The sources are longer than the longest row of 80, leaving room for reads in whole blocks.
    const Bytes a = qvtest::RandomBytes(96 + 16, 21);
    const Bytes b = qvtest::RandomBytes(96 + 16, 22);
    for (std::size_t n = 1; n <= 80; ++n) {
        for (std::size_t misalign = 0; misalign < 16; ++misalign) {
            // Both ends of the weight range, their neighbours, the quarters and the values around
            // the middle; 256 stands for the second row alone.
            for (int w : {0, 1, 64, 127, 128, 192, 255, 256}) {
                // With the arrays aligned to 16, misalign is the true offset of the output. The
                // furthest byte written is 15 + 80 = 95, well inside 128.
                alignas(16) std::uint8_t scalar[128];
                alignas(16) std::uint8_t simd[128];
                std::memset(scalar, 0x5A, sizeof scalar);
                std::memset(simd, 0x5A, sizeof simd);
                quilvane::BlendRowsScalar(a.data(), b.data(), scalar + misalign, n, w);
                quilvane::BlendRowsSimd(a.data(), b.data(), simd + misalign, n, w);
                // Compares the whole arrays, so a stray write before or after the row shows up
                // against the 0x5A fill.
                ASSERT_EQ(0, std::memcmp(scalar, simd, sizeof scalar)) << "n=" << n << " misalign=" << misalign << " w=" << w;
            }
        }
    }
}

TEST(BlendRows, RoundsHalfUp)
{
    const Bytes a(32, 0), b(32, 255);
    Bytes out(1);
    quilvane::BlendRowsScalar(a.data(), b.data(), out.data(), 1, 64);
    EXPECT_EQ(out[0], 64);  // 255 x 64 + 128 = 16448, >> 8 = 64
    // 255 x 192 + 128 = 49088, >> 8 = 191; the exact value is 191.25.
    quilvane::BlendRowsScalar(a.data(), b.data(), out.data(), 1, 192);
    EXPECT_EQ(out[0], 191);
}

// The whole scaler with the scalar override, against the automatic path.
TEST(RIELI, ForcedScalarPathGivesTheSameImages)
{
    // Refreshes the flag before reading it, so the comparison at the end starts from a current
    // value.
    quilvane::RefreshSimdFlag();
    const bool flagBefore = quilvane::SimdFlag();
#if defined(QV_HAVE_SSE2)
    EXPECT_TRUE(flagBefore);
#endif
    for (std::uint32_t chan = 1; chan <= 4; ++chan) {
        for (std::uint32_t w = 1; w <= 20; ++w) {
            const Bytes in = qvtest::RandomBytes(w * 3 * chan, w * 7 + chan);
            // Doubling, a general enlargement, and a change of height alone. Rows run from 1 byte
            // to 2 x 20 x 4 = 160, so short rows and long ones with odd tails are both met.
            for (auto [ow, oh] : {std::pair{2 * w, 6u}, std::pair{w + 3, 7u}, std::pair{w, 2u}}) {
                auto automatic = RunScale(BitmapScaleRIELI{}, in, w, 3, chan, ow, oh);
                quilvane::SetSimdPathForTesting(quilvane::SimdPath::ForceScalar);
                auto scalar = RunScale(BitmapScaleRIELI{}, in, w, 3, chan, ow, oh);
                // Restored before the assertion, which leaves the test on failure and would
                // otherwise keep the scalar path forced for later tests.
                quilvane::SetSimdPathForTesting(quilvane::SimdPath::Automatic);
                ASSERT_EQ(automatic.out, scalar.out) << chan << " channels, " << w << " to " << ow << "x" << oh;
            }
        }
    }
    // The override leaves the flag as it was.
    EXPECT_EQ(quilvane::SimdFlag(), flagBefore);
}

}  // namespace
