// CopyPixels in bands: the same pixels as one whole copy, decoded only as far as asked,
// going back starts again, and bad rectangles, strides and buffers are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "FixtureWriters.h"
#include "WicTestSupport.h"

namespace {

using wictest::Bytes;
using wictest::operator<<;

// Noise does not compress, so a first band is a small part of even a compressed file.
wictest::Image Noise(UINT width, UINT height, REFGUID format)
{
    // The fixed starting seed gives the same samples on each run, so the compressed size that the
    // streaming checks depend on does not vary between runs.
    wictest::Image image = wictest::Pattern(width, height, format);
    UINT seed = 99;
    for (BYTE& sample : image.pixels) {
        seed = seed * 1103515245u + 12345u;
        // Half a sample is at most 127 and the top seven bits of the seed are at most 127, so the
        // sum peaks at 254 and cannot wrap.
        sample = static_cast<BYTE>(sample / 2 + (seed >> 25));
    }
    return image;
}

struct Source {
    const char* name;
    // Kept as a function so that no encoder runs while the table is being built; the fixture's
    // SetUp calls it once the test is running.
    std::function<Bytes()> make;
    // Whether the first band must be served from the first part of the file.
    bool streams;
};

// Tall images, so that a first band is a small part of the file.
const Source kSources[] = {
    {"png", [] { return wictest::Encode(GUID_ContainerFormatPng, Noise(256, 600, GUID_WICPixelFormat24bppRGB)); },
     true},
    {"png_interlaced",
     [] {
         wictest::PngFixture f;
         f.width = 64;
         f.height = 300;
         f.interlaced = true;
         return wictest::WritePng(f);
     },
     false},
    {"jpeg", [] { return wictest::Encode(GUID_ContainerFormatJpeg, Noise(512, 1600, GUID_WICPixelFormat24bppBGR)); },
     true},
    {"jpeg_progressive",
     [] {
         wictest::JpegFixture f;
         f.width = 64;
         f.height = 300;
         f.progressive = true;
         return wictest::WriteJpeg(f);
     },
     false},
    {"tiff_strips",
     [] {
         wictest::TiffFixture f;
         f.width = 64;
         f.height = 600;
         f.rowsPerStrip = 8;
         f.compression = 5;  // LZW
         return wictest::WriteTiff(f);
     },
     true},
    {"tiff_tiles",
     [] {
         wictest::TiffFixture f;
         f.width = 70;
         f.height = 600;
         f.tile = 32;
         return wictest::WriteTiff(f);
     },
     true},
    {"wdp",
     [] { return wictest::Encode(GUID_ContainerFormatWmp, wictest::Pattern(64, 300, GUID_WICPixelFormat24bppRGB)); },
     false},
};

// Decodes the file whole in SetUp and keeps the result as the reference. Each test then opens its
// own stream over the same bytes and compares partial copies with it.
class Bands : public wictest::ParamTest<Source> {
protected:
    void SetUp() override
    {
        m_file = GetParam().make();
        m_whole = wictest::Decode(m_file);
        // A fatal failure here makes gtest skip the test body, so no test runs with a stride of
        // zero or an empty reference image.
        ASSERT_EQ(S_OK, m_whole.hr);
        // Rows are packed without padding, so the sample at (x, y) starts at y * m_stride + x *
        // bytes per pixel in the reference and in the banded copies.
        m_stride = m_whole.image.width * wictest::BytesPerPixel(m_whole.image.format);
    }

    void TearDown() override
    {
        // As a member, the factory would otherwise live until the fixture's destructor, which runs
        // after TearDown. Dropping it here releases it before the base class's TearDown.
        m_factory = nullptr;
        ParamTest<Source>::TearDown();
    }

    ComPtr<IWICBitmapFrameDecode> Frame(IStream* stream)
    {
        ComPtr<IWICBitmapDecoder> decoder;
        // The ASSERT macros need a function returning void, so failures are recorded with EXPECT
        // and a null frame is returned. Callers must assert on the frame before using it.
        EXPECT_EQ(S_OK,
                  m_factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()));
        ComPtr<IWICBitmapFrameDecode> frame;
        if (decoder) {
            EXPECT_EQ(S_OK, decoder->GetFrame(0, frame.put()));
        }
        // The local decoder pointer is released on return, so the frame has to keep working
        // without its caller holding the decoder.
        return frame;
    }

    // Copies full-width rows to the place they have in the whole image. The buffer must already
    // have the whole image's size, and y + rows must not pass the image height.
    HRESULT CopyBand(IWICBitmapFrameDecode* frame, INT y, INT rows, Bytes& out)
    {
        const WICRect rect{0, y, static_cast<INT>(m_whole.image.width), rows};
        // The size passed covers just this band, while the pointer is moved to row y; the cast
        // makes that offset a size_t multiplication.
        return frame->CopyPixels(&rect, m_stride, m_stride * rows, out.data() + static_cast<size_t>(y) * m_stride);
    }

    ComPtr<IWICImagingFactory> m_factory = wictest::NewFactory();
    Bytes m_file;
    wictest::Decoded m_whole;
    UINT m_stride = 0;
};

TEST_P(Bands, SuccessiveBandsMatchOneWholeCopy)
{
    ComPtr<IStream> stream = wictest::StreamOver(m_file);
    ComPtr<IWICBitmapFrameDecode> frame = Frame(stream.Get());
    ASSERT_TRUE(frame);
    Bytes banded(m_whole.image.pixels.size());
    const INT height = static_cast<INT>(m_whole.image.height);
    // 37 is a multiple of neither the 8-row strips nor the 32-row tiles, so bands start and end
    // inside them. With 600 rows the loop makes 16 full bands (592 rows) and a last one of 8,
    // which std::min cuts to fit.
    for (INT y = 0; y < height; y += 37) {
        ASSERT_EQ(S_OK, CopyBand(frame.Get(), y, std::min(37, height - y), banded));
    }
    EXPECT_EQ(m_whole.image.pixels, banded);
}

TEST_P(Bands, GoingBackStartsAgainWithTheSamePixels)
{
    ComPtr<IStream> stream = wictest::StreamOver(m_file);
    ComPtr<IWICBitmapFrameDecode> frame = Frame(stream.Get());
    ASSERT_TRUE(frame);
    Bytes banded(m_whole.image.pixels.size());
    ASSERT_EQ(S_OK, CopyBand(frame.Get(), 100, 20, banded));
    // Rows 10 to 29 lie above the band just read, so a decoder that can only move forward has to
    // start again from the top of the image.
    ASSERT_EQ(S_OK, CopyBand(frame.Get(), 10, 20, banded));
    const size_t from = 10 * static_cast<size_t>(m_stride);
    const size_t to = 120 * static_cast<size_t>(m_stride);
    for (size_t i = from; i < to; ++i) {
        // Rows 30 to 99 were never requested and still hold the zeros of the fresh buffer, so the
        // comparison covers just rows 10 to 29 and 100 to 119.
        if (i < 30 * static_cast<size_t>(m_stride) || i >= 100 * static_cast<size_t>(m_stride)) {
            ASSERT_EQ(m_whole.image.pixels[i], banded[i]) << "byte " << i;
        }
    }
}

TEST_P(Bands, SubRectangleIsThatPartOfTheImage)
{
    ComPtr<IStream> stream = wictest::StreamOver(m_file);
    ComPtr<IWICBitmapFrameDecode> frame = Frame(stream.Get());
    ASSERT_TRUE(frame);
    const UINT bpp = wictest::BytesPerPixel(m_whole.image.format);
    // Columns 5 to 21 and rows 50 to 58 fit inside the smallest source, which is 64 by 300.
    const WICRect rect{5, 50, 17, 9};
    // At three bytes per pixel a row has 51 bytes of samples and a stride of 54, so a decoder that
    // ignored the stride would put the second row three bytes early.
    const UINT stride = 17 * bpp + 3;  // padded rows
    Bytes part(stride * 9);
    ASSERT_EQ(S_OK, frame->CopyPixels(&rect, stride, static_cast<UINT>(part.size()), part.data()));
    for (UINT y = 0; y < 9; ++y) {
        for (UINT i = 0; i < 17 * bpp; ++i) {
            // In a 64-pixel-wide image of three bytes per pixel, the first byte compared is 50 *
            // 192 + 15 = 9615 in the reference and 0 in the part. The padding bytes are not
            // compared.
            ASSERT_EQ(m_whole.image.pixels[(50 + y) * m_stride + 5 * bpp + i], part[y * stride + i]) << y << "," << i;
        }
    }
}

// gtest accepts only letters, digits and underscores in a parameter's name and needs the names to
// be distinct, which limits what the name column may hold.
INSTANTIATE_TEST_SUITE_P(Layouts, Bands, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// Interlaced PNG and progressive JPEG are decoded whole by design, and JPEG XR reads its
// compressed file in full before it decodes bands.
class StreamingBands : public Bands {};

TEST_P(StreamingBands, FirstBandReadsOnlyThePartOfTheFileItNeeds)
{
    // The fixture's whole decode used another stream, so this one counts just the reads of the
    // band below.
    wictest::ProbeStream stream(m_file);
    {
        ComPtr<IWICBitmapFrameDecode> frame = Frame(&stream);
        ASSERT_TRUE(frame);
        Bytes banded(m_whole.image.pixels.size());
        ASSERT_EQ(S_OK, CopyBand(frame.Get(), 0, 16, banded));
        // Sixteen rows are under 3% of the 600-row images and 1% of the 1600-row one, so a quarter
        // of the file leaves room for headers and read-ahead.
        EXPECT_LT(stream.BytesRead(), m_file.size() / 4) << "of " << m_file.size();
    }
    // The inner scope has released the frame by now, which leaves the one reference the stream
    // object itself started with.
    EXPECT_EQ(1u, stream.References()) << "the decoder keeps no reference after it is gone";
}

std::vector<Source> StreamingSources()
{
    std::vector<Source> sources;
    std::copy_if(std::begin(kSources), std::end(kSources), std::back_inserter(sources),
                 [](const Source& s) { return s.streams; });
    return sources;
}

INSTANTIATE_TEST_SUITE_P(Layouts, StreamingBands, testing::ValuesIn(StreamingSources()),
                         [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// Tall images in bands within a working limit far below the decoded image's size: only a
// decoder that keeps a few rows at a time gets through. (JPEG XR also needs its compressed
// file to fit; this one does.)
struct Tall {
    const char* name;
    GUID container;
    GUID format;
};

const Tall kTall[] = {
    {"png", GUID_ContainerFormatPng, GUID_WICPixelFormat24bppRGB},
    {"jpeg", GUID_ContainerFormatJpeg, GUID_WICPixelFormat24bppBGR},
    {"tiff", GUID_ContainerFormatTiff, GUID_WICPixelFormat8bppGray},
    {"wdp", GUID_ContainerFormatWmp, GUID_WICPixelFormat24bppRGB},
};

class SmallWorkingLimit : public wictest::ParamTest<Tall> {};

TEST_P(SmallWorkingLimit, BandsOfATallImageDecode)
{
    const wictest::Image image = wictest::Pattern(512, 3000, GetParam().format);
    const Bytes file = wictest::Encode(GetParam().container, image);
    QvImagingLimits saved{};
    QvGetImagingLimits(&saved);
    const QvImagingLimits small{saved.maxPixels, 512 * 1024};
    // The smallest case is the grey one: 512 * 3000 = 1,536,000 bytes against twice the limit,
    // 1,048,576. This guards the test's purpose should the sizes be changed.
    ASSERT_GT(image.pixels.size(), 2 * small.maxWorkingBytes);
    // Set after encoding, so the small limit applies to the decode alone.
    QvSetImagingLimits(&small);
    const wictest::Decoded decoded = wictest::Decode(file);
    // Restored before the assertions, because a failing ASSERT leaves the function at once and
    // later tests would inherit the small limit.
    QvSetImagingLimits(&saved);
    ASSERT_EQ(S_OK, decoded.hr);
    EXPECT_EQ(3000u, decoded.image.height);
}

INSTANTIATE_TEST_SUITE_P(Containers, SmallWorkingLimit, testing::ValuesIn(kTall),
                         [](const testing::TestParamInfo<Tall>& info) { return std::string(info.param.name); });

struct BadCopy {
    const char* name;
    WICRect rect;
    // The deltas let a case spoil one argument at a time while the others stay exact.
    int strideDelta;  // added to the exact row size
    int bufferDelta;  // added to the exact buffer size
    HRESULT expected;
};

// The rectangles are chosen against a 64 by 24 grey image: 10 + 60 = 70 passes the right edge and
// 20 + 10 = 30 passes the bottom.
const BadCopy kBadCopies[] = {
    {"right_edge", {10, 0, 60, 2}, 0, 0, E_INVALIDARG},
    {"bottom_edge", {0, 20, 64, 10}, 0, 0, E_INVALIDARG},
    {"negative", {-1, 0, 4, 1}, 0, 0, E_INVALIDARG},
    {"empty", {0, 0, 0, 1}, 0, 0, E_INVALIDARG},
    {"short_stride", {0, 0, 64, 2}, -1, 0, E_INVALIDARG},
    {"short_buffer", {0, 0, 64, 2}, 0, -1, WINCODEC_ERR_INSUFFICIENTBUFFER},
    {"huge", {0, 0, 0x7fffffff, 0x7fffffff}, 0, 0, E_INVALIDARG},
};

class BadCopyPixels : public wictest::ParamTest<BadCopy> {};

TEST_P(BadCopyPixels, IsRefusedWithoutTouchingTheBuffer)
{
    const Bytes file = wictest::Encode(GUID_ContainerFormatPng, wictest::Pattern(64, 24, GUID_WICPixelFormat8bppGray));
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    ComPtr<IStream> stream = wictest::StreamOver(file);
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(S_OK,
              factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()));
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(S_OK, decoder->GetFrame(0, frame.put()));
    const BadCopy& c = GetParam();
    // The empty case has a width of 0; raising it to 1 keeps the stride and the buffer size above
    // zero, so the rectangle remains the one thing wrong.
    const INT width = std::max(c.rect.Width, 1);
    const INT height = std::max(c.rect.Height, 1);
    const UINT stride = static_cast<UINT>(std::min(width, 64) + c.strideDelta);
    // The last row needs its samples but not a full stride. For short_buffer that is 64 * 1 + 64 -
    // 1 = 127 bytes, one too few. Capping at the image's size keeps the huge case to 64 * 23 + 64
    // = 1536 bytes.
    const UINT size =
        static_cast<UINT>(static_cast<int>(stride) * (std::min(height, 24) - 1) + std::min(width, 64) + c.bufferDelta);
    // The 16 extra bytes are not announced to CopyPixels, so a write past the stated size would
    // show up in the final comparison too.
    Bytes buffer(size + 16, 0xAB);
    EXPECT_EQ(c.expected, frame->CopyPixels(&c.rect, stride, size, buffer.data()));
    EXPECT_EQ(Bytes(size + 16, 0xAB), buffer);
}

INSTANTIATE_TEST_SUITE_P(Rectangles, BadCopyPixels, testing::ValuesIn(kBadCopies),
                         [](const testing::TestParamInfo<BadCopy>& info) { return std::string(info.param.name); });

}  // namespace
