// JPEG XR encoding through the jxrlib bridge, in bands of whole macroblock rows as rows
// arrive.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "Codecs.h"
#include "JxrBridge.h"

namespace qv::wic {

namespace {

// Rows handed to the library at a time: a multiple of its 16-row macroblocks.
constexpr UINT kBandRows = 64;

// jxrlib does not check every write it makes, so a failure is also remembered here.
struct WriteContext {
    ComPtr<IStream> stream;
    ULONGLONG origin = 0;
    ULONGLONG position = 0;
    bool failed = false;
};

int Seek(WriteContext& context)
{
    const ULONGLONG at = context.origin + context.position;
    return at > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max()) ||
                   FAILED(StreamSeek(context.stream.Get(), static_cast<LONGLONG>(at), STREAM_SEEK_SET, nullptr))
               ? -1
               : 0;
}

int RefuseRead(void*, void*, size_t) { return -1; }

int Write(void* opaque, const void* buffer, size_t size)
{
    auto& context = *static_cast<WriteContext*>(opaque);
    if (size > 0x7fffffff || Seek(context) != 0) {
        context.failed = true;
        return -1;
    }
    ULONG written = 0;
    if (FAILED(context.stream->Write(buffer, static_cast<ULONG>(size), &written)) || written != size) {
        context.failed = true;
        return -1;
    }
    context.position += size;
    return 0;
}

int SetPosition(void* opaque, size_t position)
{
    static_cast<WriteContext*>(opaque)->position = position;
    return 0;
}

int GetPosition(void* opaque, size_t* position)
{
    *position = static_cast<size_t>(static_cast<WriteContext*>(opaque)->position);
    return 0;
}

int NeverAtEnd(void*) { return 0; }

// Colour with alpha is always stored blue first: 32bppBGRA is the 8-bit alpha layout every
// JPEG XR reader knows (the red-first one is a later addition that jxrlib's own tools and
// older readers do not offer), so red-first rows are reordered on their way in.
QvJxrFormat BridgeFormat(REFGUID format)
{
    if (format == GUID_WICPixelFormat8bppGray) return QV_JXR_GRAY8;
    if (format == GUID_WICPixelFormat24bppBGR) return QV_JXR_BGR24;
    if (format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppBGRA) return QV_JXR_BGRA32;
    return QV_JXR_RGB24;
}

struct EncoderCloser {
    void operator()(QvJxrEncoder* encoder) const { qv_jxr_encoder_close(encoder); }
};

// Quality 1.0 is lossless (quantiser 1); below that the quantiser grows linearly, so the
// default 0.9 gives 11, which keeps photographs visually lossless.
int QuantizerFor(float quality)
{
    return std::clamp(1 + static_cast<int>(std::lround((1.0f - quality) * 100.0f)), 1, 255);
}

class WmpWriter final : public FrameWriter {
public:
    explicit WmpWriter(const ComPtr<IStream>& output) { m_context.stream = output; }

    HRESULT Begin(const EncodeSettings& settings) override
    {
        ULONGLONG origin = 0;
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE,
                        FAILED(StreamSeek(m_context.stream.Get(), 0, STREAM_SEEK_CUR, &origin)));
        m_context.origin = origin;
        m_io = QvJxrIo{&m_context, RefuseRead, Write, SetPosition, GetPosition, NeverAtEnd};
        QvJxrEncodeInfo info{};
        info.width = settings.width;
        info.height = settings.height;
        info.format = BridgeFormat(settings.pixelFormat);
        info.dpi_x = static_cast<float>(settings.dpiX);
        info.dpi_y = static_cast<float>(settings.dpiY);
        info.quantizer = QuantizerFor(settings.options.quality);
        info.profile = settings.profile.data();
        info.profile_size = static_cast<unsigned>(settings.profile.size());
        info.alpha_plane_limit =
            static_cast<size_t>(std::min<UINT64>(CurrentLimits().maxWorkingBytes, std::numeric_limits<UINT32>::max()));
        m_rowBytes = static_cast<size_t>(settings.width) * (BitsPerPixel(settings.pixelFormat) / 8);
        m_redFirst = settings.pixelFormat == GUID_WICPixelFormat32bppRGBA;
        m_height = settings.height;
        QV_RETURN_HR_IF(E_OUTOFMEMORY, static_cast<UINT64>(m_rowBytes) * kBandRows > CurrentLimits().maxWorkingBytes);
        m_band.resize(m_rowBytes * kBandRows);
        m_encoder.reset(qv_jxr_encoder_open(&m_io, &info));
        QV_RETURN_HR_IF(m_context.failed ? WINCODEC_ERR_STREAMWRITE : WINCODEC_ERR_BADIMAGE, !m_encoder);
        return m_context.failed ? WINCODEC_ERR_STREAMWRITE : S_OK;
    }

    HRESULT WriteRows(const BYTE* rows, size_t stride, UINT count) override
    {
        for (UINT i = 0; i < count; ++i) {
            BYTE* row = m_band.data() + m_bandFill * m_rowBytes;
            std::memcpy(row, rows + i * stride, m_rowBytes);
            for (size_t at = 0; m_redFirst && at + 4 <= m_rowBytes; at += 4) {
                std::swap(row[at], row[at + 2]);
            }
            ++m_bandFill;
            ++m_rowsIn;
            if (m_bandFill == kBandRows || m_rowsIn == m_height) {
                const int last = m_rowsIn == m_height ? 1 : 0;
                QV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, qv_jxr_encoder_write(m_encoder.get(), m_bandFill, m_band.data(),
                                                                            m_rowBytes, last) != 0);
                m_bandFill = 0;
            }
        }
        return m_context.failed ? WINCODEC_ERR_STREAMWRITE : S_OK;
    }

    HRESULT Finish() override
    {
        const int result = qv_jxr_encoder_finish(m_encoder.release());
        return result == 0 && !m_context.failed ? S_OK : WINCODEC_ERR_STREAMWRITE;
    }

private:
    WriteContext m_context;
    QvJxrIo m_io{};
    std::unique_ptr<QvJxrEncoder, EncoderCloser> m_encoder;
    std::vector<BYTE> m_band;
    size_t m_rowBytes = 0;
    bool m_redFirst = false;
    UINT m_height = 0;
    UINT m_bandFill = 0;
    UINT m_rowsIn = 0;
};

}  // namespace

bool CanWriteWmp(REFGUID pixelFormat)
{
    return IsCommonWriteFormat(pixelFormat) || pixelFormat == GUID_WICPixelFormat32bppRGBA ||
           pixelFormat == GUID_WICPixelFormat32bppBGRA;
}

std::unique_ptr<FrameWriter> CreateWmpWriter(const ComPtr<IStream>& output)
{
    return std::make_unique<WmpWriter>(output);
}

}  // namespace qv::wic
