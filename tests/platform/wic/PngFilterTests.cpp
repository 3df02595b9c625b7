// PNG output filters: a graphic is written unfiltered (smaller and sooner), anything else with
// adaptive filters; the pixels come back the same either way, in every layout the encoder
// takes, on the path that keeps the image whole and on libpng's, row by row.
#include <gtest/gtest.h>

#include <png.h>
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
            const BYTE channels[4] = {static_cast<BYTE>(line    ? 0
                                                        : block ? 200
                                                                : 255),
                                      static_cast<BYTE>(line    ? 0
                                                        : block ? 40
                                                                : 255),
                                      static_cast<BYTE>(line    ? 0
                                                        : block ? 30
                                                                : 255),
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

// Bands that each favour one adaptive filter: a ramp along the rows (the left neighbour
// predicts it), columns of their own values (the pixel above does), columns beside rows of
// their own values (only the Paeth predictor gets both halves), and the mean of the left and
// upper neighbours (the average does). Few pixels equal their left neighbour: no graphic.
Image Photo(UINT width, UINT height, REFGUID format)
{
    const std::size_t bytes = BytesPerPixel(format);
    Image image;
    image.width = width;
    image.height = height;
    image.format = format;
    image.pixels.resize(std::size_t{width} * height * bytes);
    const auto scatter = [](UINT n) { return static_cast<BYTE>((n * 2654435761u) >> 24); };
    std::vector<BYTE> base(std::size_t{width} * height);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            const UINT band = y * 4 / height;
            BYTE& value = base[std::size_t{y} * width + x];
            value = band == 0   ? static_cast<BYTE>(x * 5 + y)
                    : band == 1 ? scatter(x)
                    : band == 2 ? (x < width / 2 ? scatter(x) : scatter(y + 1000))
                    : x == 0    ? scatter(y + 2000)
                                : static_cast<BYTE>(
                                   (base[std::size_t{y} * width + x - 1] + base[std::size_t{y - 1} * width + x]) / 2);
            for (std::size_t c = 0; c < bytes; ++c) {
                image.pixels[(std::size_t{y} * width + x) * bytes + c] = static_cast<BYTE>(value + 40 * c);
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
        const std::size_t length =
            (std::size_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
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
    const Image image = c.graphic ? Graphic(96, 64, c.format) : Photo(96, 64, c.format);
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
    if (!c.graphic) {
        // A filter's prediction is checked by the decode below only where it was chosen.
        for (int filter : {PNG_FILTER_VALUE_SUB, PNG_FILTER_VALUE_UP, PNG_FILTER_VALUE_AVG, PNG_FILTER_VALUE_PAETH}) {
            EXPECT_NE(std::find(filters.begin(), filters.end(), filter), filters.end()) << "filter " << filter;
        }
    }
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

INSTANTIATE_TEST_SUITE_P(
    Images, PngFilters,
    testing::Values(FilterCase{"GraphicWhole", true, 0, true},
                    FilterCase{"GraphicWholeBgr", true, 0, true, GUID_WICPixelFormat24bppBGR},
                    FilterCase{"GraphicWholeGrey", true, 0, true, GUID_WICPixelFormat8bppGray},
                    FilterCase{"GraphicWholeGreyAlpha", true, 0, true, GUID_WICPixelFormat16bppGrayAlpha},
                    FilterCase{"GraphicWholeRgba", true, 0, true, GUID_WICPixelFormat32bppRGBA},
                    // Kept until the last row, so judged on all of them.
                    FilterCase{"GraphicRowByRow", true, 1, true},
                    // Our own filters, in every layout (the left neighbour is
                    // one pixel back, whatever its size).
                    FilterCase{"PhotoWhole", false, 0, false},
                    FilterCase{"PhotoRowByRowBgr", false, 1, false, GUID_WICPixelFormat24bppBGR},
                    FilterCase{"PhotoWholeGrey", false, 0, false, GUID_WICPixelFormat8bppGray},
                    FilterCase{"PhotoWholeGreyAlpha", false, 0, false, GUID_WICPixelFormat16bppGrayAlpha},
                    FilterCase{"PhotoWholeRgba", false, 0, false, GUID_WICPixelFormat32bppRGBA},
                    // Too large to keep whole: libpng's path, row by row.
                    FilterCase{"GraphicWholeBeyondWorkingMemory", true, 0, true, GUID_WICPixelFormat24bppRGB, 20000},
                    FilterCase{"GraphicRowByRowBeyondWorkingMemory", true, 1, false, GUID_WICPixelFormat24bppRGB,
                               20000},
                    FilterCase{"PhotoWholeBeyondWorkingMemory", false, 0, false, GUID_WICPixelFormat24bppRGB, 20000}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
