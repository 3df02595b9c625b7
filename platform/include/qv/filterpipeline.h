// The print filter pipeline as a filter sees it: its own interface, the objects the pipeline
// manager hands over at initialisation, and the driver's property bag.
#pragma once

#include "qv/oleauto.h"
#include "qv/printstream.h"

QV_DECLARE_INTERFACE_ID(IPrintPipelineFilter, 0x51a1f001, 0x7c3e, 0x4b10, 0x9a, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
QV_DECLARE_INTERFACE_ID(IInterFilterCommunicator, 0x51a1f001, 0x7c3e, 0x4b10, 0x9a, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
QV_DECLARE_INTERFACE_ID(IPrintPipelinePropertyBag, 0x51a1f001, 0x7c3e, 0x4b10, 0x9a, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
QV_DECLARE_INTERFACE_ID(IPrintPipelineManagerControl, 0x51a1f001, 0x7c3e, 0x4b10, 0x9a, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);
QV_DECLARE_INTERFACE_ID(IPrinterPropertyBag, 0x51a1f001, 0x7c3e, 0x4b10, 0x9a, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05);
QV_DECLARE_INTERFACE_ID(IPrintReadStreamFactory, 0x51a1f001, 0x7c3e, 0x4b10, 0x9a, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06);

struct IInterFilterCommunicator : IUnknown {
    // The reader and writer this filter was connected to in the pipeline configuration.
    STDMETHOD(RequestReader)(void** ppIReader) = 0;
    STDMETHOD(RequestWriter)(void** ppIWriter) = 0;

protected:
    ~IInterFilterCommunicator() = default;
};

struct IPrintPipelinePropertyBag : IUnknown {
    STDMETHOD(AddProperty)(LPCWSTR pszName, const VARIANT* pVar) = 0;
    // Copies the property into pVar (the caller clears it); a failure when there is none.
    STDMETHOD(GetProperty)(LPCWSTR pszName, VARIANT* pVar) = 0;
    STDMETHOD_(BOOL, DeleteProperty)(LPCWSTR pszName) = 0;

protected:
    ~IPrintPipelinePropertyBag() = default;
};

// Error details a pipeline component may attach to a shutdown request. Filters pass null,
// and this platform never reads one, so the type stays opaque here.
struct IImgErrorInfo;

struct IPrintPipelineManagerControl : IUnknown {
    // pReason carries error information; filters pass null.
    STDMETHOD(RequestShutdown)(HRESULT hrReason, IImgErrorInfo* pReason) = 0;
    STDMETHOD(FilterFinished)() = 0;

protected:
    ~IPrintPipelineManagerControl() = default;
};

struct IPrintPipelineFilter : IUnknown {
    STDMETHOD(InitializeFilter)(IInterFilterCommunicator* pINegotiation, IPrintPipelinePropertyBag* pIPropertyBag,
                                IPrintPipelineManagerControl* pIPipelineControl) = 0;
    STDMETHOD(ShutdownOperation)() = 0;
    STDMETHOD(StartOperation)() = 0;

protected:
    ~IPrintPipelineFilter() = default;
};

// The driver's configuration, keyed by name ("VP_PDL", "VP_OEMNsPrefix", ...). A scripting
// object on the system, so names travel as BSTRs and the dispatch slots come first.
struct IPrinterPropertyBag : IDispatch {
    STDMETHOD(GetBool)(BSTR bstrName, BOOL* pbValue) = 0;
    STDMETHOD(SetBool)(BSTR bstrName, BOOL bValue) = 0;
    STDMETHOD(GetInt32)(BSTR bstrName, LONG* pnValue) = 0;
    STDMETHOD(SetInt32)(BSTR bstrName, LONG nValue) = 0;
    // A BSTR owned by the caller; a failing HRESULT when the key is missing.
    STDMETHOD(GetString)(BSTR bstrName, BSTR* pbstrValue) = 0;
    STDMETHOD(SetString)(BSTR bstrName, BSTR bstrValue) = 0;
    // Bytes allocated with CoTaskMemAlloc, owned by the caller.
    STDMETHOD(GetBytes)(BSTR bstrName, DWORD* pcbValue, BYTE** ppValue) = 0;
    STDMETHOD(SetBytes)(BSTR bstrName, DWORD cbValue, BYTE* pValue) = 0;
    STDMETHOD(GetReadStream)(BSTR bstrName, IStream** ppValue) = 0;
    STDMETHOD(GetWriteStream)(BSTR bstrName, IStream** ppValue) = 0;

protected:
    ~IPrinterPropertyBag() = default;
};

// Hands out read streams over one piece of content (the per-user print ticket).
struct IPrintReadStreamFactory : IUnknown {
    STDMETHOD(GetStream)(IPrintReadStream** ppStream) = 0;

protected:
    ~IPrintReadStreamFactory() = default;
};
