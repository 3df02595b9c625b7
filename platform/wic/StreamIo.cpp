#include "StreamIo.h"

#include <algorithm>
#include <limits>

namespace qv::wic {

namespace {
// Output is handed to the stream in pieces of this size: large enough that a memory
// stream's growth is amortised, small enough not to matter.
constexpr size_t kWriteChunk = 256 * 1024;
}  // namespace

HRESULT StreamSeek(IStream* stream, LONGLONG offset, DWORD origin, ULONGLONG* position)
{
    LARGE_INTEGER move{};
    move.QuadPart = offset;
    ULARGE_INTEGER now{};
    QV_WIC_RETURN_IF_FAILED(stream->Seek(move, origin, &now));
    if (position != nullptr) {
        *position = now.QuadPart;
    }
    return S_OK;
}

HRESULT StreamReader::Read(void* buffer, size_t size, size_t* got)
{
    *got = 0;
    QV_WIC_RETURN_IF(!m_stream, WINCODEC_ERR_NOTINITIALIZED);
    QV_WIC_RETURN_IF(m_position > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max()) - m_origin,
                     WINCODEC_ERR_STREAMREAD);
    QV_WIC_RETURN_IF(FAILED(StreamSeek(m_stream.Get(), static_cast<LONGLONG>(m_origin + m_position),
                                       STREAM_SEEK_SET, nullptr)),
                     WINCODEC_ERR_STREAMREAD);
    auto* out = static_cast<BYTE*>(buffer);
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
        ULONG read = 0;
        const HRESULT hr = m_stream->Read(out, piece, &read);
        QV_WIC_RETURN_IF(FAILED(hr), WINCODEC_ERR_STREAMREAD);
        out += read;
        size -= read;
        *got += read;
        m_position += read;
        if (read < piece) {
            break;
        }
    }
    return S_OK;
}

HRESULT StreamReader::ReadExact(void* buffer, size_t size)
{
    size_t got = 0;
    QV_WIC_RETURN_IF_FAILED(Read(buffer, size, &got));
    return got == size ? S_OK : WINCODEC_ERR_STREAMREAD;
}

HRESULT StreamReader::Size(ULONGLONG* size) const
{
    QV_WIC_RETURN_IF(!m_stream, WINCODEC_ERR_NOTINITIALIZED);
    STATSTG stat{};
    QV_WIC_RETURN_IF(FAILED(m_stream->Stat(&stat, STATFLAG_NONAME)), WINCODEC_ERR_STREAMREAD);
    *size = stat.cbSize.QuadPart > m_origin ? stat.cbSize.QuadPart - m_origin : 0;
    return S_OK;
}

HRESULT StreamWriter::Write(const void* data, size_t size)
{
    const auto* bytes = static_cast<const BYTE*>(data);
    m_buffer.insert(m_buffer.end(), bytes, bytes + size);
    return m_buffer.size() >= kWriteChunk ? Flush() : S_OK;
}

HRESULT StreamWriter::Flush()
{
    size_t done = 0;
    while (done < m_buffer.size()) {
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(m_buffer.size() - done, 1u << 30));
        ULONG written = 0;
        const HRESULT hr = m_stream->Write(m_buffer.data() + done, piece, &written);
        QV_WIC_RETURN_IF(FAILED(hr) || written != piece, WINCODEC_ERR_STREAMWRITE);
        done += piece;
    }
    m_written += m_buffer.size();
    m_buffer.clear();
    return S_OK;
}

}  // namespace qv::wic
