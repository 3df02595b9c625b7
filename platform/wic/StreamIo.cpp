/*
 * Moves bytes between codecs and an IStream, whose single seek position is shared by whoever holds
 * the stream. StreamReader keeps a position of its own, relative to its origin, and seeks the
 * stream to it before each read. StreamWriter does not seek: it appends at the stream's current
 * position, collecting small writes in a buffer and passing large ones through once the buffer is
 * out. Its destructor does not flush, so the last write must be followed by Flush, or the buffered
 * tail is lost.
 */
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
    QV_RETURN_IF_FAILED(stream->Seek(move, origin, &now));
    if (position != nullptr) {
        *position = now.QuadPart;
    }
    return S_OK;
}

HRESULT StreamReader::Read(void* buffer, size_t size, size_t* got)
{
    *got = 0;
    QV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, !m_stream);
    QV_RETURN_HR_IF(WINCODEC_ERR_STREAMREAD,
                    m_position > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max()) - m_origin);
    // Another reader may have moved the stream since the last call, so the position is set anew
    // each time.
    QV_RETURN_HR_IF(
        WINCODEC_ERR_STREAMREAD,
        FAILED(StreamSeek(m_stream.Get(), static_cast<LONGLONG>(m_origin + m_position), STREAM_SEEK_SET, nullptr)));
    auto* out = static_cast<BYTE*>(buffer);
    while (size > 0) {
        // IStream counts in 32-bit ULONGs, so a larger size_t request is split into pieces of at
        // most 1 GiB.
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
        ULONG read = 0;
        const HRESULT hr = m_stream->Read(out, piece, &read);
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMREAD, FAILED(hr));
        out += read;
        size -= read;
        *got += read;
        m_position += read;
        // A short read is taken as the end of the data, and the call still succeeds; ReadExact is
        // what turns a short count into an error.
        if (read < piece) {
            break;
        }
    }
    return S_OK;
}

HRESULT StreamReader::ReadExact(void* buffer, size_t size)
{
    size_t got = 0;
    QV_RETURN_IF_FAILED(Read(buffer, size, &got));
    return got == size ? S_OK : WINCODEC_ERR_STREAMREAD;
}

HRESULT StreamReader::Size(ULONGLONG* size) const
{
    QV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, !m_stream);
    STATSTG stat{};
    // STATFLAG_NONAME spares the stream from allocating a name that would have to be freed here.
    QV_RETURN_HR_IF(WINCODEC_ERR_STREAMREAD, FAILED(m_stream->Stat(&stat, STATFLAG_NONAME)));
    *size = stat.cbSize.QuadPart > m_origin ? stat.cbSize.QuadPart - m_origin : 0;
    return S_OK;
}

HRESULT StreamWriter::Write(const void* data, size_t size) noexcept
{
    const auto* bytes = static_cast<const BYTE*>(data);
    if (size >= kWriteChunk) {
        // Large pieces go straight to the stream, after what was collected before them.
        QV_RETURN_IF_FAILED(Flush());
        ULONG written = 0;
        while (size > 0) {
            const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
            // A stream may report success after taking fewer bytes, so the count is checked too.
            QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE,
                            FAILED(m_stream->Write(bytes, piece, &written)) || written != piece);
            bytes += piece;
            size -= piece;
            m_written += piece;
        }
        return S_OK;
    }
    try {
        // Reserving up front avoids repeated regrowth; a failed allocation here or in the insert
        // becomes E_OUTOFMEMORY, as no exception may leave this function.
        if (m_buffer.capacity() < kWriteChunk) {
            m_buffer.reserve(kWriteChunk);
        }
        m_buffer.insert(m_buffer.end(), bytes, bytes + size);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return m_buffer.size() >= kWriteChunk ? Flush() : S_OK;
}

HRESULT StreamWriter::Flush() noexcept
{
    size_t done = 0;
    while (done < m_buffer.size()) {
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(m_buffer.size() - done, 1u << 30));
        ULONG written = 0;
        const HRESULT hr = m_stream->Write(m_buffer.data() + done, piece, &written);
        QV_RETURN_HR_IF(WINCODEC_ERR_STREAMWRITE, FAILED(hr) || written != piece);
        done += piece;
    }
    // Bytes move from the buffer's count to m_written, so Position() gives the same value before
    // and after a successful flush.
    m_written += m_buffer.size();
    m_buffer.clear();
    return S_OK;
}

}  // namespace qv::wic
