// The reference counting and interface lookup every COM object of the pipeline shares.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "qv/comptr.h"
#include "qv/result.h"

namespace qv::pipeline {

// Derived classes list their interfaces and answer Find; the count starts at 1, so the
// creator owns the first reference (Make attaches it).
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    try {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        IUnknown* found = Find(riid);
        if (found == nullptr) {
            return E_NOINTERFACE;
        }
        found->AddRef();
        *ppv = found;
        return S_OK;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    virtual ~ComObject() = default;
    // The interface pointer for riid, or null; no reference is taken here.
    virtual IUnknown* Find(REFIID riid) = 0;

    template <class I>
    IUnknown* As() noexcept
    {
        return static_cast<I*>(this);
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// A new object with its first reference owned by the result; empty when memory ran out.
template <class T, class... Args>
ComPtr<T> Make(Args&&... args)
{
    ComPtr<T> object;
    object.Attach(new (std::nothrow) T(std::forward<Args>(args)...));
    return object;
}

}  // namespace qv::pipeline
