/*
 * Runs a trace session for the length of a test and turns its log into records. The constructor
 * starts the session and enables the provider, Stop ends it and reads the file, and RecordsOf
 * narrows the result. The session handle doubles as the running flag: 0 means there is nothing to
 * stop.
 */
#include "TraceCapture.h"

#include <stdexcept>

namespace qvtest {

TraceCapture::TraceCapture(const GUID& control, ULONG flags, UCHAR level) : m_path(m_dir / "trace.qvlog")
{
    if (QvStartTraceSession(m_path.c_str(), &m_session) != ERROR_SUCCESS ||
        QvEnableTraceProvider(m_session, &control, level, flags) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot start a trace session");
    }
}

TraceCapture::~TraceCapture()
{
    if (m_session != 0) {
        QvStopTraceSession(m_session);
    }
}

std::vector<qv::TraceRecord> TraceCapture::Stop()
{
    // Clearing the handle keeps a second Stop and the destructor from stopping the session again;
    // a later Stop just rereads the log.
    if (m_session != 0) {
        QvStopTraceSession(m_session);
        m_session = 0;
    }
    qv::TraceLogReader reader;
    if (!reader.Open(m_path.string())) {
        throw std::runtime_error(reader.Description());
    }
    std::vector<qv::TraceRecord> records;
    qv::TraceRecord record;
    qv::TraceLogReader::Status status;
    while ((status = reader.Next(record)) == qv::TraceLogReader::Status::Record) {
        records.push_back(record);
    }
    // The loop ends on any status but Record, so damage is told apart from a normal end here
    // instead of passing as a shorter log.
    if (status == qv::TraceLogReader::Status::Damaged) {
        throw std::runtime_error(reader.Description());
    }
    return records;
}

std::vector<qv::TraceRecord> RecordsOf(const std::vector<qv::TraceRecord>& records, const GUID& messageGuid,
                                       USHORT number)
{
    std::vector<qv::TraceRecord> matching;
    for (const auto& record : records) {
        if (record.messageGuid == messageGuid && record.number == number) {
            matching.push_back(record);
        }
    }
    return matching;
}

}  // namespace qvtest
