// The host's tracing: `--trace FLAGS:FILE` (or QUILVANE_TRACE with the same value) starts a
// trace session that enables the module's provider with FLAGS and writes to FILE.
#pragma once

#include <string>

#include "qv/etw.h"

namespace quilvane::host {

struct TraceRequest {
    ULONG flags = 0;
    std::string file;
};

// Parses "FLAGS:FILE"; FLAGS is decimal or 0x-prefixed hexadecimal. False with a reason.
bool ParseTraceRequest(const std::string& text, TraceRequest& request, std::string& problem);

// A running trace session; stopping it (at the latest in the destructor) completes the file.
class TraceSession {
public:
    TraceSession() = default;
    ~TraceSession();
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    bool Start(const TraceRequest& request, std::string& problem);
    void Stop() noexcept;

private:
    TRACEHANDLE m_session = 0;
};

}  // namespace quilvane::host
