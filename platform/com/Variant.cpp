// VARIANT life cycle: what a variant owns is its BSTR or its object reference.
#include "qv/oleauto.h"
#include "qv/result.h"

namespace {

// These types hold their value in the variant itself, so clearing them has nothing to release.
bool IsKnownScalar(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_ERROR: return true;
    default: return false;
    }
}

bool IsSupported(VARTYPE vt)
{
    // A by-reference variant is accepted whatever its base type. It owns nothing: with the
    // VT_BYREF bit set, vt no longer equals VT_BSTR or VT_UNKNOWN, so clearing leaves the target
    // alone.
    return IsKnownScalar(vt) || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || (vt & VT_BYREF) != 0;
}

}  // namespace

extern "C" void VariantInit(VARIANT* value)
{
    if (value != nullptr) {
        value->vt = VT_EMPTY;
        value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
        value->llVal = 0;
    }
}

extern "C" HRESULT VariantClear(VARIANT* value)
try {
    if (value == nullptr) {
        return E_INVALIDARG;
    }
    // Refused before anything is released, so the variant stays as it was.
    if (!IsSupported(value->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (value->vt == VT_BSTR) {
        SysFreeString(value->bstrVal);
    } else if ((value->vt == VT_UNKNOWN || value->vt == VT_DISPATCH) && value->punkVal != nullptr) {
        value->punkVal->Release();
    }
    // Drops the stale pointer, so a second clear does not release it again.
    VariantInit(value);
    return S_OK;
}
QV_CATCH_RETURN()

extern "C" HRESULT VariantCopy(VARIANT* destination, const VARIANT* source)
try {
    if (destination == nullptr || source == nullptr) {
        return E_INVALIDARG;
    }
    if (!IsSupported(source->vt)) {
        return DISP_E_BADVARTYPE;
    }
    // Must come before the clear, which would destroy the source of a self-copy.
    if (destination == source) {
        return S_OK;
    }
    QV_RETURN_IF_FAILED(VariantClear(destination));
    VARIANT copy = *source;
    // Copies by byte length, which keeps embedded nulls and odd lengths.
    if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
        copy.bstrVal =
            SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal), SysStringByteLen(source->bstrVal));
        // The destination has already been cleared and stays VT_EMPTY.
        if (copy.bstrVal == nullptr) {
            return E_OUTOFMEMORY;
        }
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal != nullptr) {
        source->punkVal->AddRef();
    }
    *destination = copy;
    return S_OK;
}
QV_CATCH_RETURN()
