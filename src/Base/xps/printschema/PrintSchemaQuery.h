// Builds the XPath expression that selects a feature's option: the feature's Option children
// and, for tickets that carry the option as a value, its OptionName scored property.
#pragma once

#include "qv/atl.h"

namespace quilvane {

class PrintSchemaQuery {
public:
    explicit PrintSchemaQuery(const wchar_t* frameworkPrefix);
    virtual ~PrintSchemaQuery() = default;

    // Appends //<fw>Feature[@name = "<prefix><name>"]; E_FAIL without a framework prefix.
    HRESULT AppendFeature(const wchar_t* featurePrefix, const wchar_t* featureName);
    // Appends /<fw>Option | <feature>/<fw>ScoredProperty[@name = "<prefix>OptionName"]/<fw>Value;
    // E_FAIL without a framework prefix.
    HRESULT AppendOptionSelector(const wchar_t* optionPrefix);
    HRESULT GetQuery(BSTR* query) const;

private:
    CComBSTR m_query;
    CComBSTR m_frameworkPrefix;
};

}  // namespace quilvane
