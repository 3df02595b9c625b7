/*
 * Converts wide text to UTF-8 in two passes, one to measure and one to write.
 */
#include "utility/StringUtility.h"

#include <vector>

#include "qv/text.h"

namespace quilvane {

std::string ToUtf8(const std::wstring& text)
{
    // Length -1 counts the terminating zero too: U+00E9 alone measures 3 bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size == 0) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<std::size_t>(size));
    if (WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer.data(), size, nullptr, nullptr) == 0) {
        return std::string();
    }
    return std::string(buffer.data());
}

}  // namespace quilvane
