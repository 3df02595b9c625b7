// Inside the platform: whether a handle names a live global memory block.
#pragma once

#include "qv/base.h"

namespace qv::detail {

bool IsGlobalBlock(HGLOBAL block);

}  // namespace qv::detail
