// BSTR and VARIANT.
//
// A BSTR points at wide characters that follow a 32-bit byte length, and is zero terminated
// after that length; a null BSTR is the empty string.
#pragma once

#include "qv/unknown.h"

using BSTR = OLECHAR*;

extern "C" {
QV_API BSTR SysAllocString(const OLECHAR* text);
QV_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
QV_API BSTR SysAllocStringByteLen(const char* bytes, UINT length);
QV_API void SysFreeString(BSTR text);
QV_API UINT SysStringLen(BSTR text);
QV_API UINT SysStringByteLen(BSTR text);
}

enum VARENUM : USHORT {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_BYREF = 0x4000,
};
using VARTYPE = USHORT;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        SHORT iVal;
        USHORT uiVal;
        BYTE bVal;
        CHAR cVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        // A handle-sized value (the pipeline's user token travels as VT_BYREF).
        PVOID byref;
    };
};
using VARIANTARG = VARIANT;

extern "C" {
QV_API void VariantInit(VARIANT* value);
// Frees what the variant owns (BSTR, object reference) and leaves it VT_EMPTY.
QV_API HRESULT VariantClear(VARIANT* value);
// Deep copy: BSTRs are duplicated, object references AddRef'ed.
QV_API HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
}

// Late binding, as scripting objects offer it. This platform's objects answer the type
// queries with E_NOTIMPL: the module calls their interfaces directly.
using DISPID = LONG;

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDAPICALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Type descriptions are never handed out here, so the type stays opaque.
struct ITypeInfo;

QV_DECLARE_INTERFACE_ID(IDispatch, 0x51a1f000, 0x7c3e, 0x4b10, 0x9a, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05);

struct IDispatch : IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) = 0;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};
