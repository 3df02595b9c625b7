// Text conversions shared by the filter.
#pragma once

#include <string>

namespace quilvane {

// The UTF-8 encoding of wide text, up to its first zero; empty if it cannot be converted.
std::string ToUtf8(const std::wstring& text);

}  // namespace quilvane
