// The module entry, the two exported class-object functions and the class factory.
#include <atomic>
#include <new>

#include "FilterClass.h"
#include "ModuleLock.h"
#include "RenderFilter/RenderFilter.h"
#include "RenderFilter/imaging/StandardImageConverterFactory.h"
#include "exception/HresultError.h"
#include "logging/TraceProvider.h"
#include "qv/comobject.h"
#include "qv/loader.h"

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace quilvane {

namespace {

// Failure records of this unit name its own file and the line of the failing check.
#define TRACE_ENTRY_FAILURE(hr) TraceFailure((hr), __FILE__, __LINE__, L"")

// Creates filters for COM clients. A living factory holds one count on the module lock from
// constructor to destructor, and LockServer adds at most one more, however deeply its calls nest.
class ClassFactory final : public QvComObject<ClassFactory, IClassFactory> {
public:
    ClassFactory() noexcept { ModuleLockIncrement(); }

    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        if (pUnkOuter != nullptr) {
            TRACE_ENTRY_FAILURE(CLASS_E_NOAGGREGATION);
            return CLASS_E_NOAGGREGATION;
        }
        if (ppvObject == nullptr) {
            TRACE_ENTRY_FAILURE(E_POINTER);
            return E_POINTER;
        }
        *ppvObject = nullptr;
        IPrintPipelineFilter* filter = nullptr;
        // Exceptions must not cross the COM boundary: a failed allocation or a throwing
        // constructor comes back as an HRESULT, with *ppvObject already null.
        try {
            TraceFlow(kEntryFlowMessageGuid, kEntryCreateInstance);
            filter = new RenderFilter();
        } catch (...) {
            return base::exception::HresultFromException();
        }
        const HRESULT hr = filter->QueryInterface(riid, ppvObject);
        if (FAILED(hr)) {
            TRACE_ENTRY_FAILURE(hr);
        }
        // Gives up the reference the filter was created with. After a successful query the
        // caller's reference keeps it alive; after a failed one the count reaches zero here and
        // the filter is destroyed.
        filter->Release();
        return hr;
    }

    // Only a factory's first lock and its last unlock change the module lock count.
    STDMETHODIMP LockServer(BOOL fLock) override
    {
        if (fLock) {
            if (++m_locks == 1) {
                ModuleLockIncrement();
            }
        } else if (--m_locks == 0) {
            ModuleLockDecrement();
        }
        return S_OK;
    }

private:
    ~ClassFactory() override { ModuleLockDecrement(); }

    std::atomic<LONG> m_locks{0};
};

}  // namespace

}  // namespace quilvane

using namespace quilvane;

QV_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Spares the module a call for each thread that starts or ends, such as the conversion
        // workers; the switch below has no use for them.
        DisableThreadLibraryCalls(module);
        RegisterTraceProvider();
        InstallStandardImageConverterFactory();
        TraceFlow(kEntryFlowMessageGuid, kEntryProcessAttach);
        break;
    case DLL_PROCESS_DETACH:
        // Detach mirrors attach: the last trace goes out while the provider is still registered,
        // just as the first one waits for its registration.
        TraceFlow(kEntryFlowMessageGuid, kEntryProcessDetach);
        SetDefaultImageConverterFactory(nullptr);
        UnregisterTraceProvider();
        break;
    default: break;
    }
    return TRUE;
}

QV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr) {
        TRACE_ENTRY_FAILURE(E_POINTER);
        return E_POINTER;
    }
    *ppv = nullptr;
    if (rclsid != CLSID_QuilvaneRenderFilter) {
        TRACE_ENTRY_FAILURE(CLASS_E_CLASSNOTAVAILABLE);
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    TraceFlow(kEntryFlowMessageGuid, kEntryGetClassObject);
    // The non-throwing form lets this exported function report exhausted memory as an HRESULT.
    auto* factory = new (std::nothrow) ClassFactory();
    if (factory == nullptr) {
        TRACE_ENTRY_FAILURE(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    if (FAILED(hr)) {
        TRACE_ENTRY_FAILURE(hr);
    }
    factory->Release();  // the factory lives on only if the query handed out a reference
    return hr;
}

// Filters, class factories and LockServer calls share this one count, so S_OK means that none of
// them holds the module.
QV_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
