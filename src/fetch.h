// Downloading a page with libcurl.
#pragma once

#include <optional>
#include <string>

// libcurl set up for the process, with allocator hooks that end it with "Out of memory" when an
// allocation fails; torn down at the end. Construct one before the first download.
struct CurlLibrary {
    CurlLibrary() noexcept;
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;
};

// Downloads the URL, following up to 30 redirects, and returns the body exactly as it arrived
// (NUL bytes included; an HTTP error page is a page). std::nullopt when the transfer failed.
std::optional<std::string> fetch_url(const std::string& url);
