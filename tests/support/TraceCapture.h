// Records a test's trace output: a trace session on a temporary log file that enables one
// control GUID, and the records read back from it.
#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"
#include "qv/etw.h"
#include "qv/tracelog.h"

namespace qvtest {

class TraceCapture {
public:
    TraceCapture(const GUID& control, ULONG flags, UCHAR level = 4);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Stops the session (once) and returns every record of the log.
    std::vector<qv::TraceRecord> Stop();
    const std::filesystem::path& LogPath() const { return m_path; }

private:
    TempDir m_dir;
    std::filesystem::path m_path;
    TRACEHANDLE m_session = 0;
};

// The records of one message GUID and number.
std::vector<qv::TraceRecord> RecordsOf(const std::vector<qv::TraceRecord>& records, const GUID& messageGuid,
                                       USHORT number);

}  // namespace qvtest
