// An owning COM reference in the style of ComPtr.
#pragma once

#include <utility>

#include "qv/unknown.h"

// The pointer held is either null or accounts for exactly one reference, which the destructor
// gives back. The members differ mainly in whether they add a reference, take one over or hand one
// on.
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference; use Attach to adopt one that is already owed.
    ComPtr(T* p) noexcept : m_p(p) { AddRefInternal(); }
    ComPtr(const ComPtr& other) noexcept : m_p(other.m_p) { AddRefInternal(); }
    // Moves the reference without touching the count; the source is left null, so its destructor
    // releases nothing.
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~ComPtr() { ReleaseInternal(); }

    ComPtr& operator=(const ComPtr& other) noexcept
    {
        // The temporary takes its reference before the old one is dropped, so assigning an object
        // to itself cannot bring the count to zero midway. The old pointer leaves with the
        // temporary.
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p) noexcept
    {
        ComPtr(p).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept
    {
        Reset();
        return *this;
    }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // Out-parameter access: the old reference is released first.
    T** put() noexcept
    {
        Reset();
        return &m_p;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    // Releases nothing, unlike put(). Use it to read the pointer in place; a callee that
    // overwrites a held pointer through it would lose that reference.
    T** GetAddressOf() noexcept { return &m_p; }
    T** ReleaseAndGetAddressOf() noexcept { return put(); }

    void Reset() noexcept { ReleaseInternal(); }
    void Attach(T* p) noexcept
    {
        // No AddRef follows, because the caller's reference to p passes to this object.
        ReleaseInternal();
        m_p = p;
    }
    // The caller now owns the reference and must release it or Attach it elsewhere.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    // Hands out a new reference, as an out-parameter of a COM method does.
    HRESULT CopyTo(T** pp) const noexcept
    {
        if (pp == nullptr) {
            return E_POINTER;
        }
        *pp = m_p;
        // An empty reference hands out null and still returns S_OK.
        AddRefInternal();
        return S_OK;
    }

    template <class U>
    HRESULT As(ComPtr<U>* other) const noexcept
    {
        if (m_p == nullptr) {
            return E_POINTER;
        }
        // put_void() empties the target before the query runs, so its earlier reference is gone
        // even if the query fails.
        return m_p->QueryInterface(QvIidOf<U>(), other->put_void());
    }
    template <class U>
    ComPtr<U> query() const noexcept
    {
        ComPtr<U> result;
        (void)As(&result);
        // The HRESULT is dropped: an empty result means either a null source or an unsupported
        // interface.
        return result;
    }

    // Compares raw pointers only. To learn whether two references name the same COM object, query
    // both for IUnknown first.
    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.m_p == b.m_p; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.m_p == nullptr; }

private:
    void AddRefInternal() const noexcept
    {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }
    void ReleaseInternal() noexcept
    {
        // The member is cleared before Release, so a destructor that runs in that call and reaches
        // back here finds null and does not release twice.
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }

    T* m_p = nullptr;
};
