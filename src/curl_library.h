// libcurl set up for the whole process: its allocator, and the character set it reads host
// names in.
#pragma once

#include <cstdint>

// libcurl set up for the process, torn down at the end. Construct one before the first download,
// while the process has one thread. Its allocator hooks end the process with "Out of memory"
// when an allocation fails, except in batch mode once pages take shortages as their failures
// (page_memory.h): there a refused allocation is tried again briefly and then handed to libcurl
// as the null pointer it takes for running out of memory, which fails the transfer that asked.
struct CurlLibrary {
    CurlLibrary() noexcept;
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;
};

// How many of libcurl's allocations have been refused so far, in the whole process.
std::uint64_t libcurl_refused_allocations() noexcept;
