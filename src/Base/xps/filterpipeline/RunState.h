// The running flag an operation's part loop reads between parts.
#pragma once

#include <atomic>

#include "qv/base.h"

namespace quilvane {

// Reference counted, so a shutdown on another thread can hold it as long as it needs.
// The flag is written with one fixed value and read between parts, never under a lock.
class RunState {
public:
    ULONG AddRef() noexcept { return ++m_refCount; }
    ULONG Release() noexcept
    {
        const ULONG count = --m_refCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    bool IsRunning() const noexcept { return m_running.load(std::memory_order_relaxed) != 0; }
    void Stop() noexcept { m_running.store(0, std::memory_order_relaxed); }

private:
    ~RunState() = default;

    std::atomic<ULONG> m_refCount{1};
    std::atomic<LONG> m_running{1};
};

}  // namespace quilvane
