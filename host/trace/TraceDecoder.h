// `quilvane trace FILE`: prints a trace log one line per record, with the message
// catalogue's texts; records the catalogue does not know are printed raw.
#pragma once

#include <iosfwd>
#include <string>

#include "qv/tracelog.h"

namespace quilvane::host {

// The text line of one record, without a line end.
std::string DecodeTraceRecord(const qv::TraceRecord& record);

// Exit status 0, or 1 when the log cannot be read or is damaged (after printing every
// complete record before the damage).
int RunTraceCommand(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace quilvane::host
