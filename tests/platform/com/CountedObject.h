// A COM object that counts its references, for tests that check who AddRefs and Releases.
#pragma once

#include <atomic>

#include "qv/unknown.h"

namespace qvtest {

class CountedObject final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    ULONG References() const { return m_refs; }

private:
    std::atomic<ULONG> m_refs{1};
};

}  // namespace qvtest
