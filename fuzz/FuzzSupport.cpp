/*
 * Sets up COM and the imaging limits on the first call, and wraps raw input bytes in a stream that
 * has its own copy of them.
 */
#include "FuzzSupport.h"

#include <cstring>

#include "qv/combase.h"
#include "qv/memory.h"
#include "qv/msxml.h"
#include "qv/wincodec.h"

namespace qvfuzz {

void InitializeOnce()
{
    static const bool initialized = [] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        QvImagingLimits limits{};
        // Read first, so limits not set below keep their current values; 1 << 22 pixels is, for
        // example, 2048 by 2048.
        QvGetImagingLimits(&limits);
        limits.maxPixels = std::uint64_t{1} << 22;
        limits.maxWorkingBytes = std::uint64_t{256} << 20;
        QvSetImagingLimits(&limits);
        return true;
    }();
    (void)initialized;
}

ComPtr<IStream> StreamOver(const std::uint8_t* data, std::size_t size)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size == 0 ? 1 : size);
    if (block == nullptr) {
        return {};
    }
    void* bytes = GlobalLock(block);
    if (size != 0) {
        std::memcpy(bytes, data, size);
    }
    GlobalUnlock(block);
    ComPtr<IStream> stream;
    // TRUE hands the block to the stream, so it is freed here only on failure.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, stream.put()))) {
        GlobalFree(block);
        return {};
    }
    // The stream's size is the block's; a zero-length input keeps an empty stream.
    ULARGE_INTEGER length{};
    length.QuadPart = size;
    stream->SetSize(length);
    return stream;
}

}  // namespace qvfuzz
