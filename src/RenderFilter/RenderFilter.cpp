#include "RenderFilter/RenderFilter.h"

#include <cwchar>

#include "RenderFilter/ModuleLock.h"
#include "RenderFilter/markup/ResolutionSaxConverter.h"
#include "exception/HresultError.h"
#include "qv/atl.h"
#include "xps/printschema/PrintTicketSettings.h"

namespace quilvane {

RenderFilter::RenderFilter(ImageConverterFactory* factory) : m_factory(factory) { ModuleLockIncrement(); }

RenderFilter::~RenderFilter() { ModuleLockDecrement(); }

bool RenderFilter::IsBlankPage(IFixedPage* page)
{
    CComBSTR uri;
    const HRESULT hr = page->GetUri(&uri);
    ThrowIfFailed(hr);
    return uri.m_str != nullptr && std::wcsstr(uri.m_str, L"/BlankPage_") != nullptr;
}

HRESULT RenderFilter::HandleFixedPage(ComPtr<IFixedPage>& pFixedPage)
{
    if (!pFixedPage) {
        ThrowInvalidArgument("pFixedPage is null.");
    }
    // A blank page whose send fails is not dropped silently: like any failed send, it ends
    // the operation, so the job never comes out a page short.
    if (IsBlankPage(pFixedPage.Get())) {
        const HRESULT hr = Writer()->SendFixedPage(pFixedPage.Get());
        ThrowIfFailed(hr);
        return hr;
    }

    PrintTicketSettings settings(&TicketProvider());
    ResolutionSaxConverter converter(pFixedPage.Get(), &settings, Writer(), &m_imageCache, m_factory);

    CComBSTR pdl;
    HRESULT hr = DriverProperties() != nullptr ? DriverProperties()->GetString(L"VP_PDL", &pdl) : E_FAIL;
    ThrowIfFailed(hr);
    CComBSTR copy(pdl);  // the converter takes this one over and frees it
    ComPtr<IFixedPage> newPage;
    const bool converted = converter.Convert(newPage.put(), copy.Detach());

    hr = Writer()->SendFixedPage(converted ? newPage.Get() : pFixedPage.Get());
    ThrowIfFailed(hr);
    return hr;
}

}  // namespace quilvane
