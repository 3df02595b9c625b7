/*
 * Parses a trace request and runs the session it describes. Start opens the log file, starts a
 * session on its descriptor and then enables the provider; a failure at one step undoes the
 * earlier ones. Stop ends the session before it commits the file. A zero m_session and a null
 * m_log mean idle, so Stop may be called repeatedly, as Start and the destructor rely on.
 */
#include "trace/TraceOption.h"

#include <cerrno>
#include <cstdlib>

#include "logging/TraceMessages.h"

namespace quilvane::host {

bool ParseTraceRequest(const std::string& text, TraceRequest& request, std::string& problem)
{
    // Splits at the first colon, so the file name may hold more: 5:a:b means flags 5 and file a:b.
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        problem = "expected FLAGS:FILE, for example 5:trace.qvlog";
        return false;
    }
    const std::string flags = text.substr(0, colon);
    const bool hex = flags.size() > 2 && flags[0] == '0' && (flags[1] == 'x' || flags[1] == 'X');
    const std::string digits = hex ? flags.substr(2) : flags;
    const auto valid = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // Checked before strtoull, which would accept leading spaces and signs and turn -1 into a huge
    // value. A bare 0x is taken as decimal and refused here for its x.
    if (digits.empty() || digits.find_first_not_of(valid) != std::string::npos) {
        problem = "trace flags '" + flags + "' are not a number";
        return false;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || value > 0xFFFFFFFFull) {
        problem = "trace flags '" + flags + "' do not fit in 32 bits";
        return false;
    }
    request.flags = static_cast<ULONG>(value);
    request.file = text.substr(colon + 1);
    return true;
}

TraceSession::~TraceSession() { Stop(); }

bool TraceSession::Start(const TraceRequest& request, std::string& problem)
{
    Stop();
    m_log = qv::OutputFile::Open(request.file, &problem);
    if (m_log == nullptr) {
        problem = "the trace log: " + problem;
        return false;
    }
    if (QvStartTraceSessionOnDescriptor(m_log->Descriptor(), &m_session) != ERROR_SUCCESS) {
        m_session = 0;
        // The log is dropped without Commit, and the zero session keeps a later Stop from ending
        // one that never started.
        m_log.reset();
        problem = "cannot write the trace log " + request.file;
        return false;
    }
    // Level 5 asks for everything; the module's trace sites test the flags alone.
    if (QvEnableTraceProvider(m_session, &kTraceControlGuid, 5, request.flags) != ERROR_SUCCESS) {
        QvStopTraceSession(m_session);
        m_session = 0;
        m_log.reset();
        problem = "cannot enable tracing";
        return false;
    }
    return true;
}

bool TraceSession::Stop(std::string* problem) noexcept
{
    bool ok = true;
    if (m_session != 0) {
        ok = QvStopTraceSession(m_session) == ERROR_SUCCESS;
        m_session = 0;
    }
    if (m_log != nullptr) {
        std::string reason = "cannot write the trace log " + m_log->Name();
        // Skipped when the session did not stop cleanly; the caller then gets the general reason
        // set above.
        ok = ok && m_log->Commit(&reason);
        if (!ok && problem != nullptr) {
            *problem = reason;
        }
        m_log.reset();
    }
    return ok;
}

}  // namespace quilvane::host
