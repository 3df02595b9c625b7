#include "convert/ProviderTap.h"

#include "qv/atl.h"
#include "utility/StringUtility.h"

namespace quilvane::host {

ProviderTap::ProviderTap(IXpsDocumentProvider* provider) : m_provider(provider) {}

STDMETHODIMP ProviderTap::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IXpsDocumentProvider) {
        *ppvObject = static_cast<IXpsDocumentProvider*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ProviderTap::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) ProviderTap::Release()
{
    const ULONG count = --m_refs;
    if (count == 0) {
        delete this;
    }
    return count;
}

STDMETHODIMP ProviderTap::GetXpsPart(IUnknown** ppIXpsPart)
{
    const HRESULT hr = m_provider->GetXpsPart(ppIXpsPart);
    if (SUCCEEDED(hr) && ppIXpsPart != nullptr && *ppIXpsPart != nullptr) {
        std::string name;
        ComPtr<IPartBase> part;
        CComBSTR uri;
        if (SUCCEEDED((*ppIXpsPart)->QueryInterface(IID_IPartBase, part.put_void())) &&
            SUCCEEDED(part->GetUri(&uri)) && uri.m_str != nullptr) {
            name = ToUtf8(uri.m_str);
        }
        ComPtr<IFixedPage> page;
        const bool isPage = SUCCEEDED((*ppIXpsPart)->QueryInterface(IID_IFixedPage, page.put_void()));
        std::lock_guard lock(m_lock);
        m_partInHand = std::move(name);
        m_pages += isPage ? 1 : 0;
    }
    return hr;
}

std::string ProviderTap::PartInHand()
{
    std::lock_guard lock(m_lock);
    return m_partInHand;
}

unsigned ProviderTap::PagesHandedOut()
{
    std::lock_guard lock(m_lock);
    return m_pages;
}

}  // namespace quilvane::host
