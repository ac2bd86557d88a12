// The stop signals of batch mode: SIGINT and SIGTERM, blocked in every thread and seen through a
// descriptor that the transfer loop polls beside libcurl's sockets (and the writer beside
// standard output), so that no work is done in a signal handler.
#pragma once

#include <csignal>

#include "descriptor.h"

namespace batch {

// SIGINT and SIGTERM, blocked from here on in this thread and in every thread started from it
// (libcurl's resolver threads included). One that comes stays pending until the process ends by
// it, so the descriptor is readable from the moment it comes for every wait that watches it: the
// loop's, and the writer's wait for room on standard output.
struct StopSignals {
    sigset_t set = make_set();
    Descriptor fd{open_blocked(set)};

    static sigset_t make_set() noexcept;
    static int open_blocked(const sigset_t& signals) noexcept;

    // The signal that has come, 0 for none.
    int received() const noexcept;

    // Ends the process as the signal ends a program, so that a calling shell sees 128 + its
    // number and stops too. The other threads go with it.
    [[noreturn]] void end_by(int signal) const noexcept;
};

}  // namespace batch
