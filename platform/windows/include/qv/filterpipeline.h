// The print filter pipeline as a filter sees it, declared from the published documentation
// (identifiers, base interfaces, method order), and the driver's property bag.
#pragma once

#include "qv/oleauto.h"
#include "qv/printstream.h"

// Gives a print filter the interface ids and abstract COM interfaces through which it talks to the
// pipeline; nothing is implemented here. A filter implements IPrintPipelineFilter and is handed
// the communicator, property bag and manager control through InitializeFilter. Calls go by vtable
// slot, so method order and signatures are a binary contract: inserting or moving a method makes
// callers reach the wrong function.
QV_DECLARE_INTERFACE_ID(IPrintPipelineFilter, 0xcdb62fc0, 0x8bed, 0x434e, 0x86, 0xfb, 0xa2, 0xca, 0xe5, 0x5f, 0x19, 0xea);
QV_DECLARE_INTERFACE_ID(IInterFilterCommunicator, 0x4daf1e69, 0x81fd, 0x462d, 0x94, 0x0f, 0x8c, 0xd3, 0xdd, 0xf5, 0x6f, 0xca);
QV_DECLARE_INTERFACE_ID(IPrintPipelinePropertyBag, 0x8b8c99dc, 0x7892, 0x4a95, 0x8a, 0x04, 0x57, 0x42, 0x2e, 0x9f, 0xbb, 0x47);
QV_DECLARE_INTERFACE_ID(IPrintPipelineManagerControl, 0xaa3e4910, 0x5889, 0x4681, 0x91, 0xef, 0x82, 0x3a, 0xd4, 0xed, 0x4e, 0x44);
QV_DECLARE_INTERFACE_ID(IPrinterPropertyBag, 0xfea77364, 0xdf95, 0x4a23, 0xa9, 0x05, 0x01, 0x9b, 0x79, 0xa8, 0xe4, 0x81);
QV_DECLARE_INTERFACE_ID(IPrintReadStreamFactory, 0xacb971e3, 0xdf8d, 0x4fc2, 0xbe, 0xe6, 0x06, 0x09, 0xd1, 0x5f, 0x3c, 0xf9);

// Error details a pipeline component may attach to a shutdown request; filters pass null.
struct IImgErrorInfo;

struct IInterFilterCommunicator : public IUnknown {
    // No interface id goes with the void**, so the compiler can't check the type: the caller must
    // cast to the interface that is really behind the pointer.
    virtual HRESULT STDMETHODCALLTYPE RequestReader(void** ppIReader) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestWriter(void** ppIWriter) = 0;
};

struct IPrintPipelineManagerControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RequestShutdown(HRESULT hrReason, IImgErrorInfo* pReason) = 0;
    virtual HRESULT STDMETHODCALLTYPE FilterFinished() = 0;
};

struct IPrintPipelinePropertyBag : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddProperty(const wchar_t* pszName, const VARIANT* pVar) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(const wchar_t* pszName, VARIANT* pVar) = 0;
    // Returns BOOL, unlike its neighbours: compare it with FALSE, since SUCCEEDED is true for both
    // 0 and 1.
    virtual BOOL STDMETHODCALLTYPE DeleteProperty(const wchar_t* pszName) = 0;
};

struct IPrintPipelineFilter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE InitializeFilter(IInterFilterCommunicator* pINegotiation,
                                                       IPrintPipelinePropertyBag* pIPropertyBag,
                                                       IPrintPipelineManagerControl* pIPipelineControl) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShutdownOperation() = 0;
    virtual HRESULT STDMETHODCALLTYPE StartOperation() = 0;
};

// IDispatch adds four slots to IUnknown's three, so GetBool is the eighth entry. Names are BSTRs,
// which carry their length in front of the text; a plain wide literal lacks it and must go through
// SysAllocString first.
struct IPrinterPropertyBag : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetBool(BSTR bstrName, BOOL* pbValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBool(BSTR bstrName, BOOL bValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt32(BSTR bstrName, LONG* pnValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInt32(BSTR bstrName, LONG nValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetString(BSTR bstrName, BSTR* pbstrValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetString(BSTR bstrName, BSTR bstrValue) = 0;
    // Raw bytes have no terminator, so the length comes back separately and bounds every read
    // through the pointer.
    virtual HRESULT STDMETHODCALLTYPE GetBytes(BSTR bstrName, DWORD* pcbValue, BYTE** ppValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBytes(BSTR bstrName, DWORD cbValue, BYTE* pValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReadStream(BSTR bstrName, IStream** ppValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWriteStream(BSTR bstrName, IStream** ppValue) = 0;
};

struct IPrintReadStreamFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStream(IPrintReadStream** ppStream) = 0;
};
