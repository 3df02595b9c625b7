/*
 * Runs the nearest-pixel scaler BitmapScaleRIENN on small images, first against hand-worked
 * results and then against the centred position computed in floating point. The remaining tests
 * cover padded rows, refused requests and a row buffer that cannot be allocated, where the output
 * must stay untouched.
 */
#include <gtest/gtest.h>

#include "RasterTestImage.h"
#include "RenderFilter/raster/BitmapScaleRIENN.h"
#include "RenderFilter/raster/RasterMemory.h"

namespace {

using qvtest::Bytes;
using qvtest::RunScale;
using quilvane::BitmapScaleRIENN;

// One worked example with packed source and result; the expected bytes are copies of source
// pixels, never blends.
struct GoldenCase {
    const char* name;
    Bytes in;
    std::uint32_t w, h, chan;
    std::int32_t ow, oh;
    Bytes expected;
};

// Lets GoogleTest print the case name on failure; it must stay in the type's namespace to be
// found.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class RIENNGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(RIENNGolden, GivesTheExpectedSamples)
{
    const GoldenCase& c = GetParam();
    auto o = RunScale(BitmapScaleRIENN{}, c.in, c.w, c.h, c.chan, c.ow, c.oh);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.out, c.expected);
    EXPECT_EQ(o.record.width, static_cast<std::uint32_t>(c.ow));
    EXPECT_EQ(o.record.height, static_cast<std::uint32_t>(c.oh));
    EXPECT_EQ(o.record.outStride, static_cast<std::uint32_t>(c.ow) * c.chan);
}

// An output x takes the pixel nearest (x + 0.5) * w / ow - 0.5, and a tie goes to the higher
// index. Two to three puts the middle output at 0.5, so it takes pixel 1; two to five gives -0.3,
// 0.1, 0.5, 0.9 and 1.3, hence pixels 0, 0, 1, 1, 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, RIENNGolden,
    ::testing::Values(
        GoldenCase{"DoubleRow", {10, 20, 30}, 3, 1, 1, 6, 1, {10, 10, 20, 20, 30, 30}},
        GoldenCase{"DoubleOnePixel", {5, 6}, 1, 1, 2, 2, 2, {5, 6, 5, 6, 5, 6, 5, 6}},
        GoldenCase{"EnlargeTieGoesRight", {0, 255}, 2, 1, 1, 3, 1, {0, 255, 255}},
        GoldenCase{"ReduceThreeToTwo", {0, 100, 200}, 3, 1, 1, 2, 1, {0, 200}},
        GoldenCase{"EnlargeColumnToThree", {0, 255}, 1, 2, 1, 1, 3, {0, 255, 255}},
        GoldenCase{"EnlargeColumnToFive", {0, 255}, 1, 2, 1, 1, 5, {0, 0, 255, 255, 255}},
        GoldenCase{"ReduceColumnThreeToTwo", {0, 100, 200}, 1, 3, 1, 1, 2, {0, 200}},
        GoldenCase{"DoubleTwoByTwo", {1, 2, 3, 4}, 2, 2, 1, 4, 4,
                   {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}},
        // Every channel of a pixel follows the same choice.
        GoldenCase{"EnlargeFourChannels", {0, 1, 2, 3, 9, 8, 7, 6}, 2, 1, 4, 3, 1,
                   {0, 1, 2, 3, 9, 8, 7, 6, 9, 8, 7, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RIENN, EqualSizeCopiesAndIgnoresStridePadding)
{
    const Bytes in = {1, 2, 0xEE, 3, 4, 0xEE};
    auto o = RunScale(BitmapScaleRIENN{}, in, 2, 2, 1, 2, 2, 3);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.out, (Bytes{1, 2, 3, 4}));
}

// Every output is one of the source pixels, the one nearest its centred position.
TEST(RIENN, PicksTheNearestCentredPixel)
{
    // 11 x 6 = 66 pixels fit in a byte, so a sample can hold its own index and tell which pixel
    // was picked.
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
                // Turns the sample back into its source column and row: 25 is column 3 of row 2.
                const int px = v % w, py = v / w;
                // Centred positions lie between -0.5 and w - 0.5, so the bound holds at the edges
                // too; the small slack is for ties and rounding of positions.
                EXPECT_LE(std::abs(px - sx), 0.5 + 1e-3) << ow << "x" << oh << " at " << x << "," << y;
                EXPECT_LE(std::abs(py - sy), 0.5 + 1e-3) << ow << "x" << oh << " at " << x << "," << y;
            }
        }
    }
}

// One record serves all the calls, so a refusal must leave it as it was for the next call to test
// only its own fault.
TEST(RIENN, RefusesBadRequests)
{
    Bytes in(16, 1), out(64, 0xAB);
    quilvane::ScalerImage img;
    img.chan = 1;
    img.width = img.height = 4;
    img.stride = 4;
    img.pixels = in.data();
    img.outPixels = out.data();
    EXPECT_EQ(BitmapScaleRIENN{}.Scale(nullptr, 8, 8), -1);
    EXPECT_EQ(BitmapScaleRIENN{}.Scale(&img, 32768, 8), -1);
    EXPECT_EQ(BitmapScaleRIENN{}.Scale(&img, 8, 0), -1);
    img.chan = 5;
    EXPECT_EQ(BitmapScaleRIENN{}.Scale(&img, 8, 8), -1);
    // Puts the channel count back so that the zero height is the only reason left to refuse.
    img.chan = 1;
    img.height = 0;
    EXPECT_EQ(BitmapScaleRIENN{}.Scale(&img, 8, 8), -1);
    EXPECT_EQ(out, Bytes(64, 0xAB));
}

TEST(RIENN, RowBufferFailureReturnsMinusOneBeforeWriting)
{
    const Bytes in = qvtest::RandomBytes(16, 9);
    for (auto [ow, oh] : {std::pair{8, 8}, std::pair{8, 6}, std::pair{4, 3}}) {
        // Fails at index 1, so the scaler must have its buffers before it writes a row.
        quilvane::RasterAllocationFailure failure(1);
        auto o = RunScale(BitmapScaleRIENN{}, in, 4, 4, 1, ow, oh);
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.out, Bytes(o.out.size(), 0xAB));
        // The record already has the target width despite the failure; only the result tells the
        // caller that no image was made.
        EXPECT_EQ(o.record.width, static_cast<std::uint32_t>(ow));
    }
}

}  // namespace
