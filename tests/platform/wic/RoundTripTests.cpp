// Every container keeps size, resolution, pixel format, ICC profile and pixels through an
// encode and a decode, and an independent reader agrees about what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "FixtureWriters.h"
#include "TestSupport.h"
#include "WicTestSupport.h"

namespace {

using wictest::Bytes;
using wictest::operator<<;
using wictest::Image;

struct Container {
    const char* name;
    GUID guid;
    const char* extension;
    // The colour layout this container's decoder reports for 24-bit input written as given.
    GUID decodedFromBgr;
    GUID decodedFromRgb;
    int tolerance;  // largest per-sample difference after a round trip
};

const Container kContainers[] = {
    {"png", GUID_ContainerFormatPng, "png", GUID_WICPixelFormat24bppRGB, GUID_WICPixelFormat24bppRGB, 0},
    {"jpeg", GUID_ContainerFormatJpeg, "jpg", GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat24bppBGR, 10},
    {"tiff", GUID_ContainerFormatTiff, "tif", GUID_WICPixelFormat24bppRGB, GUID_WICPixelFormat24bppRGB, 0},
    {"wdp", GUID_ContainerFormatWmp, "wdp", GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat24bppRGB, 10},
};

struct Layout {
    const char* name;
    GUID format;
};
const Layout kLayouts[] = {
    {"gray", GUID_WICPixelFormat8bppGray},
    {"bgr", GUID_WICPixelFormat24bppBGR},
    {"rgb", GUID_WICPixelFormat24bppRGB},
};

struct Case {
    Container container;
    Layout layout;
    bool withProfile;
};

std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.container.name << " " << c.layout.name << (c.withProfile ? " with profile" : "");
}

std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.container.name) + "_" + info.param.layout.name +
           (info.param.withProfile ? "_icc" : "");
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const Container& container : kContainers) {
        for (const Layout& layout : kLayouts) {
            for (bool profile : {false, true}) {
                cases.push_back({container, layout, profile});
            }
        }
    }
    return cases;
}

Bytes SwapChannels(Bytes pixels)
{
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        std::swap(pixels[i], pixels[i + 2]);
    }
    return pixels;
}

class RoundTrip : public wictest::ParamTest<Case> {
protected:
    Image Source() const
    {
        const Case& c = GetParam();
        // Odd sizes catch padding and partial macroblock or strip errors.
        Image image = wictest::Pattern(67, 45, c.layout.format);
        image.dpiX = 300.0;
        image.dpiY = 150.0;
        if (c.withProfile) {
            image.profile = wictest::IccProfile(c.layout.format == GUID_WICPixelFormat8bppGray ? "GRAY" : "RGB ");
        }
        return image;
    }

    GUID ExpectedFormat() const
    {
        const Case& c = GetParam();
        if (c.layout.format == GUID_WICPixelFormat8bppGray) {
            return GUID_WICPixelFormat8bppGray;
        }
        return c.layout.format == GUID_WICPixelFormat24bppBGR ? c.container.decodedFromBgr : c.container.decodedFromRgb;
    }
};

TEST_P(RoundTrip, KeepsSizeResolutionFormatProfileAndPixels)
{
    const Case& c = GetParam();
    const Image source = Source();
    wictest::EncodeOptions options;
    options.rowsPerWrite = 7;
    const Bytes file = wictest::Encode(c.container.guid, source, options);
    ASSERT_FALSE(file.empty());

    const wictest::Decoded decoded = wictest::Decode(file);
    ASSERT_EQ(S_OK, decoded.hr);
    EXPECT_EQ(c.container.guid, decoded.container);
    EXPECT_EQ(source.width, decoded.image.width);
    EXPECT_EQ(source.height, decoded.image.height);
    EXPECT_NEAR(source.dpiX, decoded.image.dpiX, 0.01);
    EXPECT_NEAR(source.dpiY, decoded.image.dpiY, 0.01);
    EXPECT_EQ(ExpectedFormat(), decoded.image.format);
    EXPECT_EQ(source.profile, decoded.image.profile);

    const bool swapped = decoded.image.format != source.format && source.format != GUID_WICPixelFormat8bppGray;
    const Bytes pixels = swapped ? SwapChannels(decoded.image.pixels) : decoded.image.pixels;
    EXPECT_LE(wictest::MaxDifference(source.pixels, pixels), c.container.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Containers, RoundTrip, testing::ValuesIn(AllCases()), CaseName);

// Resolutions that are not whole dots per inch, stored as each container stores them: an
// encode of the decoded image gives back exactly the value the source decoded to (the page's
// Viewbox arithmetic depends on it; 118 dots/cm once came back as 300 dpi).
struct StoredResolution {
    const char* name;
    std::function<Bytes()> source;
};

wictest::JpegFixture JpegWith(int unit, int x, int y, Bytes exif = {})
{
    wictest::JpegFixture f;
    f.densityUnit = unit;
    f.densityX = x;
    f.densityY = y;
    f.jfif = exif.empty();
    f.exif = std::move(exif);
    return f;
}

wictest::TiffFixture TiffWith(double value, int unit)
{
    wictest::TiffFixture f;
    f.dpi = value;
    f.resolutionUnit = unit;
    return f;
}

const StoredResolution kStoredResolutions[] = {
    {"jpeg_jfif_dots_per_cm", [] { return wictest::WriteJpeg(JpegWith(2, 118, 38)); }},
    {"jpeg_exif_rationals_per_inch",
     [] { return wictest::WriteJpeg(JpegWith(0, 1, 1, wictest::ExifWithResolution(29972, 9652, 2, 100))); }},
    {"jpeg_exif_rationals_per_cm",
     [] { return wictest::WriteJpeg(JpegWith(0, 1, 1, wictest::ExifWithResolution(1181, 381, 3, 10))); }},
    {"jpeg_exif_thirds",
     [] { return wictest::WriteJpeg(JpegWith(0, 1, 1, wictest::ExifWithResolution(1000, 500, 2, 3))); }},
    {"png_phys",
     [] {
         wictest::PngFixture f;
         f.dpi = 299.72;
         return wictest::WritePng(f);
     }},
    {"tiff_per_cm", [] { return wictest::WriteTiff(TiffWith(118.0, 3)); }},
    {"tiff_fraction_per_inch", [] { return wictest::WriteTiff(TiffWith(96.52, 2)); }},
    {"wdp_floats",
     [] {
         Image image = wictest::Pattern(16, 8, GUID_WICPixelFormat24bppBGR);
         image.dpiX = static_cast<double>(299.72f);
         image.dpiY = static_cast<double>(96.52f);
         return wictest::Encode(GUID_ContainerFormatWmp, image);
     }},
};

class KeepsResolution : public wictest::ParamTest<StoredResolution> {};

TEST_P(KeepsResolution, ExactlyThroughAnEncode)
{
    const wictest::Decoded source = wictest::Decode(GetParam().source());
    ASSERT_EQ(S_OK, source.hr);
    ASSERT_NE(std::round(source.image.dpiX), source.image.dpiX) << "the fixture should not be whole dots per inch";

    const wictest::Decoded again = wictest::Decode(wictest::Encode(source.container, source.image));
    ASSERT_EQ(S_OK, again.hr);
    EXPECT_EQ(source.image.dpiX, again.image.dpiX);
    EXPECT_EQ(source.image.dpiY, again.image.dpiY);
}

INSTANTIATE_TEST_SUITE_P(Containers, KeepsResolution, testing::ValuesIn(kStoredResolutions),
                         [](const auto& info) { return std::string(info.param.name); });

// An encode given up half way (a failed page, a stop) frees everything the codec holds; the
// sanitizer build sees a leak here (JPEG XR once kept about 300 KB an encode).
class AbandonedEncode : public wictest::ParamTest<Container> {};

TEST_P(AbandonedEncode, FreesTheCodecsState)
{
    const Image image = wictest::Pattern(300, 200, GUID_WICPixelFormat24bppBGR);
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    for (UINT rowsWritten : {0u, 17u, 199u}) {
        ComPtr<IWICBitmapEncoder> encoder;
        ASSERT_EQ(S_OK, factory->CreateEncoder(GetParam().guid, nullptr, encoder.put()));
        ComPtr<IStream> output = wictest::StreamOver({});
        ASSERT_EQ(S_OK, encoder->Initialize(output.Get(), WICBitmapEncoderNoCache));
        ComPtr<IWICBitmapFrameEncode> frame;
        ComPtr<IPropertyBag2> bag;
        ASSERT_EQ(S_OK, encoder->CreateNewFrame(frame.put(), bag.put()));
        ASSERT_EQ(S_OK, frame->Initialize(bag.Get()));
        ASSERT_EQ(S_OK, frame->SetSize(image.width, image.height));
        GUID format = image.format;
        ASSERT_EQ(S_OK, frame->SetPixelFormat(&format));
        const UINT stride = image.width * 3;
        if (rowsWritten > 0) {
            ASSERT_EQ(S_OK, frame->WritePixels(rowsWritten, stride, stride * rowsWritten,
                                               const_cast<BYTE*>(image.pixels.data())));
        }
        // Released without a commit.
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, AbandonedEncode, testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

// An image that starts part-way into a stream: the decoder takes the current position as the
// image's start, and the containers' internal offsets count from there.
class EmbeddedImage : public wictest::ParamTest<Container> {};

TEST_P(EmbeddedImage, DecodesFromTheStreamsCurrentPosition)
{
    const Image image = wictest::Pattern(33, 21, GUID_WICPixelFormat8bppGray);
    const Bytes file = wictest::Encode(GetParam().guid, image);
    const wictest::Decoded decoded = wictest::Decode(file, nullptr, 1000);
    ASSERT_EQ(S_OK, decoded.hr);
    EXPECT_LE(wictest::MaxDifference(image.pixels, decoded.image.pixels), GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(Containers, EmbeddedImage, testing::ValuesIn(kContainers),
                         [](const testing::TestParamInfo<Container>& info) { return std::string(info.param.name); });

// Print profiles run to hundreds of kilobytes; JPEG spreads them over several markers.
class LargeProfile : public wictest::ParamTest<Container> {};

TEST_P(LargeProfile, SurvivesIntact)
{
    Image image = wictest::Pattern(40, 30, GUID_WICPixelFormat24bppRGB);
    image.profile = wictest::IccProfile("RGB ", 300000);
    const wictest::Decoded decoded = wictest::Decode(wictest::Encode(GetParam().guid, image));
    ASSERT_EQ(S_OK, decoded.hr);
    EXPECT_TRUE(image.profile == decoded.image.profile) << decoded.image.profile.size() << " bytes came back";
}

INSTANTIATE_TEST_SUITE_P(Containers, LargeProfile, testing::ValuesIn(kContainers),
                         [](const testing::TestParamInfo<Container>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The system's encoders take colour with alpha blue first; ours store it as PNG and TIFF
// hold it, red first: the very file of its red-first twin, whether the rows come whole, one
// by one, or past the working memory (libpng's own path, whose filters are judged on them).
TEST(BlueFirstAlpha, IsWrittenAsTheFileOfItsRedFirstTwin)
{
    const struct {
        const char* name;
        GUID container;
        UINT rowsPerWrite;
        UINT64 workingBytes;  // 0: as it is
    } kCases[] = {
        {"png whole", GUID_ContainerFormatPng, 0, 0},
        {"png row by row", GUID_ContainerFormatPng, 1, 0},
        {"png past the working memory", GUID_ContainerFormatPng, 0, 4000},
        {"tiff", GUID_ContainerFormatTiff, 0, 0},
        {"tiff row by row", GUID_ContainerFormatTiff, 1, 0},
    };
    const Image rgba = wictest::Pattern(67, 45, GUID_WICPixelFormat32bppRGBA);
    Image bgra = rgba;
    bgra.format = GUID_WICPixelFormat32bppBGRA;
    for (std::size_t at = 0; at + 3 < bgra.pixels.size(); at += 4) {
        std::swap(bgra.pixels[at], bgra.pixels[at + 2]);
    }
    for (const auto& c : kCases) {
        QvImagingLimits saved{};
        QvGetImagingLimits(&saved);
        QvImagingLimits limits = saved;
        if (c.workingBytes != 0) {
            limits.maxWorkingBytes = c.workingBytes;
        }
        QvSetImagingLimits(&limits);
        wictest::EncodeOptions options;
        options.rowsPerWrite = c.rowsPerWrite;
        const Bytes red = wictest::Encode(c.container, rgba, options);
        const Bytes blue = wictest::Encode(c.container, bgra, options);
        QvSetImagingLimits(&saved);
        EXPECT_TRUE(blue == red) << c.name;
        const wictest::Decoded decoded = wictest::Decode(blue);
        ASSERT_EQ(decoded.hr, S_OK) << c.name;
        EXPECT_EQ(decoded.image.format, GUID_WICPixelFormat32bppRGBA) << c.name;
        EXPECT_TRUE(decoded.image.pixels == rgba.pixels) << c.name;
    }
}

}  // namespace
