/*
 * Carries one filter through initialise, run and stop. InitializeFilter stores the pipeline's
 * objects and publishes the driver's namespace prefix in a process-wide store that
 * PrintSchemaHandler reads later; StartOperation refuses to run before that. A derived class does
 * its work in DoOperation and fetches its ends of the document with GetReader and GetWriter.
 * Failures travel inside as exceptions, and the interface methods turn them into result codes, so
 * none crosses into the pipeline.
 */
#include "xps/filterpipeline/XpsFilterBase.h"

#include <stdexcept>

#include "exception/HresultError.h"
#include "qv/atl.h"
#include "utility/SafeCoInit.h"
#include "xps/printschema/PrintSchemaHandler.h"

namespace quilvane {

using base::exception::HresultFromException;

XpsFilterBase::XpsFilterBase() : m_pRunState(new RunState()) {}

XpsFilterBase::~XpsFilterBase()
{
    // The accessor was built from the property bag, so it goes before the bag's reference does.
    // The run state is counted: this gives up one reference instead of deleting the object.
    m_pDriverProperties.reset();
    m_pRunState->Release();
    m_pManagerControl.Reset();
    m_pPropertyBag.Reset();
    m_pCommunicator.Reset();
}

namespace {

// Replaces a stored reference only when the object differs, so a second initialisation with
// the same objects takes no further references.
template <class T>
void Store(ComPtr<T>& stored, T* given)
{
    if (stored.Get() != given) {
        stored = given;
    }
}

}  // namespace

STDMETHODIMP XpsFilterBase::InitializeFilter(IInterFilterCommunicator* pINegotiation,
                                             IPrintPipelinePropertyBag* pIPropertyBag,
                                             IPrintPipelineManagerControl* pIPipelineControl)
{
    if (pINegotiation == nullptr || pIPropertyBag == nullptr || pIPipelineControl == nullptr) {
        return E_FAIL;
    }
    try {
        Store(m_pCommunicator, pINegotiation);
        Store(m_pPropertyBag, pIPropertyBag);
        Store(m_pManagerControl, pIPipelineControl);
        m_pDriverProperties = std::make_unique<DriverPropertyAccessor>(pIPropertyBag);

        // The driver's private namespace prefix; anything missing on the way means none.
        CComVariant value;
        CComBSTR prefix;
        ComPtr<IPrinterPropertyBag> driverBag = DriverPropertyAccessor::FromPipeline(pIPropertyBag, &value);
        const CComBSTR name(L"VP_OEMNsPrefix");
        if (!driverBag || FAILED(driverBag->GetString(name, &prefix))) {
            prefix.Empty();
        }
        // An empty prefix is stored as "not set", and the next PrintSchemaHandler to be
        // constructed then replaces it with its own default.
        SetPrivateNamespacePrefix(prefix.m_str == nullptr ? L"" : prefix.m_str);
        return S_OK;
    } catch (...) {
        return HresultFromException();
    }
}

STDMETHODIMP XpsFilterBase::StartOperation()
{
    if (!m_pCommunicator || !m_pPropertyBag || !m_pManagerControl) {
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    try {
        // Encloses both DoOperation and EndOperation, so COM stays initialised on this thread
        // until the clean-up has run.
        SafeCoInit coInit;
        // The inner try holds a failure of DoOperation back as a code, so that EndOperation
        // follows in either case. If EndOperation or the shutdown request throws in turn, the
        // outer handler's code replaces the first one.
        try {
            DoOperation();
        } catch (...) {
            hr = HresultFromException();
        }
        EndOperation();
        if (FAILED(hr)) {
            RequestPipelineShutdown(hr);
        }
    } catch (...) {
        hr = HresultFromException();
    }
    return hr;
}

STDMETHODIMP XpsFilterBase::ShutdownOperation()
{
    // The run state is stopped before the hook is called. The hook and the finish notice have
    // separate try blocks, so a throwing OnShutdown does not keep the pipeline from being told
    // that the filter has finished.
    m_pRunState->Stop();
    bool failed = false;
    try {
        OnShutdown();
    } catch (...) {
        failed = true;
    }
    try {
        NotifyFilterFinished();
    } catch (...) {
        failed = true;
    }
    return failed ? E_FAIL : S_OK;
}

void XpsFilterBase::RequestReader(void** ppReader)
{
    if (!m_pCommunicator) {
        throw std::logic_error("This function must be called after SetUp() call.");
    }
    const HRESULT hr = m_pCommunicator->RequestReader(ppReader);
    ThrowIfFailed(hr);
}

void XpsFilterBase::RequestWriter(void** ppWriter)
{
    if (!m_pCommunicator) {
        throw std::logic_error("This function must be called after SetUp() call.");
    }
    const HRESULT hr = m_pCommunicator->RequestWriter(ppWriter);
    ThrowIfFailed(hr);
}

// The communicator hands out an object of the interface the pipeline configuration names;
// it is kept only if it really answers the interface we call, since calling through a
// pointer of another type would be undefined.
void XpsFilterBase::GetReader(IXpsDocumentProvider** ppReader)
{
    if (ppReader == nullptr) {
        ThrowInvalidArgument("ppStream is null.");
    }
    ComPtr<IUnknown> object;
    RequestReader(object.put_void());
    ComPtr<IXpsDocumentProvider> reader;
    if (!object || FAILED(object->QueryInterface(IID_IXpsDocumentProvider, reader.put_void()))) {
        // This call returns normally when the request is accepted, so execution goes on and the
        // caller receives a null reader; callers must test for it.
        RequestPipelineShutdown(S_OK);
    }
    ComPtr<IXpsDocumentProvider> old;
    // Attach takes over the caller's previous reference without counting it again, and old
    // releases it on return. The pointer passed in must therefore be null or an owned reference,
    // not uninitialised.
    old.Attach(*ppReader);
    *ppReader = reader.Detach();
}

void XpsFilterBase::GetWriter(IXpsDocumentConsumer** ppWriter)
{
    if (ppWriter == nullptr) {
        ThrowInvalidArgument("ppStream is null.");
    }
    ComPtr<IUnknown> object;
    RequestWriter(object.put_void());
    ComPtr<IXpsDocumentConsumer> writer;
    if (!object || FAILED(object->QueryInterface(IID_IXpsDocumentConsumer, writer.put_void()))) {
        RequestPipelineShutdown(S_OK);
    }
    ComPtr<IXpsDocumentConsumer> old;
    // Same ownership rule as in GetReader: the incoming pointer is null or owned, and its
    // reference is released here.
    old.Attach(*ppWriter);
    *ppWriter = writer.Detach();
}

// Does nothing before initialisation, when there is no manager to ask. A refused request raises an
// exception.
void XpsFilterBase::RequestPipelineShutdown(HRESULT hrReason)
{
    if (m_pManagerControl) {
        const HRESULT hr = m_pManagerControl->RequestShutdown(hrReason, nullptr);
        ThrowIfFailed(hr);
    }
}

void XpsFilterBase::NotifyFilterFinished()
{
    if (m_pManagerControl) {
        const HRESULT hr = m_pManagerControl->FilterFinished();
        ThrowIfFailed(hr);
    }
}

}  // namespace quilvane
