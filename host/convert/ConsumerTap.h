// Stands between the filter and the consumer and counts what the filter sends, so that a
// terminal can show progress while the job runs.
#pragma once

#include <atomic>

#include "qv/comobject.h"
#include "qv/comptr.h"
#include "qv/xpsparts.h"

namespace quilvane::host {

class ConsumerTap final : public QvComObject<ConsumerTap, IXpsDocumentConsumer> {
public:
    explicit ConsumerTap(IXpsDocumentConsumer* consumer);

    STDMETHODIMP SendXpsUnknown(IUnknown* pUnknown) override;
    STDMETHODIMP SendXpsDocument(IXpsDocument* pIXpsDocument) override;
    STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence* pIFixedDocumentSequence) override;
    STDMETHODIMP SendFixedDocument(IFixedDocument* pIFixedDocument) override;
    STDMETHODIMP SendFixedPage(IFixedPage* pIFixedPage) override;
    STDMETHODIMP CloseSender() override;
    STDMETHODIMP GetNewEmptyPart(LPCWSTR uri, REFIID riid, void** ppNewObject,
                                 IPrintWriteStream** ppWriteStream) override;

    unsigned PagesSent() const noexcept { return m_pages; }
    // Parts of every kind sent so far.
    std::size_t PartsSent() const noexcept { return m_parts; }
    // New image parts: one per conversion (a cache hit makes none).
    unsigned ImagesMade() const noexcept { return m_images; }

private:
    ~ConsumerTap() = default;

    ComPtr<IXpsDocumentConsumer> m_consumer;
    std::atomic<unsigned> m_pages{0};
    std::atomic<std::size_t> m_parts{0};
    HRESULT Count(HRESULT hr) noexcept
    {
        m_parts += SUCCEEDED(hr) ? 1 : 0;
        return hr;
    }
    std::atomic<unsigned> m_images{0};
};

}  // namespace quilvane::host
