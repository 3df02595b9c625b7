/*
 * A reference-counted COM object that answers identity queries but refuses pipeline work; its
 * constructor and destructor bracket one count on the module lock, which keeps the module from
 * reporting itself unloadable meanwhile.
 */
#include "PlaceholderFilter.h"

#include "ModuleLock.h"

namespace quilvane {

PlaceholderFilter::PlaceholderFilter() noexcept { ModuleLockIncrement(); }

PlaceholderFilter::~PlaceholderFilter() { ModuleLockDecrement(); }

STDMETHODIMP PlaceholderFilter::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IPrintPipelineFilter) {
        *ppvObject = static_cast<IPrintPipelineFilter*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PlaceholderFilter::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) PlaceholderFilter::Release()
{
    // The result is kept in a local because m_refs is gone once delete this has run, and a second
    // read could see another thread's change.
    const ULONG count = --m_refs;
    if (count == 0) {
        delete this;
    }
    return count;
}

STDMETHODIMP PlaceholderFilter::InitializeFilter(IInterFilterCommunicator*, IPrintPipelinePropertyBag*,
                                                 IPrintPipelineManagerControl*)
{
    return E_NOTIMPL;
}

STDMETHODIMP PlaceholderFilter::ShutdownOperation() { return E_NOTIMPL; }

STDMETHODIMP PlaceholderFilter::StartOperation() { return E_NOTIMPL; }

}  // namespace quilvane
