// Failure injection for tests: makes platform calls fail on purpose, so that callers' error
// paths can be exercised without exhausting real memory. The state is per thread.
#pragma once

#include "qv/base.h"

enum QvFault : int {
    // SysAlloc*, CoTaskMemAlloc/Realloc, GlobalAlloc/ReAlloc, LocalAlloc and stream growth.
    QV_FAULT_ALLOCATION = 0,
    QV_FAULT_COCREATEGUID = 1,
    QV_FAULT_STREAM_READ = 2,     // ReadBytes of a pipeline part stream
    QV_FAULT_STREAM_WRITE = 3,    // WriteBytes of a pipeline part stream
    QV_FAULT_NEW_PART = 4,        // the consumer's GetNewEmptyPart
    QV_FAULT_SET_PAGE_PART = 5,   // a fixed page's SetPagePart
    QV_FAULT_CODEC = 6,           // decoder creation, CopyPixels, WritePixels, encoder Commit
    QV_FAULT_MATRIX = 7,          // every flat matrix function
    QV_FAULT_THREAD_TOKEN = 8,    // SetThreadToken that sets a token
    QV_FAULT_KIND_COUNT = 9,
};

// A whole process can be run with one injected fault, counted over all its threads: the
// environment variable QUILVANE_FAULT="KIND:SKIP[:COUNT]" (KIND as QvFaultName gives it)
// lets SKIP calls of that kind succeed and fails the COUNT (default 1) after them. At exit
// the process writes "fault injection: KIND: N calls" to standard error, and a thread that
// ends while impersonating is reported there too, so a sweep can tell how far to go.

extern "C" {
// The next `skip` calls of that kind succeed and the `count` calls after them fail.
QV_API void QvInjectFault(QvFault fault, int skip, int count);
QV_API void QvClearFaults();
// "allocation", "cocreateguid", "stream-read", "stream-write", "new-part", "set-page-part",
// "codec", "matrix", "thread-token"; null for other values.
QV_API const char* QvFaultName(QvFault fault);
}

// Clears every injected fault when the scope ends, so a failing test leaves none behind.
class QvFaultScope {
public:
    QvFaultScope(QvFault fault, int skip, int count) { QvInjectFault(fault, skip, count); }
    ~QvFaultScope() { QvClearFaults(); }
    QvFaultScope(const QvFaultScope&) = delete;
    QvFaultScope& operator=(const QvFaultScope&) = delete;
};
