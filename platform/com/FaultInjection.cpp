#include "FaultInjection.h"

namespace {

struct FaultState {
    int skip = 0;
    int count = 0;
};

thread_local FaultState t_faults[QV_FAULT_KIND_COUNT];

}  // namespace

extern "C" void QvInjectFault(QvFault fault, int skip, int count)
{
    if (fault < 0 || fault >= QV_FAULT_KIND_COUNT) {
        return;
    }
    t_faults[fault] = FaultState{skip < 0 ? 0 : skip, count < 0 ? 0 : count};
}

extern "C" void QvClearFaults()
{
    for (auto& state : t_faults) {
        state = FaultState{};
    }
}

namespace qv::detail {

bool ShouldFail(QvFault fault) noexcept
{
    FaultState& state = t_faults[fault];
    if (state.count == 0) {
        return false;
    }
    if (state.skip > 0) {
        --state.skip;
        return false;
    }
    --state.count;
    return true;
}

}  // namespace qv::detail
