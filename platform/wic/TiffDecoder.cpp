// TIFF decoding with libtiff: strips are read a scanline at a time, tiles one row of tiles at
// a time, so a band costs only the strips or tile rows it touches.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Codecs.h"
#include "ResolutionValues.h"
#include "TiffStreamIo.h"

namespace qv::wic {

namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// libtiff writes the value through an untyped variable argument, so T must be exactly the type it
// stores for the tag, such as uint16_t for the 16-bit tags; a narrower T would let it write past
// value. The fallback serves for tags that are absent and have no default in libtiff.
template <class T>
T Field(TIFF* tiff, ttag_t tag, T fallback)
{
    T value{};
    return TIFFGetFieldDefaulted(tiff, tag, &value) == 1 ? value : fallback;
}

// The result is a hint that the encoder can use to write the same scheme again. The predictor is
// told apart for LZW only; Deflate gives ZIP with or without one.
BYTE CompressionOption(uint16_t compression, uint16_t predictor)
{
    switch (compression) {
    case COMPRESSION_NONE: return WICTiffCompressionNone;
    case COMPRESSION_LZW:
        return predictor == PREDICTOR_HORIZONTAL ? WICTiffCompressionLZWHDifferencing : WICTiffCompressionLZW;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return WICTiffCompressionZIP;
    case COMPRESSION_PACKBITS: return WICTiffCompressionPackBits;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return WICTiffCompressionJPEG;
    case COMPRESSION_CCITTFAX3: return WICTiffCompressionCCITT3;
    case COMPRESSION_CCITTFAX4: return WICTiffCompressionCCITT4;
    default: return WICTiffCompressionDontCare;
    }
}

// Whether the sample after the colour is alpha premultiplied into it.
bool AssociatedAlpha(TIFF* tiff)
{
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    // The array belongs to libtiff and must not be freed. Only the first extra sample is looked
    // at, as it directly follows the colour samples.
    return TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 && count >= 1 && kinds != nullptr &&
           kinds[0] == EXTRASAMPLE_ASSOCALPHA;
}

// The colour map of a palette directory as opaque colours. Samples are 16 bits; a map whose
// values all fit in 8 bits was written by a tool that stored 8-bit values, and is read so.
std::vector<WICColor> ColourMap(TIFF* tiff, uint16_t bits)
{
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    // The depth limit also bounds the table at 256 entries. An empty result means there is no
    // usable map.
    if (bits > 8 || TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr ||
        green == nullptr || blue == nullptr) {
        return {};
    }
    const size_t count = size_t{1} << bits;
    bool eightBit = true;
    for (size_t i = 0; i < count; ++i) {
        // One entry of 256 or more in any channel makes the whole map count as 16-bit, so all
        // three channels are scaled alike.
        eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    }
    const auto scale = [eightBit](uint16_t v) {
        // Adding half the divisor rounds to nearest: 32768 becomes (32768 * 255 + 32767) / 65535 =
        // 128, and 65535 becomes 255. The largest intermediate value fits in 32 bits.
        return eightBit ? WICColor{v} : (WICColor{v} * 255u + 32767u) / 65535u;
    };
    std::vector<WICColor> colours(count);
    for (size_t i = 0; i < count; ++i) {
        colours[i] = 0xFF000000u | (scale(red[i]) << 16) | (scale(green[i]) << 8) | scale(blue[i]);
    }
    return colours;
}

// The layout libtiff delivers for this directory, or Undefined when it is one we do not copy
// (planes stored separately, raw subsampled YCbCr, odd depths).
GUID FormatOf(TIFF* tiff, bool* jpegToRgb)
{
    *jpegToRgb = false;
    const auto bits = Field<uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    const auto samples = Field<uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    const auto planar = Field<uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const auto format = Field<uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    uint16_t photometric = 0;
    // The photometric tag has no fallback, because without it the samples have no known meaning.
    // Separate planes are accepted for a single sample, where both arrangements hold the same
    // bytes.
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || format != SAMPLEFORMAT_UINT ||
        (planar != PLANARCONFIG_CONTIG && samples > 1)) {
        return GUID_WICPixelFormatUndefined;
    }
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
        if (samples == 1) {
            switch (bits) {
            case 1: return GUID_WICPixelFormatBlackWhite;
            case 2: return GUID_WICPixelFormat2bppGray;
            case 4: return GUID_WICPixelFormat4bppGray;
            case 8: return GUID_WICPixelFormat8bppGray;
            case 16: return GUID_WICPixelFormat16bppGray;
            default: return GUID_WICPixelFormatUndefined;
            }
        }
        // Grey premultiplied by alpha has no format of its own.
        return samples == 2 && bits == 8 && !AssociatedAlpha(tiff) ? GUID_WICPixelFormat16bppGrayAlpha
                                                                   : GUID_WICPixelFormatUndefined;
    case PHOTOMETRIC_YCBCR:
        // Subsampled JPEG data is accepted because libtiff can upsample and convert it itself; the
        // flag tells Start to ask for that, and only then does the 24-bit RGB layout hold.
        if (Field<uint16_t>(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) != COMPRESSION_JPEG || samples != 3 ||
            bits != 8) {
            return GUID_WICPixelFormatUndefined;
        }
        *jpegToRgb = true;
        return GUID_WICPixelFormat24bppRGB;
    case PHOTOMETRIC_RGB:
        // A fourth sample not marked as associated is taken as straight alpha, even when its kind
        // is unspecified or the tag is missing.
        if (samples == 4 && (bits == 8 || bits == 16)) {
            const bool associated = AssociatedAlpha(tiff);
            if (bits == 8) {
                return associated ? GUID_WICPixelFormat32bppPRGBA : GUID_WICPixelFormat32bppRGBA;
            }
            return associated ? GUID_WICPixelFormat64bppPRGBA : GUID_WICPixelFormat64bppRGBA;
        }
        if (samples == 3 && (bits == 8 || bits == 16)) {
            return bits == 8 ? GUID_WICPixelFormat24bppRGB : GUID_WICPixelFormat48bppRGB;
        }
        return GUID_WICPixelFormatUndefined;
    case PHOTOMETRIC_PALETTE:
        if (samples != 1) {
            return GUID_WICPixelFormatUndefined;
        }
        switch (bits) {
        case 1: return GUID_WICPixelFormat1bppIndexed;
        case 2: return GUID_WICPixelFormat2bppIndexed;
        case 4: return GUID_WICPixelFormat4bppIndexed;
        case 8: return GUID_WICPixelFormat8bppIndexed;
        default: return GUID_WICPixelFormatUndefined;
        }
    case PHOTOMETRIC_SEPARATED:
        return samples == 4 && bits == 8 ? GUID_WICPixelFormat32bppCMYK : GUID_WICPixelFormatUndefined;
    // Other photometrics, min-is-white among them, end here. Open still succeeds with an undefined
    // format, so size and metadata stay readable, and the error comes from Start when rows are
    // first asked for.
    default: return GUID_WICPixelFormatUndefined;
    }
}

// Decodes the first directory of a TIFF from top to bottom. Open must succeed before the first
// ReadRows; it fills m_info, and decoding is set up later by Start. Rows come in order from
// m_nextRow, and going back means Rewind, which reopens the file. m_tiled selects between
// scanlines read directly into the caller's rows and tiles that pass through m_tile and m_tileRow.
class TiffReader final : public FrameReader {
public:
    explicit TiffReader(const StreamReader& stream)
    {
        // Only the stream and its origin are taken over; reading starts at the origin wherever the
        // given reader stands.
        m_io.stream = stream.Stream();
        m_io.origin = stream.Origin();
    }

    HRESULT Open()
    {
        QV_RETURN_IF_FAILED(Begin());
        TIFF* tiff = m_tiff.get();
        uint32_t width = 0;
        uint32_t height = 0;
        QV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
                                                    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1);
        m_info.width = width;
        m_info.height = height;
        m_info.pixelFormat = FormatOf(tiff, &m_jpegToRgb);
        // The palette is read only for a layout FormatOf accepted, which limits the depth to 1, 2,
        // 4 or 8 bits.
        if (Field<uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == PHOTOMETRIC_PALETTE &&
            BitsPerPixel(m_info.pixelFormat) != 0) {
            m_info.palette = ColourMap(tiff, Field<uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1));
        }
        ReadResolution(tiff);
        uint32_t profileSize = 0;
        void* profile = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) == 1 && profile != nullptr &&
            profileSize > 0) {
            const auto* bytes = static_cast<const BYTE*>(profile);
            // The profile bytes belong to the libtiff handle, which Rewind closes, so they are
            // copied.
            m_info.profiles.emplace_back(bytes, bytes + profileSize);
        }
        m_info.hints.tiffCompression = CompressionOption(Field<uint16_t>(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE),
                                                         Field<uint16_t>(tiff, TIFFTAG_PREDICTOR, PREDICTOR_NONE));
        // The count covers all directories, though this reader decodes just the first.
        m_info.frameCount = std::max<UINT>(1, TIFFNumberOfDirectories(tiff));
        // Counting directories walks them; come back to the first.
        QV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, TIFFSetDirectory(tiff, 0) != 1);
        return S_OK;
    }

    HRESULT ReadRows(BYTE* rows, size_t stride, UINT count) override
    {
        if (!m_started) {
            QV_RETURN_IF_FAILED(Start());
        }
        // m_nextRow does not exceed the height, so the subtraction cannot wrap, whereas m_nextRow
        // + count could.
        QV_RETURN_HR_IF(WINCODEC_ERR_BADSTREAMDATA, count > m_info.height - m_nextRow);
        for (UINT i = 0; i < count; ++i) {
            BYTE* row = rows + i * stride;
            if (m_tiled) {
                QV_RETURN_IF_FAILED(ReadTiledRow(row));
            } else if (TIFFReadScanline(m_tiff.get(), row, m_nextRow, 0) != 1) {
                // m_io.failed separates a stream that could not be read from data libtiff could
                // not decode; Begin clears it.
                return m_io.failed ? WINCODEC_ERR_STREAMREAD : WINCODEC_ERR_BADSTREAMDATA;
            }
            ++m_nextRow;
        }
        return S_OK;
    }

    // m_info is kept from Open. Clearing m_started makes the next ReadRows run Start again, which
    // the new handle needs because the JPEG colour mode is a setting of the handle and not of the
    // file.
    HRESULT Rewind() override
    {
        m_started = false;
        m_nextRow = 0;
        m_tileRowFirst = UINT32_MAX;
        return Begin();
    }

private:
    HRESULT Begin()
    {
        // The old handle is closed before m_io is reset, since it was opened on that same m_io and
        // closing may still go through it.
        m_tiff.reset();
        m_io.position = 0;
        m_io.failed = false;
        m_tiff.reset(OpenTiff(m_io, "r"));
        QV_RETURN_HR_IF(m_io.failed ? WINCODEC_ERR_STREAMREAD : WINCODEC_ERR_BADHEADER, !m_tiff);
        return S_OK;
    }

    void ReadResolution(TIFF* tiff)
    {
        float x = 0.0f;
        float y = 0.0f;
        const auto unit = Field<uint16_t>(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Without a unit the numbers give only an aspect ratio, so the resolution in m_info is
        // left as it was. The negated comparison also turns away NaN.
        if (unit == RESUNIT_NONE || TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) != 1 || !(x > 0.0f)) {
            return;
        }
        if (TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) != 1 || !(y > 0.0f)) {
            y = x;
        }
        // The float is multiplied as a double, the same product FloatUnits checks when encoding,
        // so changing this arithmetic would break the exact round trip. A stored 100 per
        // centimetre becomes 254 dpi.
        const double factor = unit == RESUNIT_CENTIMETER ? kCentimetresPerInch : 1.0;
        m_info.dpiX = x * factor;
        m_info.dpiY = y * factor;
    }

    HRESULT Start()
    {
        TIFF* tiff = m_tiff.get();
        QV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, BitsPerPixel(m_info.pixelFormat) == 0);
        // This must come before the tile and scanline sizes are queried: libtiff reports them for
        // the raw subsampled layout until RGB output is selected.
        if (m_jpegToRgb) {
            QV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1);
        }
        // Rows end on a whole byte: 13 pixels at 1 bit take (13 + 7) / 8 = 2 bytes.
        m_rowBytes = (static_cast<size_t>(m_info.width) * BitsPerPixel(m_info.pixelFormat) + 7) / 8;
        m_tiled = TIFFIsTiled(tiff) != 0;
        if (m_tiled) {
            QV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &m_tileWidth) != 1 ||
                                                        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &m_tileHeight) != 1 ||
                                                        m_tileWidth == 0 || m_tileHeight == 0);
            // Both buffers are counted before either is allocated. A 1000-pixel-wide 24-bit image
            // with 256 x 256 tiles needs 3000 * 256 + 196608 = 964608 bytes.
            const UINT64 bytes =
                static_cast<UINT64>(m_rowBytes) * m_tileHeight + static_cast<UINT64>(TIFFTileSize64(tiff));
            QV_RETURN_HR_IF(E_OUTOFMEMORY, bytes > CurrentLimits().maxWorkingBytes);
            m_tileRow.resize(static_cast<size_t>(m_rowBytes) * m_tileHeight);
            m_tile.resize(static_cast<size_t>(TIFFTileSize64(tiff)));
        } else {
            // TIFFReadScanline writes a full libtiff scanline into the caller's row, so a size
            // other than m_rowBytes could overrun that row or leave part of it unset.
            QV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, static_cast<UINT64>(TIFFScanlineSize64(tiff)) != m_rowBytes);
        }
        // Set last, so that after a failed Start the next ReadRows tries the setup again instead
        // of reading with half-set fields.
        m_started = true;
        return S_OK;
    }

    HRESULT ReadTiledRow(BYTE* row)
    {
        // Integer division finds the top of the tile row: with 256-row tiles, row 300 gives first
        // = 256, and the copy below takes row 44 of m_tileRow. Later rows of the same tile row
        // need no decoding.
        const uint32_t first = m_nextRow / m_tileHeight * m_tileHeight;
        if (first != m_tileRowFirst) {
            QV_RETURN_IF_FAILED(LoadTileRow(first));
        }
        std::memcpy(row, m_tileRow.data() + static_cast<size_t>(m_nextRow - first) * m_rowBytes, m_rowBytes);
        return S_OK;
    }

    // Decodes the tiles that hold rows first .. first + tile height into m_tileRow.
    HRESULT LoadTileRow(uint32_t first)
    {
        TIFF* tiff = m_tiff.get();
        const size_t bitsPerPixel = BitsPerPixel(m_info.pixelFormat);
        // Tiles are joined by whole-byte copies, so a tile edge inside a byte is refused.
        QV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT,
                        (static_cast<size_t>(m_tileWidth) * bitsPerPixel) % 8 != 0);
        const size_t tileRowBytes = static_cast<size_t>(m_tileWidth) * bitsPerPixel / 8;
        // The last row of tiles may reach below the image: at height 300 with 256-row tiles, the
        // second one supplies 44 rows.
        const uint32_t rows = std::min<uint32_t>(m_tileHeight, m_info.height - first);
        for (uint32_t x = 0; x < m_info.width; x += m_tileWidth) {
            if (TIFFReadTile(tiff, m_tile.data(), x, first, 0, 0) < 0) {
                return m_io.failed ? WINCODEC_ERR_STREAMREAD : WINCODEC_ERR_BADSTREAMDATA;
            }
            const size_t offset = static_cast<size_t>(x) * bitsPerPixel / 8;
            // The rightmost tile is cut at the image edge. For 300 pixels at 24 bits and 256-pixel
            // tiles, the second tile starts at byte 768 and gives min(768, 900 - 768) = 132 bytes
            // per row.
            const size_t bytes = std::min(tileRowBytes, m_rowBytes - offset);
            for (uint32_t r = 0; r < rows; ++r) {
                std::memcpy(m_tileRow.data() + r * m_rowBytes + offset, m_tile.data() + r * tileRowBytes, bytes);
            }
        }
        m_tileRowFirst = first;
        return S_OK;
    }

    // Declared before m_tiff and so destroyed after it, which keeps m_io alive while the handle
    // opened on it is closed.
    TiffIo m_io;
    TiffHandle m_tiff;
    bool m_jpegToRgb = false;
    bool m_started = false;
    bool m_tiled = false;
    size_t m_rowBytes = 0;
    UINT m_nextRow = 0;
    uint32_t m_tileWidth = 0;
    uint32_t m_tileHeight = 0;
    // UINT32_MAX means that no tile row is loaded. It cannot match a real one, since a first row
    // lies below the image height.
    uint32_t m_tileRowFirst = UINT32_MAX;
    std::vector<BYTE> m_tileRow;
    std::vector<BYTE> m_tile;
};

}  // namespace

bool SniffTiff(std::span<const BYTE> head)
{
    if (head.size() < 4) {
        return false;
    }
    // The number after the byte-order letters is stored in that order: 42 marks classic TIFF and
    // 43 BigTIFF, so the zero byte comes last for II and first for MM.
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

HRESULT OpenTiffReader(const StreamReader& stream, std::unique_ptr<FrameReader>& reader)
{
    auto tiff = std::make_unique<TiffReader>(stream);
    QV_RETURN_IF_FAILED(tiff->Open());
    // Handed over only after Open succeeds, so on failure the caller's pointer is unchanged.
    reader = std::move(tiff);
    return S_OK;
}

}  // namespace qv::wic
