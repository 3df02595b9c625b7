// The print tickets that apply to the part in hand: one DOM document per scope (job,
// document, page), each either the part's own ticket or a copy of the next wider scope's,
// and the per-user ticket under them all. Also holds the system's print ticket provider
// open for the printer during the operation.
#pragma once

#include <cstdint>
#include <string>

#include "qv/atl.h"
#include "qv/comptr.h"
#include "qv/msxml.h"
#include "qv/printstream.h"
#include "qv/printticket.h"
#include "qv/xpsparts.h"

namespace quilvane {

enum class TicketScope : int { Page = 0, Document = 1, Job = 2 };

class PrintTicketProvider {
public:
    PrintTicketProvider();
    virtual ~PrintTicketProvider();
    PrintTicketProvider(const PrintTicketProvider&) = delete;
    PrintTicketProvider& operator=(const PrintTicketProvider&) = delete;

    // Opens the provider for the printer as the user and loads the per-user ticket; the
    // scope tickets start again from it.
    virtual HRESULT Open(IPrintReadStream* perUserTicket, BSTR printerName, HANDLE userToken);
    virtual HRESULT Close();
    // Takes the ticket of a fixed document sequence, fixed document or fixed page (E_FAIL
    // for any other part); a part without a ticket inherits the wider scope's.
    virtual HRESULT UpdateForPart(IUnknown* part);
    // The per-user ticket, without an added reference.
    virtual HRESULT GetBaseTicket(IXMLDOMDocument2** document);
    // GetTicket's document, or null when it fails.
    virtual IXMLDOMDocument2* GetTicketDocument(TicketScope scope);
    // The scope's ticket, derived from the wider scopes when missing; no added reference.
    // E_PENDING before Open has loaded the per-user ticket.
    virtual HRESULT GetTicket(TicketScope scope, IXMLDOMDocument2** document);

    // Changes whenever a scope's ticket document may have changed, so settings read from the
    // tickets can be kept while it stays the same. A page without a ticket of its own after
    // one like it, or a page with the same ticket part as the page before, keeps the documents.
    std::uint64_t Generation() const noexcept { return m_generation; }

private:
    HRESULT LoadPartTicket(IPartPrintTicket* ticket, TicketScope scope);
    // Fills every missing ticket the scope depends on.
    HRESULT DeriveTickets(TicketScope scope);
    ComPtr<IXMLDOMDocument2>* Slot(TicketScope scope);

    ComPtr<IXMLDOMDocument2> m_baseTicket;
    ComPtr<IXMLDOMDocument2> m_jobTicket;
    ComPtr<IXMLDOMDocument2> m_documentTicket;
    ComPtr<IXMLDOMDocument2> m_pageTicket;
    // The page ticket is the document ticket's copy (no ticket of its own).
    bool m_pageDerived = false;
    // The part the page ticket was loaded from; empty when it was not.
    std::wstring m_pageTicketUri;
    std::uint64_t m_generation = 0;
    HPTPROVIDER m_providerHandle = nullptr;
    HANDLE m_userToken;
};

}  // namespace quilvane
