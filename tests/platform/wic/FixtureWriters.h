// Writes test images straight with libpng, libjpeg, libtiff and jxrlib, for the layouts our encoders
// never produce (palette, alpha, 16 bits, CMYK, progressive, tiles, several pages).
#pragma once

#include "WicTestSupport.h"

namespace wictest {

struct PngFixture {
    UINT width = 16;
    UINT height = 8;
    int colourType = 2;  // PNG_COLOR_TYPE_RGB
    int bitDepth = 8;
    bool interlaced = false;
    bool transparency = false;  // a tRNS chunk
    double dpi = 0.0;           // 0: no pHYs
    // Palette images: the entries as 0xAARRGGBB (a tRNS chunk holds the alphas up to the last
    // entry that is not opaque); empty: a ramp of 2^bitDepth opaque colours.
    std::vector<UINT32> palette{};
    Bytes rows{};  // the packed rows of every layout; empty: the FixtureSample pattern
};
Bytes WritePng(const PngFixture& fixture);

struct JpegFixture {
    UINT width = 32;
    UINT height = 24;
    int components = 3;  // 1 grey, 3 colour, 4 CMYK
    bool progressive = false;
    bool arithmetic = false;
    int quality = 90;
    int lumaH = 2;  // sampling factors of the luma component
    int lumaV = 2;
    int densityUnit = 1;  // 0 none, 1 per inch, 2 per cm
    int densityX = 72;
    int densityY = 72;
    bool jfif = true;
    Bytes exif;    // APP1 payload after "Exif\0\0", empty for none
    Bytes rows{};  // the packed rows; empty: the FixtureSample pattern
};
Bytes WriteJpeg(const JpegFixture& fixture);

struct TiffFixture {
    UINT width = 40;
    UINT height = 30;
    int samples = 3;
    int bitsPerSample = 8;
    int photometric = 2;    // PHOTOMETRIC_RGB
    int compression = 1;    // COMPRESSION_NONE
    UINT tile = 0;          // tile size, 0 for strips
    UINT rowsPerStrip = 0;  // 0: libtiff's default
    int pages = 1;
    double dpi = 0.0;        // 0: no resolution tags; else per resolutionUnit
    int resolutionUnit = 2;  // RESUNIT_INCH; 3 per centimetre
    int extraSample = 2;     // of four RGB samples: EXTRASAMPLE_UNASSALPHA; 1 associated
    // Palette images: the colours as 0x00RRGGBB, written as 16-bit values (8-bit ones with
    // eightBitColourMap, as some writers do); empty: all mid grey.
    std::vector<UINT32> palette{};
    bool eightBitColourMap = false;
    Bytes rows{};  // the packed rows; empty: the FixtureSample pattern
};
Bytes WriteTiff(const TiffFixture& fixture);

struct JxrFixture {
    UINT width = 16;
    UINT height = 8;
    GUID format = GUID_WICPixelFormat32bppRGBA;  // or 32bppBGRA, 64bppRGBA
    bool planarAlpha = false;                    // a separate alpha plane instead of interleaved alpha
    bool banded = true;
    int quantizer = 1;  // lossless
    float dpi = 96.0f;
    Bytes pixels{};  // rows in `format`, no padding
};
// Written with jxrlib's own encoder, as it writes files.
Bytes WriteJxr(const JxrFixture& fixture);
// The value of a 32-bit entry of a JPEG XR file's first directory (0 when it has none, which
// fails the test unless the entry may be missing), and a copy with it changed.
UINT32 JxrEntry(const Bytes& file, USHORT tag, bool present = true);
Bytes PatchJxrEntry(Bytes file, USHORT tag, UINT32 value);

// Changes the width and height in a PNG's header and fixes its checksum.
Bytes PatchPngSize(Bytes png, UINT width, UINT height);
// Changes the width and height in a JPEG's frame header.
Bytes PatchJpegSize(Bytes jpeg, UINT width, UINT height);
// A grey TIFF whose header claims width x height and holds a few bytes of strip data.
Bytes LyingTiff(UINT width, UINT height);
// A little-endian EXIF block holding only the resolution tags (x / denominator, y / denominator).
Bytes ExifWithResolution(UINT x, UINT y, UINT unit, UINT denominator = 1);

// The value WritePng/WriteJpeg/WriteTiff put at sample (x, y, c) for 8-bit layouts.
BYTE FixtureSample(UINT x, UINT y, UINT c);

}  // namespace wictest
