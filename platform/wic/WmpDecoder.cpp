// JPEG XR decoding through the jxrlib bridge, in bands of whole macroblock rows as CopyPixels
// asks for them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Codecs.h"
#include "JxrBridge.h"

namespace qv::wic {

namespace {

// Rows decoded at a time (whole 16-row macroblock rows), and the spare rows the library may
// write below a band.
constexpr UINT kBandRows = 64;
constexpr UINT64 kSpareRows = 16;

// jxrlib does not survive a read error in the middle of its bit reader, so it never sees
// one: a failed read is remembered and the library gets zeros, as it does for a read past
// the end (its bit reader reads ahead past the end of a well-formed file, so that is not an
// error by itself).
struct ReadContext {
    StreamReader stream;
    ULONGLONG size = 0;
    bool failed = false;
};

int Read(void* opaque, void* buffer, size_t size)
{
    auto* context = static_cast<ReadContext*>(opaque);
    size_t got = 0;
    if (FAILED(context->stream.Read(buffer, size, &got))) {
        context->failed = true;
        got = 0;
    }
    if (got < size) {
        std::memset(static_cast<BYTE*>(buffer) + got, 0, size - got);
        (void)context->stream.Seek(context->stream.Position() + (size - got));
    }
    return 0;
}

int RefuseWrite(void*, const void*, size_t) { return -1; }

int SetPosition(void* context, size_t position)
{
    return SUCCEEDED(static_cast<ReadContext*>(context)->stream.Seek(position)) ? 0 : -1;
}

int GetPosition(void* context, size_t* position)
{
    *position = static_cast<size_t>(static_cast<ReadContext*>(context)->stream.Position());
    return 0;
}

int AtEnd(void* context)
{
    const auto* read = static_cast<ReadContext*>(context);
    return read->stream.Position() >= read->size ? 1 : 0;
}

struct DecoderCloser {
    void operator()(QvJxrDecoder* decoder) const { qv_jxr_decoder_close(decoder); }
};

GUID PixelFormatOf(QvJxrFormat format)
{
    switch (format) {
    case QV_JXR_BLACKWHITE: return GUID_WICPixelFormatBlackWhite;
    case QV_JXR_GRAY8: return GUID_WICPixelFormat8bppGray;
    case QV_JXR_GRAY16: return GUID_WICPixelFormat16bppGray;
    case QV_JXR_BGR24: return GUID_WICPixelFormat24bppBGR;
    case QV_JXR_RGB24: return GUID_WICPixelFormat24bppRGB;
    case QV_JXR_BGRA32: return GUID_WICPixelFormat32bppBGRA;
    case QV_JXR_RGBA32: return GUID_WICPixelFormat32bppRGBA;
    case QV_JXR_RGB48: return GUID_WICPixelFormat48bppRGB;
    case QV_JXR_RGBA64: return GUID_WICPixelFormat64bppRGBA;
    case QV_JXR_CMYK32: return GUID_WICPixelFormat32bppCMYK;
    default: return GUID_WICPixelFormatUndefined;
    }
}

class WmpReader final : public FrameReader {
public:
    explicit WmpReader(const StreamReader& stream) : m_source(stream) {}

    HRESULT Open()
    {
        QV_RETURN_IF_FAILED(Begin());
        m_info.width = m_header.width;
        m_info.height = m_header.height;
        m_info.pixelFormat = PixelFormatOf(m_header.format);
        if (m_header.dpi_x > 0.0f && m_header.dpi_y > 0.0f) {
            m_info.dpiX = m_header.dpi_x;
            m_info.dpiY = m_header.dpi_y;
        }
        if (m_header.profile_size > 0) {
            QV_RETURN_HR_IF(E_OUTOFMEMORY, m_header.profile_size > CurrentLimits().maxWorkingBytes);
            std::vector<BYTE> profile(m_header.profile_size);
            QV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, qv_jxr_decoder_profile(m_decoder.get(), profile.data(), m_header.profile_size) != 0);
            m_info.profiles.push_back(std::move(profile));
        }
        return S_OK;
    }

    HRESULT ReadRows(BYTE* rows, size_t stride, UINT count) override
    {
        QV_RETURN_HR_IF(WINCODEC_ERR_BADSTREAMDATA, count > m_info.height - m_nextRow);
        for (UINT i = 0; i < count; ++i, ++m_nextRow) {
            if (m_nextRow >= m_bandFirst + m_bandRows) {
                QV_RETURN_IF_FAILED(DecodeBand(m_bandRows == 0 ? 0 : m_bandFirst + m_bandRows));
            }
            std::memcpy(rows + i * stride, m_band.data() + (m_nextRow - m_bandFirst) * m_rowBytes, m_rowBytes);
        }
        return S_OK;
    }

    // jxrlib decodes forwards only: going back starts a new decoder over the same bytes.
    HRESULT Rewind() override
    {
        m_nextRow = 0;
        m_bandFirst = 0;
        m_bandRows = 0;
        m_decoder.reset();
        return Begin();
    }

private:
    HRESULT Begin()
    {
        m_context = std::make_unique<ReadContext>();
        m_context->stream = StreamReader(m_source.Stream(), m_source.Origin());
        QV_RETURN_IF_FAILED(m_context->stream.Size(&m_context->size));
        m_io = QvJxrIo{m_context.get(), Read, RefuseWrite, SetPosition, GetPosition, AtEnd};
        m_decoder.reset(qv_jxr_decoder_open(&m_io, &m_header));
        QV_RETURN_HR_IF(m_context->failed ? WINCODEC_ERR_STREAMREAD : WINCODEC_ERR_BADHEADER, !m_decoder || m_context->failed);
        QV_RETURN_HR_IF(WINCODEC_ERR_BADSTREAMDATA, m_header.data_end > m_context->size);
        return S_OK;
    }

    // Decodes kBandRows rows from first (a multiple of kBandRows) into m_band.
    HRESULT DecodeBand(UINT first)
    {
        const UINT bits = BitsPerPixel(m_info.pixelFormat);
        QV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, bits == 0);
        m_rowBytes = (static_cast<size_t>(m_info.width) * bits + 7) / 8;
        const UINT rows = std::min(kBandRows, m_info.height - first);
        const UINT64 bytes = (static_cast<UINT64>(kBandRows) + kSpareRows) * m_rowBytes;
        QV_RETURN_HR_IF(E_OUTOFMEMORY, bytes > CurrentLimits().maxWorkingBytes);
        m_band.resize(static_cast<size_t>(bytes));
        m_bandRows = 0;
        QV_RETURN_HR_IF(WINCODEC_ERR_BADSTREAMDATA, qv_jxr_decoder_copy(m_decoder.get(), first, rows, m_band.data(), m_rowBytes) != 0);
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMREAD, m_context->failed);
        m_bandFirst = first;
        m_bandRows = rows;
        return S_OK;
    }

    StreamReader m_source;
    std::unique_ptr<ReadContext> m_context;
    QvJxrIo m_io{};
    QvJxrImageInfo m_header{};
    std::unique_ptr<QvJxrDecoder, DecoderCloser> m_decoder;
    std::vector<BYTE> m_band;
    UINT m_bandFirst = 0;
    UINT m_bandRows = 0;
    size_t m_rowBytes = 0;
    UINT m_nextRow = 0;
};

}  // namespace

bool SniffWmp(std::span<const BYTE> head)
{
    return head.size() >= 4 && head[0] == 'I' && head[1] == 'I' && head[2] == 0xBC && head[3] <= 1;
}

HRESULT OpenWmpReader(const StreamReader& stream, std::unique_ptr<FrameReader>& reader)
{
    auto wmp = std::make_unique<WmpReader>(stream);
    QV_RETURN_IF_FAILED(wmp->Open());
    reader = std::move(wmp);
    return S_OK;
}

}  // namespace qv::wic
