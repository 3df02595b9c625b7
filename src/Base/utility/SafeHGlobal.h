// Owns one global memory block until a memory stream takes it over.
#pragma once

#include "qv/memory.h"

namespace quilvane {

class SafeHGlobal {
public:
    // GlobalAlloc(flags, size); raises HresultError with E_OUTOFMEMORY when it fails.
    SafeHGlobal(UINT flags, SIZE_T size);
    SafeHGlobal(const SafeHGlobal&) = delete;
    SafeHGlobal& operator=(const SafeHGlobal&) = delete;
    virtual ~SafeHGlobal();

    HGLOBAL Get() const noexcept { return m_handle; }

    // Wraps the block in a memory stream that frees it with its last reference; from then
    // on the stream owns the block. A failure raises HresultError and the block stays here.
    void CreateStream(IStream** stream);

private:
    HGLOBAL m_handle;
};

}  // namespace quilvane
