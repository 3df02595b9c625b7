// The host's tracing: `--trace FLAGS:FILE` (or QUILVANE_TRACE with the same value) starts a
// trace session that enables the module's provider with FLAGS and writes to FILE.
#pragma once

#include <memory>
#include <string>

#include "qv/etw.h"
#include "qv/outputfile.h"

namespace quilvane::host {

struct TraceRequest {
    ULONG flags = 0;
    std::string file;
};

// Parses "FLAGS:FILE"; FLAGS is decimal or 0x-prefixed hexadecimal. False with a reason.
bool ParseTraceRequest(const std::string& text, TraceRequest& request, std::string& problem);

// A running trace session. The records go to the log's scratch; stopping the session (at the
// latest in the destructor) makes the log appear under its name, whatever became of the job.
class TraceSession {
public:
    TraceSession() = default;
    ~TraceSession();
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    bool Start(const TraceRequest& request, std::string& problem);
    // False with a reason when the log could not be written.
    bool Stop(std::string* problem = nullptr) noexcept;

private:
    TRACEHANDLE m_session = 0;
    std::unique_ptr<qv::OutputFile> m_log;
};

}  // namespace quilvane::host
