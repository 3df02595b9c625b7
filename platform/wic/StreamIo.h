// Reading and writing an IStream from the codecs.
#pragma once

#include <cstddef>
#include <vector>

#include "qv/comobject.h"
#include "qv/result.h"
#include "qv/wincodec.h"

namespace qv::wic {

// Reads from a fixed origin with its own position, so that several readers of one stream
// (a decoder sniffing, a frame decoding, a frame started again) never disturb each other.
class StreamReader {
public:
    StreamReader() = default;
    StreamReader(ComPtr<IStream> stream, ULONGLONG origin) : m_stream(std::move(stream)), m_origin(origin) {}

    // Reads up to size bytes; *got is what was read (0 at the end).
    HRESULT Read(void* buffer, size_t size, size_t* got);
    // Reads exactly size bytes or fails with WINCODEC_ERR_STREAMREAD.
    HRESULT ReadExact(void* buffer, size_t size);
    HRESULT Seek(ULONGLONG position) noexcept
    {
        m_position = position;
        return S_OK;
    }
    ULONGLONG Position() const noexcept { return m_position; }
    // Total bytes from the origin to the stream's end.
    HRESULT Size(ULONGLONG* size) const;
    const ComPtr<IStream>& Stream() const noexcept { return m_stream; }
    ULONGLONG Origin() const noexcept { return m_origin; }

private:
    ComPtr<IStream> m_stream;
    ULONGLONG m_origin = 0;
    ULONGLONG m_position = 0;
};

// Collects encoder output and hands it to the stream in large pieces.
class StreamWriter {
public:
    explicit StreamWriter(ComPtr<IStream> stream) : m_stream(std::move(stream)) {}
    // Never throws: codec libraries call it from their C callbacks.
    HRESULT Write(const void* data, size_t size) noexcept;
    HRESULT Flush() noexcept;
    // Position of the next byte relative to where writing started.
    ULONGLONG Position() const noexcept { return m_written + m_buffer.size(); }

private:
    ComPtr<IStream> m_stream;
    std::vector<BYTE> m_buffer;
    ULONGLONG m_written = 0;
};

// Thin calls on a stream for codecs that seek on their own (libtiff).
HRESULT StreamSeek(IStream* stream, LONGLONG offset, DWORD origin, ULONGLONG* position);

}  // namespace qv::wic
