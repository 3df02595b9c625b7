// Read access to the driver's property bag ("VP_OEMNsPrefix", "VP_PDL").
#pragma once

#include "qv/comptr.h"
#include "qv/filterpipeline.h"

namespace quilvane {

class DriverPropertyAccessor {
public:
    // Takes the pipeline property "DriverPropertyBag"; a missing or unusable one leaves the
    // accessor empty. Construction never fails.
    explicit DriverPropertyAccessor(IPrintPipelinePropertyBag* pPropertyBag);
    ~DriverPropertyAccessor();
    DriverPropertyAccessor(const DriverPropertyAccessor&) = delete;
    DriverPropertyAccessor& operator=(const DriverPropertyAccessor&) = delete;

    // The driver's string for the key (the caller owns the BSTR); E_FAIL when the accessor
    // is empty, the driver's own failure when it has no such key.
    HRESULT GetString(LPCWSTR pszName, BSTR* pbstrValue) const;

    // The driver property bag held in a pipeline property bag, or null.
    static ComPtr<IPrinterPropertyBag> FromPipeline(IPrintPipelinePropertyBag* pPropertyBag, VARIANT* pValue);

private:
    VARIANT m_value;
    ComPtr<IPrinterPropertyBag> m_pPropertyBag;
};

}  // namespace quilvane
