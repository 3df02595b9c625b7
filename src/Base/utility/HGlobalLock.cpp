/*
 * Holds a GlobalLock for the object's lifetime; a non-null m_data marks the lock as still held.
 */
#include "utility/HGlobalLock.h"

#include "exception/HresultError.h"
#include "qv/text.h"

namespace quilvane {

HGlobalLock::HGlobalLock(HGLOBAL handle) : m_handle(handle), m_data(GlobalLock(handle))
{
    if (m_data == nullptr) {
        // Read at once, before another call can replace the last error.
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        ThrowIfFailed(hr);
    }
}

HGlobalLock::~HGlobalLock() { Unlock(); }

void HGlobalLock::Unlock() noexcept
{
    if (m_data != nullptr) {
        GlobalUnlock(m_handle);
        m_data = nullptr;
    }
}

}  // namespace quilvane
