// The module lock count: live class factories, server locks and filter objects. The module
// may be unloaded only while it is 0.
#pragma once

#include "qv/base.h"

namespace quilvane {

void ModuleLockIncrement() noexcept;
void ModuleLockDecrement() noexcept;
LONG ModuleLockCount() noexcept;

}  // namespace quilvane
