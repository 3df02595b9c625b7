/*
 * Drives a filter's job: RunPartLoop opens the reader and the ticket provider, pulls parts, sorts
 * them by interface and passes each to the handler for its kind. Parts pulled early wait in
 * m_ahead, where a handler can see the coming pages through PagesAhead. The ticket provider is
 * brought up to date for a sequence, document or page before its handler runs. Failures travel as
 * exceptions, and EndOperation closes the ticket provider.
 */
#include "xps/filterpipeline/XpsDocumentProviderFilterBase.h"

#include <stdexcept>

#include "exception/HresultError.h"
#include "logging/TraceProvider.h"
#include "qv/atl.h"
#include "xps/printschema/PrintTicketProvider.h"

namespace quilvane {

XpsDocumentProviderFilterBase::XpsDocumentProviderFilterBase()
    : m_pTicketProvider(std::make_shared<PrintTicketProvider>())
{}

XpsDocumentProviderFilterBase::~XpsDocumentProviderFilterBase()
{
    m_pReader.Reset();
    m_pTicketProvider.reset();
}

namespace {

// The pipeline passes the user's token as a handle value, by reference or as an integer.
HANDLE TokenFromVariant(const VARIANT& value)
{
    // The type tag decides which union member is read. VT_BYREF is matched only on its own;
    // combined with another type it falls to the default and gives a null token.
    switch (value.vt) {
    case VT_BYREF: return static_cast<HANDLE>(value.byref);
    case VT_I8:
    case VT_UI8: return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value.ullVal));
    // Read through the unsigned member, so widening to a 64-bit handle fills the upper half with
    // zeros.
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value.ulVal));
    default: return nullptr;
    }
}

}  // namespace

// Must run before the first Dispatch, which updates the provider opened here. The properties are
// read in turn; the first failure skips the rest and is raised.
void XpsDocumentProviderFilterBase::OpenTicketProvider()
{
    IPrintPipelinePropertyBag* bag = PropertyBag();
    CComVariant perUserTicket;
    CComVariant printerName;
    CComVariant userToken;
    HRESULT hr = bag->GetProperty(L"PerUserPrintTicket", &perUserTicket);
    if (SUCCEEDED(hr)) {
        hr = bag->GetProperty(L"PrinterName", &printerName);
    }
    if (SUCCEEDED(hr)) {
        hr = bag->GetProperty(L"UserSecurityToken", &userToken);
    }
    ThrowIfFailed(hr);
    // Without an object there is no ticket to read; that is the property's type mismatch.
    if (perUserTicket.vt != VT_UNKNOWN || perUserTicket.punkVal == nullptr) {
        ThrowHresultError(DISP_E_TYPEMISMATCH);
    }
    ComPtr<IPrintReadStreamFactory> factory;
    ComPtr<IPrintReadStream> stream;
    hr = perUserTicket.punkVal->QueryInterface(IID_IPrintReadStreamFactory, factory.put_void());
    if (SUCCEEDED(hr)) {
        hr = factory->GetStream(stream.put());
    }
    ThrowIfFailed(hr);
    // Borrowed from printerName, which frees the string at the end of this function. Any other
    // type passes a null name.
    BSTR name = printerName.vt == VT_BSTR ? printerName.bstrVal : nullptr;
    HANDLE token = TokenFromVariant(userToken);
    hr = m_pTicketProvider->Open(stream.Get(), name, token);
    ThrowIfFailed(hr);
}

void XpsDocumentProviderFilterBase::DoOperation() { RunPartLoop(); }

// Returns false only at the end of the parts, which is a successful call that yields no part. A
// failed call returns true with the error stored in pulled, so that it can queue behind the parts
// pulled before it.
bool XpsDocumentProviderFilterBase::Pull(PulledPart& pulled)
{
    pulled = PulledPart{};
    const HRESULT hr = m_pReader->GetXpsPart(pulled.part.put());
    if (FAILED(hr)) {
        // Drops anything the reader may have set despite failing, so a failed entry holds no part.
        pulled.part.Reset();
        pulled.failure = hr;
        return true;
    }
    if (!pulled.part) {
        return false;
    }
    // The kinds in this order: a part that is both a document and a page is a document.
    IUnknown* part = pulled.part.Get();
    ComPtr<IUnknown> probe;
    // probe only answers whether the interface exists; Dispatch queries again for the typed
    // pointer. Testing the pointer too rejects a success that delivered null.
    if (SUCCEEDED(part->QueryInterface(IID_IXpsDocument, probe.put_void())) && probe) {
        pulled.kind = PartKind::XpsDocument;
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocumentSequence, probe.put_void())) && probe) {
        pulled.kind = PartKind::Sequence;
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocument, probe.put_void())) && probe) {
        pulled.kind = PartKind::Document;
    } else if (SUCCEEDED(part->QueryInterface(IID_IFixedPage, pulled.page.put_void())) && pulled.page) {
        // Unlike the other kinds, a page keeps its typed pointer, because PagesAhead gives it out
        // while the part is still waiting.
        pulled.kind = PartKind::Page;
    }
    return true;
}

// Handler results are not looked at here, so a handler that has to end the job must throw.
void XpsDocumentProviderFilterBase::Dispatch(PulledPart& pulled)
{
    IUnknown* part = pulled.part.Get();
    switch (pulled.kind) {
    case PartKind::XpsDocument: {
        ComPtr<IXpsDocument> document;
        part->QueryInterface(IID_IXpsDocument, document.put_void());
        TraceFlow(kProviderLoopMessageGuid, kLoopXpsDocument);
        HandleXpsDocument(document);
        break;
    }
    case PartKind::Sequence: {
        ComPtr<IFixedDocumentSequence> sequence;
        part->QueryInterface(IID_IFixedDocumentSequence, sequence.put_void());
        // Comes before the handler so that it works with the ticket state for this part; a failure
        // here means the handler is not called.
        ThrowIfFailed(m_pTicketProvider->UpdateForPart(sequence.Get()));
        TraceFlow(kProviderLoopMessageGuid, kLoopFixedDocumentSequence);
        HandleFixedDocumentSequence(sequence);
        break;
    }
    case PartKind::Document: {
        ComPtr<IFixedDocument> fixedDocument;
        part->QueryInterface(IID_IFixedDocument, fixedDocument.put_void());
        ThrowIfFailed(m_pTicketProvider->UpdateForPart(fixedDocument.Get()));
        TraceFlow(kProviderLoopMessageGuid, kLoopFixedDocument);
        HandleFixedDocument(fixedDocument);
        break;
    }
    case PartKind::Page: {
        // The handler may change the pointer it is given, so it gets a local one and pulled.page
        // stays as it was.
        ComPtr<IFixedPage> page = pulled.page;
        ThrowIfFailed(m_pTicketProvider->UpdateForPart(page.Get()));
        TraceFlow(kProviderLoopMessageGuid, kLoopFixedPage);
        HandleFixedPage(page);
        break;
    }
    case PartKind::Other:
        TraceFlow(kProviderLoopMessageGuid, kLoopOtherPart);
        HandleUnknownPart(pulled.part);
        break;
    }
}

void XpsDocumentProviderFilterBase::RunPartLoop()
{
    TraceFlow(kProviderLoopMessageGuid, kLoopStart);
    GetReader(m_pReader.put());
    OpenTicketProvider();
    if (!m_pReader) {
        throw std::logic_error("m_pReader could not get.");
    }
    m_ahead.clear();
    // Whatever is left ahead when the loop ends (a stop, a failure) goes unhandled.
    struct DropAhead {
        std::deque<PulledPart>& parts;
        ~DropAhead() { parts.clear(); }
    } dropAhead{m_ahead};
    bool providerDone = false;
    // A stop is noticed between parts; one already being handled is finished first.
    while (IsRunning()) {
        PulledPart pulled;
        if (!m_ahead.empty()) {
            pulled = std::move(m_ahead.front());
            m_ahead.pop_front();
        } else if (providerDone || !Pull(pulled)) {
            break;
        }
        // Raised only when the failed entry reaches the front, so the parts pulled before it have
        // been handled by then.
        ThrowIfFailed(pulled.failure);
        // A failed pull ends the look ahead; it is raised in its turn.
        while (!providerDone && m_ahead.size() < m_readAhead &&
               (m_ahead.empty() || SUCCEEDED(m_ahead.back().failure))) {
            // With m_readAhead 2 and parts A, B, C, D: B and C are pulled before A is dispatched,
            // then D joins C before B is. With 0 nothing is pulled ahead.
            PulledPart next;
            if (!Pull(next)) {
                providerDone = true;
                break;
            }
            m_ahead.push_back(std::move(next));
        }
        Dispatch(pulled);
    }
}

// Lists the unbroken run of pages at the front of m_ahead: page, page, document, page gives two.
// The part being dispatched has already left the queue and is not included. The pointers carry no
// reference of their own, so a caller that keeps one beyond the current handler must add one.
std::vector<IFixedPage*> XpsDocumentProviderFilterBase::PagesAhead() const
{
    std::vector<IFixedPage*> pages;
    for (const PulledPart& pulled : m_ahead) {
        if (pulled.kind != PartKind::Page || FAILED(pulled.failure)) {
            break;
        }
        pages.push_back(pulled.page.Get());
    }
    return pages;
}

void XpsDocumentProviderFilterBase::EndOperation()
{
    TraceFlow(kProviderLoopMessageGuid, kLoopEndOperation);
    m_pTicketProvider->Close();
}

void XpsDocumentProviderFilterBase::OnShutdown() { TraceFlow(kProviderLoopMessageGuid, kLoopShutdown); }

}  // namespace quilvane
