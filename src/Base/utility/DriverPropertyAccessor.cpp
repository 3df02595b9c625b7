#include "utility/DriverPropertyAccessor.h"

#include "qv/atl.h"

namespace quilvane {

// The bag's object is asked for the driver property bag interface itself rather than taken
// as its IUnknown: calling through a pointer of another interface is undefined.
ComPtr<IPrinterPropertyBag> DriverPropertyAccessor::FromPipeline(IPrintPipelinePropertyBag* pPropertyBag,
                                                                 VARIANT* pValue)
{
    ComPtr<IPrinterPropertyBag> bag;
    if (pPropertyBag == nullptr) {
        return bag;
    }
    if (FAILED(pPropertyBag->GetProperty(L"DriverPropertyBag", pValue))) {
        return bag;
    }
    if ((pValue->vt == VT_UNKNOWN || pValue->vt == VT_DISPATCH) && pValue->punkVal != nullptr) {
        if (FAILED(pValue->punkVal->QueryInterface(IID_IPrinterPropertyBag, bag.put_void()))) {
            bag.Reset();
        }
    }
    return bag;
}

DriverPropertyAccessor::DriverPropertyAccessor(IPrintPipelinePropertyBag* pPropertyBag)
{
    VariantInit(&m_value);
    m_pPropertyBag = FromPipeline(pPropertyBag, &m_value);
}

DriverPropertyAccessor::~DriverPropertyAccessor()
{
    m_pPropertyBag.Reset();
    VariantClear(&m_value);
}

HRESULT DriverPropertyAccessor::GetString(LPCWSTR pszName, BSTR* pbstrValue) const
{
    if (!m_pPropertyBag) {
        return E_FAIL;
    }
    // The bag is a scripting object: names travel as BSTRs.
    CComBSTR name;
    if (const HRESULT hr = name.Append(pszName); FAILED(hr)) {
        return hr;
    }
    return m_pPropertyBag->GetString(name, pbstrValue);
}

}  // namespace quilvane
