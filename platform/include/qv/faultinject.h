// Failure injection for tests: makes platform calls fail on purpose, so that callers' error
// paths can be exercised without exhausting real memory. The state is per thread.
#pragma once

#include "qv/base.h"

enum QvFault : int {
    // SysAlloc*, CoTaskMemAlloc/Realloc, GlobalAlloc/ReAlloc, LocalAlloc and stream growth.
    QV_FAULT_ALLOCATION = 0,
    QV_FAULT_COCREATEGUID = 1,
    QV_FAULT_KIND_COUNT = 2,
};

extern "C" {
// The next `skip` calls of that kind succeed and the `count` calls after them fail.
QV_API void QvInjectFault(QvFault fault, int skip, int count);
QV_API void QvClearFaults();
}

// Clears every injected fault when the scope ends, so a failing test leaves none behind.
class QvFaultScope {
public:
    QvFaultScope(QvFault fault, int skip, int count) { QvInjectFault(fault, skip, count); }
    ~QvFaultScope() { QvClearFaults(); }
    QvFaultScope(const QvFaultScope&) = delete;
    QvFaultScope& operator=(const QvFaultScope&) = delete;
};
