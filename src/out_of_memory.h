// What kestrum does when memory runs out, wherever that happens: in libxml2's or libcurl's
// allocator hooks, or as std::bad_alloc in its own code.
#pragma once

// Writes "Out of memory" to standard error and ends the process at once with status 1.
//
// Ending the process on the spot is sound because nothing is written to standard output before
// the report is whole: a run that stops here leaves standard output empty. It is also the only
// safe answer inside libxml2, whose parser does not stop when an allocation fails and can then
// loop or build a cut tree. Safe to call from any thread and from inside either library. In batch
// mode it is the last resort: a page's work or a download that runs out of memory fails that URL
// alone (page_memory.h), and this ends the run only when not even the reserves kept for that are
// left.
[[noreturn]] void exit_out_of_memory() noexcept;

// What an allocator hook hands on: the memory it got, or nothing at all, because a failed
// allocation ends the process here. No library ever sees a null pointer from kestrum's hooks.
inline void* allocated_or_exit(void* memory) noexcept
{
    if (memory == nullptr) {
        exit_out_of_memory();
    }
    return memory;
}
