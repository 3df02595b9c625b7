// PNG decoding with libpng: rows on demand for non-interlaced images; an interlaced image
// is decoded whole at the first copy (its last pass completes the first row), within the
// working-memory limit.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <vector>

#include "Codecs.h"
#include "PngCommon.h"

namespace qv::wic {

// The jump makes the setjmp in the running Try function return 1, and that function then returns
// false. Each of them sets its own jump point, because one set in a function that has already
// returned must not be used.
[[noreturn]] void PngJumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Warnings are dropped and decoding goes on.
void PngKeepQuiet(png_structp, png_const_charp) {}

namespace {

constexpr double kMetresPerInch = 0.0254;
// The most one ancillary chunk (an ICC profile, text) may take once inflated: well above any
// real profile, far below what a compression bomb asks for.
constexpr png_alloc_size_t kLargestChunk = 16 * 1024 * 1024;

// pHYs holds whole pixels per metre, so 150 dpi is stored as 5906 and reads back as
// 150.0124. A whole number of dots per inch that stores as the same value is what the writer
// meant.
double DpiFromPixelsPerMetre(png_uint_32 ppm)
{
    // For 5906, dpi is 150.0124 and whole is 150; 150 / 0.0254 rounds back to 5906, so 150 is
    // returned. For 5900, dpi is 149.86, but 150 would store as 5906, so 149.86 stays.
    const double dpi = ppm * kMetresPerInch;
    const double whole = std::round(dpi);
    return std::lround(whole / kMetresPerInch) == static_cast<long>(ppm) ? whole : dpi;
}

// Shared by PngReader and the libpng callback. A jump carries no cause with it, so readFailed is
// what later tells a stream error from bad image data.
struct PngDecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    StreamReader* stream = nullptr;
    bool readFailed = false;
};

// Holds no C++ objects with destructors: png_error jumps out of it.
void ReadData(png_structp png, png_bytep data, size_t size)
{
    auto* state = static_cast<PngDecodeState*>(png_get_io_ptr(png));
    size_t got = 0;
    if (FAILED(state->stream->Read(data, size, &got))) {
        state->readFailed = true;
    }
    // libpng needs the full count, so a short one has to end in png_error. If the stream reported
    // no failure, readFailed stays false and the file counts as damaged.
    if (got != size) {
        png_error(png, "short read");
    }
}

// Both structures go straight into the state, not into locals: StateDeleter can then free whatever
// was made before a failure, and the values survive a jump.
bool TryCreate(PngDecodeState* s, png_alloc_size_t maxChunk)
{
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngJumpOnError, PngKeepQuiet);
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
    png_set_read_fn(s->png, s, ReadData);
    // The profile is handed on as stored, whatever libpng thinks of a well-known sRGB one.
    png_set_option(s->png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_chunk_malloc_max(s->png, maxChunk);
    // Our own pixel limit applies at GetFrame; libpng's width and height caps must not
    // come first.
    png_set_user_limits(s->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    return true;
}

bool TryReadInfo(PngDecodeState* s)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    // Reads up to the start of the image data, so the getters in Open see only chunks stored
    // before it.
    png_read_info(s->png, s->info);
    return true;
}

// Transformations chosen for the reported format; applied when reading starts.
enum class Transform { None, Swap16, TransparencyToAlpha };

// Transformations have to be requested before png_read_update_info, which settles the row layout.
// The row size is right only after that: 100 RGB pixels gaining alpha go from 300 to 400 bytes.
bool TryStartRows(PngDecodeState* s, Transform transform, bool interlaced)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    if (transform == Transform::Swap16) {
        // PNG stores 16-bit samples high byte first, while the WIC formats hold them in the
        // machine's little-endian order.
        png_set_swap(s->png);
    } else if (transform == Transform::TransparencyToAlpha) {
        png_set_tRNS_to_alpha(s->png);
    }
    // png_read_image runs the passes itself, so the returned pass count is not needed, but the
    // handling must be switched on before the update below.
    if (interlaced) {
        (void)png_set_interlace_handling(s->png);
    }
    png_read_update_info(s->png, s->info);
    return true;
}

// Continues from the row after the last one read, since libpng only goes forward. On failure, rows
// before the bad one are already in the caller's buffer.
bool TryReadRows(PngDecodeState* s, BYTE* rows, size_t stride, UINT count)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    for (UINT i = 0; i < count; ++i) {
        png_read_row(s->png, rows + i * stride, nullptr);
    }
    return true;
}

// Takes one pointer for each image row. The caller owns the pointer array, as a jump out of here
// would skip the destructor of a vector.
bool TryReadImage(PngDecodeState* s, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    png_read_image(s->png, rows);
    return true;
}

struct StateDeleter {
    void operator()(PngDecodeState* s) const
    {
        if (s->png != nullptr) {
            // Also frees the palette and profile memory that libpng's getters point into, which is
            // why PngReader copies both.
            png_destroy_read_struct(&s->png, s->info != nullptr ? &s->info : nullptr, nullptr);
        }
        delete s;
    }
};

struct FormatChoice {
    GUID format;
    Transform transform;
};

// Picks the format that matches the stored samples with the least conversion. Combinations without
// a match get the undefined format rather than an error, so Open still reports the size and the
// refusal waits until Start.
FormatChoice ChooseFormat(int colourType, int depth, bool transparency)
{
    const Transform swap = depth == 16 ? Transform::Swap16 : Transform::None;
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        // Only 8-bit grey can have its transparent value turned into an alpha channel here; grey
        // of 1, 2, 4 or 16 bits with transparency ends up undefined.
        if (transparency) {
            return depth == 8 ? FormatChoice{GUID_WICPixelFormat16bppGrayAlpha, Transform::TransparencyToAlpha}
                              : FormatChoice{GUID_WICPixelFormatUndefined, Transform::None};
        }
        switch (depth) {
        case 1: return {GUID_WICPixelFormatBlackWhite, Transform::None};
        case 2: return {GUID_WICPixelFormat2bppGray, Transform::None};
        case 4: return {GUID_WICPixelFormat4bppGray, Transform::None};
        case 8: return {GUID_WICPixelFormat8bppGray, Transform::None};
        default: return {GUID_WICPixelFormat16bppGray, swap};
        }
    case PNG_COLOR_TYPE_RGB:
        if (transparency) {
            return depth == 8 ? FormatChoice{GUID_WICPixelFormat32bppRGBA, Transform::TransparencyToAlpha}
                              : FormatChoice{GUID_WICPixelFormatUndefined, Transform::None};
        }
        // PNG allows RGB only 8 or 16 bits a sample, so anything other than 8 is 16 and needs the
        // swap.
        return {depth == 8 ? GUID_WICPixelFormat24bppRGB : GUID_WICPixelFormat48bppRGB, swap};
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return {depth == 8 ? GUID_WICPixelFormat32bppRGBA : GUID_WICPixelFormat64bppRGBA, swap};
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return depth == 8 ? FormatChoice{GUID_WICPixelFormat16bppGrayAlpha, Transform::None}
                          : FormatChoice{GUID_WICPixelFormatUndefined, Transform::None};
    case PNG_COLOR_TYPE_PALETTE:
        switch (depth) {
        case 1: return {GUID_WICPixelFormat1bppIndexed, Transform::None};
        case 2: return {GUID_WICPixelFormat2bppIndexed, Transform::None};
        case 4: return {GUID_WICPixelFormat4bppIndexed, Transform::None};
        default: return {GUID_WICPixelFormat8bppIndexed, Transform::None};
        }
    default: return {GUID_WICPixelFormatUndefined, Transform::None};
    }
}

// Open comes first, then ReadRows takes the rows in order from the top; Rewind is the only way
// back. The first ReadRows after either one calls Start.
class PngReader final : public FrameReader {
public:
    explicit PngReader(const StreamReader& stream) : m_stream(stream) {}

    HRESULT Open()
    {
        QV_RETURN_IF_FAILED(Begin());
        png_structp png = m_state->png;
        png_infop info = m_state->info;
        m_info.width = png_get_image_width(png, info);
        m_info.height = png_get_image_height(png, info);
        // A palette image's transparency goes into the alpha of its palette entries instead, so
        // its pixels stay indices.
        const bool transparency =
            png_get_valid(png, info, PNG_INFO_tRNS) != 0 && png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE;
        const FormatChoice choice =
            ChooseFormat(png_get_color_type(png, info), png_get_bit_depth(png, info), transparency);
        m_info.pixelFormat = choice.format;
        m_transform = choice.transform;
        m_interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
            ReadPalette(png, info);
        }

        png_uint_32 x = 0;
        png_uint_32 y = 0;
        int unit = PNG_RESOLUTION_UNKNOWN;
        // Without the metre unit, pHYs gives only the pixel's aspect ratio, so the resolution is
        // then left at its default.
        if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER && x > 0 && y > 0) {
            m_info.dpiX = DpiFromPixelsPerMetre(x);
            m_info.dpiY = DpiFromPixelsPerMetre(y);
        }
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 size = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &size) != 0 && profile != nullptr && size > 0) {
            // Copied, because the profile belongs to the libpng structures that Rewind replaces.
            m_info.profiles.emplace_back(profile, profile + size);
        }
        return S_OK;
    }

    HRESULT ReadRows(BYTE* rows, size_t stride, UINT count) override
    {
        if (!m_started) {
            QV_RETURN_IF_FAILED(Start());
        }
        if (m_interlaced) {
            return CopyFromWhole(rows, stride, count);
        }
        QV_RETURN_HR_IF(Failure(), !TryReadRows(m_state.get(), rows, stride, count));
        return S_OK;
    }

    // Starts again with fresh libpng structures and reads the headers a second time. The format
    // and transformation chosen by Open are kept; an interlaced image is decoded anew at the next
    // ReadRows.
    HRESULT Rewind() override
    {
        m_started = false;
        m_whole.clear();
        m_nextRow = 0;
        return Begin();
    }

private:
    // The palette with its transparency entries (entries past the tRNS list are opaque).
    void ReadPalette(png_structp png, png_infop info)
    {
        png_colorp colours = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colours, &count) == 0 || colours == nullptr || count <= 0) {
            return;
        }
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        png_color_16p unusedGrey = nullptr;
        if (png_get_tRNS(png, info, &alpha, &alphaCount, &unusedGrey) == 0 || alpha == nullptr) {
            alphaCount = 0;
        }
        m_info.palette.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // With one tRNS entry of 0 and two colours of red 0x10, green 0x20, blue 0x30, the
            // first becomes 0x00102030 and the second 0xFF102030.
            const WICColor a = i < alphaCount ? alpha[i] : 0xFFu;
            m_info.palette[static_cast<size_t>(i)] =
                (a << 24) | (WICColor{colours[i].red} << 16) | (WICColor{colours[i].green} << 8) | colours[i].blue;
        }
    }

    HRESULT Begin()
    {
        m_state.reset(new PngDecodeState);
        // m_stream stays untouched as the template for a new reader, so each Begin starts at the
        // same origin. The state points at the m_reader member, so this object must not move while
        // the state is in use.
        m_reader = StreamReader(m_stream.Stream(), m_stream.Origin());
        m_state->stream = &m_reader;
        // The stricter limit wins: with 4 MB of working memory, a chunk may take 4 MB, not 16.
        const UINT64 limit = std::min<UINT64>(CurrentLimits().maxWorkingBytes, kLargestChunk);
        QV_RETURN_HR_IF(E_OUTOFMEMORY, !TryCreate(m_state.get(), static_cast<png_alloc_size_t>(limit)));
        QV_RETURN_HR_IF(m_state->readFailed ? WINCODEC_ERR_STREAMREAD : WINCODEC_ERR_BADHEADER,
                        !TryReadInfo(m_state.get()));
        return S_OK;
    }

    HRESULT Start()
    {
        QV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, BitsPerPixel(m_info.pixelFormat) == 0);
        QV_RETURN_HR_IF(Failure(), !TryStartRows(m_state.get(), m_transform, m_interlaced));
        m_rowBytes = png_get_rowbytes(m_state->png, m_state->info);
        if (m_interlaced) {
            // Multiplied in 64 bits and checked before allocating: 40000 by 40000 pixels of 4
            // bytes make 6,400,000,000 bytes, more than 32 bits hold.
            const unsigned long long bytes = static_cast<unsigned long long>(m_rowBytes) * m_info.height;
            QV_RETURN_HR_IF(E_OUTOFMEMORY, bytes > CurrentLimits().maxWorkingBytes);
            m_whole.resize(static_cast<size_t>(bytes));
            std::vector<png_bytep> pointers(m_info.height);
            for (UINT row = 0; row < m_info.height; ++row) {
                pointers[row] = m_whole.data() + row * m_rowBytes;
            }
            QV_RETURN_HR_IF(Failure(), !TryReadImage(m_state.get(), pointers.data()));
        }
        // Set only once everything above has succeeded, so ReadRows never copies from a partly
        // decoded image.
        m_started = true;
        return S_OK;
    }

    HRESULT CopyFromWhole(BYTE* rows, size_t stride, UINT count)
    {
        // m_nextRow never passes the height, so the subtraction cannot wrap, as adding count to it
        // could. With 100 rows and 90 handed out, 10 more are accepted and 11 refused.
        QV_RETURN_HR_IF(WINCODEC_ERR_BADSTREAMDATA, count > m_info.height - m_nextRow);
        for (UINT i = 0; i < count; ++i, ++m_nextRow) {
            // Rows lie without gaps in m_whole but stride bytes apart in the caller's buffer,
            // whose padding is left alone.
            std::copy_n(m_whole.data() + m_nextRow * m_rowBytes, m_rowBytes, rows + i * stride);
        }
        return S_OK;
    }

    HRESULT Failure() const { return m_state->readFailed ? WINCODEC_ERR_STREAMREAD : WINCODEC_ERR_BADSTREAMDATA; }

    StreamReader m_stream;
    StreamReader m_reader;
    std::unique_ptr<PngDecodeState, StateDeleter> m_state;
    Transform m_transform = Transform::None;
    bool m_interlaced = false;
    bool m_started = false;
    size_t m_rowBytes = 0;
    std::vector<BYTE> m_whole;
    // Counts only rows copied from m_whole; for other images libpng keeps the position.
    UINT m_nextRow = 0;
};

}  // namespace

bool SniffPng(std::span<const BYTE> head)
{
    static constexpr BYTE kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The length is tested first, so a shorter head is rejected without reading past its end.
    return head.size() >= 8 && std::equal(kSignature, kSignature + 8, head.begin());
}

HRESULT OpenPngReader(const StreamReader& stream, std::unique_ptr<FrameReader>& reader)
{
    auto png = std::make_unique<PngReader>(stream);
    QV_RETURN_IF_FAILED(png->Open());
    // The caller's pointer is replaced only after the headers were read; on failure it keeps what
    // it held.
    reader = std::move(png);
    return S_OK;
}

}  // namespace qv::wic
