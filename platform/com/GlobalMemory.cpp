// Global and local memory blocks.
//
// An HGLOBAL is the address of a block record that owns the data, so a block can grow
// without its handle changing. Every live handle is kept in a set: a stale or foreign
// handle is refused with ERROR_INVALID_HANDLE instead of being dereferenced.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "FaultInjection.h"
#include "GlobalMemory.h"
#include "qv/memory.h"
#include "qv/text.h"

namespace {

// Far beyond any part or image the system handles; larger requests fail cleanly.
constexpr SIZE_T kLargestBlock = SIZE_T{1} << 40;

// The record behind an HGLOBAL. size is what the caller asked for, capacity what data really has
// room for; capacity is at least one and never below size.
struct GlobalBlock {
    SIZE_T size = 0;
    SIZE_T capacity = 0;
    LONG locks = 0;
    unsigned char* data = nullptr;
};

// The global set holds addresses of GlobalBlock records, the local set the data addresses
// themselves. The mutex guards the sets, not the fields of a block.
struct Handles {
    std::mutex lock;
    std::unordered_set<const void*> global;
    std::unordered_set<const void*> local;
};

Handles& LiveHandles()
{
    static auto* handles = new Handles;  // outlives every static destructor that frees memory
    return *handles;
}

// Looks the address up before casting it, so an unknown handle is never read. Unlike FindOrFail it
// leaves the last error alone, which lets IsGlobalBlock ask without side effects.
GlobalBlock* Find(HGLOBAL block)
{
    Handles& handles = LiveHandles();
    std::lock_guard guard(handles.lock);
    return handles.global.count(block) != 0 ? static_cast<GlobalBlock*>(block) : nullptr;
}

GlobalBlock* FindOrFail(HGLOBAL block)
{
    GlobalBlock* found = Find(block);
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return found;
}

}  // namespace

namespace qv::detail {

bool IsGlobalBlock(HGLOBAL block) { return Find(block) != nullptr; }

}  // namespace qv::detail

extern "C" HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if (bytes > kLargestBlock || qv::detail::ShouldFail(QV_FAULT_ALLOCATION)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* block = new (std::nothrow) GlobalBlock;
    // Zero-sized blocks still get one byte, so GlobalLock always has an address to give.
    unsigned char* data = block == nullptr ? nullptr
                          : (flags & GMEM_ZEROINIT) != 0
                              ? static_cast<unsigned char*>(std::calloc(1, bytes ? bytes : 1))
                              : static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    if (data == nullptr) {
        // Also reached when the record itself could not be allocated; deleting null does nothing.
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->size = bytes;
    block->capacity = bytes ? bytes : 1;
    block->data = data;
    try {
        Handles& handles = LiveHandles();
        std::lock_guard guard(handles.lock);
        handles.global.insert(block);
    } catch (...) {
        // Inserting into the set may throw. The block is not registered then, so both allocations
        // are undone here.
        std::free(data);
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return block;
}

extern "C" HGLOBAL GlobalReAlloc(HGLOBAL handle, SIZE_T bytes, UINT flags)
{
    GlobalBlock* block = FindOrFail(handle);
    if (block == nullptr) {
        return nullptr;
    }
    // Shrinking, or growing within the capacity, does not call the allocator, so it cannot fail
    // and leaves the data where it is.
    if (bytes > block->capacity) {
        if (bytes > kLargestBlock || qv::detail::ShouldFail(QV_FAULT_ALLOCATION)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // Grow geometrically, so a stream written in small pieces stays linear.
        SIZE_T capacity = block->capacity + block->capacity / 2;
        // From a capacity of 100, a request for 120 gets 150, while one for 400 gets exactly 400.
        // The second test keeps the extra room from passing the limit.
        if (capacity < bytes || capacity > kLargestBlock) {
            capacity = bytes;
        }
        // The data may move here even while the block is locked, so addresses from an earlier
        // GlobalLock must be fetched again. The result goes into a separate variable because on
        // failure the block still owns its old data.
        auto* data = static_cast<unsigned char*>(std::realloc(block->data, capacity));
        if (data == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        block->data = data;
        block->capacity = capacity;
    }
    // Clears from the old size, not the old capacity, since a shrink leaves old bytes behind:
    // going from 100 to 40 and then to 80 clears bytes 40 to 79. It has to come before size is
    // updated.
    if ((flags & GMEM_ZEROINIT) != 0 && bytes > block->size) {
        std::memset(block->data + block->size, 0, bytes - block->size);
    }
    block->size = bytes;
    return handle;
}

extern "C" LPVOID GlobalLock(HGLOBAL handle)
{
    GlobalBlock* block = FindOrFail(handle);
    if (block == nullptr) {
        return nullptr;
    }
    ++block->locks;
    return block->data;
}

// FALSE stands for both an error and the last unlock, and the last error tells them apart. After
// two locks, the first unlock returns TRUE, the second FALSE with ERROR_SUCCESS, and a third FALSE
// with ERROR_NOT_LOCKED.
extern "C" BOOL GlobalUnlock(HGLOBAL handle)
{
    GlobalBlock* block = FindOrFail(handle);
    if (block == nullptr) {
        return FALSE;
    }
    if (block->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--block->locks > 0) {
        return TRUE;
    }
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

extern "C" SIZE_T GlobalSize(HGLOBAL handle)
{
    GlobalBlock* block = FindOrFail(handle);
    // A live block of size zero also gives 0, but without setting the last error.
    return block == nullptr ? 0 : block->size;
}

// Returns null on success and the handle itself on failure. The lock count is not consulted, so a
// locked block is freed too.
extern "C" HGLOBAL GlobalFree(HGLOBAL handle)
{
    if (handle == nullptr) {
        return nullptr;
    }
    {
        Handles& handles = LiveHandles();
        std::lock_guard guard(handles.lock);
        // Looking up and removing are one step under the lock, so of two threads freeing the same
        // handle just one goes on to free the memory.
        if (handles.global.erase(handle) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return handle;
        }
    }
    auto* block = static_cast<GlobalBlock*>(handle);
    std::free(block->data);
    delete block;
    return nullptr;
}

// The handle is the data address itself, with no record behind it; only membership in the local
// set is kept.
extern "C" HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    if (bytes > kLargestBlock || qv::detail::ShouldFail(QV_FAULT_ALLOCATION)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* data = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (data == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        Handles& handles = LiveHandles();
        std::lock_guard guard(handles.lock);
        handles.local.insert(data);
    } catch (...) {
        std::free(data);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return data;
}

extern "C" HLOCAL LocalFree(HLOCAL block)
{
    if (block == nullptr) {
        return nullptr;
    }
    {
        Handles& handles = LiveHandles();
        std::lock_guard guard(handles.lock);
        // Only the exact address from LocalAlloc matches. A pointer into the middle of a block or
        // a global handle is refused and returned to the caller.
        if (handles.local.erase(block) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return block;
        }
    }
    std::free(block);
    return nullptr;
}
