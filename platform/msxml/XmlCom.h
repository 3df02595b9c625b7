// Shared pieces of the XML classes' COM surface: the reference count. Their results and the
// catch-all every entry point ends in are the platform's own (qv/result.h).
#pragma once

#include <atomic>

#include "qv/objectcount.h"
#include "qv/result.h"
#include "qv/unknown.h"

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
