#include "common/StopSignals.h"

#include <pthread.h>

#include <cerrno>

namespace quilvane::host {

namespace {

// The wake-up Finish sends; blocked like the stop signals, so it is only ever taken by Wait.
int WakeSignal() { return SIGRTMIN; }

}  // namespace

StopSignals::StopSignals()
{
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGINT);
    sigaddset(&m_set, SIGTERM);
    sigaddset(&m_set, WakeSignal());
    m_owner = pthread_self();
    pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
}

StopSignals::~StopSignals()
{
    // Take what is pending before the block ends, unless an outer block still holds them.
    if (!sigismember(&m_previous, SIGINT) || !sigismember(&m_previous, SIGTERM)) {
        while (Poll() != 0) {}
    }
    // A wake-up that was sent but not taken must not reach its default action.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    const timespec none{0, 0};
    while (sigtimedwait(&wake, nullptr, &none) > 0) {}
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

int StopSignals::Wait(std::chrono::milliseconds timeout)
{
    const auto nanoseconds = std::chrono::nanoseconds(timeout).count();
    timespec wait{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    int signal = -1;
    do {
        signal = sigtimedwait(&m_set, nullptr, &wait);
    } while (signal < 0 && errno == EINTR);
    // The wake-up is not a stop, and neither is a time-out.
    if (signal != SIGINT && signal != SIGTERM) {
        return 0;
    }
    if (m_taken == 0) {
        m_taken = signal;
    }
    return signal;
}

void StopSignals::Finish() const noexcept { pthread_kill(m_owner, WakeSignal()); }

}  // namespace quilvane::host
