// The class identifier of the module's one creatable class, as the driver's filter pipeline
// configuration names it: {0B8B57EE-1715-4E27-8628-BB52F6C59787}.
#pragma once

#include "qv/guid.h"

namespace quilvane {

inline constexpr CLSID CLSID_QuilvaneRenderFilter = {
    0x0b8b57ee, 0x1715, 0x4e27, {0x86, 0x28, 0xbb, 0x52, 0xf6, 0xc5, 0x97, 0x87}};

}  // namespace quilvane
