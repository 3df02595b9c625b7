// Unique names for the new parts the filter creates.
#pragma once

#include <string>

#include "qv/base.h"

namespace quilvane {

// A new GUID as 36 upper-case hexadecimal characters in the 8-4-4-4-12 form, without braces.
// Falls back to random digits of the same shape when no GUID can be created.
std::wstring NewGuidText();

// 1, 2, 3 ... across the process; safe from any thread.
ULONG NextPartNumber() noexcept;

}  // namespace quilvane
