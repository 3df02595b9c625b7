/*
 * Passes reads and seeks straight to the wrapped pipeline stream and shares its single read
 * position, holding no data itself. What it adds is the bookkeeping a Stat caller expects: three
 * times and a length, measured by seeking and then remembered.
 */
#include "io/PrintReadStreamToIStream.h"

#include <cstring>

#include "exception/HresultError.h"
#include "qv/combase.h"

namespace quilvane {

PrintReadStreamToIStream::PrintReadStreamToIStream(IPrintReadStream* stream) : m_stream(stream)
{
    if (!m_stream) {
        ThrowHresultError(E_POINTER);
    }
    // One clock reading serves all three times, so they start out equal; later only Read moves the
    // access time.
    CoFileTimeNow(&m_modifiedTime);
    m_createdTime = m_modifiedTime;
    m_accessedTime = m_modifiedTime;
}

PrintReadStreamToIStream::~PrintReadStreamToIStream() = default;

STDMETHODIMP PrintReadStreamToIStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (pv == nullptr || pcbRead == nullptr) {
        return E_POINTER;
    }
    CoFileTimeNow(&m_accessedTime);
    if (cb == 0) {
        *pcbRead = 0;
        return S_OK;
    }
    // The end flag is dropped, as IStream::Read has no place for it; the caller recognises the end
    // by the count in pcbRead.
    BOOL endOfFile = FALSE;
    return m_stream->ReadBytes(pv, cb, pcbRead, &endOfFile);
}

STDMETHODIMP PrintReadStreamToIStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    ULONGLONG position = 0;
    const HRESULT hr = m_stream->Seek(dlibMove.QuadPart, dwOrigin, &position);
    if (SUCCEEDED(hr) && plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = position;
    }
    return hr;
}

STDMETHODIMP PrintReadStreamToIStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    if (pstatstg == nullptr) {
        return E_POINTER;
    }
    std::memset(pstatstg, 0, sizeof *pstatstg);
    // Zero also means not measured yet, so an empty stream is measured again at each Stat, while
    // any other length is kept for good.
    if (m_cachedSize == 0) {
        // The length is where the end is; the read position is put back afterwards.
        ULONGLONG current = 0;
        ULONGLONG length = 0;
        ULONGLONG restored = 0;
        HRESULT hr = m_stream->Seek(0, STREAM_SEEK_CUR, &current);
        if (SUCCEEDED(hr)) {
            hr = m_stream->Seek(0, STREAM_SEEK_END, &length);
        }
        // With the position at 100 in a stream of 5000 bytes, current is 100, length becomes 5000,
        // and this seek returns to 100 so that the next Read carries on undisturbed.
        if (SUCCEEDED(hr)) {
            hr = m_stream->Seek(static_cast<LONGLONG>(current), STREAM_SEEK_SET, &restored);
        }
        if (FAILED(hr)) {
            return hr;
        }
        m_cachedSize = length;
    }
    pstatstg->cbSize.QuadPart = m_cachedSize;
    // The caller frees the name with CoTaskMemFree, hence this allocator. sizeof counts the
    // terminator: 16 characters of 2 bytes, 32 in all. For other flags the name stays null from
    // the memset.
    if (grfStatFlag == STATFLAG_DEFAULT) {
        static constexpr wchar_t kName[] = L"PrintReadStream";
        auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kName));
        if (name == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(name, kName, sizeof kName);
        pstatstg->pwcsName = name;
    }
    pstatstg->type = STGTY_STREAM;
    pstatstg->mtime = m_modifiedTime;
    pstatstg->ctime = m_createdTime;
    pstatstg->atime = m_accessedTime;
    pstatstg->grfMode = 0x20;
    pstatstg->grfLocksSupported = 1;
    pstatstg->clsid = GUID_NULL;
    pstatstg->grfStateBits = 0;
    return S_OK;
}

// A read stream: nothing that writes, commits or clones is offered.
STDMETHODIMP PrintReadStreamToIStream::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamToIStream::SetSize(ULARGE_INTEGER) { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamToIStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    return E_NOTIMPL;
}
STDMETHODIMP PrintReadStreamToIStream::Commit(DWORD) { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamToIStream::Revert() { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamToIStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamToIStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
STDMETHODIMP PrintReadStreamToIStream::Clone(IStream**) { return E_NOTIMPL; }

}  // namespace quilvane
