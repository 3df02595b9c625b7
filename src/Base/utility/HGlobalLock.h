// Keeps a global memory block locked while the object lives.
#pragma once

#include "qv/memory.h"

namespace quilvane {

class HGlobalLock {
public:
    // GlobalLock; when it gives no address and the last error is a failure, raises
    // HresultError with that error as an HRESULT. A last error of 0 leaves Get() null.
    explicit HGlobalLock(HGLOBAL handle);
    HGlobalLock(const HGlobalLock&) = delete;
    HGlobalLock& operator=(const HGlobalLock&) = delete;
    ~HGlobalLock();

    void* Get() const noexcept { return m_data; }
    // Unlocks early; the destructor then does nothing.
    void Unlock() noexcept;

private:
    HGLOBAL m_handle;
    void* m_data;
};

}  // namespace quilvane
