// The module's trace provider: one control block, registered at process attach, enabled and
// disabled by a trace controller through TraceControlCallback.
#pragma once

#include <atomic>

#include "logging/TraceMessages.h"
#include "qv/etw.h"

namespace quilvane {

struct TraceControlBlock {
    TraceControlBlock* next;
    TRACEHANDLE registrationHandle;
    // Written by the control callback and read by trace sites on any thread, without a lock.
    std::atomic<TRACEHANDLE> loggerHandle;
    UCHAR flagCount;
    std::atomic<UCHAR> level;
    USHORT options;
    std::atomic<ULONG> enableFlags;
    const GUID* controlGuid;
};

// Head of the module's list of control blocks; it points at itself while nothing is registered.
extern std::atomic<TraceControlBlock*> g_traceControlList;

inline TraceControlBlock* TraceNotRegistered() noexcept
{
    return reinterpret_cast<TraceControlBlock*>(&g_traceControlList);
}

// The enabled block when flag is on, else null. A disabled site costs these two comparisons.
inline TraceControlBlock* TraceEnabledFor(ULONG flag) noexcept
{
    TraceControlBlock* head = g_traceControlList.load(std::memory_order_acquire);
    if (head == TraceNotRegistered() || (head->enableFlags.load(std::memory_order_relaxed) & flag) == 0) {
        return nullptr;
    }
    return head;
}

void RegisterTraceProvider() noexcept;
void UnregisterTraceProvider() noexcept;
ULONG TraceControlCallback(WMIDPREQUESTCODE requestCode, PVOID context, ULONG* bufferSize, PVOID buffer) noexcept;

// The module's one control block (tests look at what the callback stored).
TraceControlBlock& ModuleTraceControlBlock() noexcept;

// A flow record (enable bit 2) without arguments.
inline void TraceFlow(const GUID& messageGuid, USHORT messageNumber) noexcept
{
    if (TraceControlBlock* block = TraceEnabledFor(kTraceFlagFlow)) {
        TraceMessage(block->loggerHandle.load(std::memory_order_relaxed), kTraceMessageFlags, &messageGuid,
                     messageNumber, nullptr);
    }
}

// The entry unit's failure record (enable bit 0): code, file, line and a wide text.
void TraceFailure(HRESULT hr, const char* file, int line, const wchar_t* text) noexcept;

}  // namespace quilvane
