// JPEG XR decoding through the jxrlib bridge. The library has no row interface that
// streams, so the frame is decoded whole at the first copy, within the working-memory limit;
// the compressed file is held in memory too (see ReadContext).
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
        if (m_pixels.empty()) {
            QV_WIC_RETURN_IF_FAILED(DecodeWhole());
        }
        QV_WIC_RETURN_IF(count > m_info.height - m_nextRow, WINCODEC_ERR_BADSTREAMDATA);
        for (UINT i = 0; i < count; ++i, ++m_nextRow) {
            std::memcpy(rows + i * stride, m_pixels.data() + m_nextRow * m_rowBytes, m_rowBytes);
        }
        return S_OK;
    }

    // The decoded frame stays in memory, so going back costs nothing.
    HRESULT Rewind() override
    {
        m_nextRow = 0;
        return S_OK;
    }

private:
    HRESULT Begin()
    {
        m_context = std::make_unique<ReadContext>();
        StreamReader stream(m_source.Stream(), m_source.Origin());
        ULONGLONG size = 0;
        QV_WIC_RETURN_IF_FAILED(stream.Size(&size));
        QV_WIC_RETURN_IF(size > CurrentLimits().maxWorkingBytes, E_OUTOFMEMORY);
        m_context->data.resize(static_cast<size_t>(size));
        QV_WIC_RETURN_IF_FAILED(stream.ReadExact(m_context->data.data(), m_context->data.size()));
        m_io = QvJxrIo{m_context.get(), Read, RefuseWrite, SetPosition, GetPosition, AtEnd};
        m_decoder.reset(qv_jxr_decoder_open(&m_io, &m_header));
        QV_WIC_RETURN_IF(!m_decoder, WINCODEC_ERR_BADHEADER);
        return S_OK;
    }

    HRESULT DecodeWhole()
    {
        const UINT bits = BitsPerPixel(m_info.pixelFormat);
        QV_WIC_RETURN_IF(bits == 0, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
        m_rowBytes = (static_cast<size_t>(m_info.width) * bits + 7) / 8;
        // jxrlib works in whole macroblocks and may touch the padding below the last row.
        const UINT64 paddedRows = (static_cast<UINT64>(m_info.height) + 15) / 16 * 16;
        const UINT64 bytes = paddedRows * m_rowBytes;
        QV_WIC_RETURN_IF(bytes > CurrentLimits().maxWorkingBytes, E_OUTOFMEMORY);
        m_pixels.assign(static_cast<size_t>(bytes), 0);
        if (qv_jxr_decoder_copy(m_decoder.get(), m_pixels.data(), m_rowBytes) != 0) {
            m_pixels.clear();
            return WINCODEC_ERR_BADSTREAMDATA;
        }
        return S_OK;
    }

    StreamReader m_source;
    std::unique_ptr<ReadContext> m_context;
    QvJxrIo m_io{};
    QvJxrImageInfo m_header{};
    std::unique_ptr<QvJxrDecoder, DecoderCloser> m_decoder;
    std::vector<BYTE> m_pixels;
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
