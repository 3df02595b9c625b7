// The module's trace identifiers: the provider's control GUID, the four message GUIDs (one
// per trace unit), the enable-flag bits and the message numbers. They are fixed values, so
// that `quilvane trace` decodes logs of any build.
#pragma once

#include "qv/guid.h"

namespace quilvane {

inline constexpr GUID kTraceControlGuid = {
    0xcd6a5df1, 0x504a, 0x45bb, {0xa7, 0x13, 0x2d, 0xd3, 0xc7, 0xf3, 0xd1, 0x44}};
inline constexpr GUID kEntryFlowMessageGuid = {
    0xf4ff74e5, 0xea8c, 0x4edd, {0xae, 0x03, 0x82, 0x16, 0x20, 0xeb, 0xed, 0x0b}};
inline constexpr GUID kEntryFailureMessageGuid = {
    0x9a8efbd6, 0x5b4a, 0x4371, {0x98, 0x6c, 0x07, 0xd5, 0x2b, 0xaa, 0x1f, 0xbc}};
inline constexpr GUID kProviderLoopMessageGuid = {
    0x7ac232c2, 0x0592, 0x44ff, {0x85, 0x40, 0x5f, 0xa7, 0x9f, 0x6b, 0xde, 0x50}};
inline constexpr GUID kLogMessageGuid = {0x96ae598b, 0x69bd, 0x4f39, {0x87, 0xa3, 0x30, 0x86, 0x91, 0x77, 0xff, 0xb7}};

// Enable-flag bits tested by the trace sites.
inline constexpr ULONG kTraceFlagFailure = 0x1;  // bit 0: Log::Trace and TraceFailure
inline constexpr ULONG kTraceFlagFlow = 0x4;     // bit 2: TraceFlow

// Every record goes out with sequence, GUID, time stamp and system information.
inline constexpr ULONG kTraceMessageFlags = 0x2B;

enum EntryFlowMessage : USHORT {
    kEntryCreateInstance = 10,
    kEntryGetClassObject = 11,
    kEntryProcessAttach = 12,
    kEntryProcessDetach = 13,
};

enum EntryFailureMessage : USHORT {
    kEntryFailure = 10,
};

enum ProviderLoopMessage : USHORT {
    kLoopStart = 10,
    kLoopXpsDocument = 11,
    kLoopFixedDocumentSequence = 12,
    kLoopFixedDocument = 13,
    kLoopFixedPage = 14,
    kLoopOtherPart = 15,
    kLoopEndOperation = 16,
    kLoopShutdown = 17,
};

enum LogMessage : USHORT {
    kLogText = 10,
};

}  // namespace quilvane
