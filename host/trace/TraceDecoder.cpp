/*
 * Turns a binary trace log into text, one line per record. RunTraceCommand pulls records from the
 * reader until it reports the end or damage, and passes each to DecodeTraceRecord, which looks up
 * the message by GUID and number together. For a known message Fill expands the catalogue's format
 * and Render turns the arguments into text by their kinds; an unknown one is printed as GUID,
 * number and hex blocks. Text arguments pass through OneLine, so a line break inside one cannot
 * split a record.
 */
#include "trace/TraceDecoder.h"

#include <cstring>
#include <ctime>
#include <ostream>

#include "common/HostText.h"
#include "exception/HresultError.h"
#include "logging/Log.h"
#include "logging/TraceCatalogue.h"
#include "utility/StringUtility.h"

namespace quilvane::host {

namespace {

std::string Hex(const std::string& bytes)
{
    std::string text;
    for (unsigned char byte : bytes) {
        text += Log::Format("%02x", byte);
    }
    // An empty block gives "-", so it still shows as an item in the space-separated list of
    // RawArguments.
    return text.empty() ? "-" : text;
}

std::string GuidText(const GUID& guid)
{
    return Log::Format("{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1, guid.Data2, guid.Data3,
                       guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                       guid.Data4[6], guid.Data4[7]);
}

// FILETIME ticks as UTC with 100-nanosecond digits.
std::string TimeText(ULONGLONG ticks)
{
    constexpr ULONGLONG kTicksPerSecond = 10000000ULL;
    constexpr ULONGLONG kUnixEpochSeconds = 11644473600ULL;
    const ULONGLONG seconds = ticks / kTicksPerSecond;
    // Ticks count from 1601. A time before 1970, a zero timestamp included, would wrap in the
    // unsigned subtraction below.
    if (seconds < kUnixEpochSeconds) {
        return "-";
    }
    const std::time_t unixSeconds = static_cast<std::time_t>(seconds - kUnixEpochSeconds);
    std::tm parts{};
    if (gmtime_r(&unixSeconds, &parts) == nullptr) {
        return "-";
    }
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // The seven digits are the ticks left over within the second: 5 of them print as .0000005,
    // which is 500 nanoseconds.
    return Log::Format("%s.%07uZ", text, static_cast<unsigned>(ticks % kTicksPerSecond));
}

// Keeps a record on one line: line ends at the end are dropped, others are spelled out.
std::string OneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // The unsigned cast keeps UTF-8 bytes from 0x80 up out of this branch where char is
            // signed; a tab becomes \x09.
            out += Log::Format("\\x%02x", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

// Turns one argument block into text by its kind. A 32-bit kind whose block is not four bytes long
// leaves the switch for the hex form at the end: the bytes 01 02 03 print as 0x010203.
std::string Render(TraceArgumentKind kind, const std::string& bytes)
{
    switch (kind) {
    case TraceArgumentKind::Hresult:
    case TraceArgumentKind::Int32: {
        if (bytes.size() != 4) {
            break;
        }
        std::int32_t value = 0;
        std::memcpy(&value, bytes.data(), 4);
        return kind == TraceArgumentKind::Hresult ? base::exception::HresultText(value) : Log::Format("%d", value);
    }
    // c_str() ends the text at the first zero byte, so a terminator stored in the block is not
    // printed.
    case TraceArgumentKind::NarrowText: return OneLine(std::string(bytes.c_str()));
    case TraceArgumentKind::WideText: {
        // The division drops an incomplete last character: 10 bytes give two characters where
        // wchar_t has four bytes.
        std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
        std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
        return OneLine(ToUtf8(wide));
    }
    }
    return "0x" + Hex(bytes);  // the block does not have the size its kind needs
}

std::string RawArguments(const std::vector<std::string>& arguments, std::size_t from)
{
    std::string text;
    for (std::size_t i = from; i < arguments.size(); ++i) {
        text += " " + Hex(arguments[i]);
    }
    return text;
}

// Expands %1 to %9; the digit counts from one, so %1 takes arguments[0]. Just one digit is read:
// %12 is argument 1 followed by a literal 2. A % without such a digit is copied as it stands.
std::string Fill(const TraceCatalogueEntry& entry, const qv::TraceRecord& record)
{
    std::string text;
    for (const char* p = entry.format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            const std::size_t index = static_cast<std::size_t>(p[1] - '1');
            ++p;
            if (index < entry.arguments.size() && index < record.arguments.size()) {
                text += Render(entry.arguments[index], record.arguments[index]);
            } else {
                text += "<missing>";
            }
        } else {
            text += *p;
        }
    }
    // Blocks beyond the catalogue's kinds are appended in hex: with two kinds and four blocks, the
    // last two follow "[more:".
    if (record.arguments.size() > entry.arguments.size()) {
        text += " [more:" + RawArguments(record.arguments, entry.arguments.size()) + "]";
    }
    return text;
}

}  // namespace

std::string DecodeTraceRecord(const qv::TraceRecord& record)
{
    std::string line =
        Log::Format("%u %s thread %u ", record.sequence, TimeText(record.timestamp).c_str(), record.threadId);
    if (const TraceCatalogueEntry* entry = FindTraceMessage(record.messageGuid, record.number)) {
        return line + Log::Format("%s %u: ", entry->unit, record.number) + Fill(*entry, record);
    }
    return line + GuidText(record.messageGuid) +
           Log::Format(" %u: unknown message, %zu arguments:", record.number, record.arguments.size()) +
           RawArguments(record.arguments, 0);
}

int RunTraceCommand(const std::string& path, std::ostream& out, std::ostream& err)
{
    qv::TraceLogReader reader;
    if (!reader.Open(path)) {
        err << "quilvane trace: " << reader.Description() << "\n";
        return kExitFailure;
    }
    qv::TraceRecord record;
    for (;;) {
        switch (reader.Next(record)) {
        case qv::TraceLogReader::Status::Record: out << DecodeTraceRecord(record) << "\n"; break;
        case qv::TraceLogReader::Status::End: return kExitSuccess;
        case qv::TraceLogReader::Status::Damaged:
            // Flushed first, so the decoded records come out ahead of the error message when both
            // streams go to one terminal.
            out.flush();
            err << "quilvane trace: " << path << ": " << reader.Description() << "\n";
            return kExitFailure;
        }
    }
}

}  // namespace quilvane::host
