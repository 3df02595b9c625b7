// A filter whose default handlers pass every part on to the pipeline's consumer unchanged.
#pragma once

#include <atomic>

#include "xps/filterpipeline/XpsDocumentProviderFilterBase.h"

namespace quilvane {

class RenderFilterBase : public XpsDocumentProviderFilterBase {
protected:
    RenderFilterBase() = default;
    ~RenderFilterBase() override;

    void DoOperation() override;
    void EndOperation() override;
    void OnShutdown() override;

    HRESULT HandleUnknownPart(ComPtr<IUnknown>& pUnknown) override;
    HRESULT HandleFixedPage(ComPtr<IFixedPage>& pFixedPage) override;
    HRESULT HandleFixedDocument(ComPtr<IFixedDocument>& pFixedDoc) override;
    HRESULT HandleFixedDocumentSequence(ComPtr<IFixedDocumentSequence>& pFixedDocSequence) override;
    HRESULT HandleXpsDocument(ComPtr<IXpsDocument>& pXpsDocument) override;

    // Closes the consumer and drops it; harmless when already done.
    void CloseWriter();

    IXpsDocumentConsumer* Writer() const noexcept { return m_pWriter.Get(); }

private:
    ComPtr<IXpsDocumentConsumer> m_pWriter;
    // What a stop request from another thread may close while the operation thread still
    // sends: the pipeline keeps the consumer alive for the job, and its CloseSender is safe
    // against a send under way, so only the operation thread releases the reference.
    std::atomic<IXpsDocumentConsumer*> m_pWriterToClose{nullptr};
};

}  // namespace quilvane
