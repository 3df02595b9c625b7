// The stream a load or parse source holds, and how it is fed to expat.
#pragma once

#include <algorithm>

#include "qv/comptr.h"
#include "qv/oleauto.h"
#include "qv/result.h"

namespace qv::xml {

// An IStream or ISequentialStream held as VT_UNKNOWN or VT_DISPATCH; null for anything else.
inline ComPtr<ISequentialStream> SourceStream(const VARIANT& source)
{
    ComPtr<ISequentialStream> stream;
    if ((source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) || source.punkVal == nullptr) {
        return stream;
    }
    // Some streams answer only IStream (it derives from ISequentialStream).
    ComPtr<IStream> full;
    if (SUCCEEDED(source.punkVal->QueryInterface(IID_IStream, full.put_void())) && full) {
        stream = full.Get();
        return stream;
    }
    (void)source.punkVal->QueryInterface(IID_ISequentialStream, stream.put_void());
    return stream;
}

// Big enough that the per-call cost of the stream disappears, small enough that a document
// never sits in memory whole.
inline constexpr ULONG kFirstChunkBytes = 64 * 1024;
inline constexpr ULONG kLargestChunkBytes = 256 * 1024 * 1024;

// Expat scans an unfinished token again from its start at every chunk, so a token far longer
// than a chunk (a huge attribute) would cost time in the square of its length. A chunk that
// delivered no event doubles the next one, which keeps the rescans linear in total; the first
// event puts the size back.
inline ULONG NextChunkBytes(ULONG chunk, bool delivered)
{
    return delivered ? kFirstChunkBytes : std::min(chunk * 2, kLargestChunkBytes);
}

// Reads until the buffer is full or the stream ends; *total is the bytes read.
inline HRESULT ReadFully(ISequentialStream* stream, void* buffer, ULONG size, ULONG* total)
{
    *total = 0;
    while (*total < size) {
        ULONG read = 0;
        QV_RETURN_IF_FAILED(stream->Read(static_cast<char*>(buffer) + *total, size - *total, &read));
        if (read > size - *total) {
            return E_UNEXPECTED;
        }
        if (read == 0) {
            break;
        }
        *total += read;
    }
    return S_OK;
}

}  // namespace qv::xml
