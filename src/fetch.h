// Downloading a page with libcurl: one transfer's set-up and outcome, and the one-URL download
// built on them.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <curl/curl.h>

#include "failure.h"

// libcurl set up for the process, with allocator hooks that end it with "Out of memory" when an
// allocation fails; torn down at the end. Construct one before the first download.
struct CurlLibrary {
    CurlLibrary() noexcept;
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;
};

struct FetchLimits {
    std::chrono::milliseconds timeout{0};  // connect plus the whole transfer; 0: none
    std::size_t max_page_size = static_cast<std::size_t>(-1);
};

// Whom a transfer trusts over TLS. With neither a bundle nor a directory named, libcurl's
// defaults: the system's store.
struct TlsTrust {
    std::optional<std::string> cacert;  // a PEM bundle: the certificates trusted
    std::optional<std::string> capath;  // a directory of certificates under their hashed names
    bool insecure = false;              // the server's certificate and name are not checked at all
};

// What a download gave: the body exactly as it arrived (NUL bytes included; an HTTP error page
// is a page) and what the server said of it.
struct FetchedPage {
    std::string body;
    std::optional<long> http_status;          // the last response's; none for file://
    std::string final_url;                    // after redirects
    std::optional<std::string> content_type;  // the last response's Content-Type, when it had one
};

// A failed download's reason is libcurl's own words, and anything it leaves unsaid about the URL.
using FetchResult = std::variant<FetchedPage, Failure>;

// One transfer's state, which libcurl writes into while the transfer runs: it must stay at one
// address from prepare_transfer to finish_transfer.
struct Transfer {
    std::string url;
    FetchLimits limits;
    TlsTrust trust;
    std::string body;
    bool head_open = false;     // inside an HTTP response head
    bool too_large = false;     // the body grew past limits.max_page_size
    char error[CURL_ERROR_SIZE] = {};
};

// Sets the easy handle up for the transfer: redirects followed (30 at most, to http and https
// only), http, https and file URLs only, a compressed transfer asked for, kestrum's User-Agent,
// the limits, the TLS trust.
void prepare_transfer(CURL* curl, Transfer& transfer);

// What the finished transfer gave, from libcurl's result code; the body moves out of `transfer`.
FetchResult finish_transfer(CURL* curl, CURLcode result, Transfer& transfer);

// Downloads one URL.
FetchResult fetch_url(const std::string& url, const FetchLimits& limits = {}, const TlsTrust& trust = {});

// The charset a Content-Type value names, when it is one a parser may be asked for: a token of
// letters, digits and "-_.:+" only (never empty: an empty name would make iconv use the locale's).
std::optional<std::string> charset_of(const std::string& content_type);
