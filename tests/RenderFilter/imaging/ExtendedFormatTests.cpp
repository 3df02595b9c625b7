// The formats the converters take when a job asks for extended formats: alpha, palettes,
// 16-bit samples and CMYK, each reduced (and, but for CMYK, smoothed) into the source's
// container.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <utility>

#include "ConverterTestSupport.h"
#include "FixtureWriters.h"
#include "qv/comobject.h"

namespace {

using namespace convtest;
using quilvane::ImageReason;
using wictest::Bytes;

// How the samples of one pixel lie in memory. The colour count leaves alpha out, so a 64-bit RGBA
// pixel is {3, true, 2}: four samples of two bytes, with alpha last.
struct Layout {
    UINT colour;
    bool alpha;
    UINT sampleBytes;
};

// Red-first and blue-first formats share a layout, so a caller that cares about the order must
// check the format itself. A format not listed is taken as one 8-bit grey sample, so a new format
// needs its own line here before WeightedMeans can measure it.
Layout LayoutOf(REFGUID format)
{
    if (format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppBGRA) return {3, true, 1};
    if (format == GUID_WICPixelFormat64bppRGBA) return {3, true, 2};
    if (format == GUID_WICPixelFormat16bppGrayAlpha) return {1, true, 1};
    if (format == GUID_WICPixelFormat48bppRGB) return {3, false, 2};
    if (format == GUID_WICPixelFormat16bppGray) return {1, false, 2};
    if (format == GUID_WICPixelFormat32bppCMYK) return {4, false, 1};
    if (format == GUID_WICPixelFormat24bppRGB || format == GUID_WICPixelFormat24bppBGR) return {3, false, 1};
    return {1, false, 1};
}

// Each colour sample's mean weighted by alpha, on a 0..255 scale: area averaging keeps it.
std::vector<double> WeightedMeans(const wictest::Image& image)
{
    const Layout layout = LayoutOf(image.format);
    const UINT samples = layout.colour + (layout.alpha ? 1 : 0);
    // Reads sample c of a pixel in rows without padding. Two-byte samples are put together low
    // byte first.
    const auto sample = [&](std::size_t pixel, UINT c) {
        const std::size_t at = (pixel * samples + c) * layout.sampleBytes;
        const double value =
            layout.sampleBytes == 2 ? image.pixels[at] | (image.pixels[at + 1] << 8) : image.pixels[at];
        // 257 is 65535 / 255, so 16-bit samples land on the 8-bit scale: 65535 becomes 255 and
        // 0x4040 becomes 64. Means taken before and after a change of depth can then be compared
        // directly.
        return layout.sampleBytes == 2 ? value / 257.0 : value;
    };
    std::vector<double> sums(layout.colour, 0.0);
    double weights = 0.0;
    for (std::size_t p = 0; p < std::size_t{image.width} * image.height; ++p) {
        // Alpha is the sample after the last colour. Its 0..255 scale needs no normalising,
        // because the same weights are summed as the divisor below; without alpha each pixel
        // weighs 1.
        const double a = layout.alpha ? sample(p, layout.colour) : 1.0;
        weights += a;
        for (UINT c = 0; c < layout.colour; ++c) {
            sums[c] += a * sample(p, c);
        }
    }
    for (double& sum : sums) {
        // At least one pixel must have alpha above zero, or this divides by zero. An opaque red
        // pixel among three transparent green ones gives 255 * 255 / 255 = 255 red and 0 green.
        sum /= weights;
    }
    // Red first, whichever order the image has.
    if (image.format == GUID_WICPixelFormat32bppBGRA) {
        std::swap(sums[0], sums[2]);
    }
    return sums;
}

// A four-component JPEG with the same density on both axes. The quality is left to the caller: the
// reduction test compares sample means and asks for 100, while the smoothing test only looks at
// the refusal and uses 90.
Bytes CmykJpeg(int quality, int dpi)
{
    wictest::JpegFixture fixture;
    fixture.components = 4;
    fixture.quality = quality;
    fixture.lumaH = fixture.lumaV = 1;
    fixture.densityX = fixture.densityY = dpi;
    return wictest::WriteJpeg(fixture);
}

// Red-first colour with alpha (or its 16-bit samples) as jxrlib writes it: interleaved, or
// with a separate alpha plane.
Bytes RgbaJpegXr(const wictest::Image& image, bool wide = false, bool planar = false)
{
    wictest::JxrFixture fixture;
    fixture.width = image.width;
    fixture.height = image.height;
    // The samples are labelled red first without a look at image.format, so the image passed in
    // must already hold four 8-bit samples a pixel in that order.
    fixture.format = wide ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat32bppRGBA;
    fixture.planarAlpha = planar;
    // One resolution serves the whole fixture and comes from dpiX; the callers set dpiY to the
    // same value.
    fixture.dpi = static_cast<float>(image.dpiX);
    for (BYTE sample : image.pixels) {
        fixture.pixels.push_back(sample);
        // Writing the byte twice multiplies it by 257: 0x40 becomes 0x4040, which WeightedMeans
        // scales back to 64. Both bytes are equal, so the byte order of the 16-bit sample makes no
        // difference.
        if (wide) {
            fixture.pixels.push_back(sample);
        }
    }
    return wictest::WriteJxr(fixture);
}

// Colour ramps under an alpha ramp, drawn at 600 dpi.
wictest::Image RampsAt600()
{
    // At 600 dpi and a target of 300 the 32 x 24 pattern halves to 16 x 12, the size the reduction
    // test expects.
    wictest::Image image = wictest::Pattern(32, 24, GUID_WICPixelFormat32bppRGBA);
    image.dpiX = image.dpiY = 600.0;
    return image;
}

// The pixels of a decoded image with colour and alpha, red first whichever order it has.
Bytes RedFirst(const wictest::Image& image)
{
    // Works on a copy, so the decoded image keeps the order its format names. Any format but
    // 32bppBGRA comes back unchanged.
    Bytes pixels = image.pixels;
    if (image.format == GUID_WICPixelFormat32bppBGRA) {
        for (std::size_t at = 0; at + 4 <= pixels.size(); at += 4) {
            std::swap(pixels[at], pixels[at + 2]);
        }
    }
    return pixels;
}

// Each file is reduced twice. Without the extended flag it must be declined for its pixel format;
// with the flag it must come out at half size, in the same container and with 8-bit samples. The
// weighted means then show that neither the averaging nor the change of depth shifted the colours.
TEST(ExtendedFormats, ReducedIntoTheirOwnContainerWithEightBitSamples)
{
    const struct {
        const char* name;
        Bytes file;
        // The format the decoder must report for the file, checked before any conversion so that a
        // case cannot quietly exercise another layout than the one it is named for.
        GUID source;
        // The format expected after the reduction: 16-bit samples drop to 8, and alpha and the
        // number of colour samples stay.
        GUID output;
    } kCases[] = {
        {"RGBA PNG", wictest::WritePng({32, 24, 6, 8, false, false, 600}), GUID_WICPixelFormat32bppRGBA,
         GUID_WICPixelFormat32bppRGBA},
        {"grey and alpha PNG", wictest::WritePng({32, 24, 4, 8, false, false, 600}), GUID_WICPixelFormat16bppGrayAlpha,
         GUID_WICPixelFormat16bppGrayAlpha},
        {"16-bit RGBA PNG", wictest::WritePng({32, 24, 6, 16, false, false, 600}), GUID_WICPixelFormat64bppRGBA,
         GUID_WICPixelFormat32bppRGBA},
        {"16-bit colour PNG", wictest::WritePng({32, 24, 2, 16, false, false, 600}), GUID_WICPixelFormat48bppRGB,
         GUID_WICPixelFormat24bppRGB},
        {"16-bit grey PNG", wictest::WritePng({32, 24, 0, 16, false, false, 600}), GUID_WICPixelFormat16bppGray,
         GUID_WICPixelFormat8bppGray},
        {"CMYK JPEG", CmykJpeg(100, 600), GUID_WICPixelFormat32bppCMYK, GUID_WICPixelFormat32bppCMYK},
        {"CMYK TIFF", wictest::WriteTiff({32, 24, 4, 8, 5, 1, 0, 0, 1, 600}), GUID_WICPixelFormat32bppCMYK,
         GUID_WICPixelFormat32bppCMYK},
        {"16-bit colour TIFF", wictest::WriteTiff({32, 24, 3, 16, 2, 1, 0, 0, 1, 600}), GUID_WICPixelFormat48bppRGB,
         GUID_WICPixelFormat24bppRGB},
        // JPEG XR keeps 8-bit colour with alpha blue first.
        {"RGBA JPEG XR", RgbaJpegXr(RampsAt600()), GUID_WICPixelFormat32bppRGBA, GUID_WICPixelFormat32bppBGRA},
        {"BGRA JPEG XR, as we write it", wictest::Encode(GUID_ContainerFormatWmp, RampsAt600()),
         GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat32bppBGRA},
        {"16-bit RGBA JPEG XR, separate alpha", RgbaJpegXr(RampsAt600(), true, true), GUID_WICPixelFormat64bppRGBA,
         GUID_WICPixelFormat32bppBGRA},
    };
    for (const auto& c : kCases) {
        const wictest::Decoded source = wictest::Decode(c.file);
        ASSERT_EQ(source.hr, S_OK) << c.name;
        ASSERT_EQ(source.image.format, c.source) << c.name;

        const Result off = Reduce(c.file, 300, kIdentity);
        EXPECT_FALSE(off.converted) << c.name;
        // The reason is checked as well as the refusal, since a file declined over its resolution
        // or size would say nothing about the flag.
        EXPECT_EQ(off.outcome.image.reason, ImageReason::PixelFormat) << c.name;

        const Result on = Reduce(c.file, 300, kIdentity, true);
        ASSERT_TRUE(on.converted) << c.name << ": " << on.outcome.reason;
        const wictest::Decoded out = wictest::Decode(on.file);
        ASSERT_EQ(out.hr, S_OK) << c.name;
        EXPECT_EQ(out.container, source.container) << c.name;
        EXPECT_EQ(out.image.format, c.output) << c.name;
        EXPECT_EQ(out.image.width, 16u) << c.name;
        EXPECT_EQ(out.image.height, 12u) << c.name;
        // The pixels are halved but the resolution stays at 600, because Reduce asks for
        // OutputResolution::Source.
        EXPECT_NEAR(out.image.dpiX, 600.0, 0.5) << c.name;
        const auto before = WeightedMeans(source.image);
        const auto after = WeightedMeans(out.image);
        // Equal sizes mean the same number of colour samples, which the loop below relies on when
        // it indexes both vectors.
        ASSERT_EQ(before.size(), after.size()) << c.name;
        // JPEG's and JPEG XR's own loss on top of the rounding.
        const bool lossy = source.container == GUID_ContainerFormatJpeg || source.container == GUID_ContainerFormatWmp;
        const double tolerance = lossy ? 3.0 : 1.0;
        for (std::size_t s = 0; s < before.size(); ++s) {
            EXPECT_NEAR(after[s], before[s], tolerance) << c.name << " sample " << s;
        }
    }
}

// One opaque red pixel among three transparent green ones: the result is red, a quarter
// covered; plain averaging would mix in the green nobody sees. JPEG XR keeps alpha exactly
// and colour within its loss.
TEST(ExtendedFormats, TransparentPixelsLendNoColourToAReduction)
{
    for (const auto& [name, container, colourLoss] :
         {std::tuple{"PNG", GUID_ContainerFormatPng, 0}, std::tuple{"JPEG XR", GUID_ContainerFormatWmp, 3}}) {
        wictest::Image image;
        image.width = 2;
        image.height = 2;
        image.format = GUID_WICPixelFormat32bppRGBA;
        image.dpiX = image.dpiY = 600;
        // Red at alpha 255, then green at alpha 0 three times. Weighted by alpha the result is red
        // 255 and alpha 255 / 4, rounded to 64; a plain mean would give about 64 red and 191
        // green.
        image.pixels = {255, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0};
        // Captures the image by reference, so the second call below encodes the transparent pixels
        // assigned in between. JPEG XR goes through the jxrlib fixture to keep the source red
        // first.
        const auto encode = [&] {
            return container == GUID_ContainerFormatWmp ? RgbaJpegXr(image) : wictest::Encode(container, image);
        };
        const Result hidden = Reduce(encode(), 300, kIdentity, true);
        ASSERT_TRUE(hidden.converted) << name << ": " << hidden.outcome.reason;
        const wictest::Decoded red = wictest::Decode(hidden.file);
        EXPECT_EQ(red.container, container) << name;
        ASSERT_EQ(red.image.pixels.size(), 4u) << name;
        // The JPEG XR result comes back blue first, so it is put red first before the comparison.
        // PNG must match exactly, JPEG XR within 3.
        EXPECT_LE(wictest::MaxDifference(RedFirst(red.image), Bytes{255, 0, 0, 64}), colourLoss) << name;
        // Alpha gets a check of its own because the tolerance above would let it drift in JPEG XR,
        // where it has to be exact.
        EXPECT_EQ(red.image.pixels[3], 64) << name;

        // Wholly transparent: colour 0, alpha 0.
        image.pixels = {9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 0};
        const Result none = Reduce(encode(), 300, kIdentity, true);
        ASSERT_TRUE(none.converted) << name;
        const Bytes nothing = wictest::Decode(none.file).image.pixels;
        // All the expected samples are zero, so the order of red and blue does not matter here and
        // RedFirst is not needed.
        EXPECT_LE(wictest::MaxDifference(nothing, Bytes{0, 0, 0, 0}), colourLoss) << name;
        EXPECT_EQ(nothing.at(3), 0) << name;
    }
}

// A dark disc on a transparent ground whose hidden colour is bright green (or white):
// doubled, no visible pixel takes on the hidden colour, and the edge stays narrow.
TEST(ExtendedFormats, SmoothedLogosKeepTheirEdgesWithoutAHalo)
{
    const struct {
        const char* name;
        GUID format;
        // One pixel of the disc and one of the ground, in the sample order of the format with
        // alpha last. Their length also gives the number of samples per pixel.
        Bytes inside;
        Bytes hidden;
        bool palette = false;  // the two colours as a palette with transparency
        GUID container = GUID_ContainerFormatPng;
        bool ours = false;  // JPEG XR by our encoder instead of jxrlib's
    } kCases[] = {
        {"RGBA", GUID_WICPixelFormat32bppRGBA, {20, 30, 200, 255}, {0, 255, 0, 0}},
        {"grey and alpha", GUID_WICPixelFormat16bppGrayAlpha, {40, 255}, {255, 0}},
        {"palette", GUID_WICPixelFormat32bppRGBA, {20, 30, 200, 255}, {0, 255, 0, 0}, true},
        // As jxrlib writes it red first, and as we write it blue first.
        {"RGBA JPEG XR",
         GUID_WICPixelFormat32bppRGBA,
         {20, 30, 200, 255},
         {0, 255, 0, 0},
         false,
         GUID_ContainerFormatWmp},
        {"BGRA JPEG XR",
         GUID_WICPixelFormat32bppRGBA,
         {20, 30, 200, 255},
         {0, 255, 0, 0},
         false,
         GUID_ContainerFormatWmp,
         true},
    };
    for (const auto& c : kCases) {
        const UINT side = 32;
        const UINT samples = static_cast<UINT>(c.inside.size());
        wictest::Image image;
        image.width = image.height = side;
        image.format = c.format;
        Bytes indices;
        for (UINT y = 0; y < side; ++y) {
            for (UINT x = 0; x < side; ++x) {
                // Measured from the pixel's centre to the middle of the image, so the disc is
                // symmetric. Pixel (15, 15) lies hypot(0.5, 0.5), about 0.71, from the middle and
                // is inside the radius of 10.
                const double r = std::hypot(x + 0.5 - side / 2.0, y + 0.5 - side / 2.0);
                const Bytes& pixel = r < 10.0 ? c.inside : c.hidden;
                image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
                // The same picture as palette indices: 1 for the disc, 0 for the ground. The
                // palette below must list its colours in that order.
                indices.push_back(r < 10.0 ? 1 : 0);
            }
        }
        // Packs a red-first pixel as 0xAARRGGBB, so {20, 30, 200, 255} becomes 0xFF141EC8. It
        // reads four samples and so is called only for the palette case, never for grey with
        // alpha.
        const auto argb = [](const Bytes& p) {
            return WICColor{p[3]} << 24 | WICColor{p[0]} << 16 | WICColor{p[1]} << 8 | p[2];
        };
        Bytes file;
        if (c.palette) {
            wictest::PngFixture indexed;
            indexed.width = indexed.height = side;
            indexed.colourType = 3;
            indexed.palette = {argb(c.hidden), argb(c.inside)};
            indexed.rows = indices;
            file = wictest::WritePng(indexed);
        } else if (c.container == GUID_ContainerFormatWmp && !c.ours) {
            file = RgbaJpegXr(image);
        } else {
            file = wictest::Encode(c.container, image);
        }
        // The same file and limit without the flag must be declined, which shows that the flag
        // alone lets the conversion through.
        EXPECT_FALSE(Smooth(file, 150, kIdentity).converted) << c.name;
        const Result on = Smooth(file, 150, kIdentity, true);
        ASSERT_TRUE(on.converted) << c.name << ": " << on.outcome.reason;
        const wictest::Decoded out = wictest::Decode(on.file);
        EXPECT_EQ(out.container, c.container) << c.name;
        // JPEG XR keeps 8-bit colour with alpha blue first.
        ASSERT_EQ(out.image.format, c.container == GUID_ContainerFormatWmp ? GUID_WICPixelFormat32bppBGRA : c.format)
            << c.name;
        ASSERT_EQ(out.image.width, 2 * side) << c.name;
        ASSERT_EQ(out.image.height, 2 * side) << c.name;
        const Bytes pixels = samples == 4 ? RedFirst(out.image) : out.image.pixels;
        int partial = 0;
        // Doubling both sides gives 4 * 32 * 32 = 4096 pixels.
        for (std::size_t p = 0; p < std::size_t{4} * side * side; ++p) {
            const BYTE* pixel = pixels.data() + p * samples;
            const BYTE alpha = pixel[samples - 1];
            // Counts the pixels that are neither nearly clear nor nearly solid, that is with alpha
            // from 17 to 239. These make up the edge.
            partial += alpha > 16 && alpha < 240 ? 1 : 0;
            // At an alpha of 16 or less the colour hardly shows and comes from very little weight,
            // so it is not held to the disc's colour.
            if (alpha > 16) {
                for (UINT s = 0; s + 1 < samples; ++s) {
                    // A halo would break this by far: an even mix of the disc's green 30 with the
                    // hidden 255 is about 142, while only 12 either way is allowed.
                    EXPECT_NEAR(pixel[s], c.inside[s], 12) << c.name << " pixel " << p << " sample " << s;
                }
            }
        }
        // The doubled circle is about 125 pixels round; a crisp edge is one or two deep.
        EXPECT_LT(partial, 2 * 125) << c.name;
        // Repeating each source pixel would leave alpha at 0 or 255 throughout and no partial
        // pixel at all.
        EXPECT_GT(partial, 0) << c.name << ": the edge is refined, not copied";
    }
}

// An indexed image and the same pixels expanded as the converters should see them.
struct IndexedImage {
    Bytes file;
    // Built straight from the palette and never encoded or decoded, so it checks the expansion
    // independently of the code that performs it. Its resolution is not set; the file carries
    // that.
    wictest::Image expanded;
};

// width x height indices of `bits` bits, index (x + 2y) mod the palette's size, each row
// packed from the high bit down; `expandedFormat` is the layout the palette expands to.
IndexedImage Indexed(bool png, UINT bits, const std::vector<WICColor>& palette, REFGUID expandedFormat)
{
    const UINT width = 12;
    const UINT height = 8;
    // Rounds a row up to whole bytes: 12 indices take 2 bytes at 1 bit, 3 at 2 bits, 6 at 4 bits
    // and 12 at 8 bits.
    const std::size_t rowBytes = (std::size_t{width} * bits + 7) / 8;
    Bytes rows(rowBytes * height, 0);
    IndexedImage result;
    result.expanded.width = width;
    result.expanded.height = height;
    result.expanded.format = expandedFormat;
    const Layout layout = LayoutOf(expandedFormat);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            // The shift of two per row keeps the columns from being uniform, so rows read in the
            // wrong place would change the picture. The palette may have no more than 2 to the
            // power of bits entries, or an index would spill into its neighbour.
            const UINT index = (x + 2 * y) % static_cast<UINT>(palette.size());
            const std::size_t bit = std::size_t{x} * bits;
            // With 2 bits and x = 5 the index starts at bit 10, which is byte 1 with a shift of 8
            // - 2 - 2 = 4. Depths of 1, 2, 4 and 8 never straddle a byte. The bits are ORed in, so
            // the rows have to start as zeros.
            rows[y * rowBytes + bit / 8] |= static_cast<BYTE>(index << (8 - bits - bit % 8));
            const WICColor c = palette[index];
            // A grey layout takes only the lowest byte of the colour, so it must be asked for only
            // with palettes whose red, green and blue are equal.
            if (layout.colour == 1) {
                result.expanded.pixels.push_back(static_cast<BYTE>(c));
            } else {
                result.expanded.pixels.insert(
                    result.expanded.pixels.end(),
                    {static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c)});
            }
            // The top byte of the colour is its alpha. It goes after the colour samples, where
            // LayoutOf and WeightedMeans expect it.
            if (layout.alpha) {
                result.expanded.pixels.push_back(static_cast<BYTE>(c >> 24));
            }
        }
    }
    if (png) {
        wictest::PngFixture f;
        f.width = width;
        f.height = height;
        // Colour type 3 is PNG's indexed colour. The packed rows serve both containers, since PNG
        // and this TIFF layout alike fill each byte from the high bit down.
        f.colourType = 3;
        f.bitDepth = static_cast<int>(bits);
        f.dpi = 600;
        f.palette = palette;
        f.rows = rows;
        result.file = wictest::WritePng(f);
    } else {
        wictest::TiffFixture f;
        f.width = width;
        f.height = height;
        f.samples = 1;
        f.bitsPerSample = static_cast<int>(bits);
        f.photometric = 3;  // PHOTOMETRIC_PALETTE
        f.dpi = 600;
        f.palette = palette;
        f.rows = rows;
        result.file = wictest::WriteTiff(f);
    }
    return result;
}

// Every index depth, colour and grey palettes, with and without transparency: expanded to
// grey or colour (with alpha where the palette has it) in the source's container, and the
// reduction keeps the expanded image's alpha-weighted means.
TEST(ExtendedFormats, PaletteImagesAreExpandedAndReduced)
{
    // Five entries need more than 2 bits, so the full palette is used at 8 bits; the 1-bit TIFF
    // takes just the first and the last.
    const std::vector<WICColor> colour = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF102030u};
    // A transparent entry with a vivid hidden magenta, one at alpha 0x80 and two opaque ones. If
    // the hidden colour took part in the average, the means would move well beyond the tolerance.
    const std::vector<WICColor> transparent = {0x00FF00FFu, 0xFF204060u, 0x80C0A000u, 0xFFFFFFFFu};
    const std::vector<WICColor> grey = {0xFF000000u, 0xFF404040u, 0xFFC0C0C0u, 0xFFFFFFFFu};
    // Three entries at 2 bits leave index 3 unused, so a palette shorter than its depth allows is
    // covered too.
    const std::vector<WICColor> greyAlpha = {0x00FFFFFFu, 0xFF202020u, 0x40808080u};
    const struct {
        const char* name;
        IndexedImage image;
    } kCases[] = {
        {"8-bit colour PNG", Indexed(true, 8, colour, GUID_WICPixelFormat24bppRGB)},
        {"4-bit PNG with transparency", Indexed(true, 4, transparent, GUID_WICPixelFormat32bppRGBA)},
        {"2-bit grey PNG", Indexed(true, 2, grey, GUID_WICPixelFormat8bppGray)},
        {"1-bit grey PNG with transparency",
         Indexed(true, 1, {greyAlpha[0], greyAlpha[1]}, GUID_WICPixelFormat16bppGrayAlpha)},
        {"2-bit grey PNG with transparency", Indexed(true, 2, greyAlpha, GUID_WICPixelFormat16bppGrayAlpha)},
        {"8-bit colour TIFF", Indexed(false, 8, colour, GUID_WICPixelFormat24bppRGB)},
        {"4-bit grey TIFF", Indexed(false, 4, grey, GUID_WICPixelFormat8bppGray)},
        {"1-bit colour TIFF", Indexed(false, 1, {colour[0], colour[4]}, GUID_WICPixelFormat24bppRGB)},
    };
    for (const auto& c : kCases) {
        // A palette image is declined for its pixel format when extended formats are off, even
        // where its colours are plain opaque grey.
        const Result off = Reduce(c.image.file, 300, kIdentity);
        EXPECT_EQ(off.outcome.image.reason, ImageReason::PixelFormat) << c.name;

        const Result on = Reduce(c.image.file, 300, kIdentity, true);
        ASSERT_TRUE(on.converted) << c.name << ": " << on.outcome.reason;
        // Decoded only to learn the source's container. The expected pixels come from the expanded
        // image instead.
        const wictest::Decoded source = wictest::Decode(c.image.file);
        const wictest::Decoded out = wictest::Decode(on.file);
        ASSERT_EQ(out.hr, S_OK) << c.name;
        EXPECT_EQ(out.container, source.container) << c.name;
        EXPECT_EQ(out.image.format, c.image.expanded.format) << c.name;
        // 12 x 8 at 600 dpi halves to 6 x 4 for a target of 300.
        EXPECT_EQ(out.image.width, 6u) << c.name;
        EXPECT_EQ(out.image.height, 4u) << c.name;
        const auto before = WeightedMeans(c.image.expanded);
        const auto after = WeightedMeans(out.image);
        ASSERT_EQ(before.size(), after.size()) << c.name;
        for (std::size_t s = 0; s < before.size(); ++s) {
            EXPECT_NEAR(after[s], before[s], 1.0) << c.name << " sample " << s;
        }
    }
}

// Two half-covered green pixels beside an opaque red one and a transparent one, stored with
// the colour multiplied by alpha (associated) or not: reduced to one pixel, both give the
// same unassociated result. Reading associated samples as unassociated would darken green.
TEST(ExtendedFormats, TiffAlphaIsReadAsItWasStored)
{
    const struct {
        const char* name;
        // The value of TIFF's ExtraSamples tag: 1 for associated alpha, 2 for unassociated.
        int extraSample;
        // The two sets of rows show the same picture: green 255 at alpha 128 is stored as 255 *
        // 128 / 255 = 128 when associated. The last pixel is transparent; its hidden 7s have no
        // associated counterpart and must not count.
        Bytes rows;
    } kCases[] = {
        {"unassociated", 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 255, 0, 128, 7, 7, 7, 0}},
        {"associated", 1, {255, 0, 0, 255, 0, 128, 0, 128, 0, 128, 0, 128, 0, 0, 0, 0}},
    };
    for (const auto& c : kCases) {
        wictest::TiffFixture f;
        f.width = f.height = 2;
        f.samples = 4;
        f.dpi = 600;
        f.extraSample = c.extraSample;
        f.rows = c.rows;
        const Result on = Reduce(wictest::WriteTiff(f), 300, kIdentity, true);
        ASSERT_TRUE(on.converted) << c.name << ": " << on.outcome.reason;
        const wictest::Decoded out = wictest::Decode(on.file);
        EXPECT_EQ(out.container, GUID_ContainerFormatTiff) << c.name;
        ASSERT_EQ(out.image.format, GUID_WICPixelFormat32bppRGBA) << c.name;
        // alpha (255 + 2 * 128) / 4; red 255 * 255 / 511, green 255 * 256 / 511.
        EXPECT_EQ(out.image.pixels, (Bytes{127, 128, 0, 128})) << c.name;
    }
}

// Our decoders report colour with alpha red first, as the file stores it; the system's
// imaging component hands 8-bit colour with alpha out blue first (TIFF's associated alpha
// premultiplied, blue first), and its encoders write no grey with alpha. This factory passes
// our codecs through but behaves as the system's would: the same source then reaches the
// converters blue first, and grey with alpha must be written some other way.
class BlueFirstFrame final : public QvComObject<BlueFirstFrame, IWICBitmapFrameDecode> {
public:
    explicit BlueFirstFrame(ComPtr<IWICBitmapFrameDecode> inner) : m_inner(std::move(inner)) {}

    STDMETHODIMP GetSize(UINT* width, UINT* height) override { return m_inner->GetSize(width, height); }
    // Only the label changes here; CopyPixels makes the bytes agree with it. Layouts other than
    // these two, such as palettes and grey with alpha, keep their own format, and a failure is
    // handed back untouched.
    STDMETHODIMP GetPixelFormat(WICPixelFormatGUID* format) override
    {
        const HRESULT hr = m_inner->GetPixelFormat(format);
        if (SUCCEEDED(hr) && *format == GUID_WICPixelFormat32bppRGBA) {
            *format = GUID_WICPixelFormat32bppBGRA;
        } else if (SUCCEEDED(hr) && *format == GUID_WICPixelFormat32bppPRGBA) {
            *format = GUID_WICPixelFormat32bppPBGRA;
        }
        return hr;
    }
    STDMETHODIMP GetResolution(double* x, double* y) override { return m_inner->GetResolution(x, y); }
    STDMETHODIMP CopyPalette(IWICPalette* palette) override { return m_inner->CopyPalette(palette); }
    STDMETHODIMP CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* pixels) override
    {
        // The inner frame has to be asked, not this one: GetPixelFormat above already answers blue
        // first, so the test for a red-first layout would never match and the exchange would be
        // lost.
        GUID format = GUID_NULL;
        HRESULT hr = m_inner->GetPixelFormat(&format);
        if (SUCCEEDED(hr)) {
            hr = m_inner->CopyPixels(rect, stride, size, pixels);
        }
        if (SUCCEEDED(hr) && (format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppPRGBA)) {
            UINT width = 0;
            UINT height = 0;
            m_inner->GetSize(&width, &height);
            // A null rectangle means the whole frame. Otherwise the buffer holds just the
            // rectangle, starting at its first pixel, so its width and height are needed but not
            // its position.
            if (rect != nullptr) {
                width = static_cast<UINT>(rect->Width);
                height = static_cast<UINT>(rect->Height);
            }
            for (UINT y = 0; y < height; ++y) {
                for (UINT x = 0; x < width; ++x) {
                    // Steps rows by the caller's stride, so padding at the end of a row is left
                    // alone.
                    BYTE* pixel = pixels + std::size_t{y} * stride + std::size_t{x} * 4;
                    // Red and blue change places in the caller's buffer once per copy; green and
                    // alpha stay where they are.
                    std::swap(pixel[0], pixel[2]);
                }
            }
        }
        return hr;
    }
    STDMETHODIMP GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override
    {
        return m_inner->GetColorContexts(count, contexts, actual);
    }

private:
    ComPtr<IWICBitmapFrameDecode> m_inner;
};

// Exists so that the frames it hands out are wrapped in turn. The container and the frame count
// are the inner decoder's.
class BlueFirstDecoder final : public QvComObject<BlueFirstDecoder, IWICBitmapDecoder> {
public:
    explicit BlueFirstDecoder(ComPtr<IWICBitmapDecoder> inner) : m_inner(std::move(inner)) {}

    STDMETHODIMP Initialize(IStream* stream, WICDecodeOptions options) override
    {
        return m_inner->Initialize(stream, options);
    }
    STDMETHODIMP GetContainerFormat(GUID* container) override { return m_inner->GetContainerFormat(container); }
    STDMETHODIMP GetFrameCount(UINT* count) override { return m_inner->GetFrameCount(count); }
    STDMETHODIMP GetFrame(UINT index, IWICBitmapFrameDecode** frame) override
    {
        // The inner frame is held here and moved into the wrapper. Passed straight to the caller
        // it would still report red first. On failure the caller's pointer is not written.
        ComPtr<IWICBitmapFrameDecode> inner;
        const HRESULT hr = m_inner->GetFrame(index, inner.put());
        if (FAILED(hr)) {
            return hr;
        }
        *frame = QvMakeInterface<IWICBitmapFrameDecode, BlueFirstFrame>(std::move(inner)).Detach();
        return S_OK;
    }

private:
    ComPtr<IWICBitmapDecoder> m_inner;
};

// The system's encoders write no grey with alpha: asked for it, they answer with the
// nearest layout they write, as WIC's SetPixelFormat does.
class NoGreyAlphaFrame final : public QvComObject<NoGreyAlphaFrame, IWICBitmapFrameEncode> {
public:
    explicit NoGreyAlphaFrame(ComPtr<IWICBitmapFrameEncode> inner) : m_inner(std::move(inner)) {}

    STDMETHODIMP Initialize(IPropertyBag2* options) override { return m_inner->Initialize(options); }
    STDMETHODIMP SetSize(UINT width, UINT height) override { return m_inner->SetSize(width, height); }
    STDMETHODIMP SetResolution(double x, double y) override { return m_inner->SetResolution(x, y); }
    // The substitute is written back through the caller's pointer, which is how a converter learns
    // that it must lay its rows out differently. The inner frame is given the same substitute, so
    // both sides agree on the layout. A null pointer goes on to the inner frame unread.
    STDMETHODIMP SetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (format != nullptr && *format == GUID_WICPixelFormat16bppGrayAlpha) {
            *format = GUID_WICPixelFormat32bppBGRA;
        }
        return m_inner->SetPixelFormat(format);
    }
    STDMETHODIMP SetColorContexts(UINT count, IWICColorContext** contexts) override
    {
        return m_inner->SetColorContexts(count, contexts);
    }
    // Rows are passed on as they come, so they must already be in the format that SetPixelFormat
    // answered with, four bytes a pixel where grey with alpha was asked for.
    STDMETHODIMP WritePixels(UINT lines, UINT stride, UINT size, BYTE* pixels) override
    {
        return m_inner->WritePixels(lines, stride, size, pixels);
    }
    STDMETHODIMP Commit() override { return m_inner->Commit(); }

private:
    ComPtr<IWICBitmapFrameEncode> m_inner;
};

// Wraps each new frame so that a request for grey with alpha meets the substitution; everything
// else goes to the inner encoder.
class NoGreyAlphaEncoder final : public QvComObject<NoGreyAlphaEncoder, IWICBitmapEncoder> {
public:
    explicit NoGreyAlphaEncoder(ComPtr<IWICBitmapEncoder> inner) : m_inner(std::move(inner)) {}

    STDMETHODIMP Initialize(IStream* stream, WICBitmapEncoderCacheOption option) override
    {
        return m_inner->Initialize(stream, option);
    }
    STDMETHODIMP GetContainerFormat(GUID* container) override { return m_inner->GetContainerFormat(container); }
    // The property bag comes from the inner encoder unwrapped, and the frame's Initialize passes
    // it back to the inner frame it was made for.
    STDMETHODIMP CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override
    {
        ComPtr<IWICBitmapFrameEncode> inner;
        const HRESULT hr = m_inner->CreateNewFrame(inner.put(), options);
        if (FAILED(hr)) {
            return hr;
        }
        *frame = QvMakeInterface<IWICBitmapFrameEncode, NoGreyAlphaFrame>(std::move(inner)).Detach();
        return S_OK;
    }
    STDMETHODIMP Commit() override { return m_inner->Commit(); }

private:
    ComPtr<IWICBitmapEncoder> m_inner;
};

// The entry point of the wrappers: decoders and encoders made here are wrapped, and they wrap
// their frames in turn. A converter given this factory therefore meets both behaviours without
// being told. Colour contexts and palettes come from the inner factory as they are.
class BlueFirstFactory final : public QvComObject<BlueFirstFactory, IWICImagingFactory> {
public:
    STDMETHODIMP CreateDecoderFromStream(IStream* stream, const GUID* vendor, WICDecodeOptions options,
                                         IWICBitmapDecoder** decoder) override
    {
        ComPtr<IWICBitmapDecoder> inner;
        const HRESULT hr = m_inner->CreateDecoderFromStream(stream, vendor, options, inner.put());
        if (FAILED(hr)) {
            return hr;
        }
        *decoder = QvMakeInterface<IWICBitmapDecoder, BlueFirstDecoder>(std::move(inner)).Detach();
        return S_OK;
    }
    STDMETHODIMP CreateEncoder(REFGUID container, const GUID* vendor, IWICBitmapEncoder** encoder) override
    {
        ComPtr<IWICBitmapEncoder> inner;
        const HRESULT hr = m_inner->CreateEncoder(container, vendor, inner.put());
        if (FAILED(hr)) {
            return hr;
        }
        *encoder = QvMakeInterface<IWICBitmapEncoder, NoGreyAlphaEncoder>(std::move(inner)).Detach();
        return S_OK;
    }
    STDMETHODIMP CreateColorContext(IWICColorContext** context) override
    {
        return m_inner->CreateColorContext(context);
    }
    STDMETHODIMP CreatePalette(IWICPalette** palette) override { return m_inner->CreatePalette(palette); }

private:
    // Each object has a factory of its own from the same helper that the runs without a given
    // factory use, so the two kinds of run differ only in the wrapping.
    ComPtr<IWICImagingFactory> m_inner = wictest::NewFactory();
};

// Each alpha layout the system reports blue first, reduced and smoothed: the converters
// read it into the same image as its red-first twin and write the same file. The pixels
// are lopsided (red, half-covered green, no blue), so a lost or doubled exchange of red and
// blue shows.
TEST(ExtendedFormats, BlueFirstSourcesComeOutAsTheirRedFirstTwins)
{
    wictest::TiffFixture unassociated;
    unassociated.width = unassociated.height = 2;
    unassociated.samples = 4;
    unassociated.dpi = 600;
    unassociated.extraSample = 2;
    unassociated.rows = {255, 0, 0, 255, 0, 255, 0, 128, 0, 255, 0, 128, 7, 7, 7, 0};
    // Copied first and then changed in just its alpha kind and rows, so size and resolution stay
    // equal to the unassociated file's.
    wictest::TiffFixture associated = unassociated;
    associated.extraSample = 1;
    associated.rows = {255, 0, 0, 255, 0, 128, 0, 128, 0, 128, 0, 128, 0, 0, 0, 0};
    wictest::Image rgba;
    rgba.width = rgba.height = 2;
    rgba.format = GUID_WICPixelFormat32bppRGBA;
    rgba.dpiX = rgba.dpiY = 600;
    // The PNG shares the unassociated samples, so all three files describe one picture and one
    // expected result serves them all.
    rgba.pixels = unassociated.rows;
    const struct {
        const char* name;
        Bytes file;
        GUID reported;  // as the system's decoder gives it
    } kCases[] = {
        {"PNG", wictest::Encode(GUID_ContainerFormatPng, rgba), GUID_WICPixelFormat32bppBGRA},
        {"TIFF unassociated", wictest::WriteTiff(unassociated), GUID_WICPixelFormat32bppBGRA},
        {"TIFF associated", wictest::WriteTiff(associated), GUID_WICPixelFormat32bppPBGRA},
    };
    const ComPtr<IWICImagingFactory> system = QvMakeInterface<IWICImagingFactory, BlueFirstFactory>();
    for (const auto& c : kCases) {
        // Extended formats off: a blue-first layout must be declined for its format just as a
        // red-first one is.
        const Result declined = Reduce(c.file, 300, kIdentity, false, system.Get());
        EXPECT_EQ(declined.outcome.image.reason, ImageReason::PixelFormat) << c.name;

        const Result reduced = Reduce(c.file, 300, kIdentity, true, system.Get());
        ASSERT_TRUE(reduced.converted) << c.name << ": " << reduced.outcome.reason;
        // Proves that the converter really saw the blue-first format. Without this check, a
        // wrapper that did nothing would let the comparisons below pass on two identical red-first
        // runs.
        EXPECT_EQ(reduced.outcome.image.facts.pixelFormat, c.reported) << c.name;
        // alpha (255 + 2 * 128) / 4; red 255 * 255 / 511, green 255 * 256 / 511.
        const wictest::Decoded out = wictest::Decode(reduced.file);
        EXPECT_EQ(out.container, wictest::Decode(c.file).container) << c.name;
        // A lost exchange of red and blue would give {0, 128, 127, 128} here.
        EXPECT_EQ(out.image.pixels, (Bytes{127, 128, 0, 128})) << c.name;
        // The whole files are compared byte for byte, so the container's header and metadata must
        // agree along with the pixels.
        EXPECT_EQ(reduced.file, Reduce(c.file, 300, kIdentity, true).file) << c.name;

        // The limit is twice the source's 600 dpi. Smoothing has no worked result here; the run
        // over the plain factory is its reference.
        const Result smoothed = Smooth(c.file, 1200, kIdentity, true, system.Get());
        ASSERT_TRUE(smoothed.converted) << c.name << ": " << smoothed.outcome.reason;
        EXPECT_EQ(smoothed.file, Smooth(c.file, 1200, kIdentity, true).file) << c.name;
    }
}

// A grey palette with transparency expands to grey with alpha, which the system's encoders
// do not write: the new image carries the same grey in each colour sample instead.
TEST(ExtendedFormats, GreyWithAlphaIsWidenedWhereTheEncoderWritesNone)
{
    // Four entries fill the 2-bit range and mix clear, partly covered and opaque greys, so a grey
    // sample put in alpha's place, or the reverse, would show.
    const std::vector<WICColor> greyAlpha = {0x00FFFFFFu, 0xFF202020u, 0x40808080u, 0xFFE0E0E0u};
    const Bytes file = Indexed(true, 2, greyAlpha, GUID_WICPixelFormat16bppGrayAlpha).file;
    const ComPtr<IWICImagingFactory> system = QvMakeInterface<IWICImagingFactory, BlueFirstFactory>();
    const struct {
        const char* name;
        bool smooth;
    } kCases[] = {{"reduced", false}, {"smoothed", true}};
    for (const auto& c : kCases) {
        // The run over the plain factory keeps grey with alpha and gives the reference; the second
        // run differs from it only in the factory.
        const Result grey = c.smooth ? Smooth(file, 1200, kIdentity, true) : Reduce(file, 300, kIdentity, true);
        const Result widened = c.smooth ? Smooth(file, 1200, kIdentity, true, system.Get())
                                        : Reduce(file, 300, kIdentity, true, system.Get());
        ASSERT_TRUE(grey.converted) << c.name << ": " << grey.outcome.reason;
        ASSERT_TRUE(widened.converted) << c.name << ": " << widened.outcome.reason;
        const wictest::Decoded greyOut = wictest::Decode(grey.file);
        const wictest::Decoded widenedOut = wictest::Decode(widened.file);
        // The loop below steps by two bytes a pixel, which holds only for this format, so a
        // mismatch has to stop the test here.
        ASSERT_EQ(greyOut.image.format, GUID_WICPixelFormat16bppGrayAlpha) << c.name;
        // The wrapper answered blue first, but this decoding goes through the helper and not the
        // wrapper, and so reports the PNG's samples red first.
        ASSERT_EQ(widenedOut.image.format, GUID_WICPixelFormat32bppRGBA) << c.name;
        Bytes expected;
        for (std::size_t at = 0; at + 1 < greyOut.image.pixels.size(); at += 2) {
            const BYTE g = greyOut.image.pixels[at];
            // Each grey is repeated for red, green and blue, and alpha is carried over: {32, 255}
            // becomes {32, 32, 32, 255}.
            expected.insert(expected.end(), {g, g, g, greyOut.image.pixels[at + 1]});
        }
        // Compared exactly: the widening must come after the same arithmetic and add no rounding
        // of its own.
        EXPECT_EQ(widenedOut.image.pixels, expected) << c.name;
    }
}

// The extended flag is on, so the pixel format alone is no ground for refusal. The specific reason
// is checked because a refusal over resolution or size would look the same from the converted
// flag.
TEST(ExtendedFormats, CmykIsReducedButNeverSmoothed)
{
    const Bytes file = CmykJpeg(90, 96);
    const Result smooth = Smooth(file, 150, kIdentity, true);
    EXPECT_FALSE(smooth.converted);
    EXPECT_EQ(smooth.outcome.image.reason, ImageReason::CmykNotSmoothed);
}

}  // namespace
