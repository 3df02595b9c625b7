// ISequentialStream over the pipeline's read stream, for the XML parser.
#pragma once

#include "qv/comobject.h"
#include "qv/comptr.h"
#include "qv/printstream.h"

namespace quilvane {

class SequentialReadStream final : public QvComObject<SequentialReadStream, ISequentialStream> {
public:
    // Takes a reference to the source; its reference count starts at 1. A null source
    // raises std::invalid_argument.
    explicit SequentialReadStream(IPrintReadStream* source);

    // Fills the request from as many source reads as it takes. S_FALSE once the source has
    // ended with fewer bytes than asked for; every later call gives 0 bytes and S_FALSE.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

private:
    ~SequentialReadStream() = default;

    BOOL m_endReached = FALSE;
    ComPtr<IPrintReadStream> m_source;
};

}  // namespace quilvane
