/*
 * Answers feature questions by choosing one of three ticket handlers from the feature's name and
 * trying two namespaces in turn. Five answers are worked out together at the first question and
 * kept in m_answers, while the two later job options are looked up on every call. The free
 * functions at the end turn the kept answers into target resolutions. The provider is used only
 * during construction, so its tickets must already be those of the page in hand.
 */
#include "xps/printschema/PrintTicketSettings.h"

#include <string_view>

#include "exception/HresultError.h"

namespace quilvane {

namespace {

bool StartsWith(const wchar_t* text, std::wstring_view prefix)
{
    // A text shorter than the prefix yields a shorter piece and so does not match. The text itself
    // must not be null.
    return std::wstring_view(text).substr(0, prefix.size()) == prefix;
}

bool Equals(const CComBSTR& value, std::wstring_view text)
{
    // A null BSTR counts as empty text. The comparison is case-sensitive.
    return std::wstring_view(value.m_str == nullptr ? L"" : value.m_str, value.Length()) == text;
}

// A missing provider is reported at the caller's line, the constructor's (the builtins give
// the site of the call, as std::source_location would where every compiler has it).
IXMLDOMDocument2* TicketOf(PrintTicketProvider* provider, TicketScope scope, const char* file = __builtin_FILE(),
                           int line = __builtin_LINE())
{
    if (provider == nullptr) {
        base::exception::ThrowInvalidArgumentAt("pPrintTicketProvider is null.", file, line);
    }
    return provider->GetTicketDocument(scope);
}

}  // namespace

PrintTicketSettings::PrintTicketSettings(PrintTicketProvider* provider)
    : m_jobHandler(TicketOf(provider, TicketScope::Job)), m_documentHandler(TicketOf(provider, TicketScope::Document)),
      m_pageHandler(TicketOf(provider, TicketScope::Page))
{}

HRESULT PrintTicketSettings::GetFeatureOption(const wchar_t* featureName, BSTR* option) const
{
    if (option == nullptr) {
        return E_POINTER;
    }
    if (featureName == nullptr || featureName[0] == L'\0') {
        return E_INVALIDARG;
    }
    // "PageResolution" goes to the page ticket, while "JobResConversion" matches neither prefix
    // and falls to the job ticket.
    const PrintTicketHandler& handler = StartsWith(featureName, L"Page")       ? m_pageHandler
                                        : StartsWith(featureName, L"Document") ? m_documentHandler
                                                                               : m_jobHandler;
    const HRESULT hr = handler.GetFeatureOption(featureName, option, NamespaceKind::Keywords, NamespaceKind::Keywords);
    if (SUCCEEDED(hr)) {
        return hr;
    }
    // Any failure of the first lookup leads here, and the caller sees only this second result.
    return handler.GetFeatureOption(featureName, option, NamespaceKind::Private, NamespaceKind::Keywords);
}

CComBSTR PrintTicketSettings::OptionOr(const wchar_t* featureName, const wchar_t* fallback) const
{
    CComBSTR option;
    if (FAILED(GetFeatureOption(featureName, &option))) {
        return CComBSTR(fallback);
    }
    return option;
}

const PrintTicketSettings::Answers& PrintTicketSettings::Resolved() const
{
    // Concurrent first callers wait until one of them has filled every answer. If the filling
    // throws, the flag stays unset and the next call tries again.
    std::call_once(m_resolved, [this] {
        m_answers.resConversion = OptionOr(L"JobResConversion", L"OFF");
        m_answers.bitmapSmoothing = OptionOr(L"JobBitmapSmoothing", L"OFF");
        m_answers.outputQuality = OptionOr(L"PageOutputQuality", L"Standard");
        // Needs outputQuality from the line above. For these two qualities the ticket's own
        // JobPrintPageMode is not even read.
        if (Equals(m_answers.outputQuality, L"HighQuality") || Equals(m_answers.outputQuality, L"HighResolution")) {
            m_answers.printPageMode = CComBSTR(L"OFF");
        } else {
            m_answers.printPageMode = OptionOr(L"JobPrintPageMode", L"OFF");
        }
        const CComBSTR resolution = OptionOr(L"PageResolution", L"");
        // "DPI300" gives 300 and "DPI1200" gives 1200; any other option gives 600.
        m_answers.resolution = Equals(resolution, L"DPI300") ? 300 : Equals(resolution, L"DPI1200") ? 1200 : 600;
    });
    return m_answers;
}

CComBSTR PrintTicketSettings::GetJobResConversion() const { return Resolved().resConversion; }

CComBSTR PrintTicketSettings::GetJobBitmapSmoothing() const { return Resolved().bitmapSmoothing; }

CComBSTR PrintTicketSettings::GetPageOutputQuality() const { return Resolved().outputQuality; }

CComBSTR PrintTicketSettings::GetJobPrintPageMode() const { return Resolved().printPageMode; }

UINT PrintTicketSettings::GetPageResolution() const { return Resolved().resolution; }

// The two job options came after the five features, and live only in the driver's namespace
// or the keywords one: without a driver prefix (a settings object made before the filter was
// initialised) they read as "OFF" rather than failing the page.
CComBSTR PrintTicketSettings::OptionalOption(const wchar_t* featureName) const
{
    if (GetPrivateNamespacePrefix().Length() == 0) {
        return CComBSTR(L"OFF");
    }
    // Not part of the kept answers, so each call with a prefix present searches the ticket again.
    return OptionOr(featureName, L"OFF");
}

CComBSTR PrintTicketSettings::GetJobExtendedImageFormats() const { return OptionalOption(L"JobExtendedImageFormats"); }

CComBSTR PrintTicketSettings::GetJobKeepSmallerImage() const { return OptionalOption(L"JobKeepSmallerImage"); }

UINT HighSpeedTargetDpi(const PrintTicketSettings* settings)
{
    if (settings == nullptr) {
        return 0;
    }
    const CComBSTR quality = settings->GetPageOutputQuality();
    if (Equals(quality, L"HighQuality")) {
        return 600;
    }
    if (Equals(quality, L"Standard")) {
        // Page mode matters only for Standard: "ON" lowers the target from 300 to 200. Other
        // qualities, "HighResolution" among them, take the 300 below.
        return Equals(settings->GetJobPrintPageMode(), L"ON") ? 200 : 300;
    }
    return 300;
}

UINT SmoothingTargetDpi(const PrintTicketSettings* settings)
{
    // Page resolutions of 300, 600 and 1200 give 75, 150 and 300, so the division leaves no
    // remainder.
    return settings == nullptr ? 0 : settings->GetPageResolution() / 4;
}

}  // namespace quilvane
