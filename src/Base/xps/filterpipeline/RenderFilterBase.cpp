/*
 * Runs the part loop with a consumer at its far end: DoOperation obtains the writer, the default
 * handlers send each part to it, and EndOperation closes it. The writer is held twice, as an
 * owning pointer for the operation thread and as an atomic raw pointer through which OnShutdown
 * can close it from another thread.
 */
#include "xps/filterpipeline/RenderFilterBase.h"

#include "exception/HresultError.h"

namespace quilvane {

RenderFilterBase::~RenderFilterBase() { m_pWriter.Reset(); }

void RenderFilterBase::DoOperation()
{
    GetWriter(m_pWriter.put());
    // A writer that is not a document consumer has already asked the pipeline to shut
    // down; nothing could be sent, so the job ends here.
    if (!m_pWriter) {
        return;
    }
    // Published before the loop starts, so a shutdown during the first part already finds the
    // writer.
    m_pWriterToClose.store(m_pWriter.Get());
    RunPartLoop();
}

void RenderFilterBase::EndOperation()
{
    // The base closes the ticket provider first; the consumer is closed after it.
    XpsDocumentProviderFilterBase::EndOperation();
    CloseWriter();
}

void RenderFilterBase::OnShutdown()
{
    XpsDocumentProviderFilterBase::OnShutdown();
    // Loaded once into a local, so the test and the call use the same pointer. Null means there is
    // no writer yet or CloseWriter has already run.
    if (IXpsDocumentConsumer* writer = m_pWriterToClose.load()) {
        writer->CloseSender();
    }
}

void RenderFilterBase::CloseWriter()
{
    // Withdrawn before the reference is released, so a shutdown arriving later finds null. The
    // test of m_pWriter makes a second call do nothing.
    m_pWriterToClose.store(nullptr);
    if (m_pWriter) {
        m_pWriter->CloseSender();
        m_pWriter.Reset();
    }
}

namespace {

// Shared body of the handlers. File and line are passed in so that an error names the handler
// rather than this template. Failures leave as exceptions, so a returned value is a success code.
template <class Part, class Send>
HRESULT SendPart(ComPtr<Part>& part, const char* nullText, const char* file, int line, Send send)
{
    if (!part) {
        base::exception::ThrowInvalidArgumentAt(nullText, file, line);
    }
    const HRESULT hr = send(part.Get());
    if (FAILED(hr)) {
        base::exception::ThrowHresultErrorAt(hr, file, line);
    }
    return hr;
}

}  // namespace

HRESULT RenderFilterBase::HandleXpsDocument(ComPtr<IXpsDocument>& pXpsDocument)
{
    // The lambda uses m_pWriter unchecked; DoOperation starts the loop only when it is set.
    return SendPart(pXpsDocument, "pXpsDocument is null.", __FILE__, __LINE__,
                    [this](IXpsDocument* part) { return m_pWriter->SendXpsDocument(part); });
}

HRESULT RenderFilterBase::HandleFixedDocumentSequence(ComPtr<IFixedDocumentSequence>& pFixedDocSequence)
{
    return SendPart(pFixedDocSequence, "pFixedDocSequence is null.", __FILE__, __LINE__,
                    [this](IFixedDocumentSequence* part) { return m_pWriter->SendFixedDocumentSequence(part); });
}

HRESULT RenderFilterBase::HandleFixedDocument(ComPtr<IFixedDocument>& pFixedDoc)
{
    return SendPart(pFixedDoc, "pFixedDoc is null.", __FILE__, __LINE__,
                    [this](IFixedDocument* part) { return m_pWriter->SendFixedDocument(part); });
}

HRESULT RenderFilterBase::HandleFixedPage(ComPtr<IFixedPage>& pFixedPage)
{
    return SendPart(pFixedPage, "pFixedPage is null.", __FILE__, __LINE__,
                    [this](IFixedPage* part) { return m_pWriter->SendFixedPage(part); });
}

HRESULT RenderFilterBase::HandleUnknownPart(ComPtr<IUnknown>& pUnknown)
{
    return SendPart(pUnknown, "pUnknown is null.", __FILE__, __LINE__,
                    [this](IUnknown* part) { return m_pWriter->SendXpsUnknown(part); });
}

}  // namespace quilvane
