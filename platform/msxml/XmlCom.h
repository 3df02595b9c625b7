// Shared pieces of the XML classes' COM surface: result macros, the catch-all mapping every
// entry point ends in, and the reference count.
#pragma once

#include <atomic>
#include <new>

#include "qv/objectcount.h"
#include "qv/unknown.h"

#define QV_XML_RETURN_IF_FAILED(expr)       \
    do {                                    \
        const HRESULT qvHr_ = (expr);       \
        if (FAILED(qvHr_)) {                \
            return qvHr_;                   \
        }                                   \
    } while (0)

#define QV_XML_RETURN_IF_NULL(pointer)      \
    do {                                    \
        if ((pointer) == nullptr) {         \
            return E_POINTER;               \
        }                                   \
    } while (0)

// No exception crosses a COM entry point: each body runs inside this.
#define QV_XML_ENTRY_BEGIN try {
#define QV_XML_ENTRY_END                    \
    }                                       \
    catch (const std::bad_alloc&)           \
    {                                       \
        return E_OUTOFMEMORY;               \
    }                                       \
    catch (...)                             \
    {                                       \
        return E_UNEXPECTED;                \
    }

namespace qv::xml {

// Atomic reference count; the last Release deletes the most derived object. The object is
// counted among the platform's live objects while it exists, for leak checks.
class RefCount : private QvCountedObject {
public:
    RefCount() noexcept = default;
    RefCount(const RefCount&) = delete;
    RefCount& operator=(const RefCount&) = delete;
    ULONG Add() noexcept { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Drop() noexcept { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<ULONG> m_count{1};
};

#define QV_XML_IMPLEMENT_REFCOUNT()                         \
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.Add(); } \
    STDMETHODIMP_(ULONG) Release() override                 \
    {                                                       \
        const ULONG left = m_refs.Drop();                   \
        if (left == 0) {                                    \
            delete this;                                    \
        }                                                   \
        return left;                                        \
    }                                                       \
                                                            \
private:                                                    \
    ::qv::xml::RefCount m_refs


}  // namespace qv::xml
