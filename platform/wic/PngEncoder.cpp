// PNG encoding with libpng: a fast zlib level with adaptive filters, rows written as they
// arrive; a whole graphic handed over at once is written unfiltered, its image data
// compressed in one piece by libdeflate.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <csetjmp>
#include <memory>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "Codecs.h"
#include "PngCommon.h"

namespace qv::wic {

namespace {

constexpr double kMetresPerInch = 0.0254;

struct PngEncodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    StreamWriter* writer = nullptr;
    bool writeFailed = false;
};

void WriteData(png_structp png, png_bytep data, size_t size)
{
    auto* state = static_cast<PngEncodeState*>(png_get_io_ptr(png));
    if (FAILED(state->writer->Write(data, size))) {
        state->writeFailed = true;
    }
}

void FlushData(png_structp) {}

struct PngParameters {
    png_uint_32 width;
    png_uint_32 height;
    int colorType;
    bool bgr;
    int level;
    png_uint_32 pixelsPerMetreX;
    png_uint_32 pixelsPerMetreY;
    const BYTE* profile;
    png_uint_32 profileSize;
};

// Plain functions that set the jump point and own nothing: libpng's errors land here.
bool TryStart(PngEncodeState* s, const PngParameters& p)
{
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngJumpOnError, PngKeepQuiet);
    if (s->png == nullptr) {
        return false;
    }
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    s->info = png_create_info_struct(s->png);
    if (s->info == nullptr) {
        return false;
    }
    png_set_write_fn(s->png, s, WriteData, FlushData);
    // A profile is the source's and travels as it came: libpng's opinion of well-known sRGB
    // profiles (some carry wrong tags) must not stop the image being written.
    png_set_option(s->png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_benign_errors(s->png, 1);
    png_set_compression_level(s->png, p.level);
    png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(s->png, s->info, p.width, p.height, 8, p.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_set_pHYs(s->png, s->info, p.pixelsPerMetreX, p.pixelsPerMetreY, PNG_RESOLUTION_METER);
    if (p.profileSize > 0) {
        png_set_iCCP(s->png, s->info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, p.profile, p.profileSize);
    }
    png_write_info(s->png, s->info);
    if (p.bgr) {
        png_set_bgr(s->png);
    }
    return true;
}

// The share of pixels equal to their left neighbour, over every fourth row. Flat-coloured
// graphics (charts, text, smoothed line art) are nearly all such pixels; photos, and images
// doubled by repeating pixels (half), are not.
double FlatShare(const BYTE* rows, size_t stride, UINT count, png_uint_32 width, unsigned bytesPerPixel)
{
    std::uint64_t flat = 0;
    std::uint64_t seen = 0;
    for (UINT y = 0; y < count; y += 4) {
        const BYTE* row = rows + y * stride;
        for (png_uint_32 x = 1; x < width; ++x) {
            flat += std::memcmp(row + (x - 1) * bytesPerPixel, row + x * bytesPerPixel, bytesPerPixel) == 0 ? 1 : 0;
        }
        seen += width - 1;
    }
    return seen == 0 ? 0.0 : static_cast<double>(flat) / static_cast<double>(seen);
}

// Adaptive filtering breaks up the long repeats deflate finds in unfiltered graphics: such an
// image comes out about a fifth smaller unfiltered, and sooner. Only an image whose rows
// arrive together can be judged as a whole; rows streamed one by one keep adaptive filters.
constexpr UINT kJudgedRows = 16;
constexpr double kGraphicShare = 0.75;
// A graphic written whole is compressed two levels above the level asked for (libdeflate's
// levels run to 12): the default 4 gives libdeflate's and zlib's 6, which on these images cost
// about what zlib's 4 costs through libpng.
constexpr int kDeflateLevelOver = 2;

bool TryChooseFilters(PngEncodeState* s, bool unfiltered)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    if (unfiltered) {
        png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    return true;
}

bool TryWriteRows(PngEncodeState* s, const BYTE* rows, size_t stride, UINT count)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    for (UINT i = 0; i < count; ++i) {
        png_write_row(s->png, rows + i * stride);
    }
    return true;
}

// A whole graphic: the unfiltered image is compressed in one piece and libpng writes the result
// as the image data chunks. libdeflate is about twice as fast as zlib and a few percent smaller
// on large graphics; on small ones (up to a megabyte) zlib is sometimes smaller, so both are
// tried there, at a cost of a millisecond or two, and the smaller kept. libdeflate has no
// streaming form: the filtered image and its compressed forms are in memory at once, and the
// caller falls back to libpng's own path when they would not fit the working memory.
constexpr std::size_t kBothBelowBytes = std::size_t{1} << 20;
constexpr std::size_t kIdatChunkBytes = std::size_t{1} << 20;

bool TryWriteChunks(PngEncodeState* s, const std::vector<BYTE>& data, std::size_t size)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    for (std::size_t at = 0; at < size; at += kIdatChunkBytes) {
        png_write_chunk(s->png, reinterpret_cast<png_const_bytep>("IDAT"), data.data() + at,
                        std::min(kIdatChunkBytes, size - at));
    }
    return true;
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// Returns false when the data could not be compressed or written; *tooLarge when it would not
// fit the working memory, before anything is written. LEVEL is zlib's (1 to 9).
bool TryWriteWholeImage(PngEncodeState* s, const BYTE* rows, size_t stride, UINT height, std::size_t rowBytes,
                        bool bgr, int level, bool* tooLarge)
{
    const UINT64 filteredBytes = static_cast<UINT64>(rowBytes + 1) * height;
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(level + kDeflateLevelOver));
    if (compressor == nullptr) {
        return false;
    }
    const UINT64 bound = libdeflate_zlib_compress_bound(compressor.get(), static_cast<std::size_t>(filteredBytes));
    const bool both = filteredBytes <= kBothBelowBytes;
    *tooLarge = filteredBytes + bound * (both ? 2 : 1) > CurrentLimits().maxWorkingBytes;
    if (*tooLarge) {
        return true;
    }
    std::vector<BYTE> filtered(static_cast<std::size_t>(filteredBytes));
    for (UINT y = 0; y < height; ++y) {
        BYTE* row = filtered.data() + std::size_t{y} * (rowBytes + 1);
        row[0] = PNG_FILTER_VALUE_NONE;
        std::memcpy(row + 1, rows + std::size_t{y} * stride, rowBytes);
        if (bgr) {
            SwapRedBlue(row + 1, static_cast<UINT>(rowBytes / 3));
        }
    }
    std::vector<BYTE> compressed(static_cast<std::size_t>(bound));
    const std::size_t size =
        libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), compressed.data(), compressed.size());
    if (size == 0) {
        return false;
    }
    if (both) {
        std::vector<BYTE> zlibCompressed(static_cast<std::size_t>(bound));
        uLongf zlibSize = static_cast<uLongf>(zlibCompressed.size());
        if (compress2(zlibCompressed.data(), &zlibSize, filtered.data(), static_cast<uLong>(filtered.size()),
                      std::min(level + kDeflateLevelOver, Z_BEST_COMPRESSION)) == Z_OK &&
            zlibSize < size) {
            return TryWriteChunks(s, zlibCompressed, zlibSize);
        }
    }
    return TryWriteChunks(s, compressed, size);
}

bool TryFinish(PngEncodeState* s, bool imageWritten)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    if (imageWritten) {
        // libpng wrote no image data itself, so it would refuse to end the file.
        png_write_chunk(s->png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    } else {
        png_write_end(s->png, nullptr);
    }
    return true;
}

struct StateDeleter {
    void operator()(PngEncodeState* s) const
    {
        if (s->png != nullptr) {
            png_destroy_write_struct(&s->png, s->info != nullptr ? &s->info : nullptr);
        }
        delete s;
    }
};

png_uint_32 PixelsPerMetre(double dpi)
{
    const double value = std::round(dpi / kMetresPerInch);
    return value < 1.0 ? 1u : (value > PNG_UINT_31_MAX ? PNG_UINT_31_MAX : static_cast<png_uint_32>(value));
}

class PngWriter final : public FrameWriter {
public:
    explicit PngWriter(const ComPtr<IStream>& output) : m_writer(output) {}

    HRESULT Begin(const EncodeSettings& settings) override
    {
        QV_RETURN_HR_IF(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, settings.width > PNG_UINT_31_MAX || settings.height > PNG_UINT_31_MAX);
        m_state.reset(new PngEncodeState);
        m_state->writer = &m_writer;
        PngParameters p{};
        p.width = settings.width;
        p.height = settings.height;
        p.colorType = settings.pixelFormat == GUID_WICPixelFormat8bppGray        ? PNG_COLOR_TYPE_GRAY
                      : settings.pixelFormat == GUID_WICPixelFormat16bppGrayAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA
                      : settings.pixelFormat == GUID_WICPixelFormat32bppRGBA      ? PNG_COLOR_TYPE_RGB_ALPHA
                                                                                  : PNG_COLOR_TYPE_RGB;
        p.bgr = settings.pixelFormat == GUID_WICPixelFormat24bppBGR;
        p.level = settings.options.pngLevel;
        m_width = p.width;
        m_height = p.height;
        m_bgr = p.bgr;
        m_level = p.level;
        m_bytesPerPixel = p.colorType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
        m_rowBytes = std::size_t{p.width} * (p.colorType == PNG_COLOR_TYPE_GRAY         ? 1
                                             : p.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                             : p.colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                                        : 3);
        p.pixelsPerMetreX = PixelsPerMetre(settings.dpiX);
        p.pixelsPerMetreY = PixelsPerMetre(settings.dpiY);
        p.profile = settings.profile.data();
        p.profileSize = static_cast<png_uint_32>(settings.profile.size());
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryStart(m_state.get(), p));
        return m_state->writeFailed ? WINCODEC_ERR_STREAMWRITE : S_OK;
    }

    HRESULT WriteRows(const BYTE* rows, size_t stride, UINT count) override
    {
        if (!m_filtersChosen) {
            m_filtersChosen = true;
            const bool graphic =
                count >= kJudgedRows && FlatShare(rows, stride, count, m_width, m_bytesPerPixel) >= kGraphicShare;
            // Level 0 asks for stored data, which only libpng's path gives.
            if (graphic && count == m_height && m_level > 0) {
                bool tooLarge = false;
                QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE,
                                !TryWriteWholeImage(m_state.get(), rows, stride, count, m_rowBytes, m_bgr,
                                                    m_level, &tooLarge));
                if (!tooLarge) {
                    m_imageWritten = true;
                    return m_state->writeFailed ? WINCODEC_ERR_STREAMWRITE : S_OK;
                }
            }
            QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryChooseFilters(m_state.get(), graphic));
        }
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryWriteRows(m_state.get(), rows, stride, count));
        return m_state->writeFailed ? WINCODEC_ERR_STREAMWRITE : S_OK;
    }

    HRESULT Finish() override
    {
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryFinish(m_state.get(), m_imageWritten));
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE, m_state->writeFailed);
        return m_writer.Flush();
    }

private:
    StreamWriter m_writer;
    std::unique_ptr<PngEncodeState, StateDeleter> m_state;
    png_uint_32 m_width = 0;
    png_uint_32 m_height = 0;
    unsigned m_bytesPerPixel = 3;
    std::size_t m_rowBytes = 0;
    bool m_bgr = false;
    int m_level = 0;
    bool m_filtersChosen = false;
    bool m_imageWritten = false;
};

}  // namespace

bool CanWritePng(REFGUID pixelFormat) { return IsConverterFormat(pixelFormat) || IsAlphaFormat(pixelFormat); }

std::unique_ptr<FrameWriter> CreatePngWriter(const ComPtr<IStream>& output)
{
    return std::make_unique<PngWriter>(output);
}

}  // namespace qv::wic
