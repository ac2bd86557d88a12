#include "stop_signals.h"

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
    signalfd_siginfo received{};
    if (::read(fd.fd, &received, sizeof received) == static_cast<ssize_t>(sizeof received)) {
        return static_cast<int>(received.ssi_signo);
    }
    return 0;
}

int StopSignals::end_by(int signal) const noexcept
{
    std::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    return 128 + signal;
}

}  // namespace batch
