// A file descriptor owned by the scope that opened it (a signalfd, an eventfd): closed when the
// scope ends.
#pragma once

#include <unistd.h>

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int opened) noexcept : fd{opened} {}
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};
