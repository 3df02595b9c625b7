/*
 * Passes each call on to the wrapped consumer, hands its result back unchanged, and counts the
 * calls that succeeded. The counters are atomic, so another thread can read them while the job
 * sends.
 */
#include "convert/ConsumerTap.h"

namespace quilvane::host {

ConsumerTap::ConsumerTap(IXpsDocumentConsumer* consumer) : m_consumer(consumer) {}

STDMETHODIMP ConsumerTap::SendXpsUnknown(IUnknown* pUnknown) { return Count(m_consumer->SendXpsUnknown(pUnknown)); }

STDMETHODIMP ConsumerTap::SendXpsDocument(IXpsDocument* pIXpsDocument)
{
    return Count(m_consumer->SendXpsDocument(pIXpsDocument));
}

STDMETHODIMP ConsumerTap::SendFixedDocumentSequence(IFixedDocumentSequence* pIFixedDocumentSequence)
{
    return Count(m_consumer->SendFixedDocumentSequence(pIFixedDocumentSequence));
}

STDMETHODIMP ConsumerTap::SendFixedDocument(IFixedDocument* pIFixedDocument)
{
    return Count(m_consumer->SendFixedDocument(pIFixedDocument));
}

STDMETHODIMP ConsumerTap::SendFixedPage(IFixedPage* pIFixedPage)
{
    // A page adds to both the page count and the part count, and a failed send to neither.
    const HRESULT hr = m_consumer->SendFixedPage(pIFixedPage);
    m_pages += SUCCEEDED(hr) ? 1 : 0;
    Count(hr);
    return hr;
}

// Closing sends no part, so it is not counted.
STDMETHODIMP ConsumerTap::CloseSender() { return m_consumer->CloseSender(); }

STDMETHODIMP ConsumerTap::GetNewEmptyPart(LPCWSTR uri, REFIID riid, void** ppNewObject,
                                          IPrintWriteStream** ppWriteStream)
{
    const HRESULT hr = m_consumer->GetNewEmptyPart(uri, riid, ppNewObject, ppWriteStream);
    // Counted when the part is created, apart from m_parts, which grows only when something is
    // sent.
    m_images += SUCCEEDED(hr) && riid == IID_IPartImage ? 1 : 0;
    return hr;
}

}  // namespace quilvane::host
