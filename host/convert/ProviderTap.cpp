/*
 * Passes each request on to the wrapped provider and keeps the names of the latest parts in a
 * bounded queue. PartInHand later turns a count of sent parts into a name from that queue. The
 * queue, its offset and the page count share one lock.
 */
#include "convert/ProviderTap.h"

#include "qv/atl.h"
#include "utility/StringUtility.h"

namespace quilvane::host {

ProviderTap::ProviderTap(IXpsDocumentProvider* provider) : m_provider(provider) {}

STDMETHODIMP ProviderTap::GetXpsPart(IUnknown** ppIXpsPart)
{
    const HRESULT hr = m_provider->GetXpsPart(ppIXpsPart);
    if (SUCCEEDED(hr) && ppIXpsPart != nullptr && *ppIXpsPart != nullptr) {
        std::string name;
        ComPtr<IPartBase> part;
        CComBSTR uri;
        // A part that gives no name is still recorded, as "", because positions in the queue must
        // match part numbers.
        if (SUCCEEDED((*ppIXpsPart)->QueryInterface(IID_IPartBase, part.put_void())) && SUCCEEDED(part->GetUri(&uri)) &&
            uri.m_str != nullptr) {
            name = ToUtf8(uri.m_str);
        }
        ComPtr<IFixedPage> page;
        const bool isPage = SUCCEEDED((*ppIXpsPart)->QueryInterface(IID_IFixedPage, page.put_void()));
        // Taken only after the calls into the part are done, so none of them runs under the lock.
        std::lock_guard lock(m_lock);
        // More than any read-ahead holds.
        constexpr std::size_t kKept = 1024;
        m_recent.push_back(std::move(name));
        if (m_recent.size() > kKept) {
            m_recent.pop_front();
            ++m_firstKept;
        }
        m_pages += isPage ? 1 : 0;
    }
    return hr;
}

std::string ProviderTap::PartInHand(std::size_t partsSent)
{
    std::lock_guard lock(m_lock);
    if (m_recent.empty()) {
        return {};
    }
    // After 1030 parts the queue holds numbers 6 to 1029, so 10 sent gives index 4. With 3 sent
    // the name is already dropped, and with 1030 nothing is left unsent; both give the last name.
    if (partsSent >= m_firstKept && partsSent - m_firstKept < m_recent.size()) {
        return m_recent[partsSent - m_firstKept];
    }
    return m_recent.back();
}

unsigned ProviderTap::PagesHandedOut()
{
    std::lock_guard lock(m_lock);
    return m_pages;
}

}  // namespace quilvane::host
