// JPEG decoding with libjpeg-turbo: scanlines on demand, so successive bands cost only the
// rows they ask for. Grey comes out as 8bppGray, colour as 24bppBGR, CMYK as 32bppCMYK.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Codecs.h"
#include "JpegCommon.h"
#include "ResolutionValues.h"

namespace qv::wic {

namespace {

constexpr size_t kInputChunk = 64 * 1024;
constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;

// The decompressor and everything libjpeg's callbacks reach. Plain data, so the jump of the
// error trap may leave any libjpeg call that uses it.
struct JpegDecodeState {
    JpegErrorTrap trap;
    jpeg_decompress_struct info;
    jpeg_source_mgr source;
    StreamReader* stream = nullptr;
    JOCTET buffer[kInputChunk];
    // True once info is a valid libjpeg object; until then its fields are uninitialised and must
    // not be destroyed.
    bool created = false;
    bool truncated = false;
    // Tells a failed read from a plain end of data. FillInput sets truncated in both cases, so
    // this flag has to be tested first.
    bool readFailed = false;
};

// Nothing to do: Begin sets up the empty buffer itself.
void InitSource(j_decompress_ptr) {}

// At the end of the data libjpeg gets an end-of-image marker, and we remember that the file
// was short: a truncated image is an error here, not grey rows.
boolean FillInput(j_decompress_ptr info)
{
    auto* state = static_cast<JpegDecodeState*>(info->client_data);
    size_t got = 0;
    if (FAILED(state->stream->Read(state->buffer, kInputChunk, &got))) {
        state->readFailed = true;
        got = 0;
    }
    if (got == 0) {
        state->truncated = true;
        state->buffer[0] = 0xFF;
        state->buffer[1] = JPEG_EOI;
        got = 2;
    }
    state->source.next_input_byte = state->buffer;
    state->source.bytes_in_buffer = got;
    // Returning TRUE even at the end of the data means that libjpeg never suspends, so no caller
    // has to resume a half-done call.
    return TRUE;
}

// Skips inside the buffer when it can, otherwise in the stream. The stream already stands after
// the buffered bytes, so only the rest is added: with 100 bytes buffered, a skip of 1000 seeks 900
// further.
void SkipInput(j_decompress_ptr info, long count)
{
    auto* state = static_cast<JpegDecodeState*>(info->client_data);
    if (count <= 0) {
        return;
    }
    const size_t skip = static_cast<size_t>(count);
    if (skip <= state->source.bytes_in_buffer) {
        state->source.next_input_byte += skip;
        state->source.bytes_in_buffer -= skip;
        return;
    }
    (void)state->stream->Seek(state->stream->Position() + (skip - state->source.bytes_in_buffer));
    // An empty buffer makes libjpeg call FillInput before it reads on.
    state->source.bytes_in_buffer = 0;
    state->source.next_input_byte = state->buffer;
}

void TermSource(j_decompress_ptr) {}

// The functions below set the jump point and own nothing: libjpeg's errors land here.
bool TryCreate(JpegDecodeState* s)
{
    // The trap must be in place first, because jpeg_create_decompress can itself fail and reports
    // through err.
    s->info.err = InstallJpegErrorTrap(s->trap);
    if (setjmp(s->trap.jump)) {
        return false;
    }
    jpeg_create_decompress(&s->info);
    s->created = true;
    return true;
}

bool TryReadHeader(JpegDecodeState* s, unsigned long maxMemory)
{
    if (setjmp(s->trap.jump)) {
        return false;
    }
    s->info.mem->max_memory_to_use = static_cast<long>(maxMemory);
    // Markers must be requested before the header is read, or libjpeg drops them. ReadResolution
    // needs the EXIF marker and TryReadIcc the ICC ones.
    jpeg_save_markers(&s->info, kExifMarker, 0xFFFF);
    jpeg_save_markers(&s->info, kIccMarker, 0xFFFF);
    return jpeg_read_header(&s->info, TRUE) == JPEG_HEADER_OK;
}

// Works only after TryReadHeader, on the markers saved there. The profile comes from malloc, and
// the caller frees it.
bool TryReadIcc(JpegDecodeState* s, JOCTET** profile, unsigned* size)
{
    if (setjmp(s->trap.jump)) {
        return false;
    }
    return jpeg_read_icc_profile(&s->info, profile, size);
}

bool TryStart(JpegDecodeState* s)
{
    if (setjmp(s->trap.jump)) {
        return false;
    }
    return jpeg_start_decompress(&s->info);
}

bool TryReadLines(JpegDecodeState* s, BYTE* rows, size_t stride, UINT count)
{
    if (setjmp(s->trap.jump)) {
        return false;
    }
    // Takes one row per call, so the rows may lie any stride apart. Asking for more rows than the
    // image has left makes libjpeg return 0 lines, and the call fails.
    for (UINT done = 0; done < count; ++done) {
        JSAMPROW row = rows + done * stride;
        if (jpeg_read_scanlines(&s->info, &row, 1) != 1) {
            return false;
        }
    }
    return true;
}

void Destroy(JpegDecodeState* s)
{
    if (s->created) {
        jpeg_destroy_decompress(&s->info);
        s->created = false;
    }
}

// Lets unique_ptr take down the libjpeg object before the memory it lives in.
struct StateDeleter {
    void operator()(JpegDecodeState* s) const
    {
        Destroy(s);
        delete s;
    }
};

// Compares the sampling factors of the first component with those of the second: 2x2 against 1x1
// gives 420, and 2x1 against 1x1 gives 422. Ratios not listed, and images without three
// components, give the default.
BYTE SubsamplingOf(const jpeg_decompress_struct& info)
{
    if (info.num_components != 3) {
        return WICJpegYCrCbSubsamplingDefault;
    }
    const int h = info.comp_info[0].h_samp_factor / info.comp_info[1].h_samp_factor;
    const int v = info.comp_info[0].v_samp_factor / info.comp_info[1].v_samp_factor;
    if (h == 2 && v == 2) {
        return WICJpegYCrCbSubsampling420;
    }
    if (h == 2 && v == 1) {
        return WICJpegYCrCbSubsampling422;
    }
    if (h == 1 && v == 2) {
        return WICJpegYCrCbSubsampling440;
    }
    if (h == 1 && v == 1) {
        return WICJpegYCrCbSubsampling444;
    }
    return WICJpegYCrCbSubsamplingDefault;
}

class JpegReader final : public FrameReader {
public:
    explicit JpegReader(const StreamReader& stream) : m_stream(stream) {}

    // Reads the header and fills m_info without decoding a row; the decompressor starts with the
    // first ReadRows. The colour space chooses the pixel format, from which Start later picks
    // libjpeg's output.
    HRESULT Open()
    {
        QV_RETURN_IF_FAILED(Begin());
        const jpeg_decompress_struct& info = m_state->info;
        m_info.width = info.image_width;
        m_info.height = info.image_height;
        if (info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1) {
            m_info.pixelFormat = GUID_WICPixelFormat8bppGray;
        } else if ((info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB) &&
                   info.num_components == 3) {
            m_info.pixelFormat = GUID_WICPixelFormat24bppBGR;
        } else if ((info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) &&
                   info.num_components == 4) {
            m_info.pixelFormat = GUID_WICPixelFormat32bppCMYK;
        }
        ReadResolution();
        JOCTET* profile = nullptr;
        unsigned size = 0;
        // A missing or unreadable profile is no error; the image simply opens without one.
        if (TryReadIcc(m_state.get(), &profile, &size) && profile != nullptr) {
            m_info.profiles.emplace_back(profile, profile + size);
        }
        std::free(profile);
        // Encoders by convention keep the luminance table in slot 0. If the slot is empty the
        // estimate is 0.
        m_info.hints.jpegQuality = EstimateJpegQuality(info.quant_tbl_ptrs[0]);
        m_info.hints.jpegSubsampling = SubsamplingOf(info);
        return S_OK;
    }

    // Rows come in order from where the last call stopped; only Rewind goes back.
    HRESULT ReadRows(BYTE* rows, size_t stride, UINT count) override
    {
        if (!m_started) {
            QV_RETURN_IF_FAILED(Start());
        }
        if (!TryReadLines(m_state.get(), rows, stride, count)) {
            return Failure();
        }
        // Success from libjpeg is not enough: after an early end it goes on and delivers filler
        // rows, so the flags decide.
        return m_state->truncated || m_state->readFailed || m_state->trap.dataMissing ? Failure() : S_OK;
    }

    // libjpeg cannot step backwards, so this builds a new decompressor and reads the header again.
    // m_info from Open stays valid.
    HRESULT Rewind() override
    {
        m_started = false;
        return Begin();
    }

private:
    HRESULT Begin()
    {
        // The old state is destroyed through StateDeleter, and the flags start afresh with the new
        // one.
        m_state.reset(new JpegDecodeState);
        // A fresh reader from the stream's origin, so a second pass does not depend on where the
        // first one stopped.
        m_reader = StreamReader(m_stream.Stream(), m_stream.Origin());
        JpegDecodeState* s = m_state.get();
        s->stream = &m_reader;
        QV_RETURN_HR_IF(E_OUTOFMEMORY, !TryCreate(s));
        // Set before the header is read, because FillInput and SkipInput find the state through
        // it.
        s->info.client_data = s;
        s->source.init_source = InitSource;
        s->source.fill_input_buffer = FillInput;
        s->source.skip_input_data = SkipInput;
        s->source.resync_to_restart = jpeg_resync_to_restart;
        s->source.term_source = TermSource;
        // An empty buffer makes the first read go through FillInput.
        s->source.bytes_in_buffer = 0;
        s->source.next_input_byte = nullptr;
        s->info.src = &s->source;
        if (!TryReadHeader(s, static_cast<unsigned long>(CurrentLimits().maxWorkingBytes)) || s->truncated) {
            return s->readFailed ? WINCODEC_ERR_STREAMREAD : WINCODEC_ERR_BADHEADER;
        }
        return S_OK;
    }

    HRESULT Start()
    {
        // Open leaves the format alone for colour spaces it does not know; a format without a
        // known size is refused here, before any decoding.
        QV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, BitsPerPixel(m_info.pixelFormat) == 0);
        jpeg_decompress_struct& info = m_state->info;
        if (m_info.pixelFormat == GUID_WICPixelFormat8bppGray) {
            info.out_color_space = JCS_GRAYSCALE;
        } else if (m_info.pixelFormat == GUID_WICPixelFormat24bppBGR) {
            info.out_color_space = JCS_EXT_BGR;
        } else {
            info.out_color_space = JCS_CMYK;
        }
        if (!TryStart(m_state.get())) {
            return Failure();
        }
        m_started = true;
        return S_OK;
    }

    // libjpeg's message says what went wrong (out of memory for a whole-image buffer
    // beyond the limit, corrupt data); the result code says it to the caller.
    HRESULT Failure() const
    {
        // Tested first, because a failed read also looks like a truncated file.
        if (m_state->readFailed) {
            return WINCODEC_ERR_STREAMREAD;
        }
        const int code = m_state->trap.manager.msg_code;
        if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) {
            return E_OUTOFMEMORY;
        }
        return WINCODEC_ERR_BADSTREAMDATA;
    }

    void ReadResolution()
    {
        const jpeg_decompress_struct& info = m_state->info;
        // JFIF wins over EXIF. Unit 1 is dots per inch and 2 dots per centimetre, so 118 per
        // centimetre becomes about 300 dpi. Unit 0 gives only an aspect ratio and falls through to
        // EXIF.
        if (info.saw_JFIF_marker && info.X_density > 0 && info.Y_density > 0 &&
            (info.density_unit == 1 || info.density_unit == 2)) {
            const double factor = info.density_unit == 2 ? kCentimetresPerInch : 1.0;
            m_info.dpiX = info.X_density * factor;
            m_info.dpiY = info.Y_density * factor;
            return;
        }
        for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
            if (marker->marker == kExifMarker && marker->data_length > 6 &&
                std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
                double x = 0.0;
                double y = 0.0;
                // The six bytes of "Exif" and its zeros are cut off, since EXIF offsets count from
                // the TIFF header.
                if (ExifResolution(marker->data + 6, marker->data_length - 6, &x, &y)) {
                    m_info.dpiX = x;
                    m_info.dpiY = y;
                }
                // Only the first EXIF block counts; if it holds no usable resolution, the earlier
                // values stay.
                return;
            }
        }
    }

    StreamReader m_stream;
    StreamReader m_reader;
    // Declared after m_reader, to which the state points, so it is destroyed first.
    std::unique_ptr<JpegDecodeState, StateDeleter> m_state;
    bool m_started = false;
};

}  // namespace

bool SniffJpeg(std::span<const BYTE> head)
{
    // The start-of-image marker FF D8, then the FF that opens the next marker. A head shorter than
    // 3 bytes is no match.
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

HRESULT OpenJpegReader(const StreamReader& stream, std::unique_ptr<FrameReader>& reader)
{
    auto jpeg = std::make_unique<JpegReader>(stream);
    QV_RETURN_IF_FAILED(jpeg->Open());
    // The caller's pointer is set only after Open has succeeded.
    reader = std::move(jpeg);
    return S_OK;
}

}  // namespace qv::wic
