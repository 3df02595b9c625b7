/*
 * Tests how SetOrientationView turns a source image and an orientation code into a view: a start
 * pointer and two steps that walk the stored pixels in working order. A table of plain coordinate
 * formulas gives the expected source pixel for each code, and marked pixels show whether the view
 * lands there. Smaller tests work through one quarter turn by hand, the unturned view and a
 * refused code.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RenderFilter/raster/SmoothingRequest.h"

namespace {

using quilvane::SetOrientationView;
using quilvane::SmoothingRequest;

struct OrientationCase {
    std::uint32_t code;
    bool swapsSides;
    // Source pixel of working pixel (x', y') for a W x H source.
    int (*sx)(int x, int y, int W, int H);
    // The source row that goes with sx. In both functions x and y are working coordinates, while W
    // and H stay the stored sizes even when the code swaps the sides.
    int (*sy)(int x, int y, int W, int H);
};

// Codes 0 to 3 are pure turns and 4 to 7 include a mirroring; the odd ones swap width and height.
// For W = 3 and H = 2, code 7 maps working (0, 0) to source (2, 1), the opposite corner.
const OrientationCase kOrientations[] = {
    {0, false, [](int x, int, int, int) { return x; }, [](int, int y, int, int) { return y; }},
    {1, true, [](int, int y, int, int) { return y; }, [](int x, int, int, int H) { return H - 1 - x; }},
    {2, false, [](int x, int, int W, int) { return W - 1 - x; }, [](int, int y, int, int H) { return H - 1 - y; }},
    {3, true, [](int, int y, int W, int) { return W - 1 - y; }, [](int x, int, int, int) { return x; }},
    {4, false, [](int x, int, int W, int) { return W - 1 - x; }, [](int, int y, int, int) { return y; }},
    {5, true, [](int, int y, int, int) { return y; }, [](int x, int, int, int) { return x; }},
    {6, false, [](int x, int, int, int) { return x; }, [](int, int y, int, int H) { return H - 1 - y; }},
    {7, true, [](int, int y, int W, int) { return W - 1 - y; }, [](int x, int, int, int H) { return H - 1 - x; }},
};

// Every code on a 3 x 2 colour source with a padded stride: the view reaches exactly the
// source pixel the orientation names, through pixels + x' pixelStep + y' rowStep.
TEST(SmoothingRequest, OrientationViewsReachTheNamedSourcePixels)
{
    const int W = 3, H = 2, c = 3, stride = W * c + 2;
    std::vector<std::uint8_t> src(stride * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // The marker 10y + x goes into the first channel only and the rest stays 0, so a view
            // that is off by a channel or runs into the padding reads a wrong value at nearly
            // every pixel.
            src[y * stride + x * c] = static_cast<std::uint8_t>(10 * y + x);
        }
    }
    for (const auto& o : kOrientations) {
        SmoothingRequest r;
        r.srcWidth = W;
        r.srcHeight = H;
        r.srcStride = stride;
        r.srcPixels = src.data();
        r.orientation = o.code;
        r.image.chan = c;
        ASSERT_EQ(SetOrientationView(r), 0);
        EXPECT_EQ(r.image.width, static_cast<std::uint32_t>(o.swapsSides ? H : W)) << o.code;
        EXPECT_EQ(r.image.height, static_cast<std::uint32_t>(o.swapsSides ? W : H)) << o.code;
        EXPECT_EQ(r.image.oriented, o.code != 0 ? 1 : 0);
        for (int y = 0; y < static_cast<int>(r.image.height); ++y) {
            for (int x = 0; x < static_cast<int>(r.image.width); ++x) {
                // The steps may be negative. For code 2 the start must be the last pixel, at 11 +
                // 6 = 17 bytes, with steps of -3 and -11.
                const std::uint8_t* p = r.image.pixels + x * r.image.pixelStep + y * r.image.rowStep;
                EXPECT_EQ(*p, 10 * o.sy(x, y, W, H) + o.sx(x, y, W, H)) << "code " << o.code << " at " << x << "," << y;
            }
        }
    }
}

// The turned view reads 10 0, then 11 1, then 12 2: the bottom source row becomes the left column.
TEST(SmoothingRequest, QuarterTurnOfThreeByTwo)
{
    std::vector<std::uint8_t> src = {0, 1, 2, 10, 11, 12};
    SmoothingRequest r;
    r.srcWidth = 3, r.srcHeight = 2, r.srcStride = 3, r.srcPixels = src.data();
    r.orientation = 1;
    r.image.chan = 1;
    ASSERT_EQ(SetOrientationView(r), 0);
    EXPECT_EQ(r.image.width, 2u);
    EXPECT_EQ(r.image.height, 3u);
    EXPECT_EQ(r.image.pixels[0], 10);                                           // working (0, 0) is source (0, 1)
    EXPECT_EQ(r.image.pixels[1 * r.image.pixelStep + 2 * r.image.rowStep], 2);  // (1, 2) is (2, 0)
}

// The orientation is left at its default, which has to act as code 0. The view must point at the
// source memory itself, with the ordinary channel and stride steps.
TEST(SmoothingRequest, AsStoredViewIsTheSourceItself)
{
    std::vector<std::uint8_t> src(12);
    SmoothingRequest r;
    r.srcWidth = 2, r.srcHeight = 2, r.srcStride = 6, r.srcPixels = src.data();
    r.image.chan = 3;
    ASSERT_EQ(SetOrientationView(r), 0);
    EXPECT_EQ(r.image.pixels, src.data());
    EXPECT_EQ(r.image.pixelStep, 3);
    EXPECT_EQ(r.image.rowStep, 6);
    EXPECT_EQ(r.image.oriented, 0);
}

// 8 is the first value past the valid codes. The call must return -1 and leave the view's pointer
// null.
TEST(SmoothingRequest, OrientationCodeAboveSevenIsRefused)
{
    std::vector<std::uint8_t> src(4);
    SmoothingRequest r;
    r.srcWidth = 2, r.srcHeight = 2, r.srcStride = 2, r.srcPixels = src.data();
    r.image.chan = 1;
    r.orientation = 8;
    EXPECT_EQ(SetOrientationView(r), -1);
    EXPECT_EQ(r.image.pixels, nullptr);
}

}  // namespace
