// ISequentialStream over the pipeline's read stream, for the XML parser.
#pragma once

#include <atomic>

#include "qv/comptr.h"
#include "qv/printstream.h"

namespace quilvane {

class SequentialReadStream final : public ISequentialStream {
public:
    // Takes a reference to the source; its reference count starts at 1. A null source
    // raises std::invalid_argument.
    explicit SequentialReadStream(IPrintReadStream* source);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // Fills the request from as many source reads as it takes. S_FALSE once the source has
    // ended with fewer bytes than asked for; every later call gives 0 bytes and S_FALSE.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

private:
    ~SequentialReadStream() = default;

    BOOL m_endReached = FALSE;
    std::atomic<ULONG> m_refs{1};
    ComPtr<IPrintReadStream> m_source;
};

}  // namespace quilvane
