// PNG output filters: a graphic handed over whole is written unfiltered (smaller and sooner),
// anything else with adaptive filters; the pixels come back the same either way.
#include <gtest/gtest.h>

#include <zlib.h>

#include "WicTestSupport.h"

namespace {

using wictest::Bytes;
using wictest::Image;

// Flat-coloured blocks and a line, as a chart would have.
Image Graphic(UINT width, UINT height)
{
    Image image;
    image.width = width;
    image.height = height;
    image.format = GUID_WICPixelFormat24bppRGB;
    image.pixels.resize(std::size_t{width} * height * 3);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            BYTE* pixel = &image.pixels[(std::size_t{y} * width + x) * 3];
            const bool block = x > width / 4 && x < width / 2 && y > height / 3;
            const bool line = x == y;
            pixel[0] = line ? 0 : block ? 200 : 255;
            pixel[1] = line ? 0 : block ? 40 : 255;
            pixel[2] = line ? 0 : block ? 30 : 255;
        }
    }
    return image;
}

// The filter byte of every row (8-bit samples, no interlace): the IDAT data inflated.
std::vector<int> RowFilters(const Bytes& file, std::size_t rowBytes)
{
    Bytes compressed;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = (std::size_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        if (std::equal(file.begin() + at + 4, file.begin() + at + 8, "IDAT")) {
            compressed.insert(compressed.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
        }
        at += length + 12;
    }
    Bytes raw(rowBytes * 4096);
    uLongf size = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &size, compressed.data(), compressed.size()), Z_OK);
    std::vector<int> filters;
    for (std::size_t row = 0; row * (rowBytes + 1) < size; ++row) {
        filters.push_back(raw[row * (rowBytes + 1)]);
    }
    return filters;
}

struct FilterCase {
    const char* name;
    bool graphic;
    UINT rowsPerWrite;
    bool unfiltered;
};

class PngFilters : public testing::TestWithParam<FilterCase> {};

TEST_P(PngFilters, GraphicsWrittenWholeAreUnfiltered)
{
    const FilterCase& c = GetParam();
    const Image image = c.graphic ? Graphic(96, 64) : wictest::Pattern(96, 64, GUID_WICPixelFormat24bppRGB);
    wictest::EncodeOptions options;
    options.rowsPerWrite = c.rowsPerWrite;
    const Bytes file = wictest::Encode(GUID_ContainerFormatPng, image, options);
    const std::vector<int> filters = RowFilters(file, std::size_t{image.width} * 3);
    ASSERT_EQ(filters.size(), image.height);
    const bool allNone = std::all_of(filters.begin(), filters.end(), [](int filter) { return filter == 0; });
    EXPECT_EQ(allNone, c.unfiltered);
    const wictest::Decoded decoded = wictest::Decode(file);
    ASSERT_EQ(decoded.hr, S_OK);
    ASSERT_EQ(decoded.image.format, GUID_WICPixelFormat24bppRGB);
    EXPECT_TRUE(decoded.image.pixels == image.pixels) << "lossless whatever the filters";
}

INSTANTIATE_TEST_SUITE_P(Images, PngFilters,
                         testing::Values(FilterCase{"GraphicWhole", true, 0, true},
                                         FilterCase{"GraphicRowByRow", true, 1, false},
                                         FilterCase{"PhotoWhole", false, 0, false}),
                         [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
