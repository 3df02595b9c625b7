// Text at the pipeline boundary: part names are wide inside the COM surface and UTF-8 in the
// package, so every crossing goes through these two conversions; and the one escape of the
// markup the pipeline writes.
#pragma once

#include <string>
#include <string_view>

#include "qv/oleauto.h"

namespace qv::pipeline {

// Invalid sequences become U+FFFD rather than failing: names are validated separately.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// The same for a BSTR (null is the empty string).
std::string Utf8FromBstr(BSTR text);

// A new BSTR (owned by the caller) from UTF-8; E_OUTOFMEMORY when it cannot be had.
HRESULT BstrFromUtf8(std::string_view text, BSTR* out);

// Text for an attribute value of the markup the pipeline writes itself.
inline std::string EscapeXml(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace qv::pipeline
