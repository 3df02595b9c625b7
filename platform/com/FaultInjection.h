// Inside the platform: asks whether the current call of a kind is to fail.
#pragma once

#include "qv/faultinject.h"

namespace qv::detail {

bool ShouldFail(QvFault fault) noexcept;
// Whether the process runs with a fault from its environment.
bool ProcessFaultActive() noexcept;

}  // namespace qv::detail
