// JPEG XR decoding: the frame reader over the child process that runs jxrlib.
#include <memory>

#include "Codecs.h"
#include "WmpDecodeProcess.h"

namespace qv::wic {

namespace {

// Serves pixel rows in order from a child process that does the parsing and decoding. Open starts
// the child and turns its header into the frame's size, format, resolution and profile, so it must
// succeed before ReadRows. Rows then come off the pipe one by one, counted by m_nextRow.
class WmpReader final : public FrameReader {
public:
    explicit WmpReader(const StreamReader& stream) : m_source(stream) {}

    HRESULT Open()
    {
        WmpHeader header;
        QV_RETURN_IF_FAILED(m_process.Start(m_source, header));
        m_info.width = header.info.width;
        m_info.height = header.info.height;
        m_info.pixelFormat = WmpPixelFormat(header.info.format);
        if (header.info.dpi_x > 0.0f && header.info.dpi_y > 0.0f) {
            m_info.dpiX = header.info.dpi_x;
            m_info.dpiY = header.info.dpi_y;
        }
        if (!header.profile.empty()) {
            m_info.profiles.push_back(std::move(header.profile));
        }
        return S_OK;
    }

    HRESULT ReadRows(BYTE* rows, size_t stride, UINT count) override
    {
        const UINT bits = BitsPerPixel(m_info.pixelFormat);
        QV_RETURN_HR_IF(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, bits == 0);
        // m_nextRow can't pass the height, so the unsigned subtraction never wraps: at height 100
        // with 96 rows read, a request for 5 is refused.
        QV_RETURN_HR_IF(WINCODEC_ERR_BADSTREAMDATA, count > m_info.height - m_nextRow);
        // Must equal the child's row size, as the pipe carries no row markers: 10 pixels at 1 bit
        // give 17 / 8 = 2 bytes.
        const size_t rowBytes = (static_cast<size_t>(m_info.width) * bits + 7) / 8;
        for (UINT i = 0; i < count; ++i) {
            QV_RETURN_IF_FAILED(m_process.ReadRow(rows + i * stride, rowBytes));
            ++m_nextRow;
        }
        return S_OK;
    }

    // The child decodes forwards only: going back starts another.
    HRESULT Rewind() override
    {
        m_nextRow = 0;
        // Start has to take the header off the pipe before rows follow; m_info keeps Open's
        // values.
        WmpHeader header;
        return m_process.Start(m_source, header);
    }

private:
    StreamReader m_source;
    WmpDecodeProcess m_process;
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
