#include "io/SequentialReadStream.h"

#include "exception/HresultError.h"

namespace quilvane {

SequentialReadStream::SequentialReadStream(IPrintReadStream* source) : m_source(source)
{
    if (source == nullptr) {
        ThrowInvalidArgument("pReadStream is null.");
    }
}

STDMETHODIMP SequentialReadStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (pcbRead == nullptr) {
        return E_INVALIDARG;
    }
    *pcbRead = 0;
    if (pv == nullptr && cb != 0) {
        return E_POINTER;
    }
    HRESULT last = S_OK;
    while (!m_endReached) {
        if (*pcbRead >= cb) {
            return last;
        }
        ULONG got = 0;
        BOOL endOfFile = FALSE;
        last = m_source->ReadBytes(static_cast<BYTE*>(pv) + *pcbRead, cb - *pcbRead, &got, &endOfFile);
        if (FAILED(last)) {
            return last;
        }
        if (endOfFile) {
            m_endReached = TRUE;
        }
        *pcbRead += got;
        if (got == 0 && !endOfFile) {
            // A source that gives nothing without ending would make this loop spin; hand
            // back what there is and let the caller ask again.
            return last;
        }
    }
    return *pcbRead < cb ? S_FALSE : last;
}

STDMETHODIMP SequentialReadStream::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }

}  // namespace quilvane
