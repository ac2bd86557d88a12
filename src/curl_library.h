// libcurl set up for the whole process: its allocator, and the character set it reads host
// names in.
#pragma once

// libcurl set up for the process, with allocator hooks that end it with "Out of memory" when an
// allocation fails; torn down at the end. Construct one before the first download, while the
// process has one thread.
struct CurlLibrary {
    CurlLibrary() noexcept;
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;
};
