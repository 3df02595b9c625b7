// Text crossing between the parsers (UTF-8) and the COM surface (32-bit wchar_t).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qv/oleauto.h"

namespace qv::xml {

// Decodes UTF-8 into out, which has room for length characters (a character never takes
// fewer bytes than that); returns the characters written.
size_t DecodeUtf8(const char* utf8, size_t length, wchar_t* out);

// Appends the UTF-8 text as wide characters. Both parsers hand out only well-formed UTF-8;
// a malformed byte is still never read past the end and becomes U+FFFD.
void AppendWide(std::wstring& out, std::string_view utf8);
std::wstring ToWide(std::string_view utf8);

// Wide text to UTF-8; false for a surrogate or a value beyond U+10FFFF.
bool ToUtf8(std::wstring_view wide, std::string& out);

// A new BSTR holding the UTF-8 text, or null when out of memory.
BSTR NewBstr(std::string_view utf8);

// Text of a BSTR parameter up to its terminator; a null BSTR is the empty string.
inline std::wstring_view ParameterText(const wchar_t* text)
{
    return text == nullptr ? std::wstring_view() : std::wstring_view(text);
}

}  // namespace qv::xml
