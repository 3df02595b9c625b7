#include "RenderFilter/markup/MarkupPatterns.h"

#include <locale>

namespace quilvane {
namespace {

// The class std::regex_traits<wchar_t> uses for \s: the space class of the global locale's
// wide ctype facet. Looked up once per match, not per character.
class SpaceTest {
public:
    SpaceTest() : m_locale(), m_ctype(std::use_facet<std::ctype<wchar_t>>(m_locale)) {}
    bool operator()(wchar_t c) const { return m_ctype.is(std::ctype_base::space, c); }

private:
    std::locale m_locale;
    const std::ctype<wchar_t>& m_ctype;
};

// ECMAScript's "." excludes exactly the line terminators.
bool IsLineTerminator(wchar_t c) { return c == L'\n' || c == L'\r' || c == L'\u2028' || c == L'\u2029'; }

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

}  // namespace

bool IsMarkupSpace(wchar_t c) { return SpaceTest()(c); }

// Every quantifier in the expression is bounded by the class that follows it (\S+ before \s,
// \s+ before \S), so backtracking can never choose another split: the groups are the
// maximal runs, and only the last \S+ gives back the closing brace when no blank precedes it.
bool MatchColorConvertedBitmap(std::wstring_view text, std::array<std::wstring, 5>& groups)
{
    static constexpr std::wstring_view kPrefix = L"{ColorConvertedBitmap";
    if (text.substr(0, kPrefix.size()) != kPrefix) {
        return false;
    }
    const SpaceTest space;
    const std::size_t n = text.size();
    std::size_t q = kPrefix.size();
    while (q < n && space(text[q])) {
        ++q;
    }
    if (q == kPrefix.size()) {
        return false;
    }
    std::size_t r = q;
    while (r < n && !space(text[r])) {
        ++r;
    }
    if (r == q) {
        return false;
    }
    std::size_t s = r;
    while (s < n && space(text[s])) {
        ++s;
    }
    if (s == r || s == n) {
        return false;
    }
    std::size_t u = s;
    while (u < n && !space(text[u])) {
        ++u;
    }
    std::size_t closeStart = 0;
    std::size_t profileEnd = 0;
    if (u == n) {
        // No blank before the brace: the profile gives back its last character.
        if (n - s < 2 || text[n - 1] != L'}') {
            return false;
        }
        profileEnd = n - 1;
        closeStart = n - 1;
    } else {
        std::size_t v = u;
        while (v < n && space(text[v])) {
            ++v;
        }
        if (v + 1 != n || text[v] != L'}') {
            return false;
        }
        profileEnd = u;
        closeStart = u;
    }
    groups[0].assign(text.substr(0, q));
    groups[1].assign(text.substr(q, r - q));
    groups[2].assign(text.substr(r, s - r));
    groups[3].assign(text.substr(s, profileEnd - s));
    groups[4].assign(text.substr(closeStart));
    return true;
}

bool MatchContextColor(std::wstring_view text, std::array<std::wstring, 3>& groups)
{
    static constexpr std::wstring_view kPrefix = L"ContextColor";
    if (text.substr(0, kPrefix.size()) != kPrefix) {
        return false;
    }
    const SpaceTest space;
    const std::size_t n = text.size();
    std::size_t q = kPrefix.size();
    while (q < n && text[q] == L' ') {
        ++q;
    }
    if (q == kPrefix.size()) {
        return false;
    }
    std::size_t r = q;
    while (r < n && !space(text[r])) {
        ++r;
    }
    // The profile, then a literal blank and at least one character of the rest.
    if (r == q || r + 1 >= n || text[r] != L' ') {
        return false;
    }
    for (std::size_t i = r + 1; i < n; ++i) {
        if (IsLineTerminator(text[i])) {
            return false;
        }
    }
    groups[0].assign(text.substr(0, q));
    groups[1].assign(text.substr(q, r - q));
    groups[2].assign(text.substr(r));
    return true;
}

bool HasUriScheme(std::wstring_view text)
{
    if (text.empty() || !IsAsciiLetter(text[0])) {
        return false;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L':') {
            return true;
        }
        if (!IsAsciiLetter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'.' && c != L'-') {
            return false;
        }
    }
    return false;
}

}  // namespace quilvane
