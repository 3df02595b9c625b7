// JPEG encoding with libjpeg-turbo: scanlines are compressed as they arrive.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "Codecs.h"
#include "JpegCommon.h"
#include "ResolutionValues.h"

namespace qv::wic {

namespace {

// Feeds rows of gray, RGB, BGR or CMYK samples to libjpeg and passes the compressed bytes to a
// StreamWriter in 64 KB pieces. JpegWriter must be driven in the order Begin, WriteRows, Finish;
// these share one heap-held JpegEncodeState, which the destination callbacks reach through
// client_data. Failures travel two ways. An error inside libjpeg jumps back into the Try function
// then running and becomes its false result, while a failed write only sets writeFailed, which the
// JpegWriter methods check once their libjpeg work has succeeded.
constexpr size_t kOutputChunk = 64 * 1024;

struct JpegEncodeState {
    JpegErrorTrap trap;
    jpeg_compress_struct info;
    jpeg_destination_mgr destination;
    StreamWriter* writer = nullptr;
    JOCTET buffer[kOutputChunk];
    // Set only once jpeg_create_compress has returned, because info holds indeterminate values
    // until then and must not be destroyed.
    bool created = false;
    bool writeFailed = false;
};

void InitDestination(j_compress_ptr info)
{
    auto* state = static_cast<JpegEncodeState*>(info->client_data);
    state->destination.next_output_byte = state->buffer;
    state->destination.free_in_buffer = kOutputChunk;
}

// A failed write is remembered and reported when the frame finishes; libjpeg goes on
// into the same buffer, which costs nothing.
boolean EmptyOutput(j_compress_ptr info)
{
    auto* state = static_cast<JpegEncodeState*>(info->client_data);
    // libjpeg calls this when the buffer is full, and free_in_buffer need not be up to date then,
    // so the whole chunk is written whatever it says.
    if (FAILED(state->writer->Write(state->buffer, kOutputChunk))) {
        state->writeFailed = true;
    }
    InitDestination(info);
    // FALSE would tell libjpeg to suspend, and TryWriteLines would then see a row refused.
    return TRUE;
}

void TermDestination(j_compress_ptr info)
{
    auto* state = static_cast<JpegEncodeState*>(info->client_data);
    // The last piece is usually partial: with 1000 bytes still free, 65536 - 1000 = 64536 bytes
    // are written.
    const size_t used = kOutputChunk - state->destination.free_in_buffer;
    if (FAILED(state->writer->Write(state->buffer, used))) {
        state->writeFailed = true;
    }
}

struct Sampling {
    int h;
    int v;
};

// Factors are for luma against chroma at 1x1, so {2, 1} halves chroma across and {1, 2} halves it
// down. An unset or unknown option gets {2, 2}, which is 4:2:0.
Sampling LumaSamplingFor(BYTE option)
{
    switch (option) {
    case WICJpegYCrCbSubsampling422: return {2, 1};
    case WICJpegYCrCbSubsampling444: return {1, 1};
    case WICJpegYCrCbSubsampling440: return {1, 2};
    default: return {2, 2};
    }
}

// Plain functions that set the jump point and own nothing: libjpeg's errors land here.
bool TryCreate(JpegEncodeState* s)
{
    // The error handler has to be in place before jpeg_create_compress, which can itself raise an
    // error. That call keeps err but clears most of info, so the remaining fields are filled in
    // afterwards.
    s->info.err = InstallJpegErrorTrap(s->trap);
    if (setjmp(s->trap.jump)) {
        return false;
    }
    jpeg_create_compress(&s->info);
    s->created = true;
    return true;
}

struct JpegParameters {
    J_COLOR_SPACE inputSpace;
    int components;
    int quality;
    Sampling luma;
    UINT8 densityUnit;
    UINT16 densityX;
    UINT16 densityY;
    const std::vector<unsigned char>* exif;  // null: JFIF holds the resolution
    const BYTE* profile;
    unsigned profileSize;
};

bool TryStart(JpegEncodeState* s, const JpegParameters& p)
{
    // Each Try function arms the jump again, since a jump into a function that has already
    // returned is undefined.
    if (setjmp(s->trap.jump)) {
        return false;
    }
    s->info.in_color_space = p.inputSpace;
    s->info.input_components = p.components;
    // The defaults depend on in_color_space, and they overwrite the sampling factors and header
    // fields, so those are set below.
    jpeg_set_defaults(&s->info);
    jpeg_set_quality(&s->info, p.quality, TRUE);
    // Gray has no chroma, and raising the first factor for CMYK would cut the resolution of the
    // other three inks.
    if (p.components == 3) {
        s->info.comp_info[0].h_samp_factor = p.luma.h;
        s->info.comp_info[0].v_samp_factor = p.luma.v;
    }
    // The defaults leave this header off for CMYK, and without it the density would not be
    // written.
    s->info.write_JFIF_header = TRUE;
    s->info.density_unit = p.densityUnit;
    s->info.X_density = p.densityX;
    s->info.Y_density = p.densityY;
    jpeg_start_compress(&s->info, TRUE);
    // Extra markers are accepted only between jpeg_start_compress and the first scanline.
    if (p.exif != nullptr) {
        jpeg_write_marker(&s->info, JPEG_APP0 + 1, p.exif->data(), static_cast<unsigned>(p.exif->size()));
    }
    if (p.profileSize > 0) {
        jpeg_write_icc_profile(&s->info, p.profile, p.profileSize);
    }
    return true;
}

bool TryWriteLines(JpegEncodeState* s, const BYTE* rows, size_t stride, UINT count)
{
    if (setjmp(s->trap.jump)) {
        return false;
    }
    for (UINT done = 0; done < count; ++done) {
        JSAMPROW row = const_cast<JSAMPROW>(rows + done * stride);
        // Rows beyond the declared image height are not taken, so the count comes back as 0 and
        // the call fails.
        if (jpeg_write_scanlines(&s->info, &row, 1) != 1) {
            return false;
        }
    }
    return true;
}

bool TryFinish(JpegEncodeState* s)
{
    if (setjmp(s->trap.jump)) {
        return false;
    }
    // Raises an error if fewer rows than image_height were written; otherwise it flushes the
    // remaining bytes through TermDestination.
    jpeg_finish_compress(&s->info);
    return true;
}

struct StateDeleter {
    void operator()(JpegEncodeState* s) const
    {
        if (s->created) {
            jpeg_destroy_compress(&s->info);
        }
        delete s;
    }
};

// JFIF holds whole dots per inch or per centimetre in 16 bits. A resolution neither holds
// exactly goes into an EXIF block as rationals, and JFIF then gives only the aspect ratio, so
// readers take the EXIF value.
void ChooseDensity(double dpiX, double dpiY, JpegParameters* p, std::vector<unsigned char>* exif)
{
    constexpr std::uint32_t kLargest = 65535;
    for (const auto& [unit, perUnit] : {std::pair<UINT8, double>{1, 1.0}, {2, kCentimetresPerInch}}) {
        const auto x = WholeUnits(dpiX, perUnit, kLargest);
        const auto y = WholeUnits(dpiY, perUnit, kLargest);
        // JFIF has one unit for both axes, so both must fit the same one. 300 by 63.5 dpi fits
        // neither: 300 is whole only per inch, 63.5 only per centimetre (25).
        if (x && y) {
            p->densityUnit = unit;
            p->densityX = static_cast<UINT16>(*x);
            p->densityY = static_cast<UINT16>(*y);
            return;
        }
    }
    *exif = ExifResolutionBlock(dpiX, dpiY);
    p->densityUnit = 0;
    p->densityX = 1;
    p->densityY = 1;
    p->exif = exif;
}

class JpegWriter final : public FrameWriter {
public:
    explicit JpegWriter(const ComPtr<IStream>& output) : m_writer(output) {}

    HRESULT Begin(const EncodeSettings& settings) override
    {
        QV_RETURN_HR_IF(WINCODEC_ERR_IMAGESIZEOUTOFRANGE,
                        settings.width > JPEG_MAX_DIMENSION || settings.height > JPEG_MAX_DIMENSION);
        // An ICC profile is split over at most 255 markers of 65519 bytes each, 16707345 bytes in
        // all. The limit also keeps the cast to unsigned below exact.
        QV_RETURN_HR_IF(WINCODEC_ERR_VALUEOUTOFRANGE, settings.profile.size() > 255u * 65519u);
        m_state.reset(new JpegEncodeState);
        JpegEncodeState* s = m_state.get();
        s->writer = &m_writer;
        QV_RETURN_HR_IF(E_OUTOFMEMORY, !TryCreate(s));
        // Must be set before TryStart, where jpeg_start_compress makes the first call to
        // InitDestination.
        s->info.client_data = s;
        s->destination.init_destination = InitDestination;
        s->destination.empty_output_buffer = EmptyOutput;
        s->destination.term_destination = TermDestination;
        s->info.dest = &s->destination;
        s->info.image_width = settings.width;
        s->info.image_height = settings.height;

        JpegParameters p{};
        if (settings.pixelFormat == GUID_WICPixelFormat8bppGray) {
            p.inputSpace = JCS_GRAYSCALE;
            p.components = 1;
        } else if (settings.pixelFormat == GUID_WICPixelFormat32bppCMYK) {
            // Samples go out as they came in (the decoder hands them over unchanged).
            p.inputSpace = JCS_CMYK;
            p.components = 4;
        } else {
            // Whatever format was not matched above is read as three-byte RGB; nothing is rejected
            // here, so the caller must pass a suitable format.
            p.inputSpace = settings.pixelFormat == GUID_WICPixelFormat24bppBGR ? JCS_EXT_BGR : JCS_EXT_RGB;
            p.components = 3;
        }
        // A quality of 0.9 becomes 90, and 0 is raised to 1.
        p.quality = std::clamp(static_cast<int>(std::lround(settings.options.quality * 100.0f)), 1, 100);
        p.luma = LumaSamplingFor(settings.options.jpegSubsampling);
        ChooseDensity(settings.dpiX, settings.dpiY, &p, &m_exif);
        p.profile = settings.profile.data();
        p.profileSize = static_cast<unsigned>(settings.profile.size());
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryStart(s, p));
        // A large profile can overflow the 64 KB buffer while the headers are written, so a write
        // may already have failed here.
        return s->writeFailed ? WINCODEC_ERR_STREAMWRITE : S_OK;
    }

    HRESULT WriteRows(const BYTE* rows, size_t stride, UINT count) override
    {
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryWriteLines(m_state.get(), rows, stride, count));
        return m_state->writeFailed ? WINCODEC_ERR_STREAMWRITE : S_OK;
    }

    HRESULT Finish() override
    {
        QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !TryFinish(m_state.get()));
        // Checked after TryFinish because the last write happens inside it.
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE, m_state->writeFailed);
        return m_writer.Flush();
    }

private:
    StreamWriter m_writer;
    std::unique_ptr<JpegEncodeState, StateDeleter> m_state;
    std::vector<unsigned char> m_exif;
};

}  // namespace

bool CanWriteJpeg(REFGUID pixelFormat)
{
    return IsCommonWriteFormat(pixelFormat) || pixelFormat == GUID_WICPixelFormat32bppCMYK;
}

std::unique_ptr<FrameWriter> CreateJpegWriter(const ComPtr<IStream>& output)
{
    return std::make_unique<JpegWriter>(output);
}

}  // namespace qv::wic
