// Stands between the provider and the filter and remembers the part it handed out last, so
// a failed job can say which part was in hand.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "qv/comptr.h"
#include "qv/xpsparts.h"

namespace quilvane::host {

class ProviderTap final : public IXpsDocumentProvider {
public:
    explicit ProviderTap(IXpsDocumentProvider* provider);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetXpsPart(IUnknown** ppIXpsPart) override;

    // The part name handed out last ("" before the first part, or for a part without one).
    std::string PartInHand();
    unsigned PagesHandedOut();

private:
    ~ProviderTap() = default;

    std::atomic<ULONG> m_refs{1};
    ComPtr<IXpsDocumentProvider> m_provider;
    std::mutex m_lock;
    std::string m_partInHand;
    unsigned m_pages = 0;
};

}  // namespace quilvane::host
