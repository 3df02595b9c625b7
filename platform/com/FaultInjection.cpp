/*
 * Decides whether a platform call is to fail on purpose. Faults come from two places: one for the
 * whole process, read from the environment on first use, and one per kind and thread, set by
 * QvInjectFault. Both let a number of calls pass and then fail a number of them. ShouldFail asks
 * the process fault first, so a call it fails does not use up the thread's counts.
 */
#include "FaultInjection.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Both numbers count down: with skip 2 and count 1, two calls pass, the third fails and later ones
// pass again.
struct FaultState {
    int skip = 0;
    int count = 0;
};

thread_local FaultState t_faults[QV_FAULT_KIND_COUNT];

// Indexed by QvFault, so the order must follow that enumeration.
constexpr const char* kFaultNames[QV_FAULT_KIND_COUNT] = {
    "allocation",    "cocreateguid", "stream-read", "stream-write", "new-part",
    "set-page-part", "codec",        "matrix",      "thread-token",
};

// The one fault a whole process runs with, from QUILVANE_FAULT; calls are counted over
// every thread, so the Nth call fails whichever thread makes it.
class ProcessFault {
public:
    ProcessFault()
    {
        const char* text = std::getenv("QUILVANE_FAULT");
        if (text == nullptr) {
            return;
        }
        // The form is NAME:SKIP or NAME:SKIP:COUNT, with a count of 1 by default: allocation:3
        // fails the fourth allocation, allocation:3:2 the fourth and fifth.
        std::string value = text;
        std::size_t colon = value.find(':');
        std::string name = value.substr(0, colon);
        for (int kind = 0; kind < QV_FAULT_KIND_COUNT; ++kind) {
            if (name == kFaultNames[kind]) {
                m_kind = kind;
            }
        }
        if (m_kind < 0 || colon == std::string::npos) {
            std::fprintf(stderr, "fault injection: cannot read QUILVANE_FAULT=%s\n", text);
            m_kind = -1;
            return;
        }
        char* end = nullptr;
        m_skip = std::strtoll(value.c_str() + colon + 1, &end, 10);
        m_count = (*end == ':') ? std::strtoll(end + 1, nullptr, 10) : 1;
    }
    ~ProcessFault()
    {
        // Runs at process exit. The number covers the calls that passed as well as those that
        // failed.
        if (m_kind >= 0) {
            std::fprintf(stderr, "fault injection: %s: %lld calls\n", kFaultNames[m_kind],
                         static_cast<long long>(m_seen.load()));
        }
    }
    ProcessFault(const ProcessFault&) = delete;
    ProcessFault& operator=(const ProcessFault&) = delete;

    bool Active() const noexcept { return m_kind >= 0; }
    bool ShouldFail(QvFault fault) noexcept
    {
        if (fault != m_kind) {
            return false;
        }
        // fetch_add returns how many calls came before, so with a skip of 3 the fourth call gets 3
        // and is the first to fail.
        long long call = m_seen.fetch_add(1);
        return call >= m_skip && call - m_skip < m_count;
    }

private:
    int m_kind = -1;
    long long m_skip = 0;
    long long m_count = 0;
    std::atomic<long long> m_seen{0};
};

ProcessFault& Process()
{
    static ProcessFault process;
    return process;
}

}  // namespace

extern "C" void QvInjectFault(QvFault fault, int skip, int count)
{
    if (fault < 0 || fault >= QV_FAULT_KIND_COUNT) {
        return;
    }
    // Replaces what was set for this kind on the calling thread alone. Negative numbers become
    // zero, and a count of zero disarms the fault.
    t_faults[fault] = FaultState{skip < 0 ? 0 : skip, count < 0 ? 0 : count};
}

extern "C" void QvClearFaults()
{
    for (auto& state : t_faults) {
        state = FaultState{};
    }
}

extern "C" const char* QvFaultName(QvFault fault)
{
    return (fault < 0 || fault >= QV_FAULT_KIND_COUNT) ? nullptr : kFaultNames[fault];
}

namespace qv::detail {

bool ShouldFail(QvFault fault) noexcept
{
    if (Process().ShouldFail(fault)) {
        return true;
    }
    FaultState& state = t_faults[fault];
    if (state.count == 0) {
        return false;
    }
    if (state.skip > 0) {
        --state.skip;
        return false;
    }
    --state.count;
    return true;
}

bool ProcessFaultActive() noexcept { return Process().Active(); }

}  // namespace qv::detail
