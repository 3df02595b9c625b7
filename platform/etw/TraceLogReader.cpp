/*
 * Reads a trace log from front to back, one record at a time. Open comes first: it checks the
 * header and leaves the file just behind it. Next then loads a whole record into memory, checks
 * its lengths and fills the caller's record. The offset tracks where the next record starts and is
 * used in error texts, and the description keeps the reason of the latest failure.
 */
#include <cstring>
#include <vector>

#include "TraceLogFormat.h"
#include "qv/tracelog.h"

namespace qv {

using namespace tracelog;

TraceLogReader::~TraceLogReader()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

bool TraceLogReader::Open(const std::string& path)
{
    m_file = std::fopen(path.c_str(), "rb");
    if (m_file == nullptr) {
        m_description = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char header[kHeaderSize];
    if (std::fread(header, 1, sizeof header, m_file) != sizeof header ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        m_description = path + " is not a trace log";
        return false;
    }
    if (GetU32(header + 8) != kVersion) {
        m_description = path + " is a trace log of an unknown version";
        return false;
    }
    m_offset = kHeaderSize;
    return true;
}

TraceLogReader::Status TraceLogReader::Next(TraceRecord& record)
{
    if (m_file == nullptr) {
        m_description = "no log is open";
        return Status::Damaged;
    }
    const ULONGLONG start = m_offset;
    auto damaged = [&](const char* why) {
        m_description = std::string(why) + " at offset " + std::to_string(start);
        return Status::Damaged;
    };
    unsigned char sizeBytes[4];
    const std::size_t got = std::fread(sizeBytes, 1, sizeof sizeBytes, m_file);
    // Nothing left at a record boundary is the normal end; one to three bytes are a cut record.
    if (got == 0 && std::feof(m_file)) {
        return Status::End;
    }
    if (got != sizeof sizeBytes) {
        return damaged("record cut short");
    }
    const std::uint32_t size = GetU32(sizeBytes);
    // The lower bound keeps the fixed fields inside the body and size - 4 from wrapping; the upper
    // one limits the allocation.
    if (size < kRecordFixedSize || size > kMaxRecordSize) {
        return damaged("record with an impossible size");
    }
    std::vector<unsigned char> body(size);
    std::memcpy(body.data(), sizeBytes, 4);
    if (std::fread(body.data() + 4, 1, size - 4, m_file) != size - 4) {
        return damaged("record cut short");
    }
    const unsigned char* p = body.data();
    // From here on, a Damaged result leaves the caller's record partly filled.
    record = TraceRecord{};
    record.number = GetU16(p + 4);
    record.messageFlags = GetU16(p + 6);
    record.messageGuid.Data1 = GetU32(p + 8);
    record.messageGuid.Data2 = GetU16(p + 12);
    record.messageGuid.Data3 = GetU16(p + 14);
    std::memcpy(record.messageGuid.Data4, p + 16, 8);
    record.sequence = GetU32(p + 24);
    record.timestamp = GetU64(p + 28);
    record.threadId = GetU32(p + 36);
    const std::uint32_t count = GetU32(p + 40);
    if (count > kMaxArguments) {
        return damaged("record with too many arguments");
    }
    std::size_t at = kRecordFixedSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The position never passes size, so the subtraction cannot wrap. A 52-byte record with
        // one 4-byte argument moves it from 44 to 48 to 52.
        if (size - at < 4) {
            return damaged("argument cut short");
        }
        const std::uint32_t length = GetU32(p + at);
        at += 4;
        if (size - at < length) {
            return damaged("argument cut short");
        }
        record.arguments.emplace_back(reinterpret_cast<const char*>(p + at), length);
        at += length;
    }
    if (at != size) {
        return damaged("record with bytes after its arguments");
    }
    m_offset += size;
    return Status::Record;
}

}  // namespace qv
