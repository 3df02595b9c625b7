// PNG encoding with libpng: a fast zlib level with adaptive filters, rows written as they
// arrive; a whole graphic handed over at once is written unfiltered.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <csetjmp>
#include <memory>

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

bool TryFinish(PngEncodeState* s)
{
    if (setjmp(png_jmpbuf(s->png))) {
        return false;
    }
    png_write_end(s->png, nullptr);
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
        p.colourType = settings.pixelFormat == GUID_WICPixelFormat8bppGray        ? PNG_COLOR_TYPE_GRAY
                      : settings.pixelFormat == GUID_WICPixelFormat16bppGrayAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA
                      : settings.pixelFormat == GUID_WICPixelFormat32bppRGBA      ? PNG_COLOR_TYPE_RGB_ALPHA
                                                                                  : PNG_COLOR_TYPE_RGB;
        p.bgr = settings.pixelFormat == GUID_WICPixelFormat24bppBGR;
        p.level = settings.options.pngLevel;
        m_width = p.width;
        m_bytesPerPixel = p.colourType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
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
            QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryChooseFilters(m_state.get(), graphic));
        }
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryWriteRows(m_state.get(), rows, stride, count));
        return m_state->writeFailed ? WINCODEC_ERR_STREAMWRITE : S_OK;
    }

    HRESULT Finish() override
    {
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryFinish(m_state.get()));
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE, m_state->writeFailed);
        return m_writer.Flush();
    }

private:
    StreamWriter m_writer;
    std::unique_ptr<PngEncodeState, StateDeleter> m_state;
    png_uint_32 m_width = 0;
    unsigned m_bytesPerPixel = 3;
    bool m_filtersChosen = false;
};

}  // namespace

bool CanWritePng(REFGUID pixelFormat) { return IsCommonWriteFormat(pixelFormat) || IsAlphaFormat(pixelFormat); }

std::unique_ptr<FrameWriter> CreatePngWriter(const ComPtr<IStream>& output)
{
    return std::make_unique<PngWriter>(output);
}

}  // namespace qv::wic
