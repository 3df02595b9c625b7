// Event tracing: providers register a control GUID and emit message records; a controller
// enables providers for a log file that `quilvane trace` decodes.
#pragma once

#include "qv/guid.h"

using WMIDPREQUESTCODE = int;
inline constexpr WMIDPREQUESTCODE WMI_ENABLE_EVENTS = 4;
inline constexpr WMIDPREQUESTCODE WMI_DISABLE_EVENTS = 5;

// The provider's control callback: called with the enable and disable requests.
using WMIDPREQUEST = ULONG (*)(WMIDPREQUESTCODE requestCode, PVOID requestContext, ULONG* bufferSize, PVOID buffer);

struct TRACE_GUID_REGISTRATION {
    const GUID* Guid;
    HANDLE RegHandle;
};

// The buffer an enable request carries; GetTraceLoggerHandle reads the logger from it.
struct WNODE_HEADER {
    ULONG BufferSize;
    ULONG ProviderId;
    ULONG64 HistoricalContext;  // the logger handle
    GUID Guid;                  // the control GUID being enabled
    ULONG ClientContext;
    ULONG Flags;
};

// TraceMessage flags: which header fields a record carries.
#define TRACE_MESSAGE_SEQUENCE 0x0001
#define TRACE_MESSAGE_GUID 0x0002
#define TRACE_MESSAGE_COMPONENTID 0x0004
#define TRACE_MESSAGE_TIMESTAMP 0x0008
#define TRACE_MESSAGE_PERFORMANCE_TIMESTAMP 0x0010
#define TRACE_MESSAGE_SYSTEMINFO 0x0020

extern "C" {
// If a session already enables the control GUID, the callback is called with
// WMI_ENABLE_EVENTS before this returns.
QV_API ULONG RegisterTraceGuidsW(WMIDPREQUEST requestAddress, PVOID requestContext, const GUID* controlGuid,
                                 ULONG guidCount, TRACE_GUID_REGISTRATION* traceGuidReg, LPCWSTR mofImagePath,
                                 LPCWSTR mofResourceName, TRACEHANDLE* registrationHandle);
QV_API ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle);
// 0 when the buffer is not an enable request.
QV_API TRACEHANDLE GetTraceLoggerHandle(PVOID buffer);
QV_API UCHAR GetTraceEnableLevel(TRACEHANDLE logger);
QV_API ULONG GetTraceEnableFlags(TRACEHANDLE logger);

// Arguments: pairs (const void* address, SIZE_T length in bytes), ended by a null address.
// A stale or unknown logger handle gives ERROR_INVALID_HANDLE and writes nothing.
QV_API ULONG TraceMessage(TRACEHANDLE logger, ULONG messageFlags, const GUID* messageGuid, USHORT messageNumber, ...);

// The controller. A session writes every record of the providers it enables to one log file.
QV_API ULONG QvStartTraceSession(const char* logFile, TRACEHANDLE* session);
// The same, writing to a copy of an open descriptor (the caller keeps its own).
QV_API ULONG QvStartTraceSessionOnDescriptor(int descriptor, TRACEHANDLE* session);
// Enables (again, with new level and flags) a control GUID for the session; providers
// registered now or later receive WMI_ENABLE_EVENTS.
QV_API ULONG QvEnableTraceProvider(TRACEHANDLE session, const GUID* controlGuid, UCHAR level, ULONG flags);
QV_API ULONG QvDisableTraceProvider(TRACEHANDLE session, const GUID* controlGuid);
// Disables everything the session enabled, then completes and closes its file.
QV_API ULONG QvStopTraceSession(TRACEHANDLE session);

// How many TraceMessage calls this process has made (tests check that silent sites stay silent).
QV_API ULONG64 QvTraceMessageCallCount();
}
