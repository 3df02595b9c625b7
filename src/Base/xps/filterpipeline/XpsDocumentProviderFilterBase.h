// The part loop: pulls every part of the job from the provider, keeps the print tickets
// current for it and hands it to the handler of its kind.
#pragma once

#include <memory>

#include "xps/filterpipeline/XpsFilterBase.h"

namespace quilvane {

class PrintTicketProvider;

class XpsDocumentProviderFilterBase : public XpsFilterBase {
protected:
    XpsDocumentProviderFilterBase();
    ~XpsDocumentProviderFilterBase() override;

    void DoOperation() override;
    void EndOperation() override;
    void OnShutdown() override;

    // Each handler borrows the caller's reference; the loop does not examine the result.
    virtual HRESULT HandleUnknownPart(ComPtr<IUnknown>& pUnknown) = 0;
    virtual HRESULT HandleFixedPage(ComPtr<IFixedPage>& pFixedPage) = 0;
    virtual HRESULT HandleFixedDocument(ComPtr<IFixedDocument>& pFixedDoc) = 0;
    virtual HRESULT HandleFixedDocumentSequence(ComPtr<IFixedDocumentSequence>& pFixedDocSequence) = 0;
    virtual HRESULT HandleXpsDocument(ComPtr<IXpsDocument>& pXpsDocument) = 0;

    // The job, document and page tickets of the part in hand.
    PrintTicketProvider& TicketProvider() const noexcept { return *m_pTicketProvider; }

    // The loop proper, for classes that first need other objects of the pipeline.
    void RunPartLoop();

private:
    void OpenTicketProvider();

    std::shared_ptr<PrintTicketProvider> m_pTicketProvider;
    ComPtr<IXpsDocumentProvider> m_pReader;
};

}  // namespace quilvane
