/*
 * Assembles the option query as text in one growing string. AppendFeature must come first and
 * AppendOptionSelector once after it, because the selector copies everything built so far into its
 * second branch; GetQuery then hands out a copy.
 */
#include "xps/printschema/PrintSchemaQuery.h"

#include <string>

#include "logging/Log.h"

namespace quilvane {

namespace {

// Stands in for a null BSTR, which is how an empty CComBSTR may be held and which %s cannot take.
const wchar_t* Text(BSTR text) { return text == nullptr ? L"" : text; }

HRESULT Append(CComBSTR& target, const std::wstring& text)
{
    return target.Append(text.c_str(), static_cast<UINT>(text.size()));
}

}  // namespace

PrintSchemaQuery::PrintSchemaQuery(const wchar_t* frameworkPrefix) : m_frameworkPrefix(frameworkPrefix) {}

HRESULT PrintSchemaQuery::AppendFeature(const wchar_t* featurePrefix, const wchar_t* featureName)
{
    if (m_frameworkPrefix.Length() == 0) {
        return E_FAIL;
    }
    const std::wstring name =
        std::wstring(featurePrefix == nullptr ? L"" : featurePrefix) + (featureName == nullptr ? L"" : featureName);
    return Append(m_query, Log::FormatWide(L"//%sFeature[@name = \"%s\"]", Text(m_frameworkPrefix), name.c_str()));
}

HRESULT PrintSchemaQuery::AppendOptionSelector(const wchar_t* optionPrefix)
{
    if (m_frameworkPrefix.Length() == 0) {
        return E_FAIL;
    }
    // The feature expression built so far is repeated for the second branch of the union.
    const std::wstring feature(Text(m_query), m_query.Length());
    const wchar_t* framework = Text(m_frameworkPrefix);
    std::wstring selector = Log::FormatWide(L"/%sOption", framework);
    selector += L" | ";
    selector += feature;
    selector += Log::FormatWide(L"/%sScoredProperty[@name = \"%sOptionName\"]/%sValue", framework,
                                optionPrefix == nullptr ? L"" : optionPrefix, framework);
    return Append(m_query, selector);
}

HRESULT PrintSchemaQuery::GetQuery(BSTR* query) const
{
    if (query == nullptr) {
        return E_POINTER;
    }
    *query = SysAllocStringLen(Text(m_query), m_query.Length());
    return *query == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace quilvane
