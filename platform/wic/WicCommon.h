// Shared plumbing of the imaging component: the reference-counted object base. Errors use
// the platform's vocabulary of qv/result.h.
#pragma once

#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "qv/comptr.h"
#include "qv/objectcount.h"
#include "qv/result.h"
#include "qv/wincodec.h"

namespace qv::wic {

// Implements IUnknown for a class deriving from one or more interfaces. Interfaces lists
// every interface that QueryInterface answers (the first also stands for IUnknown).
template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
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
        if (riid == IID_IUnknown) {
            *ppv = static_cast<First*>(this);
        } else {
            Find<First, Rest...>(riid, ppv);
        }
        if (*ppv == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    QV_CATCH_RETURN()
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete static_cast<Derived*>(this);
        }
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    template <class I, class... More>
    void Find(REFIID riid, void** ppv)
    {
        if (riid == QvIidOf<I>()) {
            *ppv = static_cast<I*>(this);
            return;
        }
        // A decoded frame is also answered as the bitmap source it derives from.
        if constexpr (std::is_same_v<I, IWICBitmapFrameDecode>) {
            if (riid == IID_IWICBitmapSource) {
                *ppv = static_cast<IWICBitmapSource*>(static_cast<I*>(this));
                return;
            }
        }
        if constexpr (sizeof...(More) > 0) {
            Find<More...>(riid, ppv);
        }
    }
    std::atomic<ULONG> m_refs{1};
    QvCountedObject m_counted;
};

// Creates an object with one reference owned by the returned pointer.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args)
{
    ComPtr<T> result;
    result.Attach(new T(std::forward<Args>(args)...));
    return result;
}

// The same, handed out as one of the interfaces it implements.
template <class Interface, class T, class... Args>
ComPtr<Interface> MakeInterface(Args&&... args)
{
    ComPtr<Interface> result;
    result.Attach(static_cast<Interface*>(new T(std::forward<Args>(args)...)));
    return result;
}

}  // namespace qv::wic
