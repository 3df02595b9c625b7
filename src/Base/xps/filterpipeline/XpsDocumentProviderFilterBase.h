// The part loop: pulls every part of the job from the provider, keeps the print tickets
// current for it and hands it to the handler of its kind.
#pragma once

#include <deque>
#include <memory>
#include <vector>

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

    // How many parts the loop pulls ahead of the one in hand (0, the default: one at a time).
    // Parts are still handled one at a time in provider order, tickets are still taken just
    // before a part is handled, and a stop still ends the loop after the part in hand (the
    // parts pulled ahead are dropped unhandled).
    void SetReadAhead(std::size_t parts) noexcept { m_readAhead = parts; }
    // The fixed pages pulled ahead of the part in hand up to the first part of another kind
    // (whose ticket could change theirs), in provider order.
    std::vector<IFixedPage*> PagesAhead() const;

private:
    enum class PartKind { XpsDocument, Sequence, Document, Page, Other };
    struct PulledPart {
        ComPtr<IUnknown> part;
        PartKind kind = PartKind::Other;
        ComPtr<IFixedPage> page;
        // A pull that failed, raised when the loop gets to it.
        HRESULT failure = S_OK;
    };
    // False when the provider has no more parts.
    bool Pull(PulledPart& pulled);
    void Dispatch(PulledPart& pulled);

    void OpenTicketProvider();

    std::shared_ptr<PrintTicketProvider> m_pTicketProvider;
    ComPtr<IXpsDocumentProvider> m_pReader;
    std::size_t m_readAhead = 0;
    std::deque<PulledPart> m_ahead;
};

}  // namespace quilvane
