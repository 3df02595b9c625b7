// PNG encoding: an image that fits the working memory is kept whole, filtered by us and
// compressed in one piece by libdeflate (a graphic unfiltered, anything else with adaptive
// filters); a larger one goes through libpng row by row, a fast zlib level with adaptive
// filters, unfiltered when a graphic is handed over at once.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    int colourType;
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
    png_set_IHDR(s->png, s->info, p.width, p.height, 8, p.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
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
// swapPixelBytes: 0, or the size of blue-first pixels to judge as if red first.
double FlatShare(const BYTE* rows, size_t stride, UINT count, png_uint_32 width, unsigned bytesPerPixel,
                 unsigned swapPixelBytes = 0)
{
    std::uint64_t flat = 0;
    std::uint64_t seen = 0;
    std::vector<BYTE> swapped(swapPixelBytes != 0 ? std::size_t{width} * swapPixelBytes : 0);
    for (UINT y = 0; y < count; y += 4) {
        const BYTE* row = rows + y * stride;
        if (swapPixelBytes != 0) {
            std::memcpy(swapped.data(), row, swapped.size());
            SwapRedBlue(swapped.data(), width, swapPixelBytes);
            row = swapped.data();
        }
        for (png_uint_32 x = 1; x < width; ++x) {
            flat += std::memcmp(row + (x - 1) * bytesPerPixel, row + x * bytesPerPixel, bytesPerPixel) == 0 ? 1 : 0;
        }
        seen += width - 1;
    }
    return seen == 0 ? 0.0 : static_cast<double>(flat) / static_cast<double>(seen);
}

// Adaptive filtering breaks up the long repeats deflate finds in unfiltered graphics: such an
// image comes out about a fifth smaller unfiltered, and sooner. An image kept whole is judged
// on all its rows; on libpng's path, only when its rows arrive together, else rows streamed one
// by one keep adaptive filters.
constexpr UINT kJudgedRows = 16;
constexpr double kGraphicShare = 0.75;
// An image kept whole is compressed two levels above the level asked for (libdeflate's levels
// run to 12): the default 4 gives libdeflate's and zlib's 6, which cost about what zlib's 4
// costs through libpng.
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

// An image that fits the working memory is kept until its last row, filtered by us (unfiltered
// when it is a graphic, else each row with the filter of least absolute sum, as libpng chooses)
// and compressed in one piece by libdeflate, which is about twice as fast as zlib and smaller
// at the same level; libpng writes the result as the image data chunks. On small graphics (up
// to a megabyte) zlib is sometimes smaller, so both are tried there, at a cost of a millisecond
// or two (graphics compress fast; on photos zlib would cost several times libdeflate's time),
// and the smaller kept. libdeflate has no streaming form: the rows, their filtered form and
// the compressed forms are in memory at once, and an image that would not fit goes through
// libpng's own path row by row.
constexpr std::size_t kIdatChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kBothBelowBytes = std::size_t{1} << 20;

bool TryWriteChunks(PngEncodeState* s, const BYTE* data, std::size_t size)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    for (std::size_t at = 0; at < size; at += kIdatChunkBytes) {
        png_write_chunk(s->png, reinterpret_cast<png_const_bytep>("IDAT"), data + at,
                        std::min(kIdatChunkBytes, size - at));
    }
    return true;
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// A buffer whose bytes are written before they are read: left uninitialised, so pages that are
// never written (most of a compression bound) are never touched.
using Buffer = std::unique_ptr<BYTE[]>;

// The most the kept rows, their filtered form and the compressed forms take together.
UINT64 WholeImageBytes(std::size_t rowBytes, png_uint_32 height)
{
    const UINT64 filtered = static_cast<UINT64>(rowBytes + 1) * height;
    // libdeflate's bound and zlib's are both the data plus a few bytes a 16 KB block.
    const UINT64 bound = filtered + filtered / 1024 + 1024;
    return filtered * 2 + bound * 2;
}

std::uint64_t AbsoluteSum(const BYTE* bytes, std::size_t size)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const int value = static_cast<signed char>(bytes[i]);
        sum += static_cast<std::uint64_t>(value < 0 ? -value : value);
    }
    return sum;
}

// Row filters of 8-bit samples, BPP bytes a pixel: OUT gets ROW less its prediction from the
// pixel to the left (a), the one above (b, in UP) and the one above-left (c).
void FilterSub(const BYTE* row, std::size_t size, std::size_t bpp, BYTE* out)
{
    std::memcpy(out, row, bpp);
    for (std::size_t i = bpp; i < size; ++i) {
        out[i] = static_cast<BYTE>(row[i] - row[i - bpp]);
    }
}

void FilterUp(const BYTE* row, const BYTE* up, std::size_t size, BYTE* out)
{
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<BYTE>(row[i] - up[i]);
    }
}

void FilterAverage(const BYTE* row, const BYTE* up, std::size_t size, std::size_t bpp, BYTE* out)
{
    for (std::size_t i = 0; i < bpp; ++i) {
        out[i] = static_cast<BYTE>(row[i] - (up[i] >> 1));
    }
    for (std::size_t i = bpp; i < size; ++i) {
        out[i] = static_cast<BYTE>(row[i] - ((row[i - bpp] + up[i]) >> 1));
    }
}

void FilterPaeth(const BYTE* row, const BYTE* up, std::size_t size, std::size_t bpp, BYTE* out)
{
    for (std::size_t i = 0; i < bpp; ++i) {
        out[i] = static_cast<BYTE>(row[i] - up[i]);  // a and c are 0: the prediction is b
    }
    for (std::size_t i = bpp; i < size; ++i) {
        const int a = row[i - bpp];
        const int b = up[i];
        const int c = up[i - bpp];
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        out[i] = static_cast<BYTE>(row[i] - predicted);
    }
}

// Filters ROW (UP is the row above, zeros for the first) into OUT, a filter byte and the
// filtered bytes, with the filter whose output has the least sum of absolute values (bytes read
// as signed), as libpng chooses. TRIAL holds SIZE bytes of scratch.
void FilterRowAdaptive(const BYTE* row, const BYTE* up, std::size_t size, std::size_t bpp, BYTE* out, BYTE* trial)
{
    out[0] = PNG_FILTER_VALUE_NONE;
    std::memcpy(out + 1, row, size);
    std::uint64_t best = AbsoluteSum(out + 1, size);
    for (BYTE filter = PNG_FILTER_VALUE_SUB; filter <= PNG_FILTER_VALUE_PAETH; ++filter) {
        switch (filter) {
        case PNG_FILTER_VALUE_SUB: FilterSub(row, size, bpp, trial); break;
        case PNG_FILTER_VALUE_UP: FilterUp(row, up, size, trial); break;
        case PNG_FILTER_VALUE_AVG: FilterAverage(row, up, size, bpp, trial); break;
        default: FilterPaeth(row, up, size, bpp, trial); break;
        }
        const std::uint64_t cost = AbsoluteSum(trial, size);
        if (cost < best) {
            best = cost;
            out[0] = filter;
            std::memcpy(out + 1, trial, size);
        }
    }
}

// One zlib stream of DATA into OUT (of CAPACITY bytes); its size, 0 on failure.
std::size_t ZlibCompress(const BYTE* data, std::size_t size, int level, int strategy, BYTE* out, std::size_t capacity)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) {
        return 0;
    }
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(capacity);
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    return done ? written : 0;
}

// KEPT: the whole image, RGB order, each row after a filter byte set to none. A graphic is
// compressed as it is; anything else is filtered into a second buffer first. LEVEL is zlib's.
bool TryWriteWholeImage(PngEncodeState* s, const BYTE* kept, png_uint_32 height, std::size_t rowBytes, std::size_t bpp,
                        bool graphic, int level)
{
    const std::size_t filteredBytes = (rowBytes + 1) * height;
    const BYTE* data = kept;
    Buffer filtered;
    if (!graphic) {
        filtered.reset(new BYTE[filteredBytes]);
        const std::vector<BYTE> zeros(rowBytes, 0);
        std::vector<BYTE> trial(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            const BYTE* row = kept + std::size_t{y} * (rowBytes + 1) + 1;
            FilterRowAdaptive(row, y == 0 ? zeros.data() : row - (rowBytes + 1), rowBytes, bpp,
                              filtered.get() + std::size_t{y} * (rowBytes + 1), trial.data());
        }
        data = filtered.get();
    }
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(level + kDeflateLevelOver));
    if (compressor == nullptr) {
        return false;
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filteredBytes);
    Buffer compressed(new BYTE[bound]);
    std::size_t size = libdeflate_zlib_compress(compressor.get(), data, filteredBytes, compressed.get(), bound);
    if (size == 0) {
        return false;
    }
    if (graphic && filteredBytes <= kBothBelowBytes) {
        const std::size_t zlibBound = compressBound(static_cast<uLong>(filteredBytes));
        Buffer zlibCompressed(new BYTE[zlibBound]);
        const std::size_t zlibSize =
            ZlibCompress(data, filteredBytes, std::min(level + kDeflateLevelOver, Z_BEST_COMPRESSION),
                         Z_DEFAULT_STRATEGY, zlibCompressed.get(), zlibBound);
        if (zlibSize != 0 && zlibSize < size) {
            compressed = std::move(zlibCompressed);
            size = zlibSize;
        }
    }
    return TryWriteChunks(s, compressed.get(), size);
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
        QV_RETURN_HR_IF(WINCODEC_ERR_IMAGESIZEOUTOFRANGE,
                        settings.width > PNG_UINT_31_MAX || settings.height > PNG_UINT_31_MAX);
        m_state.reset(new PngEncodeState);
        m_state->writer = &m_writer;
        PngParameters p{};
        p.width = settings.width;
        p.height = settings.height;
        p.colourType = settings.pixelFormat == GUID_WICPixelFormat8bppGray         ? PNG_COLOR_TYPE_GRAY
                       : settings.pixelFormat == GUID_WICPixelFormat16bppGrayAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA
                       : settings.pixelFormat == GUID_WICPixelFormat32bppRGBA ||
                               settings.pixelFormat == GUID_WICPixelFormat32bppBGRA
                           ? PNG_COLOR_TYPE_RGB_ALPHA
                           : PNG_COLOR_TYPE_RGB;
        m_bgra = settings.pixelFormat == GUID_WICPixelFormat32bppBGRA;
        // libpng's own exchange serves both blue-first layouts.
        p.bgr = settings.pixelFormat == GUID_WICPixelFormat24bppBGR || m_bgra;
        p.level = settings.options.pngLevel;
        m_width = p.width;
        m_height = p.height;
        m_bgr = p.bgr;
        m_level = p.level;
        m_bytesPerPixel = p.colourType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
        m_pixelBytes = p.colourType == PNG_COLOR_TYPE_GRAY         ? 1
                       : p.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : p.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                   : 3;
        m_rowBytes = std::size_t{p.width} * m_pixelBytes;
        // Level 0 asks for stored data, which only libpng's path gives.
        m_whole = p.level > 0 && WholeImageBytes(m_rowBytes, p.height) <= CurrentLimits().maxWorkingBytes;
        p.pixelsPerMetreX = PixelsPerMetre(settings.dpiX);
        p.pixelsPerMetreY = PixelsPerMetre(settings.dpiY);
        p.profile = settings.profile.data();
        p.profileSize = static_cast<png_uint_32>(settings.profile.size());
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryStart(m_state.get(), p));
        return m_state->writeFailed ? WINCODEC_ERR_STREAMWRITE : S_OK;
    }

    HRESULT WriteRows(const BYTE* rows, size_t stride, UINT count) override
    {
        if (m_whole) {
            QV_RETURN_HR_IF(E_INVALIDARG, count > m_height - m_rowsKept);
            if (m_kept == nullptr) {
                m_kept.reset(new BYTE[(m_rowBytes + 1) * m_height]);
            }
            for (UINT i = 0; i < count; ++i, ++m_rowsKept) {
                BYTE* kept = m_kept.get() + std::size_t{m_rowsKept} * (m_rowBytes + 1);
                kept[0] = PNG_FILTER_VALUE_NONE;
                std::memcpy(kept + 1, rows + i * stride, m_rowBytes);
                if (m_bgr) {
                    SwapRedBlue(kept + 1, m_width, m_bgra ? 4 : 3);
                }
            }
            return S_OK;
        }
        if (!m_filtersChosen) {
            m_filtersChosen = true;
            // Blue-first rows are judged red first, as their red-first twin would be.
            const bool graphic = count >= kJudgedRows && FlatShare(rows, stride, count, m_width, m_bytesPerPixel,
                                                                   m_bgra ? 4 : 0) >= kGraphicShare;
            QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryChooseFilters(m_state.get(), graphic));
        }
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryWriteRows(m_state.get(), rows, stride, count));
        return m_state->writeFailed ? WINCODEC_ERR_STREAMWRITE : S_OK;
    }

    HRESULT Finish() override
    {
        if (m_whole) {
            QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, m_rowsKept != m_height);
            const bool graphic = m_height >= kJudgedRows && FlatShare(m_kept.get() + 1, m_rowBytes + 1, m_height,
                                                                      m_width, m_bytesPerPixel) >= kGraphicShare;
            QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryWriteWholeImage(m_state.get(), m_kept.get(), m_height,
                                                                       m_rowBytes, m_pixelBytes, graphic, m_level));
            m_kept.reset();
        }
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryFinish(m_state.get(), m_whole));
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE, m_state->writeFailed);
        return m_writer.Flush();
    }

private:
    StreamWriter m_writer;
    std::unique_ptr<PngEncodeState, StateDeleter> m_state;
    png_uint_32 m_width = 0;
    png_uint_32 m_height = 0;
    unsigned m_bytesPerPixel = 3;
    std::size_t m_pixelBytes = 3;
    std::size_t m_rowBytes = 0;
    bool m_bgr = false;
    bool m_bgra = false;
    int m_level = 0;
    bool m_filtersChosen = false;
    // Kept whole and written by us at the end (see TryWriteWholeImage), or row by row by libpng.
    bool m_whole = false;
    Buffer m_kept;  // each row after its filter byte
    png_uint_32 m_rowsKept = 0;
};

}  // namespace

bool CanWritePng(REFGUID pixelFormat) { return IsCommonWriteFormat(pixelFormat) || IsAlphaFormat(pixelFormat); }

std::unique_ptr<FrameWriter> CreatePngWriter(const ComPtr<IStream>& output)
{
    return std::make_unique<PngWriter>(output);
}

}  // namespace qv::wic
