/*
 * Allocates a global memory block and frees it on destruction, unless CreateStream has handed it
 * to a stream.
 */
#include "utility/SafeHGlobal.h"

#include "exception/HresultError.h"

namespace quilvane {

SafeHGlobal::SafeHGlobal(UINT flags, SIZE_T size) : m_handle(GlobalAlloc(flags, size))
{
    if (m_handle == nullptr) {
        ThrowHresultError(E_OUTOFMEMORY);
    }
}

SafeHGlobal::~SafeHGlobal()
{
    if (m_handle != nullptr) {
        GlobalFree(m_handle);
    }
}

void SafeHGlobal::CreateStream(IStream** stream)
{
    if (stream == nullptr) {
        ThrowInvalidArgument("ppStream is null.");
    }
    *stream = nullptr;
    const HRESULT hr = CreateStreamOnHGlobal(m_handle, TRUE, stream);
    ThrowIfFailed(hr);
    // Cleared only after success, so the destructor cannot free a block the stream now owns.
    m_handle = nullptr;
}

}  // namespace quilvane
