// JPEG XR with alpha: our encoder writes it and our decoder reads it back, and files as
// jxrlib's own encoder writes them (a separate alpha plane, interleaved alpha, BGRA, 16-bit
// samples) decode exactly; a file cut off in its alpha plane is still refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "FixtureWriters.h"
#include "WicTestSupport.h"

namespace {

using wictest::Bytes;

constexpr USHORT kAlphaOffsetTag = 0xBCC2;
constexpr USHORT kAlphaByteCountTag = 0xBCC3;

// Colour ramps under an alpha that changes inside every 16-row macroblock and every 64-row
// band: a disc with a soft rim on transparent ground, and a column of noise-like values.
// 16-bit samples repeat the byte, so every value is exact in either depth.
Bytes LogoPixels(UINT width, UINT height, REFGUID format)
{
    const bool wide = format == GUID_WICPixelFormat64bppRGBA;
    const bool bgr = format == GUID_WICPixelFormat32bppBGRA;
    Bytes pixels;
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            const double r = std::hypot(x + 0.5 - width / 2.0, y + 0.5 - height / 2.0);
            const double radius = std::min(width, height) / 3.0;
            BYTE alpha = r < radius ? 255 : (r < radius + 4 ? static_cast<BYTE>(255 * (radius + 4 - r) / 4) : 0);
            if (x % 29 == 3) {
                alpha = static_cast<BYTE>(x * 31 + y * 17);
            }
            const BYTE red = static_cast<BYTE>(x * 5 + 10);
            const BYTE green = static_cast<BYTE>(y * 3 + 20);
            const BYTE blue = static_cast<BYTE>((x + y) * 2);
            const BYTE samples[4] = {bgr ? blue : red, green, bgr ? red : blue, alpha};
            for (BYTE s : samples) {
                pixels.push_back(s);
                if (wide) {
                    pixels.push_back(s);
                }
            }
        }
    }
    return pixels;
}

// The logo in jxrlib's own planar-alpha form, at the fixture's default format.
wictest::JxrFixture PlanarLogo(UINT width, UINT height)
{
    wictest::JxrFixture fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.planarAlpha = true;
    fixture.pixels = LogoPixels(width, height, fixture.format);
    return fixture;
}

struct Difference {
    int colour = 0;
    int alpha = 0;
};

Difference Compare(const Bytes& expected, const Bytes& got, UINT sampleBytes)
{
    Difference d;
    EXPECT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < std::min(expected.size(), got.size()); i += sampleBytes) {
        int a = expected[i];
        int b = got[i];
        if (sampleBytes == 2) {
            a |= expected[i + 1] << 8;
            b |= got[i + 1] << 8;
        }
        int& worst = (i / sampleBytes) % 4 == 3 ? d.alpha : d.colour;
        worst = std::max(worst, std::abs(a - b));
    }
    return d;
}

// Sizes around the 16-row macroblocks and the decoder's 64-row bands.
struct Size {
    UINT width;
    UINT height;
};
const Size kSizes[] = {{1, 1}, {17, 150}, {64, 128}, {333, 70}};

// Either order goes in; the file holds blue-first colour with alpha, the layout every JPEG XR
// reader takes, and a separate alpha plane that its container measures rightly.
// A JPEG XR frame of the size and format, ready for its rows, writing to a memory stream.
void StartFrame(IWICImagingFactory* factory, UINT width, UINT height, REFGUID pixelFormat,
                ComPtr<IWICBitmapEncoder>& encoder, ComPtr<IWICBitmapFrameEncode>& frame)
{
    ASSERT_EQ(S_OK, factory->CreateEncoder(GUID_ContainerFormatWmp, nullptr, encoder.put()));
    ComPtr<IStream> output = wictest::StreamOver({});
    ASSERT_EQ(S_OK, encoder->Initialize(output.Get(), WICBitmapEncoderNoCache));
    ComPtr<IPropertyBag2> bag;
    ASSERT_EQ(S_OK, encoder->CreateNewFrame(frame.put(), bag.put()));
    ASSERT_EQ(S_OK, frame->Initialize(bag.Get()));
    ASSERT_EQ(S_OK, frame->SetSize(width, height));
    GUID format = pixelFormat;
    ASSERT_EQ(S_OK, frame->SetPixelFormat(&format));
    ASSERT_EQ(format, pixelFormat);
}

TEST(JpegXrAlpha, RoundTripsThroughOurEncoderAndDecoder)
{
    for (const GUID& format : {GUID_WICPixelFormat32bppRGBA, GUID_WICPixelFormat32bppBGRA}) {
        const bool redFirst = format == GUID_WICPixelFormat32bppRGBA;
        for (const Size& size : kSizes) {
            for (const float quality : {1.0f, 0.9f}) {
                const std::string name = std::string(redFirst ? "RGBA " : "BGRA ") + std::to_string(size.width) + "x" +
                                         std::to_string(size.height) + " at " + std::to_string(quality);
                wictest::Image image;
                image.width = size.width;
                image.height = size.height;
                image.format = format;
                image.dpiX = image.dpiY = 300.0;
                image.pixels = LogoPixels(size.width, size.height, format);
                wictest::EncodeOptions options;
                options.quality = quality;
                options.rowsPerWrite = 7;
                const Bytes file = wictest::Encode(GUID_ContainerFormatWmp, image, options);
                const wictest::Decoded decoded = wictest::Decode(file);
                ASSERT_EQ(decoded.hr, S_OK) << name;
                EXPECT_EQ(decoded.container, GUID_ContainerFormatWmp) << name;
                ASSERT_EQ(decoded.image.format, GUID_WICPixelFormat32bppBGRA) << name;
                EXPECT_NEAR(decoded.image.dpiX, 300.0, 0.01) << name;
                // A separate alpha plane, last in the file, whose byte count is a count.
                const UINT32 offset = wictest::JxrEntry(file, kAlphaOffsetTag);
                ASSERT_GT(offset, 0u) << name;
                EXPECT_EQ(wictest::JxrEntry(file, kAlphaByteCountTag), file.size() - offset) << name;
                const Difference d =
                    Compare(LogoPixels(size.width, size.height, GUID_WICPixelFormat32bppBGRA), decoded.image.pixels, 1);
                // Alpha is always lossless; colour only at full quality.
                EXPECT_EQ(d.alpha, 0) << name;
                EXPECT_LE(d.colour, quality == 1.0f ? 0 : 10) << name;
            }
        }
    }
}

TEST(JpegXrAlpha, FilesAsJxrlibWritesThemDecodeExactly)
{
    const struct {
        const char* name;
        GUID format;
        bool planar;
        bool banded;
    } kLayouts[] = {
        {"planar RGBA in bands", GUID_WICPixelFormat32bppRGBA, true, true},
        {"planar RGBA at once", GUID_WICPixelFormat32bppRGBA, true, false},
        {"interleaved RGBA", GUID_WICPixelFormat32bppRGBA, false, true},
        {"planar BGRA", GUID_WICPixelFormat32bppBGRA, true, true},
        {"interleaved BGRA", GUID_WICPixelFormat32bppBGRA, false, true},
        {"planar 16-bit RGBA", GUID_WICPixelFormat64bppRGBA, true, true},
        {"interleaved 16-bit RGBA", GUID_WICPixelFormat64bppRGBA, false, false},
    };
    for (const auto& layout : kLayouts) {
        for (const Size& size : kSizes) {
            const std::string name =
                std::string(layout.name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
            wictest::JxrFixture fixture;
            fixture.width = size.width;
            fixture.height = size.height;
            fixture.format = layout.format;
            fixture.planarAlpha = layout.planar;
            fixture.banded = layout.banded;
            fixture.pixels = LogoPixels(size.width, size.height, layout.format);
            const Bytes file = wictest::WriteJxr(fixture);
            ASSERT_FALSE(file.empty()) << name;
            std::vector<Bytes> variants{file};
            if (layout.planar) {
                // jxrlib gives the plane's end for its byte count; a writer that gives the
                // count itself makes the same image.
                const UINT32 offset = wictest::JxrEntry(file, kAlphaOffsetTag);
                ASSERT_EQ(wictest::JxrEntry(file, kAlphaByteCountTag), file.size()) << name;
                variants.push_back(wictest::PatchJxrEntry(file, kAlphaByteCountTag, file.size() - offset));
            }
            for (const Bytes& variant : variants) {
                const wictest::Decoded decoded = wictest::Decode(variant);
                ASSERT_EQ(decoded.hr, S_OK) << name;
                ASSERT_EQ(decoded.image.format, layout.format) << name;
                const Difference d = Compare(fixture.pixels, decoded.image.pixels,
                                             layout.format == GUID_WICPixelFormat64bppRGBA ? 2 : 1);
                EXPECT_EQ(d.alpha, 0) << name;
                EXPECT_EQ(d.colour, 0) << name;
            }
        }
    }
}

// jxrlib's end offset counts from the image's start, as every offset of the container: a
// file it wrote, starting part-way into a stream, is still read whole.
TEST(JpegXrAlpha, AJxrlibFileInsideALargerStreamDecodes)
{
    const wictest::JxrFixture fixture = PlanarLogo(40, 70);
    const Bytes file = wictest::WriteJxr(fixture);
    ASSERT_FALSE(file.empty());
    const wictest::Decoded decoded = wictest::Decode(file, nullptr, 1000);
    ASSERT_EQ(S_OK, decoded.hr);
    EXPECT_EQ(Compare(fixture.pixels, decoded.image.pixels, 1).alpha, 0);
}

// An encode with alpha given up half way frees the image's and the alpha plane's coding
// state and the plane held aside (the sanitizer build sees a leak or a double end here).
TEST(JpegXrAlpha, AnAbandonedEncodeFreesItsAlphaPlane)
{
    const UINT width = 100;
    const UINT height = 200;
    const Bytes pixels = LogoPixels(width, height, GUID_WICPixelFormat32bppRGBA);
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    // Before any band is coded, after one and after three.
    for (UINT rowsWritten : {0u, 17u, 70u, 199u}) {
        ComPtr<IWICBitmapEncoder> encoder;
        ComPtr<IWICBitmapFrameEncode> frame;
        ASSERT_NO_FATAL_FAILURE(StartFrame(factory.Get(), width, height, GUID_WICPixelFormat32bppRGBA, encoder, frame));
        if (rowsWritten > 0) {
            ASSERT_EQ(S_OK, frame->WritePixels(rowsWritten, width * 4, width * 4 * rowsWritten,
                                               const_cast<BYTE*>(pixels.data())));
        }
        // Released without a commit.
    }
}

// The alpha plane is held aside until the image ends, within the working limit: one that
// outgrows it fails the encode, however the library takes the refused writes.
TEST(JpegXrAlpha, AnAlphaPlaneOverTheWorkingLimitFailsTheEncode)
{
    const UINT width = 128;
    const UINT height = 1024;
    Bytes pixels(std::size_t{width} * height * 4);
    UINT32 noise = 12345;
    for (BYTE& sample : pixels) {
        noise = noise * 1103515245u + 12345u;
        sample = static_cast<BYTE>(noise >> 24);
    }
    QvImagingLimits saved{};
    QvGetImagingLimits(&saved);
    // A band of 64 rows fits; the plane of noise, about a byte a pixel, does not.
    const QvImagingLimits small{saved.maxPixels, 64 * 1024};
    ASSERT_LT(std::size_t{width} * 4 * 64, small.maxWorkingBytes);
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ASSERT_NO_FATAL_FAILURE(StartFrame(factory.Get(), width, height, GUID_WICPixelFormat32bppBGRA, encoder, frame));
    QvSetImagingLimits(&small);
    HRESULT hr = frame->WritePixels(height, width * 4, static_cast<UINT>(pixels.size()), pixels.data());
    if (SUCCEEDED(hr)) {
        hr = frame->Commit();
    }
    QvSetImagingLimits(&saved);
    EXPECT_TRUE(FAILED(hr));
}

// The alpha plane comes last: a file that ends inside it was cut off, whichever way its byte
// count is given, and so was one whose count runs past the end.
TEST(JpegXrAlpha, AnAlphaPlaneCutOffIsRefused)
{
    const wictest::JxrFixture fixture = PlanarLogo(40, 40);
    const Bytes asWritten = wictest::WriteJxr(fixture);
    ASSERT_FALSE(asWritten.empty());
    const UINT32 offset = wictest::JxrEntry(asWritten, kAlphaOffsetTag);
    const UINT32 count = static_cast<UINT32>(asWritten.size()) - offset;
    ASSERT_GT(count, 8u);
    const Bytes counted = wictest::PatchJxrEntry(asWritten, kAlphaByteCountTag, count);
    const struct {
        const char* name;
        Bytes file;
    } kCases[] = {
        {"end as jxrlib writes it", Bytes(asWritten.begin(), asWritten.end() - 8)},
        {"byte count", Bytes(counted.begin(), counted.end() - 8)},
        {"count past the end", wictest::PatchJxrEntry(asWritten, kAlphaByteCountTag, count + 1)},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(wictest::Decode(c.file).hr, WINCODEC_ERR_BADHEADER) << c.name;
    }
}

}  // namespace
