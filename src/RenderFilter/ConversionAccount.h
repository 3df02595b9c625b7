// The filter's own account of a job: what it read of each page's settings, what it decided
// for every image it visited and which page it sent. A host that wants it puts an object
// with this interface into the pipeline property bag; without one the filter tells nobody.
#pragma once

#include "qv/base.h"

namespace quilvane {

// The pipeline property under which the filter looks for its account (VT_UNKNOWN).
inline constexpr const wchar_t* kConversionAccountProperty = L"QuilvaneConversionAccount";

}  // namespace quilvane
