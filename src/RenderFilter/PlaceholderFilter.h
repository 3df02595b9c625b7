// FIXME: stands in for RenderFilter, the resolution render filter, until the pipeline frame
// lands; the class factory then creates a RenderFilter instead. It has the filter's COM
// identity and module lock only: its pipeline operations return E_NOTIMPL.
#pragma once

#include <atomic>

#include "qv/filterpipeline.h"

namespace quilvane {

class PlaceholderFilter final : public IPrintPipelineFilter {
public:
    // The reference count starts at 1; the module lock count is held while the object lives.
    PlaceholderFilter() noexcept;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP InitializeFilter(IInterFilterCommunicator* pINegotiation, IPrintPipelinePropertyBag* pIPropertyBag,
                                  IPrintPipelineManagerControl* pIPipelineControl) override;
    STDMETHODIMP ShutdownOperation() override;
    STDMETHODIMP StartOperation() override;

private:
    ~PlaceholderFilter();

    std::atomic<ULONG> m_refs{1};
};

}  // namespace quilvane
