// JPEG XR decoding through the jxrlib bridge, in bands of whole macroblock rows as CopyPixels
// asks for them. The compressed file is held in memory (see ReadContext).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Codecs.h"
#include "JxrBridge.h"

namespace qv::wic {

namespace {

// jxrlib reads the compressed image from memory: it does not survive a read error in the
// middle of its bit reader, so the stream is read in full before the library sees any of it.
// Its bit reader also reads ahead past the end of a well-formed file, so a read past the end
// gets zeros and is not an error by itself.
// Rows decoded at a time (whole 16-row macroblock rows), and the spare rows the library may
// write below a band.
constexpr UINT kBandRows = 64;
constexpr UINT64 kSpareRows = 16;

struct ReadContext {
    std::vector<BYTE> data;
    size_t position = 0;
};

int Read(void* opaque, void* buffer, size_t size)
{
    auto* context = static_cast<ReadContext*>(opaque);
    const size_t available = context->position < context->data.size() ? context->data.size() - context->position : 0;
    const size_t copied = std::min(size, available);
    std::memcpy(buffer, context->data.data() + context->position, copied);
    if (copied < size) {
        std::memset(static_cast<BYTE*>(buffer) + copied, 0, size - copied);
    }
    context->position += size;
    return 0;
}

int RefuseWrite(void*, const void*, size_t) { return -1; }

int SetPosition(void* context, size_t position)
{
    static_cast<ReadContext*>(context)->position = position;
    return 0;
}

int GetPosition(void* context, size_t* position)
{
    *position = static_cast<ReadContext*>(context)->position;
    return 0;
}

int AtEnd(void* context)
{
    const auto* read = static_cast<ReadContext*>(context);
    return read->position >= read->data.size() ? 1 : 0;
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
        QV_WIC_RETURN_IF_FAILED(Begin());
        m_info.width = m_header.width;
        m_info.height = m_header.height;
        m_info.pixelFormat = PixelFormatOf(m_header.format);
        if (m_header.dpi_x > 0.0f && m_header.dpi_y > 0.0f) {
            m_info.dpiX = m_header.dpi_x;
            m_info.dpiY = m_header.dpi_y;
        }
        if (m_header.profile_size > 0) {
            QV_WIC_RETURN_IF(m_header.profile_size > CurrentLimits().maxWorkingBytes, E_OUTOFMEMORY);
            std::vector<BYTE> profile(m_header.profile_size);
            QV_WIC_RETURN_IF(qv_jxr_decoder_profile(m_decoder.get(), profile.data(), m_header.profile_size) != 0,
                             WINCODEC_ERR_BADHEADER);
            m_info.profiles.push_back(std::move(profile));
        }
        return S_OK;
    }

    HRESULT ReadRows(BYTE* rows, size_t stride, UINT count) override
    {
        QV_WIC_RETURN_IF(count > m_info.height - m_nextRow, WINCODEC_ERR_BADSTREAMDATA);
        for (UINT i = 0; i < count; ++i, ++m_nextRow) {
            if (m_nextRow >= m_bandFirst + m_bandRows) {
                QV_WIC_RETURN_IF_FAILED(DecodeBand(m_bandRows == 0 ? 0 : m_bandFirst + m_bandRows));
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
        if (!m_context) {
            auto context = std::make_unique<ReadContext>();
            StreamReader stream(m_source.Stream(), m_source.Origin());
            ULONGLONG size = 0;
            QV_WIC_RETURN_IF_FAILED(stream.Size(&size));
            QV_WIC_RETURN_IF(size > CurrentLimits().maxWorkingBytes, E_OUTOFMEMORY);
            context->data.resize(static_cast<size_t>(size));
            QV_WIC_RETURN_IF_FAILED(stream.ReadExact(context->data.data(), context->data.size()));
            m_context = std::move(context);
        }
        m_context->position = 0;
        m_io = QvJxrIo{m_context.get(), Read, RefuseWrite, SetPosition, GetPosition, AtEnd};
        m_decoder.reset(qv_jxr_decoder_open(&m_io, &m_header));
        QV_WIC_RETURN_IF(!m_decoder, WINCODEC_ERR_BADHEADER);
        return S_OK;
    }

    // Decodes kBandRows rows from first (a multiple of kBandRows) into m_band.
    HRESULT DecodeBand(UINT first)
    {
        const UINT bits = BitsPerPixel(m_info.pixelFormat);
        QV_WIC_RETURN_IF(bits == 0, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
        m_rowBytes = (static_cast<size_t>(m_info.width) * bits + 7) / 8;
        const UINT rows = std::min(kBandRows, m_info.height - first);
        const UINT64 bytes = (static_cast<UINT64>(kBandRows) + kSpareRows) * m_rowBytes;
        QV_WIC_RETURN_IF(bytes > CurrentLimits().maxWorkingBytes, E_OUTOFMEMORY);
        m_band.resize(static_cast<size_t>(bytes));
        m_bandRows = 0;
        QV_WIC_RETURN_IF(qv_jxr_decoder_copy(m_decoder.get(), first, rows, m_band.data(), m_rowBytes) != 0,
                         WINCODEC_ERR_BADSTREAMDATA);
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
    QV_WIC_RETURN_IF_FAILED(wmp->Open());
    reader = std::move(wmp);
    return S_OK;
}

}  // namespace qv::wic
