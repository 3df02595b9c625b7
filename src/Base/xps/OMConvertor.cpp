/*
 * Turns a pipeline read stream into an IStream. Both functions find the size by seeking to the
 * end; small parts are then copied into a global block that becomes a memory stream, while larger
 * ones are wrapped and read on demand.
 */
#include "xps/OMConvertor.h"

#include <algorithm>

#include "exception/HresultError.h"
#include "io/PrintReadStreamToIStream.h"
#include "utility/HGlobalLock.h"
#include "utility/SafeHGlobal.h"

namespace quilvane {

ComPtr<IStream> ToMemoryStream(IPrintReadStream* source)
{
    if (source == nullptr) {
        ThrowInvalidArgument("pReadStream is null.");
    }
    ULONGLONG size = 0;
    HRESULT hr = source->Seek(0, STREAM_SEEK_END, &size);
    ThrowIfFailed(hr);
    hr = source->Seek(0, STREAM_SEEK_SET, nullptr);
    ThrowIfFailed(hr);
    // Where SIZE_T has 32 bits, the cast below would otherwise cut the size and allocate too small
    // a block.
    if (size > SIZE_MAX) {
        ThrowHresultError(E_OUTOFMEMORY);
    }
    SafeHGlobal block(GMEM_FIXED, static_cast<SIZE_T>(size));
    ULONGLONG offset = 0;
    {
        // The inner scope ends the lock before the stream takes the block over.
        HGlobalLock lock(block.Get());
        auto* data = static_cast<BYTE*>(lock.Get());
        while (offset < size) {
            // ReadBytes takes a 32-bit count, so 5 GiB is asked for as 4294967295 bytes and then
            // 1073741825.
            const auto wanted = static_cast<ULONG>(std::min<ULONGLONG>(size - offset, 0xFFFFFFFFull));
            ULONG got = 0;
            BOOL endOfFile = FALSE;
            hr = source->ReadBytes(data + offset, wanted, &got, &endOfFile);
            ThrowIfFailed(hr);
            // Capping the reported count keeps offset from passing size.
            offset += std::min<ULONGLONG>(got, wanted);
            // A read of zero bytes also ends the loop, which would otherwise spin without
            // progress.
            if (endOfFile || got == 0) {
                break;
            }
        }
    }
    ComPtr<IStream> stream;
    block.CreateStream(stream.put());
    if (offset < size) {
        // The source ended early: the copy holds what it delivered, never unread memory.
        ULARGE_INTEGER delivered;
        delivered.QuadPart = offset;
        hr = stream->SetSize(delivered);
        ThrowIfFailed(hr);
    }
    LARGE_INTEGER start;
    start.QuadPart = 0;
    hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ThrowIfFailed(hr);
    return stream;
}

ComPtr<IStream> ToDecoderStream(IPrintReadStream* source)
{
    if (source == nullptr) {
        ThrowInvalidArgument("pReadStream is null.");
    }
    ULONGLONG size = 0;
    ThrowIfFailed(source->Seek(0, STREAM_SEEK_END, &size));
    // 1048576 bytes are still copied, 1048577 are not. ToMemoryStream seeks for itself, so the
    // position left at the end does no harm.
    if (size <= kDecoderCopyBytes) {
        return ToMemoryStream(source);
    }
    ThrowIfFailed(source->Seek(0, STREAM_SEEK_SET, nullptr));
    ComPtr<IStream> stream;
    stream.Attach(new PrintReadStreamToIStream(source));
    return stream;
}

}  // namespace quilvane
