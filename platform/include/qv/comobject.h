// The one shape of a COM object: reference counting, interface lookup and the live-object
// count of the leak checks. A class lists every interface its QueryInterface answers:
//
//     class Stream final : public QvComObject<Stream, IStream, ISequentialStream> { ... };
//
// A listed interface that another listed one derives from (ISequentialStream above) is
// answered through that one instead of being inherited twice. IUnknown is always answered,
// as the first listed interface. A class whose answers depend on its state declares, in its
// public part,
//     IUnknown* FindInterface(REFIID riid) noexcept;
// and uses FindListed and As for the lookups it keeps.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "qv/comptr.h"
#include "qv/objectcount.h"
#include "qv/unknown.h"

namespace qv::com_detail {

template <class... Ts>
struct TypeList {};

template <class A, class B>
struct Concat;
template <class... A, class... B>
struct Concat<TypeList<A...>, TypeList<B...>> {
    using type = TypeList<A..., B...>;
};

// True when no other listed interface derives from I: only these are inherited.
template <class I, class... All>
inline constexpr bool kIsLeaf = !(... || (!std::is_same_v<I, All> && std::is_base_of_v<I, All>));

template <class List, class... All>
struct Leaves;
template <class... All>
struct Leaves<TypeList<>, All...> {
    using type = TypeList<>;
};
template <class I, class... Rest, class... All>
struct Leaves<TypeList<I, Rest...>, All...> {
    using type = typename Concat<std::conditional_t<kIsLeaf<I, All...>, TypeList<I>, TypeList<>>,
                                 typename Leaves<TypeList<Rest...>, All...>::type>::type;
};

template <class List>
struct InheritAll;
template <class... I>
struct InheritAll<TypeList<I...>> : I... {
protected:
    ~InheritAll() = default;
};

// The first listed leaf that derives from (or is) I: the path a base is answered through.
template <class I, class Listed, class... Candidates>
struct PathTo {
    using type = void;
};
template <class I, class... All, class Candidate, class... Rest>
struct PathTo<I, TypeList<All...>, Candidate, Rest...> {
    using type = std::conditional_t<std::is_base_of_v<I, Candidate> && kIsLeaf<Candidate, All...>, Candidate,
                                    typename PathTo<I, TypeList<All...>, Rest...>::type>;
};

}  // namespace qv::com_detail

template <class Derived, class First, class... Rest>
class QvComObject
    : public qv::com_detail::InheritAll<
          typename qv::com_detail::Leaves<qv::com_detail::TypeList<First, Rest...>, First, Rest...>::type> {
public:
    QvComObject() = default;
    QvComObject(const QvComObject&) = delete;
    QvComObject& operator=(const QvComObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        IUnknown* found = static_cast<Derived*>(this)->FindInterface(riid);
        *ppv = found;
        if (found == nullptr) {
            return E_NOINTERFACE;
        }
        found->AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    // Virtual, so that the last Release reaches a class that keeps its destructor private.
    virtual ~QvComObject() = default;

    // This object as one of its interfaces (listed, or a base of a listed one).
    template <class I>
    I* As() noexcept
    {
        if constexpr (std::is_same_v<I, IUnknown>) {
            return As<First>();
        } else {
            using Path = typename qv::com_detail::PathTo<I, qv::com_detail::TypeList<First, Rest...>, First,
                                                         Rest...>::type;
            static_assert(!std::is_void_v<Path>, "not one of the object's interfaces");
            return static_cast<I*>(static_cast<Path*>(this));
        }
    }

    // IUnknown and every listed interface; no reference is taken.
    IUnknown* FindListed(REFIID riid) noexcept
    {
        if (riid == QvIidOf<IUnknown>()) {
            return As<IUnknown>();
        }
        IUnknown* found = nullptr;
        (void)(Match<First>(riid, &found) || ... || Match<Rest>(riid, &found));
        return found;
    }

    // The default answers; a class may hide it with its own.
    IUnknown* FindInterface(REFIID riid) noexcept { return FindListed(riid); }

private:
    template <class I>
    bool Match(REFIID riid, IUnknown** found) noexcept
    {
        if (riid != QvIidOf<I>()) {
            return false;
        }
        *found = As<I>();
        return true;
    }

    std::atomic<ULONG> m_refs{1};
    QvCountedObject m_counted;
};

// A new object whose first reference the result owns; std::bad_alloc when memory runs out.
template <class T, class... Args>
ComPtr<T> QvMakeObject(Args&&... args)
{
    ComPtr<T> object;
    object.Attach(new T(std::forward<Args>(args)...));
    return object;
}

// The same, handed out as one of the interfaces it implements.
template <class Interface, class T, class... Args>
ComPtr<Interface> QvMakeInterface(Args&&... args)
{
    ComPtr<Interface> object;
    object.Attach(static_cast<Interface*>(new T(std::forward<Args>(args)...)));
    return object;
}

// A new object, empty when memory runs out, for callers that answer E_OUTOFMEMORY themselves.
template <class T, class... Args>
ComPtr<T> QvTryMakeObject(Args&&... args)
{
    ComPtr<T> object;
    object.Attach(new (std::nothrow) T(std::forward<Args>(args)...));
    return object;
}
