/*
 * Keeps the tickets as a chain in which a missing link is filled on demand by copying its wider
 * neighbour: base to job, job to document, document to page. Open must succeed first, because
 * DeriveTickets refuses to work without the base it loads. UpdateForPart then either loads a
 * part's own ticket into its slot or empties slots for DeriveTickets to refill, and GetTicket runs
 * the same derivation before handing out a borrowed pointer. The paths that may replace a document
 * also raise the generation count.
 */
#include "xps/printschema/PrintTicketProvider.h"

#include "io/PrintReadStreamToIStream.h"
#include "io/SequentialReadStream.h"
#include "qv/atl.h"
#include "qv/combase.h"
#include "qv/memory.h"
#include "qv/text.h"
#include "qv/xpsparts.h"
#include "xps/printschema/PrintSchemaHandler.h"

namespace quilvane {

namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr DWORD kAllServers = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Ends the impersonation on every path out of Open, exceptions included.
class ImpersonationScope {
public:
    ImpersonationScope() = default;
    ~ImpersonationScope() { SetThreadToken(nullptr, nullptr); }
    ImpersonationScope(const ImpersonationScope&) = delete;
    ImpersonationScope& operator=(const ImpersonationScope&) = delete;
};

// The ticket of whichever part interface the part answers first.
template <class Part>
bool TicketOf(IUnknown* part, HRESULT* hr, IPartPrintTicket** ticket)
{
    ComPtr<Part> typed;
    // The return value only says whether the part is of this kind. A failing GetPrintTicket is
    // reported through hr, so the caller does not go on to try the other kinds.
    if (FAILED(part->QueryInterface(IID_PPV_ARGS(typed.put()))) || !typed) {
        return false;
    }
    *hr = typed->GetPrintTicket(ticket);
    return true;
}

// The copy is parsed afresh from text, so it shares no nodes with the source and a change to one
// leaves the other alone.
HRESULT CopyDocument(IXMLDOMDocument2* source, ComPtr<IXMLDOMDocument2>& copy)
{
    // Through the document's text: save() to a memory stream is what every DOM offers.
    ComPtr<IStream> text;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, text.put());
    if (FAILED(hr)) {
        return hr;
    }
    CComVariant target(static_cast<IUnknown*>(text.Get()));
    if (FAILED(hr = source->save(target))) {
        return hr;
    }
    return LoadDocumentFromStream(text.Get(), copy.put());
}

}  // namespace

// Every bit set, the value of INVALID_HANDLE_VALUE, until Open stores the caller's token.
PrintTicketProvider::PrintTicketProvider() : m_userToken(reinterpret_cast<HANDLE>(~std::uintptr_t{0})) {}

// In a destructor the virtual call resolves to this class's Close, not to an override.
PrintTicketProvider::~PrintTicketProvider() { Close(); }

HRESULT PrintTicketProvider::Open(IPrintReadStream* perUserTicket, BSTR printerName, HANDLE userToken)
{
    m_userToken = userToken;
    // Closing first keeps a reopen from overwriting a handle that is still open. An Open that then
    // rejects its arguments leaves the provider closed.
    Close();
    if (perUserTicket == nullptr) {
        return E_POINTER;
    }
    if (SysStringLen(printerName) == 0) {
        return E_INVALIDARG;
    }
    if (!SetThreadToken(nullptr, m_userToken)) {
        // A failure that left no error code must not read as success.
        const DWORD error = GetLastError();
        return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
    }
    // Constructed only after the token is set, so the returns above have nothing to revert.
    // Opening the provider and loading the ticket both run as the user.
    ImpersonationScope impersonation;
    HRESULT hr = PTOpenProvider(printerName, 1, &m_providerHandle);
    if (FAILED(hr)) {
        // Close takes any non-null handle for an open one, so a failed call must leave null here.
        m_providerHandle = nullptr;
        return hr;
    }
    ComPtr<IStream> wrapper;
    wrapper.Attach(new (std::nothrow) PrintReadStreamToIStream(perUserTicket));
    if (!wrapper) {
        return E_OUTOFMEMORY;
    }
    m_pageTicket = nullptr;
    m_documentTicket = nullptr;
    m_jobTicket = nullptr;
    m_baseTicket = nullptr;
    m_pageDerived = false;
    m_pageTicketUri.clear();
    ++m_generation;
    return LoadDocumentFromStream(wrapper.Get(), m_baseTicket.put());
}

HRESULT PrintTicketProvider::Close()
{
    HRESULT hr = S_OK;
    if (m_providerHandle != nullptr) {
        hr = PTCloseProvider(m_providerHandle);
        // Cleared even when PTCloseProvider fails, so the handle is never closed twice. The
        // tickets are untouched and can still be read.
        m_providerHandle = nullptr;
    }
    return hr;
}

HRESULT PrintTicketProvider::UpdateForPart(IUnknown* part)
{
    if (part == nullptr) {
        return E_POINTER;
    }
    ComPtr<IPartPrintTicket> ticket;
    HRESULT hr = S_OK;
    TicketScope scope;
    if (TicketOf<IFixedDocumentSequence>(part, &hr, ticket.put())) {
        scope = TicketScope::Job;
    } else if (TicketOf<IFixedDocument>(part, &hr, ticket.put())) {
        scope = TicketScope::Document;
    } else if (TicketOf<IFixedPage>(part, &hr, ticket.put())) {
        scope = TicketScope::Page;
    } else {
        return E_FAIL;
    }
    // A part that answers without a ticket has none, like one that says so.
    if (hr == kNotFound || (SUCCEEDED(hr) && !ticket)) {
        // The same copy of an unchanged document ticket serves page after page.
        if (scope == TicketScope::Page && m_pageDerived && m_pageTicket) {
            return S_OK;
        }
        ++m_generation;
        m_pageTicketUri.clear();
        // Without its own ticket the scope, and every narrower one, inherits again.
        m_pageTicket = nullptr;
        // For a document without a ticket, the page and document slots are emptied, DeriveTickets
        // copies the job ticket into the document slot, and the page slot waits until a page is
        // asked for.
        if (scope != TicketScope::Page) {
            m_documentTicket = nullptr;
        }
        if (scope == TicketScope::Job) {
            m_jobTicket = nullptr;
        }
        const HRESULT derived = DeriveTickets(scope);
        // Only an existing page copy may serve the next page without a ticket. After a job or
        // document update this is false, so that page copies anew.
        m_pageDerived = SUCCEEDED(derived) && scope == TicketScope::Page && m_pageTicket;
        return derived;
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Pages often share one ticket part; it is read once while they follow each other.
    std::wstring uri;
    // A URI that cannot be read stays empty and never matches, so such a ticket is loaded every
    // time.
    if (scope == TicketScope::Page) {
        CComBSTR name;
        if (SUCCEEDED(ticket->GetUri(&name)) && name.m_str != nullptr) {
            uri = name.m_str;
        }
        if (!uri.empty() && uri == m_pageTicketUri && m_pageTicket) {
            return S_OK;
        }
    }
    ++m_generation;
    // Both marks go before the load, whatever its result. After a new document ticket the page
    // slot may still hold a copy of the old one, which the next page without a ticket must not
    // reuse.
    m_pageDerived = false;
    m_pageTicketUri.clear();
    hr = LoadPartTicket(ticket.Get(), scope);
    if (SUCCEEDED(hr) && scope == TicketScope::Page) {
        // Recorded only on success: after a failed load the slot still holds an earlier page's
        // ticket, which must not pass for this part's.
        m_pageTicketUri = std::move(uri);
    }
    return hr;
}

HRESULT PrintTicketProvider::LoadPartTicket(IPartPrintTicket* ticket, TicketScope scope)
{
    ComPtr<IXMLDOMDocument2> document;
    HRESULT hr = CoCreateInstance(CLSID_DOMDocument60, nullptr, kAllServers, IID_IXMLDOMDocument2, document.put_void());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IPrintReadStream> stream;
    if (FAILED(hr = ticket->GetStream(stream.put()))) {
        return hr;
    }
    if (!stream) {
        return E_POINTER;
    }
    ComPtr<ISequentialStream> source;
    source.Attach(new (std::nothrow) SequentialReadStream(stream.Get()));
    if (!source) {
        return E_OUTOFMEMORY;
    }
    // With async off, load returns only when parsing has ended, so the parsed flag is final when
    // it is tested.
    if (FAILED(hr = document->put_async(VARIANT_FALSE))) {
        return hr;
    }
    CComVariant input(static_cast<IUnknown*>(source.Get()));
    VARIANT_BOOL parsed = VARIANT_FALSE;
    hr = document->load(input, &parsed);
    if (parsed != VARIANT_TRUE) {
        // The scope keeps the ticket it had.
        return E_FAIL;
    }
    *Slot(scope) = std::move(document);
    return S_OK;
}

HRESULT PrintTicketProvider::GetBaseTicket(IXMLDOMDocument2** document)
{
    if (document == nullptr) {
        return E_POINTER;
    }
    *document = m_baseTicket.Get();
    return S_OK;
}

IXMLDOMDocument2* PrintTicketProvider::GetTicketDocument(TicketScope scope)
{
    IXMLDOMDocument2* document = nullptr;
    return SUCCEEDED(GetTicket(scope, &document)) ? document : nullptr;
}

// The pointer lives only as long as its slot keeps the document. A caller that holds it across
// UpdateForPart or Open needs its own reference.
HRESULT PrintTicketProvider::GetTicket(TicketScope scope, IXMLDOMDocument2** document)
{
    if (document == nullptr) {
        return E_POINTER;
    }
    *document = nullptr;
    const HRESULT hr = DeriveTickets(scope);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IXMLDOMDocument2>* slot = Slot(scope);
    if (slot == nullptr || !*slot) {
        return E_FAIL;
    }
    *document = slot->Get();
    return S_OK;
}

// Works from wide to narrow, since each copy needs the one before it. Right after the first Open
// the generation is 1; asking for Page fills three slots and makes it 4, and asking again changes
// nothing.
HRESULT PrintTicketProvider::DeriveTickets(TicketScope scope)
{
    if (!m_baseTicket) {
        return E_PENDING;
    }
    HRESULT hr = S_OK;
    if (!m_jobTicket) {
        ++m_generation;
        if (FAILED(hr = CopyDocument(m_baseTicket.Get(), m_jobTicket))) {
            return hr;
        }
    }
    if (scope != TicketScope::Page && scope != TicketScope::Document) {
        return S_OK;
    }
    if (!m_documentTicket) {
        ++m_generation;
        if (FAILED(hr = CopyDocument(m_jobTicket.Get(), m_documentTicket))) {
            return hr;
        }
    }
    if (scope == TicketScope::Page && !m_pageTicket) {
        ++m_generation;
        if (FAILED(hr = CopyDocument(m_documentTicket.Get(), m_pageTicket))) {
            return hr;
        }
    }
    return S_OK;
}

ComPtr<IXMLDOMDocument2>* PrintTicketProvider::Slot(TicketScope scope)
{
    switch (scope) {
    case TicketScope::Page: return &m_pageTicket;
    case TicketScope::Document: return &m_documentTicket;
    case TicketScope::Job: return &m_jobTicket;
    }
    return nullptr;
}

}  // namespace quilvane
