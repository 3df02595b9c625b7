// The message catalogue of the module's trace records: message GUID and number to a format
// text, for readers of trace logs. Inserts %1 to %4 stand for the record's arguments.
#pragma once

#include <span>

#include "qv/guid.h"

namespace quilvane {

enum class TraceArgumentKind {
    Hresult,     // 4 bytes, shown as 0x%08X
    Int32,       // 4 bytes, shown in decimal
    NarrowText,  // zero-terminated bytes (UTF-8)
    WideText,    // zero-terminated wide characters
};

struct TraceCatalogueEntry {
    const GUID* messageGuid;
    USHORT number;
    const char* unit;    // the trace unit, as a reader shows it
    const char* format;  // the text, with %1.. for the arguments in order
    std::span<const TraceArgumentKind> arguments;
};

std::span<const TraceCatalogueEntry> TraceCatalogue() noexcept;

// The entry for a record, or null when the catalogue does not know it.
const TraceCatalogueEntry* FindTraceMessage(const GUID& messageGuid, USHORT number) noexcept;

}  // namespace quilvane
