// Providers, sessions and the records they write.
//
// Two locks: `callbacks` serialises every call into a provider's control callback with
// registration and unregistration (so no callback runs into a module being unloaded);
// `state` guards the tables and is never held while a callback runs, because callbacks
// ask for their level and flags.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TraceLogFormat.h"
#include "qv/combase.h"
#include "qv/etw.h"
#include "qv/text.h"

namespace {

using namespace qv::tracelog;

struct Session {
    TRACEHANDLE id = 0;
    std::mutex writeLock;
    std::FILE* file = nullptr;  // null once the session has stopped
    std::atomic<ULONG> sequence{0};
};

// There is at most one entry per session and control GUID, and position in the table matters: for
// a given GUID the later entry wins.
struct Enablement {
    TRACEHANDLE logger;
    TRACEHANDLE session;
    GUID control;
    UCHAR level;
    ULONG flags;
};

struct Registration {
    TRACEHANDLE handle;
    GUID control;
    WMIDPREQUEST callback;
    PVOID context;
};

// Holds a copy of the registration, not a pointer, because the notice outlives the hold on `state`
// under which it was gathered.
struct Notice {
    Registration target;
    WMIDPREQUESTCODE code;
    TRACEHANDLE logger;
};

// When both locks are needed, `callbacks` is taken before `state`; the reverse order could
// deadlock.
struct EtwState {
    std::mutex callbacks;
    std::mutex state;
    std::vector<std::shared_ptr<Session>> sessions;
    std::vector<Enablement> enablements;
    std::vector<Registration> registrations;
    // Shared by registrations, sessions and loggers, so a handle of one kind does not match
    // another. Counting starts at 1, which leaves 0 free to mean no handle.
    TRACEHANDLE nextHandle = 1;
};

std::atomic<ULONG64> g_traceMessageCalls{0};

EtwState& Etw()
{
    static auto* state = new EtwState;  // providers may unregister from static destructors
    return *state;
}

// The enablement that applies to a control GUID now: the latest one. Caller holds `state`.
const Enablement* CurrentEnablement(EtwState& etw, const GUID& control)
{
    // New enablements are appended, so the search runs from the back. With session A and then B
    // enabled for one GUID, B's entry is found; once B's is erased, A's applies again. The
    // returned pointer goes stale as soon as the vector changes.
    for (auto it = etw.enablements.rbegin(); it != etw.enablements.rend(); ++it) {
        if (it->control == control) {
            return &*it;
        }
    }
    return nullptr;
}

// What every provider of the control GUID must hear after a change. Caller holds `state`.
void CollectNotices(EtwState& etw, const GUID& control, std::vector<Notice>& notices)
{
    // Losing one enablement need not mean a disable. With loggers 5 and 6 on one GUID, dropping 6
    // announces an enable with 5; dropping 5 as well announces a disable with 0.
    const Enablement* current = CurrentEnablement(etw, control);
    for (const auto& registration : etw.registrations) {
        if (registration.control == control) {
            notices.push_back(Notice{registration, current != nullptr ? WMI_ENABLE_EVENTS : WMI_DISABLE_EVENTS,
                                     current != nullptr ? current->logger : 0});
        }
    }
}

// Caller holds `callbacks` but not `state`.
void Deliver(const std::vector<Notice>& notices)
{
    // The node and size live in this stack frame, so a callback may use them only until it
    // returns. It must not register, unregister, enable, disable or stop, since those lock
    // `callbacks` again on the same thread.
    for (const auto& notice : notices) {
        WNODE_HEADER node{};
        node.BufferSize = sizeof node;
        node.HistoricalContext = notice.logger;
        node.Guid = notice.target.control;
        ULONG size = sizeof node;
        notice.target.callback(notice.code, notice.target.context, &size, &node);
    }
}

std::shared_ptr<Session> FindSession(EtwState& etw, TRACEHANDLE id)
{
    for (const auto& session : etw.sessions) {
        if (session->id == id) {
            return session;
        }
    }
    return nullptr;
}

// Removes one enablement and gathers the notices; caller holds `state`.
void RemoveEnablement(EtwState& etw, TRACEHANDLE session, const GUID& control, std::vector<Notice>& notices)
{
    // QvEnableTraceProvider erases an old pair before adding it again, so the first match is the
    // only one. Without a match, no notice is gathered.
    for (auto it = etw.enablements.begin(); it != etw.enablements.end(); ++it) {
        if (it->session == session && it->control == control) {
            etw.enablements.erase(it);
            CollectNotices(etw, control, notices);
            return;
        }
    }
}

ULONG64 Now()
{
    FILETIME now{};
    CoFileTimeNow(&now);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (ULONG64{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

}  // namespace

// Adds the provider and, if its GUID is already enabled, calls it back before returning. The
// handle is stored first, so the callback can already read it. The unnamed parameters have no
// effect.
extern "C" ULONG RegisterTraceGuidsW(WMIDPREQUEST requestAddress, PVOID requestContext, const GUID* controlGuid, ULONG,
                                     TRACE_GUID_REGISTRATION*, LPCWSTR, LPCWSTR, TRACEHANDLE* registrationHandle)
{
    if (requestAddress == nullptr || controlGuid == nullptr || registrationHandle == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    EtwState& etw = Etw();
    std::lock_guard callbacks(etw.callbacks);
    std::vector<Notice> notices;
    try {
        std::lock_guard state(etw.state);
        const Registration registration{etw.nextHandle++, *controlGuid, requestAddress, requestContext};
        etw.registrations.push_back(registration);
        *registrationHandle = registration.handle;
        if (const Enablement* current = CurrentEnablement(etw, *controlGuid)) {
            notices.push_back(Notice{registration, WMI_ENABLE_EVENTS, current->logger});
        }
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    Deliver(notices);
    return ERROR_SUCCESS;
}

// Waits for a running delivery to finish, because that holds `callbacks`. Once this returns, the
// callback is neither running nor called again for this handle.
extern "C" ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle)
{
    EtwState& etw = Etw();
    std::lock_guard callbacks(etw.callbacks);
    std::lock_guard state(etw.state);
    for (auto it = etw.registrations.begin(); it != etw.registrations.end(); ++it) {
        if (it->handle == registrationHandle) {
            etw.registrations.erase(it);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_INVALID_HANDLE;
}

extern "C" TRACEHANDLE GetTraceLoggerHandle(PVOID buffer)
{
    if (buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return static_cast<const WNODE_HEADER*>(buffer)->HistoricalContext;
}

// Takes only `state`, so a callback can call it during delivery. A stored level of 0 returns the
// same value as an unknown logger, but only the latter sets the last error.
extern "C" UCHAR GetTraceEnableLevel(TRACEHANDLE logger)
{
    EtwState& etw = Etw();
    std::lock_guard state(etw.state);
    for (const auto& enablement : etw.enablements) {
        if (enablement.logger == logger) {
            return enablement.level;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

extern "C" ULONG GetTraceEnableFlags(TRACEHANDLE logger)
{
    EtwState& etw = Etw();
    std::lock_guard state(etw.state);
    for (const auto& enablement : etw.enablements) {
        if (enablement.logger == logger) {
            return enablement.flags;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

// Gathers the arguments, finds the session through the logger, builds the whole record in memory
// and writes it under the session's lock. Arguments are pairs of an address and a SIZE_T length,
// ended by a null address.
extern "C" ULONG TraceMessage(TRACEHANDLE logger, ULONG messageFlags, const GUID* messageGuid, USHORT messageNumber,
                              ...)
{
    g_traceMessageCalls.fetch_add(1, std::memory_order_relaxed);
    struct Argument {
        const void* address;
        SIZE_T length;
    };
    Argument arguments[kMaxArguments];
    std::size_t count = 0;
    std::size_t total = kRecordFixedSize;
    bool tooLarge = false;
    va_list list;
    va_start(list, messageNumber);
    while (const void* address = va_arg(list, const void*)) {
        const SIZE_T length = va_arg(list, SIZE_T);
        // Checked before storing, so the array cannot overrun, and before adding, so a length near
        // the top of SIZE_T cannot wrap total into the allowed range.
        if (count == kMaxArguments || length > kMaxRecordSize) {
            tooLarge = true;
            break;
        }
        arguments[count++] = Argument{address, length};
        // Each argument carries a four-byte length prefix: lengths 3 and 10 add 7 and 14, 21 in
        // all, to the fixed size.
        total += 4 + length;
    }
    va_end(list);
    if (tooLarge || total > kMaxRecordSize || ((messageFlags & TRACE_MESSAGE_GUID) != 0 && messageGuid == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::shared_ptr<Session> session;
    {
        EtwState& etw = Etw();
        std::lock_guard state(etw.state);
        for (const auto& enablement : etw.enablements) {
            if (enablement.logger == logger) {
                session = FindSession(etw, enablement.session);
                break;
            }
        }
    }
    if (!session) {
        return ERROR_INVALID_HANDLE;
    }
    std::string record;
    try {
        record.reserve(total);
        // The fixed fields are written even when their flag is off, with zeros in place, so the
        // layout does not vary. A field added here must also be counted in kRecordFixedSize, or
        // the stored total would not match the bytes.
        PutU32(record, static_cast<std::uint32_t>(total));
        PutU16(record, messageNumber);
        PutU16(record, static_cast<std::uint16_t>(messageFlags));
        const GUID guid = (messageFlags & TRACE_MESSAGE_GUID) != 0 ? *messageGuid : GUID_NULL;
        PutU32(record, guid.Data1);
        PutU16(record, guid.Data2);
        PutU16(record, guid.Data3);
        record.append(reinterpret_cast<const char*>(guid.Data4), 8);
        // Numbering starts at 1 in each session; 0 marks a record without a number, and such a
        // record uses none up.
        PutU32(record, (messageFlags & TRACE_MESSAGE_SEQUENCE) != 0 ? ++session->sequence : 0);
        PutU64(record, (messageFlags & TRACE_MESSAGE_TIMESTAMP) != 0 ? Now() : 0);
        PutU32(record, (messageFlags & TRACE_MESSAGE_SYSTEMINFO) != 0 ? static_cast<std::uint32_t>(gettid()) : 0);
        PutU32(record, static_cast<std::uint32_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
            PutU32(record, static_cast<std::uint32_t>(arguments[i].length));
            record.append(static_cast<const char*>(arguments[i].address), arguments[i].length);
        }
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::lock_guard write(session->writeLock);
    // The session may have been stopped after the lookup; QvStopTraceSession clears file under
    // this same lock.
    if (session->file == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    // Flushed per record, so a log stays readable up to the last record if the process dies.
    if (std::fwrite(record.data(), 1, record.size(), session->file) != record.size() ||
        std::fflush(session->file) != 0) {
        return ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

namespace {

// Takes over file: the failure returns close it, so callers must not.
ULONG StartSessionOn(std::FILE* file, TRACEHANDLE* sessionHandle)
{
    std::shared_ptr<Session> session;
    try {
        session = std::make_shared<Session>();
    } catch (...) {
        std::fclose(file);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    session->file = file;
    std::string header(kMagic, sizeof kMagic);
    PutU32(header, kVersion);
    PutU32(header, 0);
    if (std::fwrite(header.data(), 1, header.size(), session->file) != header.size() ||
        std::fflush(session->file) != 0) {
        std::fclose(session->file);
        session->file = nullptr;
        return ERROR_WRITE_FAULT;
    }
    // No other thread can reach the session until it is in the table, so the header written above
    // comes before any record and needed no writeLock.
    EtwState& etw = Etw();
    try {
        std::lock_guard state(etw.state);
        session->id = etw.nextHandle++;
        etw.sessions.push_back(session);
    } catch (...) {
        std::fclose(session->file);
        session->file = nullptr;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *sessionHandle = session->id;
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" ULONG QvStartTraceSession(const char* logFile, TRACEHANDLE* sessionHandle)
{
    if (logFile == nullptr || sessionHandle == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *sessionHandle = 0;
    std::FILE* file = std::fopen(logFile, "wb");
    if (file == nullptr) {
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    }
    return StartSessionOn(file, sessionHandle);
}

extern "C" ULONG QvStartTraceSessionOnDescriptor(int descriptor, TRACEHANDLE* sessionHandle)
{
    if (descriptor < 0 || sessionHandle == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *sessionHandle = 0;
    // The session gets its own descriptor, so the caller still has to close the one passed in. The
    // minimum of 3 keeps clear of the standard streams, and the duplicate is not inherited across
    // exec.
    const int own = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    std::FILE* file = own >= 0 ? fdopen(own, "wb") : nullptr;
    if (file == nullptr) {
        if (own >= 0) {
            close(own);
        }
        return ERROR_INVALID_HANDLE;
    }
    return StartSessionOn(file, sessionHandle);
}

extern "C" ULONG QvEnableTraceProvider(TRACEHANDLE sessionHandle, const GUID* controlGuid, UCHAR level, ULONG flags)
{
    if (controlGuid == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    EtwState& etw = Etw();
    std::lock_guard callbacks(etw.callbacks);
    std::vector<Notice> notices;
    try {
        std::lock_guard state(etw.state);
        if (!FindSession(etw, sessionHandle)) {
            return ERROR_INVALID_HANDLE;
        }
        // Enabling again keeps the logger handle and moves it to the front as the latest.
        TRACEHANDLE logger = 0;
        for (auto it = etw.enablements.begin(); it != etw.enablements.end(); ++it) {
            if (it->session == sessionHandle && it->control == *controlGuid) {
                logger = it->logger;
                etw.enablements.erase(it);
                break;
            }
        }
        if (logger == 0) {
            logger = etw.nextHandle++;
        }
        // The back of the vector is the latest place, so this entry now outranks those of other
        // sessions for the same GUID.
        etw.enablements.push_back(Enablement{logger, sessionHandle, *controlGuid, level, flags});
        CollectNotices(etw, *controlGuid, notices);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    Deliver(notices);
    return ERROR_SUCCESS;
}

extern "C" ULONG QvDisableTraceProvider(TRACEHANDLE sessionHandle, const GUID* controlGuid)
{
    if (controlGuid == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    EtwState& etw = Etw();
    std::lock_guard callbacks(etw.callbacks);
    std::vector<Notice> notices;
    try {
        std::lock_guard state(etw.state);
        if (!FindSession(etw, sessionHandle)) {
            return ERROR_INVALID_HANDLE;
        }
        RemoveEnablement(etw, sessionHandle, *controlGuid, notices);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    Deliver(notices);
    return ERROR_SUCCESS;
}

// Removes the session's enablements, then the session, tells the providers, and closes the file
// last. A second stop finds no table entry and gets ERROR_INVALID_HANDLE, so the file is closed
// once.
extern "C" ULONG QvStopTraceSession(TRACEHANDLE sessionHandle)
{
    EtwState& etw = Etw();
    std::lock_guard callbacks(etw.callbacks);
    std::vector<Notice> notices;
    std::shared_ptr<Session> session;
    try {
        std::lock_guard state(etw.state);
        session = FindSession(etw, sessionHandle);
        if (!session) {
            return ERROR_INVALID_HANDLE;
        }
        // The GUIDs are copied first because RemoveEnablement erases from the vector this loop
        // walks.
        std::vector<GUID> controls;
        for (const auto& enablement : etw.enablements) {
            if (enablement.session == sessionHandle) {
                controls.push_back(enablement.control);
            }
        }
        for (const auto& control : controls) {
            RemoveEnablement(etw, sessionHandle, control, notices);
        }
        std::erase(etw.sessions, session);
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    Deliver(notices);
    std::lock_guard write(session->writeLock);
    const bool closed = std::fclose(session->file) == 0;
    session->file = nullptr;
    return closed ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

extern "C" ULONG64 QvTraceMessageCallCount() { return g_traceMessageCalls.load(std::memory_order_relaxed); }
