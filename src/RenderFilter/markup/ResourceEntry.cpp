/*
 * Recognises static resource references and looks up the recorded entry behind a key through
 * nested scopes. The scopes keep ownership: a lookup hands out a pointer or reference into them,
 * not a copy.
 */
#include "RenderFilter/markup/ResourceEntry.h"

#include <cwctype>
#include <stdexcept>

namespace quilvane {

std::wstring_view TrimSpace(std::wstring_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::wstring StaticResourceKey(std::wstring_view text)
{
    static constexpr std::wstring_view kOpening = L"{StaticResource ";
    const std::wstring_view trimmed = TrimSpace(text);
    // The shortest text accepted is "{StaticResource }" with 17 units, and it gives an empty key,
    // the same answer as text that is no reference.
    if (trimmed.size() < kOpening.size() + 1 || trimmed.substr(0, kOpening.size()) != kOpening ||
        trimmed.back() != L'}') {
        return {};
    }
    return std::wstring(TrimSpace(trimmed.substr(kOpening.size(), trimmed.size() - kOpening.size() - 1)));
}

ResourceEntry* FindResourceEntry(ResourceScopes& scopes, const std::wstring& key)
{
    // An inner entry hides an outer one with the same key even while it is still open, so callers
    // must check open before copying its markup.
    for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
        if (auto found = scope->find(key); found != scope->end()) {
            return &found->second;
        }
    }
    return nullptr;
}

ResourceEntry& FindResource(ResourceScopes& scopes, const std::wstring& key)
{
    if (ResourceEntry* entry = FindResourceEntry(scopes, key)) {
        return *entry;
    }
    throw std::runtime_error("resource error");
}

MatrixPtr CloneOrIdentity(const Matrix& matrix)
{
    if (Matrix* clone = matrix.Clone()) {
        return MatrixPtr(clone);
    }
    return std::make_unique<Matrix>();
}

}  // namespace quilvane
