// Odd, lying, truncated and hostile input: every decoder reports what the file really holds,
// and anything it cannot decode fails with a result code, never a crash or a huge allocation.
#include <gtest/gtest.h>

#include <functional>

#include "FixtureWriters.h"
#include "WicTestSupport.h"

namespace {

using wictest::Bytes;
using wictest::operator<<;

// Restores the imaging limits when a test ends, whatever it set.
class LimitsScope {
public:
    LimitsScope() { QvGetImagingLimits(&m_saved); }
    ~LimitsScope() { QvSetImagingLimits(&m_saved); }
    // May be called several times in one test: m_saved is not touched here, so the destructor
    // still restores the limits read by the constructor.
    void Set(UINT64 pixels, UINT64 bytes)
    {
        const QvImagingLimits limits{pixels, bytes};
        QvSetImagingLimits(&limits);
    }

private:
    QvImagingLimits m_saved{};
};

// One row of the layout table. The file is built by a function, so nothing is encoded while the
// static table is set up, only when the row's test runs.
struct Reported {
    const char* name;
    std::function<Bytes()> make;
    GUID format;
    bool copyable;  // whether CopyPixels delivers the native layout
};

// The colour type is PNG's own number: 0 is grey, 2 RGB, 3 palette, 4 grey with alpha and 6 RGB
// with alpha. The depth counts bits per sample, not per pixel, so Png(2, 16) makes 48-bit pixels.
wictest::PngFixture Png(int colourType, int depth, bool transparency = false)
{
    wictest::PngFixture f;
    f.colourType = colourType;
    f.bitDepth = depth;
    f.transparency = transparency;
    return f;
}

// The photometric value is TIFF's own number: 0 is grey with white as zero, 1 grey with black as
// zero, 2 RGB, 3 palette, 5 CMYK and 6 YCbCr. Bits are per sample, so Tiff(4, 16, 2) makes 64-bit
// pixels.
wictest::TiffFixture Tiff(int samples, int bits, int photometric)
{
    wictest::TiffFixture f;
    f.samples = samples;
    f.bitsPerSample = bits;
    f.photometric = photometric;
    return f;
}

// Transparency shows in the expected format even where the colour type has no alpha: 8-bit grey
// becomes 16 bits per pixel with alpha, and 8-bit RGB becomes 32-bit RGBA. The min-is-white TIFF
// is the only row whose pixels cannot be copied.
const Reported kReported[] = {
    {"png_palette8", [] { return wictest::WritePng(Png(3, 8)); }, GUID_WICPixelFormat8bppIndexed, true},
    {"png_palette4", [] { return wictest::WritePng(Png(3, 4)); }, GUID_WICPixelFormat4bppIndexed, true},
    {"png_rgba", [] { return wictest::WritePng(Png(6, 8)); }, GUID_WICPixelFormat32bppRGBA, true},
    {"png_rgb16", [] { return wictest::WritePng(Png(2, 16)); }, GUID_WICPixelFormat48bppRGB, true},
    {"png_gray16", [] { return wictest::WritePng(Png(0, 16)); }, GUID_WICPixelFormat16bppGray, true},
    {"png_gray1", [] { return wictest::WritePng(Png(0, 1)); }, GUID_WICPixelFormatBlackWhite, true},
    {"png_gray_alpha", [] { return wictest::WritePng(Png(4, 8)); }, GUID_WICPixelFormat16bppGrayAlpha, true},
    {"png_gray_transparent", [] { return wictest::WritePng(Png(0, 8, true)); }, GUID_WICPixelFormat16bppGrayAlpha,
     true},
    {"png_rgb_transparent", [] { return wictest::WritePng(Png(2, 8, true)); }, GUID_WICPixelFormat32bppRGBA, true},
    {"jpeg_cmyk",
     [] {
         wictest::JpegFixture f;
         f.components = 4;
         return wictest::WriteJpeg(f);
     },
     GUID_WICPixelFormat32bppCMYK, true},
    {"jpeg_arithmetic",
     [] {
         // Arithmetic coding changes how the coefficients are packed, not the pixels, so the
         // layout expected is that of a colour JPEG.
         wictest::JpegFixture f;
         f.arithmetic = true;
         return wictest::WriteJpeg(f);
     },
     GUID_WICPixelFormat24bppBGR, true},
    {"jpeg_progressive_gray",
     [] {
         wictest::JpegFixture f;
         f.components = 1;
         f.progressive = true;
         return wictest::WriteJpeg(f);
     },
     GUID_WICPixelFormat8bppGray, true},
    {"tiff_gray16", [] { return wictest::WriteTiff(Tiff(1, 16, 1)); }, GUID_WICPixelFormat16bppGray, true},
    {"tiff_rgba", [] { return wictest::WriteTiff(Tiff(4, 8, 2)); }, GUID_WICPixelFormat32bppRGBA, true},
    {"tiff_rgba_associated",
     [] {
         wictest::TiffFixture f = Tiff(4, 8, 2);
         f.extraSample = 1;  // EXTRASAMPLE_ASSOCALPHA
         return wictest::WriteTiff(f);
     },
     GUID_WICPixelFormat32bppPRGBA, true},
    {"tiff_rgba16_associated",
     [] {
         wictest::TiffFixture f = Tiff(4, 16, 2);
         f.extraSample = 1;
         return wictest::WriteTiff(f);
     },
     GUID_WICPixelFormat64bppPRGBA, true},
    {"tiff_palette", [] { return wictest::WriteTiff(Tiff(1, 8, 3)); }, GUID_WICPixelFormat8bppIndexed, true},
    {"tiff_cmyk", [] { return wictest::WriteTiff(Tiff(4, 8, 5)); }, GUID_WICPixelFormat32bppCMYK, true},
    {"tiff_bilevel", [] { return wictest::WriteTiff(Tiff(1, 1, 1)); }, GUID_WICPixelFormatBlackWhite, true},
    {"tiff_jpeg_ycbcr",
     [] {
         // The samples are stored as YCbCr but the row expects RGB, so the conversion has to
         // happen before the format is reported.
         wictest::TiffFixture f = Tiff(3, 8, 6);
         f.compression = 7;  // JPEG
         // A JPEG strip must hold whole blocks, that is, a multiple of 8 rows times the vertical
         // subsampling; 16 suits a factor of 1 or 2.
         f.rowsPerStrip = 16;
         return wictest::WriteTiff(f);
     },
     GUID_WICPixelFormat24bppRGB, true},
    {"tiff_miniswhite", [] { return wictest::WriteTiff(Tiff(1, 8, 0)); }, GUID_WICPixelFormatUndefined, false},
};

class ReportedFormat : public wictest::ParamTest<Reported> {};

// Opening the file, getting its frame, format and size must succeed for every row of the table,
// also for the one that is not copyable. Only the pixel copy may be refused, so a caller can still
// learn what it was given.
TEST_P(ReportedFormat, IsTheLayoutTheFileHolds)
{
    const Bytes file = GetParam().make();
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    ComPtr<IStream> stream = wictest::StreamOver(file);
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(S_OK,
              factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()));
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(S_OK, decoder->GetFrame(0, frame.put()));
    GUID format{};
    ASSERT_EQ(S_OK, frame->GetPixelFormat(&format));
    EXPECT_EQ(GetParam().format, format);
    UINT width = 0;
    UINT height = 0;
    ASSERT_EQ(S_OK, frame->GetSize(&width, &height));
    // The widest layout in the table takes 64 bits, or 8 bytes, per pixel, so one row of any of
    // them fits, with 8 bytes to spare.
    Bytes row(width * 8 + 8);
    const WICRect first{0, 0, static_cast<INT>(width), 1};
    // The whole buffer serves as the stride too. With a single row the stride only has to be at
    // least the row's length, so no case needs its own calculation.
    const HRESULT hr =
        frame->CopyPixels(&first, static_cast<UINT>(row.size()), static_cast<UINT>(row.size()), row.data());
    if (GetParam().copyable) {
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(S_OK, wictest::Decode(file).hr) << "every row, not only the first";
    } else {
        EXPECT_EQ(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, hr);
    }
}

// The name column becomes part of the test's name, so it must be unique within the table and made
// of letters, digits and underscores only. The same holds for the other tables here.
INSTANTIATE_TEST_SUITE_P(Layouts, ReportedFormat, testing::ValuesIn(kReported),
                         [](const testing::TestParamInfo<Reported>& info) { return std::string(info.param.name); });

class PaletteFormat : public qvtest::LeakCheckedTest {};

TEST_F(PaletteFormat, PaletteIndicesComeThroughUnchanged)
{
    const Bytes file = wictest::WritePng(Png(3, 8));
    const wictest::Decoded decoded = wictest::Decode(file);
    ASSERT_EQ(S_OK, decoded.hr);
    for (UINT y = 0; y < decoded.image.height; ++y) {
        for (UINT x = 0; x < decoded.image.width; ++x) {
            // Indices take one byte each and rows follow each other without padding: the pixel at
            // x = 2, y = 1 is at width + 2.
            ASSERT_EQ(wictest::FixtureSample(x, y, 0), decoded.image.pixels[y * decoded.image.width + x]);
        }
    }
}

// The colours behind the indices: a PNG's palette with the alphas of its tRNS chunk (entries
// past it opaque), a TIFF's colour map scaled from 16 bits, or read as 8 bits when every
// value fits in 8 (as some writers store it).
TEST_F(PaletteFormat, CopyPaletteGivesTheColoursBehindTheIndices)
{
    // Colours are 0xAARRGGBB, so the four alphas are 0x00, 0x80, 0xFF and 0xFF: clear, half and
    // opaque entries are all covered.
    const std::vector<WICColor> colours = {0x00FF0000u, 0x8000FF00u, 0xFF0000FFu, 0xFF808080u};
    // The same colours with full alpha: a TIFF colour map stores red, green and blue only, so the
    // alphas given to the fixture cannot come back.
    const std::vector<WICColor> opaque = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF808080u};
    // Two bits per index allow 2^2 = 4 values, exactly the number of colours, so the count read
    // back should be four as well.
    wictest::PngFixture png = Png(3, 2);
    png.palette = colours;
    wictest::TiffFixture tiff = Tiff(1, 2, 3);
    tiff.palette = colours;
    wictest::TiffFixture tiff8 = tiff;
    tiff8.eightBitColourMap = true;
    const struct {
        const char* name;
        Bytes file;
        std::vector<WICColor> expected;
    } kCases[] = {
        {"PNG with transparency", wictest::WritePng(png), colours},
        {"TIFF colour map", wictest::WriteTiff(tiff), opaque},
        {"TIFF colour map of 8-bit values", wictest::WriteTiff(tiff8), opaque},
    };
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    for (const auto& c : kCases) {
        ComPtr<IStream> stream = wictest::StreamOver(c.file);
        ComPtr<IWICBitmapDecoder> decoder;
        ASSERT_EQ(S_OK, factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                         decoder.put()));
        ComPtr<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(S_OK, decoder->GetFrame(0, frame.put()));
        ComPtr<IWICPalette> palette;
        ASSERT_EQ(S_OK, factory->CreatePalette(palette.put()));
        ASSERT_EQ(S_OK, frame->CopyPalette(palette.Get())) << c.name;
        UINT count = 0;
        ASSERT_EQ(S_OK, palette->GetColorCount(&count));
        // Sized by the count the palette reports, so the comparison below catches missing or
        // surplus entries as well as wrong colours.
        std::vector<WICColor> got(count);
        UINT copied = 0;
        ASSERT_EQ(S_OK, palette->GetColors(count, got.data(), &copied));
        EXPECT_EQ(got, c.expected) << c.name;
        BOOL alpha = FALSE;
        // Starts TRUE, so the check below passes only if IsGrayscale writes FALSE. The red, green
        // and blue entries rule out a grey palette, although the last entry is grey.
        BOOL grey = TRUE;
        ASSERT_EQ(S_OK, palette->HasAlpha(&alpha));
        ASSERT_EQ(S_OK, palette->IsGrayscale(&grey));
        // The shift binds before the comparison: the first colour's alpha is 0x00 for the PNG, so
        // HasAlpha must be true, and 0xFF for both TIFFs, so it must be false.
        EXPECT_EQ(alpha != FALSE, c.expected[0] >> 24 != 0xFF) << c.name;
        EXPECT_FALSE(grey) << c.name;
    }

    // A format without indices has no palette to give.
    ComPtr<IStream> stream = wictest::StreamOver(wictest::WritePng(Png(2, 8)));
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(S_OK,
              factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()));
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(S_OK, decoder->GetFrame(0, frame.put()));
    ComPtr<IWICPalette> palette;
    ASSERT_EQ(S_OK, factory->CreatePalette(palette.put()));
    EXPECT_EQ(WINCODEC_ERR_PALETTEUNAVAILABLE, frame->CopyPalette(palette.Get()));
}

// One source of resolution and the dots per inch it should give, whatever unit the file uses.
struct Resolution {
    const char* name;
    std::function<Bytes()> make;
    double dpiX;
    double dpiY;
};

// The unit is JFIF's own number: 0 means that x and y are only an aspect ratio, 1 dots per inch, 2
// dots per centimetre.
wictest::JpegFixture JpegDensity(int unit, int x, int y)
{
    wictest::JpegFixture f;
    f.densityUnit = unit;
    f.densityX = x;
    f.densityY = y;
    return f;
}

// Values per centimetre are multiplied by 2.54, so 100 becomes 254. Files that state no physical
// resolution are expected at 96. Several rows use different values for x and y, so that swapped
// axes show up.
const Resolution kResolutions[] = {
    {"jfif_inch", [] { return wictest::WriteJpeg(JpegDensity(1, 300, 200)); }, 300.0, 200.0},
    {"jfif_cm", [] { return wictest::WriteJpeg(JpegDensity(2, 100, 100)); }, 254.0, 254.0},
    {"jfif_aspect_only", [] { return wictest::WriteJpeg(JpegDensity(0, 1, 1)); }, 96.0, 96.0},
    {"exif_inch",
     [] {
         wictest::JpegFixture f;
         // Without the JFIF header the resolution can come from the EXIF data only. Its unit 2
         // means inches and 3 centimetres, unlike JFIF, where centimetres are 2.
         f.jfif = false;
         f.exif = wictest::ExifWithResolution(600, 300, 2);
         return wictest::WriteJpeg(f);
     },
     600.0, 300.0},
    {"exif_cm_after_aspect_only_jfif",
     [] {
         // The JFIF header is there but its unit 0 gives no physical size, so the EXIF values must
         // be used: 100 and 200 per centimetre are 254 and 508 per inch.
         wictest::JpegFixture f = JpegDensity(0, 1, 1);
         f.exif = wictest::ExifWithResolution(100, 200, 3);
         return wictest::WriteJpeg(f);
     },
     254.0, 508.0},
    {"png_without_phys", [] { return wictest::WritePng(Png(2, 8)); }, 96.0, 96.0},
    {"png_phys",
     [] {
         wictest::PngFixture f = Png(0, 8);
         f.dpi = 600.0;
         return wictest::WritePng(f);
     },
     600.0, 600.0},
    {"tiff_without_tags", [] { return wictest::WriteTiff(Tiff(3, 8, 2)); }, 96.0, 96.0},
    {"tiff_tags",
     [] {
         wictest::TiffFixture f = Tiff(1, 8, 1);
         f.dpi = 1200.0;
         return wictest::WriteTiff(f);
     },
     1200.0, 1200.0},
};

class ResolutionRead : public wictest::ParamTest<Resolution> {};

TEST_P(ResolutionRead, ComesFromTheContainersOwnTags)
{
    const wictest::Decoded decoded = wictest::Decode(GetParam().make());
    ASSERT_EQ(S_OK, decoded.hr);
    // The tolerance covers rounding in the container. PNG stores whole pixels per metre: 600 dpi
    // is 23622.05, kept as 23622, which reads back as about 599.999.
    EXPECT_NEAR(GetParam().dpiX, decoded.image.dpiX, 0.05);
    EXPECT_NEAR(GetParam().dpiY, decoded.image.dpiY, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Sources, ResolutionRead, testing::ValuesIn(kResolutions),
                         [](const testing::TestParamInfo<Resolution>& info) { return std::string(info.param.name); });

// Keeps the leading part of the file and rounds the length down: 250 bytes at 0.01 leave 2. The
// parameter is a copy, so the caller's bytes stay whole. The fraction must not exceed 1, or resize
// would append zeros instead of cutting.
Bytes Truncated(Bytes file, double fraction)
{
    file.resize(static_cast<size_t>(static_cast<double>(file.size()) * fraction));
    return file;
}

// Changes every seventh byte of the middle third and leaves both ends alone, so the headers at the
// start mostly survive and the damage falls on the data. In 300 bytes it changes 15, at 100, 107
// and so on to 198. XOR with a non-zero value alters each byte it touches, and an empty file
// passes through unchanged.
Bytes Flipped(Bytes file)
{
    for (size_t i = file.size() / 3; i < file.size() * 2 / 3; i += 7) {
        file[i] ^= 0x5A;
    }
    return file;
}

// An intact 64 by 64 image from the encoder, the starting point for the damage, so that a failure
// comes from what was done to it afterwards.
Bytes PlainImage(REFGUID container)
{
    return wictest::Encode(container, wictest::Pattern(64, 64, GUID_WICPixelFormat24bppRGB));
}

struct Broken {
    const char* name;
    std::function<Bytes()> make;
    HRESULT expected;  // S_OK: any failure will do
};

// An exact code is demanded where the cause is plain: no known container, or too many pixels. The
// 100000 square images claim 10^10 pixels. The JPEG stops at 60000, or 3.6 * 10^9, because its
// header stores each side in 16 bits. The lying heights claim 5000 rows over data for 64, so they
// must fail once the rows run out.
const Broken kBroken[] = {
    {"empty", [] { return Bytes{}; }, WINCODEC_ERR_COMPONENTNOTFOUND},
    {"unknown_container", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}; },
     WINCODEC_ERR_COMPONENTNOTFOUND},
    {"png_header_cut", [] { return Truncated(PlainImage(GUID_ContainerFormatPng), 0.01); }, S_OK},
    {"png_half", [] { return Truncated(PlainImage(GUID_ContainerFormatPng), 0.5); }, S_OK},
    {"png_corrupt", [] { return Flipped(PlainImage(GUID_ContainerFormatPng)); }, S_OK},
    {"png_lying_height", [] { return wictest::PatchPngSize(PlainImage(GUID_ContainerFormatPng), 64, 5000); }, S_OK},
    {"png_100000_square", [] { return wictest::PatchPngSize(PlainImage(GUID_ContainerFormatPng), 100000, 100000); },
     WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
    {"jpeg_header_cut", [] { return Truncated(PlainImage(GUID_ContainerFormatJpeg), 0.05); }, S_OK},
    {"jpeg_half", [] { return Truncated(PlainImage(GUID_ContainerFormatJpeg), 0.5); }, S_OK},
    {"jpeg_lying_height", [] { return wictest::PatchJpegSize(PlainImage(GUID_ContainerFormatJpeg), 64, 5000); }, S_OK},
    {"jpeg_60000_square", [] { return wictest::PatchJpegSize(PlainImage(GUID_ContainerFormatJpeg), 60000, 60000); },
     WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
    {"tiff_header_cut", [] { return Truncated(PlainImage(GUID_ContainerFormatTiff), 0.01); }, S_OK},
    {"tiff_half", [] { return Truncated(PlainImage(GUID_ContainerFormatTiff), 0.5); }, S_OK},
    {"tiff_lying_size", [] { return wictest::LyingTiff(4000, 4000); }, S_OK},
    {"tiff_100000_square", [] { return wictest::LyingTiff(100000, 100000); }, WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
    {"wdp_header_cut", [] { return Truncated(PlainImage(GUID_ContainerFormatWmp), 0.1); }, S_OK},
    {"wdp_half", [] { return Truncated(PlainImage(GUID_ContainerFormatWmp), 0.5); }, S_OK},
};

class BrokenInput : public wictest::ParamTest<Broken> {};

TEST_P(BrokenInput, FailsWithAResultCode)
{
    const wictest::Decoded decoded = wictest::Decode(GetParam().make());
    // S_OK can stand for "any failure" because no row expects success. It must not be compared
    // directly, as that would demand the very result the test forbids.
    if (GetParam().expected == S_OK) {
        EXPECT_TRUE(FAILED(decoded.hr)) << std::hex << decoded.hr;
    } else {
        EXPECT_EQ(GetParam().expected, decoded.hr) << std::hex << decoded.hr;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenInput, testing::ValuesIn(kBroken),
                         [](const testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

class CorruptData : public qvtest::LeakCheckedTest {};

// Damaged entropy data: libjpeg repairs it, and TIFF and JPEG XR data have no checksums, so
// decoding may succeed with wrong pixels; failing is fine too, a crash is not.
TEST_F(CorruptData, CorruptDataDecodesOrFailsButNeverCrashes)
{
    // PNG is left out because its chunks carry checksums: the same damage has to fail there, which
    // the png_corrupt row checks.
    for (const GUID& container : {GUID_ContainerFormatJpeg, GUID_ContainerFormatTiff, GUID_ContainerFormatWmp}) {
        const wictest::Decoded decoded = wictest::Decode(Flipped(PlainImage(container)));
        // Either result is accepted; what matters is that Decode returned at all.
        SUCCEED() << std::hex << decoded.hr;
    }
}

// jxrlib reads damaged entropy data out of bounds; it runs in a child process, so what it does
// to itself only fails the decode.
TEST_F(CorruptData, DamagedJpegXrNeverTakesTheCallerDown)
{
    const Bytes file = PlainImage(GUID_ContainerFormatWmp);
    // A fixed seed gives the same 200 damaged files on every run, so a failure can be repeated.
    UINT seed = 2024;
    int failed = 0;
    for (int variant = 0; variant < 200; ++variant) {
        Bytes damaged = file;
        for (int change = 0; change < 4; ++change) {
            // The unsigned product wraps at 2^32 by definition. Starting from 2024, the first
            // value is 131874305.
            seed = seed * 1103515245u + 12345u;
            // The bits above the low eight choose the byte, the low three the bit in it. For
            // 131874305 that is 515134 and 1: in a 1000-byte file, byte 134 is XORed with 0x02.
            damaged[(seed >> 8) % damaged.size()] ^= static_cast<BYTE>(1u << (seed % 8));
        }
        failed += FAILED(wictest::Decode(damaged).hr) ? 1 : 0;
    }
    EXPECT_GT(failed, 0) << "some of the damage must be noticed";
}

class Limits : public qvtest::LeakCheckedTest {};

TEST_F(Limits, ARaisedPixelLimitLetsAHugeHeaderThroughAndTheMissingDataStillFails)
{
    LimitsScope limits;
    // 2^40 pixels leave ample room for the 10^10 that the header claims, while the byte limit is 1
    // GiB.
    limits.Set(UINT64{1} << 40, UINT64{1} << 30);
    const Bytes file = wictest::LyingTiff(100000, 100000);
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    ComPtr<IStream> stream = wictest::StreamOver(file);
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(S_OK,
              factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()));
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(S_OK, decoder->GetFrame(0, frame.put()));
    // Room for two rows at the stride of 100000 bytes passed below. Asking for a narrow band keeps
    // the test's own memory at 200000 bytes, however large the image claims to be.
    Bytes rows(100000 * 2);
    const WICRect band{0, 0, 100000, 2};
    EXPECT_TRUE(FAILED(frame->CopyPixels(&band, 100000, static_cast<UINT>(rows.size()), rows.data())));
}

TEST_F(Limits, WorkingMemoryBeyondTheLimitFailsAndRaisingItHelps)
{
    wictest::JpegFixture f;
    f.width = 1024;
    f.height = 1024;
    // A progressive JPEG has to keep the coefficients of the whole image until its last scan. At 2
    // bytes each, a single component of 1024 by 1024 already takes 2 MiB.
    f.progressive = true;
    const Bytes file = wictest::WriteJpeg(f);
    LimitsScope limits;
    // The image's 2^20 pixels are far below the pixel limit of 2^30, so only the byte limit of 1
    // MiB can cause the failure.
    limits.Set(UINT64{1} << 30, 1 << 20);
    EXPECT_EQ(E_OUTOFMEMORY, wictest::Decode(file).hr);
    limits.Set(UINT64{1} << 30, UINT64{1} << 30);
    EXPECT_EQ(S_OK, wictest::Decode(file).hr);
}

class MultiPage : public qvtest::LeakCheckedTest {};

TEST_F(MultiPage, FrameZeroOfATiffWithSeveralPagesDecodes)
{
    wictest::TiffFixture f = Tiff(1, 8, 1);
    f.pages = 3;
    const Bytes file = wictest::WriteTiff(f);
    ComPtr<IWICImagingFactory> factory = wictest::NewFactory();
    ComPtr<IStream> stream = wictest::StreamOver(file);
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(S_OK,
              factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()));
    UINT count = 0;
    ASSERT_EQ(S_OK, decoder->GetFrameCount(&count));
    EXPECT_EQ(3u, count);
    ComPtr<IWICBitmapFrameDecode> other;
    // Page 1 exists but only frame 0 can be had, so the code differs from that for index 3, which
    // lies past the last of the three pages.
    EXPECT_EQ(WINCODEC_ERR_UNSUPPORTEDOPERATION, decoder->GetFrame(1, other.put()));
    EXPECT_EQ(WINCODEC_ERR_FRAMEMISSING, decoder->GetFrame(3, other.put()));
    const wictest::Decoded decoded = wictest::Decode(file);
    ASSERT_EQ(S_OK, decoded.hr);
    // Grey at 8 bits takes one byte per pixel, so the pixel at x = 5, y = 3 is at 3 * width + 5.
    EXPECT_EQ(wictest::FixtureSample(5, 3, 0), decoded.image.pixels[3 * f.width + 5]) << "page 0's pixels";
}

}  // namespace
