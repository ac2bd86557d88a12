#include "out_of_memory.h"

#include <unistd.h>

void exit_out_of_memory() noexcept
{
    // Neither stdio nor the allocator may be used here: the stream could be mid-update on
    // another thread, and memory is what just ran out.
    constexpr char message[] = "Out of memory\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(1);
}
