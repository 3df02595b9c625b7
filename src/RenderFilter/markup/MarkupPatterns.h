// The three text patterns of page markup: the ColorConvertedBitmap image source, the
// ContextColor colour value and the scheme at the start of a URI.
//
// Each matcher gives exactly the answer (and groups) of the ECMAScript expression named
// above it, as std::wregex would with the global locale, but in one pass without recursion:
// the library's regex engine recurses once per character and overflows the stack on a long
// attribute value.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quilvane {

// The white-space test of the expressions' \s (the locale's wide space class).
bool IsMarkupSpace(wchar_t c);

// "(\{ColorConvertedBitmap\s+)(\S+)(\s+)(\S+)(\s*\})" against the whole text. On a match the
// five groups are filled (the image URI is group 2, the profile URI group 4, counting from 1
// at index 0).
bool MatchColorConvertedBitmap(std::wstring_view text, std::array<std::wstring, 5>& groups);

// "(ContextColor +)(\S+)( .+)" against the whole text; the profile is group 2.
bool MatchContextColor(std::wstring_view text, std::array<std::wstring, 3>& groups);

// Whether "^[a-zA-Z][a-zA-Z0-9+.-]*:" finds a scheme at the start of the text.
bool HasUriScheme(std::wstring_view text);

}  // namespace quilvane
