// Stands between the provider and the filter and remembers the parts it handed out last, so
// a failed job can say which part was in hand (the filter may have pulled parts ahead of it).
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "qv/comobject.h"
#include "qv/comptr.h"
#include "qv/xpsparts.h"

namespace quilvane::host {

class ProviderTap final : public QvComObject<ProviderTap, IXpsDocumentProvider> {
public:
    explicit ProviderTap(IXpsDocumentProvider* provider);

    STDMETHODIMP GetXpsPart(IUnknown** ppIXpsPart) override;

    // The name of the first part handed out and not sent, given how many were sent; the part
    // handed out last when that one is no longer known ("" before the first part, or for a
    // part without a name).
    std::string PartInHand(std::size_t partsSent);
    unsigned PagesHandedOut();

private:
    ~ProviderTap() = default;

    ComPtr<IXpsDocumentProvider> m_provider;
    std::mutex m_lock;
    // The names of the last parts handed out; the first is part number m_firstKept.
    std::deque<std::string> m_recent;
    std::size_t m_firstKept = 0;
    unsigned m_pages = 0;
};

}  // namespace quilvane::host
