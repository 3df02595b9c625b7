// PNG output filters: a graphic handed over whole is written unfiltered (smaller and sooner),
// anything else with adaptive filters; the pixels come back the same either way, in every
// layout the encoder takes and on both of its compression paths.
#include <gtest/gtest.h>

#include <zlib.h>

#include "WicTestSupport.h"

namespace {

using wictest::Bytes;
using wictest::Image;

std::size_t BytesPerPixel(REFGUID format)
{
    return format == GUID_WICPixelFormat8bppGray         ? 1
           : format == GUID_WICPixelFormat16bppGrayAlpha ? 2
           : format == GUID_WICPixelFormat32bppRGBA      ? 4
                                                         : 3;
}

// Flat-coloured blocks and a line, as a chart would have; the block is translucent where the
// format has alpha, and its channels all differ, so a red-blue mix-up shows.
Image Graphic(UINT width, UINT height, REFGUID format = GUID_WICPixelFormat24bppRGB)
{
    const std::size_t bytes = BytesPerPixel(format);
    Image image;
    image.width = width;
    image.height = height;
    image.format = format;
    image.pixels.resize(std::size_t{width} * height * bytes);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            BYTE* pixel = &image.pixels[(std::size_t{y} * width + x) * bytes];
            const bool block = x > width / 4 && x < width / 2 && y > height / 3;
            const bool line = x == y;
            const BYTE channels[4] = {static_cast<BYTE>(line ? 0 : block ? 200 : 255),
                                      static_cast<BYTE>(line ? 0 : block ? 40 : 255),
                                      static_cast<BYTE>(line ? 0 : block ? 30 : 255),
                                      static_cast<BYTE>(block ? 128 : 255)};
            if (bytes == 2) {
                pixel[0] = channels[0];
                pixel[1] = channels[3];
            } else {
                std::copy(channels, channels + bytes, pixel);
            }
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
    GUID format = GUID_WICPixelFormat24bppRGB;
    UINT64 workingBytes = 0;  // the codecs' working memory, 0: as it is
};

class WorkingBytesScope {
public:
    explicit WorkingBytesScope(UINT64 bytes)
    {
        QvGetImagingLimits(&m_saved);
        QvImagingLimits limits = m_saved;
        if (bytes != 0) {
            limits.maxWorkingBytes = bytes;
        }
        QvSetImagingLimits(&limits);
    }
    ~WorkingBytesScope() { QvSetImagingLimits(&m_saved); }

private:
    QvImagingLimits m_saved{};
};

class PngFilters : public testing::TestWithParam<FilterCase> {};

TEST_P(PngFilters, GraphicsWrittenWholeAreUnfiltered)
{
    const FilterCase& c = GetParam();
    const Image image = c.graphic ? Graphic(96, 64, c.format) : wictest::Pattern(96, 64, c.format);
    wictest::EncodeOptions options;
    options.rowsPerWrite = c.rowsPerWrite;
    Bytes file;
    {
        WorkingBytesScope limit(c.workingBytes);
        file = wictest::Encode(GUID_ContainerFormatPng, image, options);
    }
    const std::vector<int> filters = RowFilters(file, std::size_t{image.width} * BytesPerPixel(c.format));
    ASSERT_EQ(filters.size(), image.height);
    const bool allNone = std::all_of(filters.begin(), filters.end(), [](int filter) { return filter == 0; });
    EXPECT_EQ(allNone, c.unfiltered);
    const wictest::Decoded decoded = wictest::Decode(file);
    ASSERT_EQ(decoded.hr, S_OK);
    // PNG holds red first: BGR rows come back as RGB.
    Image expected = image;
    if (c.format == GUID_WICPixelFormat24bppBGR) {
        expected.format = GUID_WICPixelFormat24bppRGB;
        for (std::size_t at = 0; at + 2 < expected.pixels.size(); at += 3) {
            std::swap(expected.pixels[at], expected.pixels[at + 2]);
        }
    }
    ASSERT_EQ(decoded.image.format, expected.format);
    EXPECT_TRUE(decoded.image.pixels == expected.pixels) << "lossless whatever the filters";
}

INSTANTIATE_TEST_SUITE_P(Images, PngFilters,
                         testing::Values(FilterCase{"GraphicWhole", true, 0, true},
                                         FilterCase{"GraphicWholeBgr", true, 0, true, GUID_WICPixelFormat24bppBGR},
                                         FilterCase{"GraphicWholeGrey", true, 0, true, GUID_WICPixelFormat8bppGray},
                                         FilterCase{"GraphicWholeGreyAlpha", true, 0, true,
                                                    GUID_WICPixelFormat16bppGrayAlpha},
                                         FilterCase{"GraphicWholeRgba", true, 0, true, GUID_WICPixelFormat32bppRGBA},
                                         // Too large to compress in one piece: libpng's path, still unfiltered.
                                         FilterCase{"GraphicWholeBeyondWorkingMemory", true, 0, true,
                                                    GUID_WICPixelFormat24bppRGB, 20000},
                                         FilterCase{"GraphicRowByRow", true, 1, false},
                                         FilterCase{"PhotoWhole", false, 0, false}),
                         [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
