// Per-thread COM initialisation and the in-process class registry behind CoCreateInstance.
#include <mutex>
#include <vector>

#include "qv/combase.h"
#include "qv/result.h"

namespace {

// Flags that only tune the apartment and never change its model.
constexpr DWORD kTuningFlags = 0x4 /* disable OLE1 DDE */ | 0x8 /* speed over memory */;

// The thread's open initialisations and their threading model; the model binds only while count is
// above zero.
struct ApartmentState {
    unsigned count = 0;
    DWORD model = COINIT_MULTITHREADED;
};

thread_local ApartmentState t_apartment;

// One registered class, made either by a factory or by a plain function. Copying an entry does not
// touch the reference count, so whoever moves one must account for the factory's reference.
struct ClassEntry {
    CLSID clsid;
    IClassFactory* factory;  // owned reference, or null when create is set
    QvCreateFunction create;
};

// Holds at most one entry per CLSID under a single lock. Put and Remove hand the old factory back
// instead of releasing it, because its Release may run code that calls the registry again, and the
// mutex is not recursive.
class ClassRegistry {
public:
    static ClassRegistry& Instance()
    {
        // Never destroyed: factories of unloaded modules must not be released at exit.
        static auto* registry = new ClassRegistry;
        return *registry;
    }

    // Replaces any previous entry; returns the factory it held, for release outside the lock.
    IClassFactory* Put(const ClassEntry& entry)
    {
        std::lock_guard guard(m_lock);
        for (auto& existing : m_entries) {
            if (existing.clsid == entry.clsid) {
                IClassFactory* old = existing.factory;
                existing = entry;
                return old;
            }
        }
        m_entries.push_back(entry);
        return nullptr;
    }

    // Passes the registry's own reference to the caller through old, which is null for a class
    // made by a function. When the class is not found, old is left untouched.
    bool Remove(REFCLSID clsid, IClassFactory** old)
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->clsid == clsid) {
                *old = it->factory;
                m_entries.erase(it);
                return true;
            }
        }
        return false;
    }

    // Copies the entry; a factory comes with a new reference.
    bool Find(REFCLSID clsid, ClassEntry* found)
    {
        std::lock_guard guard(m_lock);
        for (const auto& existing : m_entries) {
            if (existing.clsid == clsid) {
                *found = existing;
                if (found->factory != nullptr) {
                    // Taken under the lock; otherwise another thread could revoke the class and
                    // release the last reference between the copy and this call.
                    found->factory->AddRef();
                }
                return true;
            }
        }
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<ClassEntry> m_entries;
};

HRESULT Register(const ClassEntry& entry)
{
    IClassFactory* old = nullptr;
    try {
        // Growing the list may throw. The exception becomes a failed HRESULT here, so
        // QvRegisterClassFactory gets the chance to give back the reference it took.
        old = ClassRegistry::Instance().Put(entry);
    }
    QV_CATCH_RETURN()
    if (old != nullptr) {
        old->Release();
    }
    return S_OK;
}

}  // namespace

extern "C" HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit)
try {
    if (reserved != nullptr || (coInit & ~(COINIT_APARTMENTTHREADED | kTuningFlags)) != 0) {
        return E_INVALIDARG;
    }
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    ApartmentState& state = t_apartment;
    // A nested call must ask for the same model; the tuning flags are not compared. Once the count
    // is back at zero, the thread may choose another.
    if (state.count > 0 && state.model != model) {
        return RPC_E_CHANGED_MODE;
    }
    state.model = model;
    // The first call returns S_OK and nested ones S_FALSE. Both are successes and add to the count
    // that CoUninitialize lowers.
    return ++state.count == 1 ? S_OK : S_FALSE;
}
QV_CATCH_RETURN()

extern "C" void CoUninitialize()
{
    // A surplus call is ignored; the unsigned count would otherwise wrap and the thread would look
    // initialised.
    if (t_apartment.count > 0) {
        --t_apartment.count;
    }
}

extern "C" HRESULT QvRegisterClassFactory(REFCLSID rclsid, IClassFactory* factory)
try {
    if (factory == nullptr) {
        return E_POINTER;
    }
    // The registry's reference is taken before the entry becomes visible, since another thread may
    // replace or revoke it at once.
    factory->AddRef();
    HRESULT hr = Register(ClassEntry{rclsid, factory, nullptr});
    if (FAILED(hr)) {
        factory->Release();
    }
    return hr;
}
QV_CATCH_RETURN()

extern "C" HRESULT QvRegisterClassFunction(REFCLSID rclsid, QvCreateFunction create)
try {
    if (create == nullptr) {
        return E_POINTER;
    }
    return Register(ClassEntry{rclsid, nullptr, create});
}
QV_CATCH_RETURN()

extern "C" HRESULT QvRevokeClass(REFCLSID rclsid)
try {
    IClassFactory* old = nullptr;
    if (!ClassRegistry::Instance().Remove(rclsid, &old)) {
        return REGDB_E_CLASSNOTREG;
    }
    if (old != nullptr) {
        old->Release();
    }
    return S_OK;
}
QV_CATCH_RETURN()

extern "C" HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
try {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (t_apartment.count == 0) {
        return CO_E_NOTINITIALIZED;
    }
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    ClassEntry entry{};
    // The context is tested first, so a request without an in-process flag never reaches Find and
    // holds no reference to release.
    if ((dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0 ||
        !ClassRegistry::Instance().Find(rclsid, &entry)) {
        return REGDB_E_CLASSNOTREG;
    }
    if (entry.create != nullptr) {
        return entry.create(riid, ppv);
    }
    HRESULT hr = entry.factory->CreateInstance(nullptr, riid, ppv);
    // Gives back the reference from Find, which kept the factory alive during the call even if the
    // class was revoked meanwhile.
    entry.factory->Release();
    return hr;
}
QV_CATCH_RETURN()
