/*
 * Builds small PNG, JPEG, TIFF and JPEG XR files for tests and returns them as bytes. The PNG,
 * JPEG and TIFF writers take samples from the caller's packed rows or, when there are none, from
 * one arithmetic pattern; JPEG XR pixels come from the caller alone. The patch functions work on a
 * finished file: they take a copy, overwrite header fields at fixed or searched offsets and return
 * it, leaving the coded pixels as they were. Two more functions spell out a TIFF and an EXIF block
 * byte by byte, with offsets that depend on their entry counts.
 */
#include "FixtureWriters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <png.h>
#include <tiffio.h>
#ifndef XMD_H
#define XMD_H
#endif
#include <jpeglib.h>

#include "JxrFixture.h"
#include "TestSupport.h"

namespace wictest {

// The sum wraps at 256: (10, 5, 2) gives 70 + 65 + 100 = 235, and (20, 10, 0) gives 270, stored as
// 14.
BYTE FixtureSample(UINT x, UINT y, UINT c) { return static_cast<BYTE>((x * 7 + y * 13 + c * 50) & 0xFF); }

namespace {

// libpng calls this for each piece of output. The io pointer is the address of WritePng's result
// buffer, so that buffer must outlive the write struct.
void AppendPng(png_structp png, png_bytep data, size_t size)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Samples per pixel, needed for the row size. A palette pixel is one index, whatever its colour;
// RGBA falls to the default.
int PngChannels(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
    }
}

}  // namespace

Bytes WritePng(const PngFixture& f)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_IHDR(png, info, f.width, f.height, f.bitDepth, f.colourType,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = png_color{static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i / 2)};
    }
    // A palette image may hold at most 2^bitDepth colours, so the default ramp is cut to that: 16
    // entries at 4 bits.
    int entries = 1 << f.bitDepth;
    std::vector<png_byte> alphas;
    if (!f.palette.empty()) {
        entries = static_cast<int>(f.palette.size());
        for (int i = 0; i < entries; ++i) {
            const UINT32 c = f.palette[static_cast<size_t>(i)];
            palette[i] =
                png_color{static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)};
            alphas.push_back(static_cast<png_byte>(c >> 24));
        }
        // PNG treats palette entries beyond the end of tRNS as opaque, so trailing 0xFF alphas can
        // go: 80 FF 00 FF becomes 80 FF 00. A fully opaque palette ends up empty and gets no
        // chunk.
        while (!alphas.empty() && alphas.back() == 0xFF) {
            alphas.pop_back();
        }
    }
    if (f.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, entries);
        if (!alphas.empty()) {
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        }
    }
    // libpng uses the alpha list for palette images and the colour key for grey or RGB. So entry 0
    // becomes fully transparent, replacing alphas set above, or samples of value 0 do.
    if (f.transparency) {
        png_color_16 key{};
        png_byte alpha[1] = {0};
        png_set_tRNS(png, info, alpha, 1, &key);
    }
    if (f.dpi > 0.0) {
        // pHYs holds whole pixels per metre, so the value is rounded: 96 dpi is 3779.53, stored as
        // 3780, which reads back as about 96.01 dpi.
        const auto ppm = static_cast<png_uint_32>(f.dpi / 0.0254 + 0.5);
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    // Rows are packed and rounded up to whole bytes: 5 grey pixels of 4 bits are 20 bits, so 3
    // bytes.
    const size_t rowBytes = (static_cast<size_t>(f.width) * PngChannels(f.colourType) * f.bitDepth + 7) / 8;
    std::vector<png_byte> row(rowBytes);
    // With its interlace handling on, libpng picks the pixels of each Adam7 pass itself, but it
    // must be given every full row again in all 7 passes.
    const int passes = f.interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (UINT y = 0; y < f.height; ++y) {
            for (size_t i = 0; i < rowBytes; ++i) {
                // The pattern gets the byte index as x and channel 0, so the green byte of RGB
                // pixel 2 in row 0 is byte 7, value 49.
                row[i] = f.rows.empty() ? FixtureSample(static_cast<UINT>(i), y, 0) : f.rows[y * rowBytes + i];
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes WriteJpeg(const JpegFixture& f)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // libjpeg allocates and grows this buffer and stores its final address and length here on
    // finishing. Destroying the compressor does not release it, hence the free after the copy.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = f.width;
    info.image_height = f.height;
    info.input_components = f.components;
    info.in_color_space = f.components == 1 ? JCS_GRAYSCALE : (f.components == 3 ? JCS_RGB : JCS_CMYK);
    // The defaults depend on the input colour space, so that is set first. They also reset
    // sampling, JFIF and density fields, so those choices must follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, f.quality, TRUE);
    // RGB input is stored as YCbCr, with component 0 as luma. Chroma stays at 1x1, so luma factors
    // of 2x2 halve the chroma both ways.
    if (f.components == 3) {
        info.comp_info[0].h_samp_factor = f.lumaH;
        info.comp_info[0].v_samp_factor = f.lumaV;
    }
    if (f.progressive) {
        jpeg_simple_progression(&info);
    }
    info.arith_code = f.arithmetic ? TRUE : FALSE;
    info.write_JFIF_header = f.jfif ? TRUE : FALSE;
    // The density travels in the JFIF header, so these three fields have no effect when jfif is
    // false.
    info.density_unit = static_cast<UINT8>(f.densityUnit);
    info.X_density = static_cast<UINT16>(f.densityX);
    info.Y_density = static_cast<UINT16>(f.densityY);
    jpeg_start_compress(&info, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
    if (!f.exif.empty()) {
        Bytes marker = {'E', 'x', 'i', 'f', 0, 0};
        marker.insert(marker.end(), f.exif.begin(), f.exif.end());
        jpeg_write_marker(&info, JPEG_APP0 + 1, marker.data(), static_cast<unsigned>(marker.size()));
    }
    std::vector<JSAMPLE> row(static_cast<size_t>(f.width) * f.components);
    // jpeg_write_scanlines advances next_scanline, which both ends this loop and selects the row.
    // Unlike the PNG rows, the pattern here is indexed by pixel and channel.
    while (info.next_scanline < info.image_height) {
        for (UINT x = 0; x < f.width; ++x) {
            for (int c = 0; c < f.components; ++c) {
                const size_t at = static_cast<size_t>(x) * f.components + c;
                row[at] = f.rows.empty() ? FixtureSample(x, info.next_scanline, c)
                                         : f.rows[static_cast<size_t>(info.next_scanline) * row.size() + at];
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Bytes WriteTiff(const TiffFixture& f)
{
    qvtest::TempDir dir;
    const std::string path = (dir / "fixture.tif").string();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // TIFFWriteDirectory finishes a page and starts the next with empty tags, so each pass sets
    // every tag again.
    for (int page = 0; page < f.pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, f.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, f.height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, f.samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, f.bitsPerSample);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, f.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The compression must be set before JPEGCOLORMODE, a tag libtiff knows only once the JPEG
        // codec is chosen.
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, f.compression);
        if (f.photometric == PHOTOMETRIC_YCBCR && f.compression == COMPRESSION_JPEG) {
            // libtiff converts the RGB rows it is given and subsamples the chroma.
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        // RGB accounts for three samples, so the fourth must be declared as extra. Four-sample
        // CMYK needs no such tag.
        if (f.samples == 4 && f.photometric == PHOTOMETRIC_RGB) {
            const uint16_t extra[1] = {static_cast<uint16_t>(f.extraSample)};
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (f.photometric == PHOTOMETRIC_PALETTE) {
            const size_t entries = size_t{1} << f.bitsPerSample;
            std::vector<uint16_t> red(entries, 0x8000), green(entries, 0x8000), blue(entries, 0x8000);
            for (size_t i = 0; i < f.palette.size() && i < entries; ++i) {
                const auto value = [&](int shift) {
                    const auto v = static_cast<uint16_t>((f.palette[i] >> shift) & 0xFF);
                    // Multiplying by 257 repeats the byte, spreading 8 bits over the 16-bit range:
                    // 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF. The eight-bit form leaves
                    // 0x00FF.
                    return f.eightBitColourMap ? v : static_cast<uint16_t>(v * 257);
                };
                red[i] = value(16);
                green[i] = value(8);
                blue[i] = value(0);
            }
            TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        if (f.dpi > 0.0) {
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, f.resolutionUnit);
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(f.dpi));
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(f.dpi));
        }
        if (f.pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, f.pages);
        }
        const size_t rowBytes = (static_cast<size_t>(f.width) * f.samples * f.bitsPerSample + 7) / 8;
        std::vector<BYTE> image(rowBytes * f.height);
        for (UINT y = 0; y < f.height; ++y) {
            for (size_t i = 0; i < rowBytes; ++i) {
                // Adding the page number makes patterned pages differ by one per byte, wrapping at
                // 256. Rows from the caller repeat on every page.
                image[y * rowBytes + i] = f.rows.empty()
                                              ? static_cast<BYTE>(FixtureSample(static_cast<UINT>(i), y, 0) + page)
                                              : f.rows[y * rowBytes + i];
            }
        }
        // libtiff refuses to write tile sides that are not multiples of 16. The size tags must
        // precede TIFFTileSize, which is computed from them.
        if (f.tile > 0) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, f.tile);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, f.tile);
            const size_t pixelBytes = static_cast<size_t>(f.samples) * f.bitsPerSample / 8;
            std::vector<BYTE> tileBuffer(static_cast<size_t>(TIFFTileSize(tiff)));
            for (UINT ty = 0; ty < f.height; ty += f.tile) {
                for (UINT tx = 0; tx < f.width; tx += f.tile) {
                    // Edge tiles are written at full size, so clearing keeps the last tile's
                    // pixels out of the padding. A 40 x 30 image with 16-pixel tiles has 3 x 2
                    // tiles, the right ones holding 8 real columns.
                    std::fill(tileBuffer.begin(), tileBuffer.end(), 0);
                    for (UINT y = 0; y < f.tile && ty + y < f.height; ++y) {
                        for (UINT x = 0; x < f.tile && tx + x < f.width; ++x) {
                            std::memcpy(&tileBuffer[(y * f.tile + x) * pixelBytes],
                                        &image[(ty + y) * rowBytes + (tx + x) * pixelBytes], pixelBytes);
                        }
                    }
                    TIFFWriteTile(tiff, tileBuffer.data(), tx, ty, 0, 0);
                }
            }
        } else {
            // The default strip size is worked out from the tags already set, such as width and
            // sample layout, so this comes after them.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                         f.rowsPerStrip > 0 ? f.rowsPerStrip : TIFFDefaultStripSize(tiff, 0));
            for (UINT y = 0; y < f.height; ++y) {
                TIFFWriteScanline(tiff, &image[y * rowBytes], y, 0);
            }
        }
        TIFFWriteDirectory(tiff);
    }
    // Closing flushes what libtiff still holds, so the file is read back only afterwards.
    TIFFClose(tiff);
    const std::string bytes = qvtest::ReadFile(path);
    return Bytes(bytes.begin(), bytes.end());
}

namespace {

// The CRC-32 that PNG chunks use, one bit at a time. Negating the low bit gives a mask of all ones
// or all zeros, which applies the polynomial only when that bit was set.
uint32_t Crc32(const BYTE* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void PutBig32(BYTE* at, uint32_t value)
{
    at[0] = static_cast<BYTE>(value >> 24);
    at[1] = static_cast<BYTE>(value >> 16);
    at[2] = static_cast<BYTE>(value >> 8);
    at[3] = static_cast<BYTE>(value);
}

// Appends the lowest bytes first: 42 in 2 bytes becomes 2A 00.
void PutLittle(Bytes& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
}

}  // namespace

// Formats other than BGRA32 and RGBA64 are passed on as RGBA32. If the writer returns null, the
// test fails and the result is empty.
Bytes WriteJxr(const JxrFixture& f)
{
    QvTestJxrImage image{};
    image.width = f.width;
    image.height = f.height;
    image.format = f.format == GUID_WICPixelFormat32bppBGRA   ? QVTEST_JXR_BGRA32
                   : f.format == GUID_WICPixelFormat64bppRGBA ? QVTEST_JXR_RGBA64
                                                              : QVTEST_JXR_RGBA32;
    image.planar_alpha = f.planarAlpha ? 1 : 0;
    image.banded = f.banded ? 1 : 0;
    image.quantizer = f.quantizer;
    image.dpi = f.dpi;
    image.pixels = f.pixels.data();
    // The image gets a bare pointer, so the buffer length is checked here: 16 x 8 at 4 bytes per
    // pixel needs 512.
    EXPECT_EQ(f.pixels.size(), std::size_t{f.width} * f.height * BytesPerPixel(f.format));
    size_t size = 0;
    unsigned char* file = qvtest_write_jxr(&image, &size);
    EXPECT_NE(file, nullptr) << "jxrlib could not write the fixture";
    Bytes out = file != nullptr ? Bytes(file, file + size) : Bytes{};
    std::free(file);
    return out;
}

namespace {

// The offset of a tag's entry in the first directory (little-endian, as every JPEG XR file),
// 0 when it is not there.
std::size_t JxrEntryOffset(const Bytes& file, USHORT tag)
{
    const auto little = [&](std::size_t at, int bytes) {
        UINT32 value = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            value = value << 8 | file.at(at + i);
        }
        return value;
    };
    // The header keeps the directory's offset at byte 4. The directory is a 2-byte count followed
    // by 12-byte entries, so with a directory at 8 the third entry starts at 8 + 2 + 24 = 34.
    const std::size_t directory = little(4, 4);
    const UINT32 entries = little(directory, 2);
    for (UINT32 i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + i * 12;
        if (little(entry, 2) == tag) {
            return entry;
        }
    }
    return 0;
}

}  // namespace

UINT32 JxrEntry(const Bytes& file, USHORT tag, bool present)
{
    const std::size_t entry = JxrEntryOffset(file, tag);
    EXPECT_TRUE(entry != 0 || !present) << "no entry " << tag;
    UINT32 value = 0;
    // An entry is tag (2), type (2), count (4) and value (4), so the value starts at 8. Its type
    // is not looked at; the raw 32 bits are returned.
    for (int i = 3; entry != 0 && i >= 0; --i) {
        value = value << 8 | file[entry + 8 + i];
    }
    return value;
}

// When the tag is missing, the test fails and the copy comes back unchanged.
Bytes PatchJxrEntry(Bytes file, USHORT tag, UINT32 value)
{
    const std::size_t entry = JxrEntryOffset(file, tag);
    EXPECT_NE(entry, 0u) << "no entry " << tag;
    for (int i = 0; entry != 0 && i < 4; ++i) {
        file[entry + 8 + i] = static_cast<BYTE>(value >> (8 * i));
    }
    return file;
}

Bytes PatchPngSize(Bytes png, UINT width, UINT height)
{
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height; CRC after 13 bytes.
    PutBig32(&png[16], width);
    PutBig32(&png[20], height);
    // The checksum covers the chunk type and its 13 data bytes, 17 from offset 12, and is stored
    // right behind them at 29. It must be computed after both sizes are in place.
    PutBig32(&png[29], Crc32(&png[12], 17));
    return png;
}

// Walks the segments from behind the 2-byte start marker and changes the first frame header.
// Without one the copy is returned unchanged. Sizes are 16-bit fields, so higher bits are dropped.
Bytes PatchJpegSize(Bytes jpeg, UINT width, UINT height)
{
    for (size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xFF) {
            break;
        }
        const BYTE marker = jpeg[i + 1];
        const size_t length = static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
        // Frame headers use C0 to CF except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // conditioning). After marker and length comes a precision byte, then height before width.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            jpeg[i + 5] = static_cast<BYTE>(height >> 8);
            jpeg[i + 6] = static_cast<BYTE>(height);
            jpeg[i + 7] = static_cast<BYTE>(width >> 8);
            jpeg[i + 8] = static_cast<BYTE>(width);
            break;
        }
        // The length counts its own two bytes but not the marker: a 16-byte segment at 2 puts the
        // next one at 20.
        i += 2 + length;
    }
    return jpeg;
}

Bytes LyingTiff(UINT width, UINT height)
{
    Bytes out = {'I', 'I', 42, 0};
    PutLittle(out, 8, 4);
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t value;
    };
    // Entries must stay in ascending tag order. Type 3 is a 16-bit value, 4 a 32-bit one. The
    // strip starts behind header, count, 9 entries and next-directory offset, at 122; adding an
    // entry changes both that sum and the count written below.
    const Entry entries[] = {
        {256, 4, width}, {257, 4, height}, {258, 3, 8},  {259, 3, 1}, {262, 3, 1}, {273, 4, 8 + 2 + 9 * 12 + 4},
        {277, 3, 1},     {278, 4, height}, {279, 4, 16},
    };
    PutLittle(out, 9, 2);
    for (const Entry& e : entries) {
        PutLittle(out, e.tag, 2);
        PutLittle(out, e.type, 2);
        PutLittle(out, 1, 4);
        PutLittle(out, e.value, 4);
    }
    PutLittle(out, 0, 4);
    // These are the 16 bytes that tag 279 declares, while 278 puts all rows into this single
    // strip.
    out.insert(out.end(), 16, 0x80);
    return out;
}

Bytes ExifWithResolution(UINT x, UINT y, UINT unit, UINT denominator)
{
    Bytes out = {'I', 'I', 42, 0};
    PutLittle(out, 8, 4);
    PutLittle(out, 3, 2);
    // A rational takes 8 bytes and does not fit an entry's value field, so the entry holds an
    // offset from the block's start: x at 50, y at 58. With x 3000 and denominator 10 the
    // resolution is 300.
    const uint32_t rationals = 8 + 2 + 3 * 12 + 4;
    PutLittle(out, 0x011A, 2), PutLittle(out, 5, 2), PutLittle(out, 1, 4), PutLittle(out, rationals, 4);
    PutLittle(out, 0x011B, 2), PutLittle(out, 5, 2), PutLittle(out, 1, 4), PutLittle(out, rationals + 8, 4);
    PutLittle(out, 0x0128, 2), PutLittle(out, 3, 2), PutLittle(out, 1, 4), PutLittle(out, unit, 4);
    PutLittle(out, 0, 4);
    PutLittle(out, x, 4), PutLittle(out, denominator, 4);
    PutLittle(out, y, 4), PutLittle(out, denominator, 4);
    return out;
}

}  // namespace wictest
