/*
 * Registers the module's control block with the system's event tracing, takes enable and disable
 * requests for it, and writes failure records. RegisterTraceProvider publishes the block in
 * g_traceControlList, TraceControlCallback fills in logger, level and flags, and the trace sites
 * read them through TraceEnabledFor. UnregisterTraceProvider puts the list head back to its own
 * address, which switches the sites off again.
 */
#include "logging/TraceProvider.h"

#include <cstring>
#include <cwchar>

namespace quilvane {

std::atomic<TraceControlBlock*> g_traceControlList{TraceNotRegistered()};

namespace {

TraceControlBlock g_controlBlock{};

void ResetBlock(TraceControlBlock& block) noexcept
{
    block.next = nullptr;
    block.registrationHandle = 0;
    block.loggerHandle.store(0, std::memory_order_relaxed);
    block.flagCount = 1;
    block.level.store(0, std::memory_order_relaxed);
    block.options = 0;
    block.enableFlags.store(0, std::memory_order_relaxed);
    block.controlGuid = &kTraceControlGuid;
}

// Substitutes for strings a record cannot carry as they are.
constexpr char kNullNarrow[] = "NULL";
constexpr wchar_t kNullWide[] = L"NULL";
constexpr wchar_t kEmptyWide[] = L"<NULL>";

}  // namespace

TraceControlBlock& ModuleTraceControlBlock() noexcept { return g_controlBlock; }

void RegisterTraceProvider() noexcept
{
    // Reset first: a session that is already running can call TraceControlCallback from inside
    // RegisterTraceGuidsW, and a later reset would wipe what it stored. Until that callback runs
    // the flags are 0, so trace sites stay silent.
    ResetBlock(g_controlBlock);
    g_traceControlList.store(&g_controlBlock, std::memory_order_release);
    for (TraceControlBlock* block = &g_controlBlock; block != nullptr; block = block->next) {
        TRACE_GUID_REGISTRATION registration{block->controlGuid, nullptr};
        // Tracing is best effort: the module works the same without a provider.
        (void)RegisterTraceGuidsW(TraceControlCallback, block, block->controlGuid, 1, &registration, nullptr, nullptr,
                                  &block->registrationHandle);
    }
}

void UnregisterTraceProvider() noexcept
{
    TraceControlBlock* head = g_traceControlList.load(std::memory_order_acquire);
    // The marker is the address of the list head, not a real block, so it must be ruled out before
    // the loop follows it.
    if (head == TraceNotRegistered()) {
        return;
    }
    for (TraceControlBlock* block = head; block != nullptr; block = block->next) {
        // A handle of 0 means that registration gave none, so there is nothing to give back.
        if (block->registrationHandle != 0) {
            UnregisterTraceGuids(block->registrationHandle);
            block->registrationHandle = 0;
        }
    }
    g_traceControlList.store(TraceNotRegistered(), std::memory_order_release);
}

ULONG TraceControlCallback(WMIDPREQUESTCODE requestCode, PVOID context, ULONG* bufferSize, PVOID buffer) noexcept
{
    if (bufferSize != nullptr) {
        *bufferSize = 0;
    }
    // A disable request keeps these zeros and stores them below, which turns off each flag. Other
    // request codes return early and leave the block as it was.
    TRACEHANDLE logger = 0;
    UCHAR level = 0;
    ULONG flags = 0;
    if (requestCode == WMI_ENABLE_EVENTS) {
        logger = GetTraceLoggerHandle(buffer);
        level = GetTraceEnableLevel(logger);
        flags = GetTraceEnableFlags(logger);
    } else if (requestCode != WMI_DISABLE_EVENTS) {
        return ERROR_INVALID_PARAMETER;
    }
    auto* block = static_cast<TraceControlBlock*>(context);
    if (block == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    block->loggerHandle.store(logger, std::memory_order_relaxed);
    block->level.store(level, std::memory_order_relaxed);
    block->enableFlags.store(flags, std::memory_order_relaxed);
    return ERROR_SUCCESS;
}

void TraceFailure(HRESULT hr, const char* file, int line, const wchar_t* text) noexcept
{
    TraceControlBlock* block = TraceEnabledFor(kTraceFlagFailure);
    if (block == nullptr) {
        return;
    }
    const char* fileArgument = file != nullptr ? file : kNullNarrow;
    // Null becomes "NULL" and empty text "<NULL>", so a reader of the log can tell them apart.
    const wchar_t* textArgument = text == nullptr ? kNullWide : (*text == L'\0' ? kEmptyWide : text);
    // Arguments go as address and byte count, ended by a null pointer. Text counts include the
    // terminating zero: a null file is sent as "NULL" with 5 bytes.
    TraceMessage(block->loggerHandle.load(std::memory_order_relaxed), kTraceMessageFlags, &kEntryFailureMessageGuid,
                 kEntryFailure, static_cast<const void*>(&hr), SIZE_T{sizeof hr},
                 static_cast<const void*>(fileArgument), SIZE_T{std::strlen(fileArgument) + 1},
                 static_cast<const void*>(&line), SIZE_T{sizeof line}, static_cast<const void*>(textArgument),
                 SIZE_T{(std::wcslen(textArgument) + 1) * sizeof(wchar_t)}, nullptr);
}

}  // namespace quilvane
