// Reading the binary trace logs that trace sessions write.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qv/guid.h"

namespace qv {

struct TraceRecord {
    GUID messageGuid{};
    USHORT number = 0;
    USHORT messageFlags = 0;  // the TRACE_MESSAGE_* flags the record was written with
    ULONG sequence = 0;
    ULONGLONG timestamp = 0;  // FILETIME ticks (100 ns since 1601), UTC
    ULONG threadId = 0;
    std::vector<std::string> arguments;  // the counted argument blocks, as bytes
};

// Reads one log record by record. A log cut short or damaged stops with a description of
// where and why, after every complete record before that point.
class QV_API TraceLogReader {
public:
    enum class Status { Record, End, Damaged };

    TraceLogReader() = default;
    ~TraceLogReader();
    TraceLogReader(const TraceLogReader&) = delete;
    TraceLogReader& operator=(const TraceLogReader&) = delete;

    // False when the file cannot be opened or is not a trace log; Description says which.
    bool Open(const std::string& path);
    Status Next(TraceRecord& record);
    const std::string& Description() const noexcept { return m_description; }

private:
    std::FILE* m_file = nullptr;
    ULONGLONG m_offset = 0;
    std::string m_description;
};

}  // namespace qv
