// Every container keeps size, resolution, pixel format, ICC profile and pixels through an
// encode and a decode, and an independent reader agrees about what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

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

// An image that starts part-way into a stream: the decoder takes the current position as the
// image's start, and the containers' internal offsets count from there.
class EmbeddedImage : public wictest::ParamTest<Container> {};

TEST_P(EmbeddedImage, DecodesFromTheStreamsCurrentPosition)
{
    const Image image = wictest::Pattern(33, 21, GUID_WICPixelFormat8bppGray);
    const Bytes file = wictest::Encode(GetParam().guid, image);
    Bytes framed(1000 + file.size(), 0x5A);
    std::copy(file.begin(), file.end(), framed.begin() + 1000);
    ComPtr<IStream> stream = wictest::StreamOver(framed);
    LARGE_INTEGER offset{};
    offset.QuadPart = 1000;
    ASSERT_EQ(S_OK, stream->Seek(offset, STREAM_SEEK_SET, nullptr));
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(S_OK, factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()));
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(S_OK, decoder->GetFrame(0, frame.put()));
    Bytes pixels(image.pixels.size());
    ASSERT_EQ(S_OK, frame->CopyPixels(nullptr, image.width, static_cast<UINT>(pixels.size()), pixels.data()));
    EXPECT_LE(wictest::MaxDifference(image.pixels, pixels), GetParam().tolerance);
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
