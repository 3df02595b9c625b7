#include "xps/filterpipeline/XpsDocumentProviderFilterBase.h"

#include <stdexcept>

#include "exception/HresultError.h"
#include "logging/TraceProvider.h"
#include "qv/atl.h"
#include "xps/printschema/PrintTicketProvider.h"

namespace quilvane {

XpsDocumentProviderFilterBase::XpsDocumentProviderFilterBase()
    : m_pTicketProvider(std::make_shared<PrintTicketProvider>())
{
}

XpsDocumentProviderFilterBase::~XpsDocumentProviderFilterBase()
{
    m_pReader.Reset();
    m_pTicketProvider.reset();
}

namespace {

// The pipeline passes the user's token as a handle value, by reference or as an integer.
HANDLE TokenFromVariant(const VARIANT& value)
{
    switch (value.vt) {
    case VT_BYREF:
        return static_cast<HANDLE>(value.byref);
    case VT_I8:
    case VT_UI8:
        return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value.ullVal));
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value.ulVal));
    default:
        return nullptr;
    }
}

}  // namespace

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
    BSTR name = printerName.vt == VT_BSTR ? printerName.bstrVal : nullptr;
    HANDLE token = TokenFromVariant(userToken);
    hr = m_pTicketProvider->Open(stream.Get(), name, token);
    ThrowIfFailed(hr);
}

void XpsDocumentProviderFilterBase::DoOperation() { RunPartLoop(); }

void XpsDocumentProviderFilterBase::RunPartLoop()
{
    TraceFlow(kProviderLoopMessageGuid, kLoopStart);
    GetReader(m_pReader.put());
    OpenTicketProvider();
    if (!m_pReader) {
        throw std::logic_error("m_pReader could not get.");
    }
    while (IsRunning()) {
        ComPtr<IUnknown> part;
        const HRESULT hr = m_pReader->GetXpsPart(part.put());
        ThrowIfFailed(hr);
        if (!part) {
            break;
        }
        ComPtr<IXpsDocument> document;
        ComPtr<IFixedDocumentSequence> sequence;
        ComPtr<IFixedDocument> fixedDocument;
        ComPtr<IFixedPage> page;
        if (SUCCEEDED(part->QueryInterface(IID_IXpsDocument, document.put_void())) && document) {
            TraceFlow(kProviderLoopMessageGuid, kLoopXpsDocument);
            HandleXpsDocument(document);
        } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocumentSequence, sequence.put_void())) && sequence) {
            ThrowIfFailed(m_pTicketProvider->UpdateForPart(sequence.Get()));
            TraceFlow(kProviderLoopMessageGuid, kLoopFixedDocumentSequence);
            HandleFixedDocumentSequence(sequence);
        } else if (SUCCEEDED(part->QueryInterface(IID_IFixedDocument, fixedDocument.put_void())) && fixedDocument) {
            ThrowIfFailed(m_pTicketProvider->UpdateForPart(fixedDocument.Get()));
            TraceFlow(kProviderLoopMessageGuid, kLoopFixedDocument);
            HandleFixedDocument(fixedDocument);
        } else if (SUCCEEDED(part->QueryInterface(IID_IFixedPage, page.put_void())) && page) {
            ThrowIfFailed(m_pTicketProvider->UpdateForPart(page.Get()));
            TraceFlow(kProviderLoopMessageGuid, kLoopFixedPage);
            HandleFixedPage(page);
        } else {
            TraceFlow(kProviderLoopMessageGuid, kLoopOtherPart);
            HandleUnknownPart(part);
        }
    }
}

void XpsDocumentProviderFilterBase::EndOperation()
{
    TraceFlow(kProviderLoopMessageGuid, kLoopEndOperation);
    m_pTicketProvider->Close();
}

void XpsDocumentProviderFilterBase::OnShutdown() { TraceFlow(kProviderLoopMessageGuid, kLoopShutdown); }

}  // namespace quilvane
