/*
 * Runs two bitmap scalers over small in-memory images and checks output bytes, the updated image
 * record and the return code. The typed tests put both scalers through the same steps: a table of
 * exact samples per scaler, then stride handling, large reductions, refused requests and failed
 * row buffers. Most go through RunScale, which fills the output with 0xAB before the call, so
 * untouched bytes can be recognised. The last two tests leave the tables and compare each scaler
 * with a position formula: output x lies at source (x + 0.5) * w / ow - 0.5.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "RasterTestImage.h"
#include "RenderFilter/raster/BitmapScaleRIELI.h"
#include "RenderFilter/raster/BitmapScaleRIENN.h"
#include "RenderFilter/raster/RasterMemory.h"

namespace {

using quilvane::BitmapScaleRIELI;
using quilvane::BitmapScaleRIENN;
using qvtest::Bytes;
using qvtest::RunScale;

// The input is tightly packed, w * h * chan bytes, because the table test passes no stride;
// expected holds ow * oh * chan bytes.
struct GoldenCase {
    const char* name;
    Bytes in;
    std::uint32_t w, h, chan;
    std::int32_t ow, oh;
    Bytes expected;
};

// Each scaler's expected samples: the same passes, its own vertical and horizontal rule.
template <class Scaler>
std::vector<GoldenCase> GoldenCases();

template <>
std::vector<GoldenCase> GoldenCases<BitmapScaleRIELI>()
{
    return {
        {"DoubleRow", {0, 255}, 2, 1, 1, 4, 1, {0, 64, 191, 255}},
        {"DoublePixelInRow", {77}, 1, 1, 1, 2, 1, {77, 77}},
        {"EnlargeToThree", {0, 255}, 2, 1, 1, 3, 1, {0, 128, 255}},
        {"EnlargeToFive", {0, 255}, 2, 1, 1, 5, 1, {0, 25, 128, 229, 255}},
        {"ReduceThreeToTwo", {0, 100, 200}, 3, 1, 1, 2, 1, {25, 175}},
        {"EnlargeColumnToThree", {0, 255}, 1, 2, 1, 1, 3, {0, 128, 255}},
        {"ReduceColumnThreeToTwo", {0, 100, 200}, 1, 3, 1, 1, 2, {25, 175}},
        {"DoubleOneRowImage", {0, 255}, 2, 1, 1, 4, 2, {0, 64, 191, 255, 0, 64, 191, 255}},
        {"DoubleOnePixel", {9, 8, 7}, 1, 1, 3, 2, 2, {9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7}},
        {"DoubleColumn", {0, 255}, 1, 2, 1, 1, 4, {0, 64, 191, 255}},
        // Channels are independent: the two-channel row interleaves two one-channel results.
        {"EnlargeTwoChannels", {0, 255, 255, 0}, 2, 1, 2, 3, 1, {0, 255, 128, 128, 255, 0}},
        // Reducing by exactly 3 puts the first output on pixel 1.
        {"ReduceByThree", {10, 20, 30, 40, 50, 60}, 6, 1, 1, 2, 1, {20, 50}},
    };
}

// Each sample is copied from the pixel nearest the centred position. Enlarging 2 to 3 gives
// positions -0.17, 0.5 and 1.17; the middle one is a tie and must take pixel 1. These tables alone
// fix the tie direction, since PicksTheNearestCentredPixel accepts either side.
template <>
std::vector<GoldenCase> GoldenCases<BitmapScaleRIENN>()
{
    return {
        {"DoubleRow", {10, 20, 30}, 3, 1, 1, 6, 1, {10, 10, 20, 20, 30, 30}},
        {"DoubleOnePixel", {5, 6}, 1, 1, 2, 2, 2, {5, 6, 5, 6, 5, 6, 5, 6}},
        {"EnlargeTieGoesRight", {0, 255}, 2, 1, 1, 3, 1, {0, 255, 255}},
        {"ReduceThreeToTwo", {0, 100, 200}, 3, 1, 1, 2, 1, {0, 200}},
        {"EnlargeColumnToThree", {0, 255}, 1, 2, 1, 1, 3, {0, 255, 255}},
        {"EnlargeColumnToFive", {0, 255}, 1, 2, 1, 1, 5, {0, 0, 255, 255, 255}},
        {"ReduceColumnThreeToTwo", {0, 100, 200}, 1, 3, 1, 1, 2, {0, 200}},
        {"DoubleTwoByTwo", {1, 2, 3, 4}, 2, 2, 1, 4, 4, {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}},
        {"DoubleColumn", {0, 255, 9}, 1, 3, 1, 1, 6, {0, 0, 255, 255, 9, 9}},
        // Every channel of a pixel follows the same choice.
        {"EnlargeFourChannels", {0, 1, 2, 3, 9, 8, 7, 6}, 2, 1, 4, 3, 1, {0, 1, 2, 3, 9, 8, 7, 6, 9, 8, 7, 6}},
    };
}

template <class Scaler>
class BitmapScaler : public ::testing::Test {};

// GoogleTest puts this name in the test's name in place of the type's index. Whatever is not RIELI
// is called RIENN, so a third type in Scalers needs its own branch.
struct ScalerNames {
    template <class Scaler>
    static std::string GetName(int)
    {
        return std::is_same_v<Scaler, BitmapScaleRIELI> ? "RIELI" : "RIENN";
    }
};

using Scalers = ::testing::Types<BitmapScaleRIELI, BitmapScaleRIENN>;
TYPED_TEST_SUITE(BitmapScaler, Scalers, ScalerNames);

TYPED_TEST(BitmapScaler, GivesTheExpectedSamples)
{
    for (const GoldenCase& c : GoldenCases<TypeParam>()) {
        SCOPED_TRACE(c.name);
        auto o = RunScale(TypeParam{}, c.in, c.w, c.h, c.chan, c.ow, c.oh);
        // A failed call ends the whole test here, so the cases after it in the table do not run.
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.out, c.expected);
        // After success the record describes the output: its width and height are replaced by the
        // target's, and the output rows are packed.
        EXPECT_EQ(o.record.width, static_cast<std::uint32_t>(c.ow));
        EXPECT_EQ(o.record.height, static_cast<std::uint32_t>(c.oh));
        EXPECT_EQ(o.record.outStride, static_cast<std::uint32_t>(c.ow) * c.chan);
    }
}

TYPED_TEST(BitmapScaler, EqualSizeCopiesRowsAndIgnoresStridePadding)
{
    // Rows are three pixels and one 0xEE padding byte, four bytes apart; a copy of the whole
    // buffer would carry the padding into the output.
    const Bytes in = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};
    auto o = RunScale(TypeParam{}, in, 3, 2, 1, 3, 2, 4);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.out, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(o.record.stride, 4u);
}

TYPED_TEST(BitmapScaler, HonoursAWiderStrideOnEveryPass)
{
    // 7 * 3 + 5 gives rows 26 bytes apart, of which 21 are pixels.
    const std::uint32_t w = 7, h = 5, chan = 3, stride = w * chan + 5;
    const Bytes packed = qvtest::RandomBytes(w * h * chan, 3);
    Bytes padded(stride * h, 0xCC);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::memcpy(&padded[y * stride], &packed[y * w * chan], w * chan);
    }
    // An exact doubling, an uneven enlargement, a reduction and an equal size.
    for (auto [ow, oh] : {std::pair{14, 10}, std::pair{9, 8}, std::pair{5, 3}, std::pair{7, 5}}) {
        auto a = RunScale(TypeParam{}, packed, w, h, chan, ow, oh);
        auto b = RunScale(TypeParam{}, padded, w, h, chan, ow, oh, stride);
        EXPECT_EQ(a.out, b.out) << ow << "x" << oh;
    }
}

TYPED_TEST(BitmapScaler, ReductionsBeyondThreeStayOnTheImage)
{
    const Bytes in = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    auto o = RunScale(TypeParam{}, in, 10, 1, 1, 2, 1);
    ASSERT_EQ(o.result, 0);
    // Centres at source 2 and 7.
    EXPECT_NEAR(o.out[0], 20, 1);
    EXPECT_NEAR(o.out[1], 70, 1);
    // The same ten samples as a column must give identical bytes, so the vertical rule has to
    // agree with the horizontal one.
    auto column = RunScale(TypeParam{}, in, 1, 10, 1, 1, 2);
    ASSERT_EQ(column.result, 0);
    EXPECT_EQ(column.out, o.out);
}

struct BadRequest {
    const char* name;
    std::uint32_t w, h, chan, stride;
    std::int32_t ow, oh;
};

// Every row breaks one rule and keeps the rest plausible: the stride of 10 fits two five-channel
// pixels, so only the channel count is wrong, and 11 is one byte short of a row of 4 * 3.
const BadRequest kBadRequests[] = {
    {"ZeroTargetWidth", 2, 2, 1, 2, 0, 2},
    {"ZeroTargetHeight", 2, 2, 1, 2, 2, 0},
    {"NegativeTarget", 2, 2, 1, 2, -4, 2},
    {"TargetWidthPastLimit", 2, 2, 1, 2, 32768, 1},
    {"TargetHeightPastLimit", 2, 2, 1, 2, 1, 32768},
    {"NoChannels", 2, 2, 0, 2, 4, 4},
    {"FiveChannels", 2, 2, 5, 10, 4, 4},
    {"ZeroSourceWidth", 0, 2, 1, 2, 4, 4},
    {"ZeroSourceHeight", 2, 0, 1, 2, 4, 4},
    {"StrideShorterThanARow", 4, 2, 3, 11, 8, 4},
};

TYPED_TEST(BitmapScaler, RefusesBadRequestsWithoutTouchingTheRecord)
{
    for (const BadRequest& c : kBadRequests) {
        SCOPED_TRACE(c.name);
        Bytes in(64, 1);
        Bytes out(64, 0xAB);
        // The record is built by hand because RunScale sizes its output from the target, and a
        // width of -4 would turn into an enormous size there.
        quilvane::ScalerImage img;
        img.chan = c.chan;
        img.width = c.w;
        img.height = c.h;
        img.stride = c.stride;
        img.pixels = in.data();
        img.outPixels = out.data();
        EXPECT_EQ(TypeParam{}.Scale(&img, c.ow, c.oh), -1);
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
        EXPECT_EQ(out, Bytes(64, 0xAB));
    }
}

TYPED_TEST(BitmapScaler, NullRecordOrBuffersAreRefused)
{
    EXPECT_EQ(TypeParam{}.Scale(nullptr, 2, 2), -1);
    Bytes in(4, 1);
    quilvane::ScalerImage img;
    img.chan = 1;
    img.width = img.height = img.stride = 2;
    img.pixels = in.data();
    // The source and sizes are valid and outPixels was not assigned, so the refusal has to come
    // from the output buffer.
    EXPECT_EQ(TypeParam{}.Scale(&img, 4, 4), -1);
}

TYPED_TEST(BitmapScaler, RowBufferFailureReturnsMinusOneBeforeWriting)
{
    const Bytes in = qvtest::RandomBytes(4 * 4, 5);
    for (int failAt : {0, 1}) {
        // All three heights differ from the source's 4, so row buffers are needed.
        for (auto [ow, oh] : {std::pair{8, 8}, std::pair{8, 6}, std::pair{3, 3}}) {
            quilvane::RasterAllocationFailure failure(failAt);
            auto o = RunScale(TypeParam{}, in, 4, 4, 1, ow, oh);
            EXPECT_EQ(o.result, -1);
            EXPECT_EQ(o.out, Bytes(o.out.size(), 0xAB));
            // Unlike a refused request, this failure comes after the record has taken the target
            // size; only the pixels are still untouched.
            EXPECT_EQ(o.record.width, static_cast<std::uint32_t>(ow));
            EXPECT_EQ(o.record.height, static_cast<std::uint32_t>(oh));
        }
    }
    // Equal height needs no buffer and so cannot fail.
    quilvane::RasterAllocationFailure failure(0);
    EXPECT_EQ(RunScale(TypeParam{}, in, 4, 4, 1, 8, 4).result, 0);
}

// Every pass against real-valued bilinear interpolation with centred pixels and edge pixels
// held: the fixed-point positions may move a sample by rounding only.
TEST(RIELI, StaysWithinRoundingOfCentredBilinear)
{
    const std::uint32_t w = 9, h = 7;
    const Bytes in = qvtest::RandomBytes(w * h, 11);
    // Clamping comes before the cast to int, so truncation equals rounding down and x0 + 1 needs a
    // cap only at the last pixel. For 9 to 18, x = 17 lies at 8.25 and is held at 8.
    auto sample = [&](double x, double y) {
        auto clampTo = [](double v, double hi) { return std::min(std::max(v, 0.0), hi); };
        x = clampTo(x, w - 1);
        y = clampTo(y, h - 1);
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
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
                const double sx = (x + 0.5) * w / ow - 0.5, sy = (y + 0.5) * h / oh - 0.5;
                ASSERT_NEAR(o.out[y * ow + x], sample(sx, sy), 2.0) << ow << "x" << oh << " at " << x << "," << y;
            }
        }
    }
}

// Every output is one of the source pixels, the one nearest its centred position.
TEST(RIENN, PicksTheNearestCentredPixel)
{
    // 66 pixels fit in a byte, so every pixel has its own value and an output sample tells where
    // it came from. More than 256 pixels would make values repeat.
    const std::uint32_t w = 11, h = 6;
    Bytes in(w * h);
    for (std::uint32_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::uint8_t>(i);
    }
    for (auto [ow, oh] : {std::pair{17, 9}, std::pair{8, 4}, std::pair{29, 13}}) {
        auto o = RunScale(BitmapScaleRIENN{}, in, w, h, 1, ow, oh);
        ASSERT_EQ(o.result, 0);
        for (int y = 0; y < oh; ++y) {
            for (int x = 0; x < ow; ++x) {
                const double sx = (x + 0.5) * w / ow - 0.5, sy = (y + 0.5) * h / oh - 0.5;
                const int v = o.out[y * ow + x];
                // Value 25 decodes to column 3, row 2.
                const int px = v % w, py = v / w;
                // The nearest pixel is at most half a pixel away, with a little slack for inexact
                // positions. No clamp is needed: positions stay between -0.5 and w - 0.5, within
                // half a pixel of the edge pixels too.
                EXPECT_LE(std::abs(px - sx), 0.5 + 1e-3) << ow << "x" << oh << " at " << x << "," << y;
                EXPECT_LE(std::abs(py - sy), 0.5 + 1e-3) << ow << "x" << oh << " at " << x << "," << y;
            }
        }
    }
}

}  // namespace
