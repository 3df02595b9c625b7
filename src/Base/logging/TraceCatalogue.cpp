/*
 * Holds the fixed table that turns a trace record's message GUID and number into a unit name and a
 * format text, and the linear search over it. The table and its argument lists are constants with
 * static storage, so the spans and pointers handed out stay valid while the module is loaded.
 */
#include "logging/TraceCatalogue.h"

#include "logging/TraceMessages.h"

namespace quilvane {

namespace {

using Kind = TraceArgumentKind;

// The order is that in which TraceFailure passes its arguments: code, file, line, text. A reader
// takes the record apart by these kinds, so both places must change together.
constexpr Kind kFailureArguments[] = {Kind::Hresult, Kind::NarrowText, Kind::Int32, Kind::WideText};
constexpr Kind kTextArgument[] = {Kind::NarrowText};

// Numbers are unique only within one message GUID: 10 is kEntryCreateInstance, kEntryFailure,
// kLoopStart and kLogText.
constexpr TraceCatalogueEntry kEntries[] = {
    {&kEntryFlowMessageGuid,
     kEntryCreateInstance,
     "Entry",
     "ClassFactory::CreateInstance creates the filter object",
     {}},
    {&kEntryFlowMessageGuid, kEntryGetClassObject, "Entry", "DllGetClassObject was asked for the filter class", {}},
    {&kEntryFlowMessageGuid, kEntryProcessAttach, "Entry", "Module attached; trace provider registered", {}},
    {&kEntryFlowMessageGuid, kEntryProcessDetach, "Entry", "Module detaching", {}},
    {&kEntryFailureMessageGuid, kEntryFailure, "Entry", "Entry point returns %1 at %2(%3) %4", kFailureArguments},
    {&kProviderLoopMessageGuid, kLoopStart, "Loop", "Part loop started", {}},
    {&kProviderLoopMessageGuid, kLoopXpsDocument, "Loop", "XPS document part", {}},
    {&kProviderLoopMessageGuid,
     kLoopFixedDocumentSequence,
     "Loop",
     "Fixed document sequence part, print ticket taken",
     {}},
    {&kProviderLoopMessageGuid, kLoopFixedDocument, "Loop", "Fixed document part, print ticket taken", {}},
    {&kProviderLoopMessageGuid, kLoopFixedPage, "Loop", "Fixed page part, print ticket taken", {}},
    {&kProviderLoopMessageGuid, kLoopOtherPart, "Loop", "Part of another kind", {}},
    {&kProviderLoopMessageGuid, kLoopEndOperation, "Loop", "End of operation", {}},
    {&kProviderLoopMessageGuid, kLoopShutdown, "Loop", "Shutdown requested", {}},
    {&kLogMessageGuid, kLogText, "Log", "%1", kTextArgument},
};

}  // namespace

std::span<const TraceCatalogueEntry> TraceCatalogue() noexcept { return kEntries; }

const TraceCatalogueEntry* FindTraceMessage(const GUID& messageGuid, USHORT number) noexcept
{
    for (const auto& entry : kEntries) {
        // Both parts must match, since number 10 alone would stop at the first entry for four
        // different messages.
        if (*entry.messageGuid == messageGuid && entry.number == number) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace quilvane
