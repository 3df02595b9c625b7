// A pipeline read stream as an IStream, for the DOM parser: reading and seeking go to the
// wrapped stream, Stat reports its length, and nothing can be written.
#pragma once

#include "qv/comobject.h"
#include "qv/comptr.h"
#include "qv/printstream.h"

namespace quilvane {

class PrintReadStreamToIStream : public QvComObject<PrintReadStreamToIStream, IStream> {
public:
    // Takes a reference to the stream; raises HresultError (E_POINTER) for a null one.
    explicit PrintReadStreamToIStream(IPrintReadStream* stream);

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream** ppstm) override;

protected:
    ~PrintReadStreamToIStream() override;

private:
    ComPtr<IPrintReadStream> m_stream;
    ULONGLONG m_cachedSize = 0;
    FILETIME m_modifiedTime{};
    FILETIME m_createdTime{};
    FILETIME m_accessedTime{};
};

}  // namespace quilvane
