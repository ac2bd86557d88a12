#include "stop_signals.h"

#include <initializer_list>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace batch {

sigset_t StopSignals::make_set() noexcept
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

int StopSignals::open_blocked(const sigset_t& signals) noexcept
{
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
}

int StopSignals::received() const noexcept
{
    // Asked of the pending set rather than read from the descriptor, so that the signal stays
    // pending and the descriptor readable for every other wait that watches it.
    sigset_t pending;
    if (::sigpending(&pending) != 0) {
        return 0;
    }
    for (const int signal : {SIGINT, SIGTERM}) {
        if (sigismember(&pending, signal) == 1) {
            return signal;
        }
    }
    return 0;
}

void StopSignals::end_by(int signal) const noexcept
{
    std::signal(signal, SIG_DFL);
    // The pending signal is delivered here and ends the process, whatever its other threads are
    // doing (one may be blocked in a write(2) that nothing else interrupts).
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace batch
