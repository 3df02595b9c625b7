// SIGINT and SIGTERM as requests to stop: blocked in every thread while a job runs, so they
// are taken at the points where stopping is safe (between parts, before the commit) and
// never kill the process half-way through writing its outputs.
#pragma once

#include <signal.h>

#include <chrono>

namespace quilvane::host {

class StopSignals {
public:
    // Blocks the stop signals in the calling thread and every thread it starts later.
    StopSignals();
    // Signals that arrived and were not taken are dropped with the block: once the outputs
    // are committed, the job is done.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The stop signal that arrived within the wait (0 for none). The first one taken is kept.
    int Wait(std::chrono::milliseconds timeout);
    int Poll() { return Wait(std::chrono::milliseconds(0)); }
    int Taken() const noexcept { return m_taken; }

private:
    sigset_t m_set;
    sigset_t m_previous;
    int m_taken = 0;
};

// The shell's status for a process ended by a signal: 130 for SIGINT, 143 for SIGTERM.
inline constexpr int ExitStatusOfSignal(int signal) { return 128 + signal; }

}  // namespace quilvane::host
