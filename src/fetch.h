// Downloading a page with libcurl: what is refused before a transfer, one transfer's set-up, its
// retries and its outcome, and the one-URL download built on them. Batch mode runs the same
// transfers on a multi handle.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <curl/curl.h>

#include "archived_at.h"
#include "failure.h"
#include "gzip_body_end.h"
#include "tls_trust.h"

// The longest URL kestrum fetches. No real URL comes near it; libcurl's own limit is 8 MB, and a
// request longer than 1 MB makes libcurl report running out of memory.
constexpr std::size_t longest_url = 65536;

// The largest page kestrum takes: libxml2 takes the page's length as an int.
constexpr std::size_t largest_page = INT_MAX;

// What a download may do: how long and how large it may get, how often it is tried, and where it
// may go.
struct FetchLimits {
    std::chrono::milliseconds timeout{0};  // connect plus the whole transfer; 0: none
    std::size_t max_page_size = largest_page;  // decoded bytes; never more than largest_page
    long retries = 0;          // more tries for a transfer that could not connect, timed out or was cut
    bool public_only = false;  // connect to public addresses only, read no file URLs
    bool allow_file = true;    // file URLs are read (regular files only)
};

// What a download gave: the body exactly as it arrived (NUL bytes included; an HTTP error page
// is a page) and what the server said of it.
struct FetchedPage {
    std::string body;
    std::optional<long> http_status;          // the last response's; none for file://
    std::string final_url;                    // after redirects
    std::optional<std::string> content_type;  // the last response's Content-Type, when it had one
    std::optional<ArchivedAt> archived{};     // where a page read from a web archive was found
};

// A failed download's reason is libcurl's own words, and anything it leaves unsaid about the URL,
// or kestrum's words for what it refused and for what libcurl misnames.
using FetchResult = std::variant<FetchedPage, Failure>;

// One transfer's state, which libcurl writes into while the transfer runs: it must stay at one
// address from prepare_transfer to finish_transfer.
struct Transfer {
    std::string url;
    FetchLimits limits;
    TlsTrust trust;
    std::string body;
    bool head_open = false;      // inside an HTTP response head
    bool head_seen = false;      // a response's status line has arrived
    bool too_large = false;      // the body grew past limits.max_page_size
    bool body_ran_out = false;   // batch mode: the system refused the memory to store the body
    bool ran_out = false;        // batch mode: the system refused memory to follow the reply
    // How many allocations libcurl had been refused (curl_library.h) when this try began: more at
    // its end mean that libcurl's "out of memory" may be memory truly running out.
    std::uint64_t libcurl_refusals_before = 0;
    std::string refused_address;  // the last address --public-only refused, and what it is
    GzipBodyEnd gzip_end;         // whether the response's body is gzip that the close cut short
    char error[CURL_ERROR_SIZE] = {};
};

// Why the URL is refused before any transfer, when it is: longer than longest_url, holding a NUL
// byte, or a file URL that may not be read (with --public-only, in batch mode without
// --allow-file) or names no regular file (a FIFO or a device would hold the run for good).
std::optional<Failure> refused_before_transfer(const std::string& url, const FetchLimits& limits);

// Sets the easy handle up for the transfer: redirects followed (30 at most, to http and https
// only), http, https and file URLs only (file URLs only when the limits allow them), a
// compressed transfer asked for, kestrum's User-Agent, the limits, the TLS trust. A failure is the transfer's
// (libcurl took an option for a bad one); running out of memory ends the process.
std::optional<Failure> prepare_transfer(CURL* curl, Transfer& transfer);

// The reason libcurl gives for refusing an option, as the transfer's failure; std::nullopt when
// it took it. Running out of memory ends the process.
std::optional<Failure> option_failure(CURLoption option, CURLcode result);

// curl_easy_setopt, checked as option_failure says.
template <typename Value>
std::optional<Failure> set_option(CURL* curl, CURLoption option, Value value)
{
    return option_failure(option, curl_easy_setopt(curl, option, value));
}

// Whether a transfer that ended with `result` on its try number `attempts` is tried again: within
// limits.retries, one that could not connect, timed out or was cut off. An answer, whatever its
// HTTP status, is never tried again, nor a page that was too large or an address refused.
bool worth_retrying(CURLcode result, const Transfer& transfer, long attempts) noexcept;

// The pause before the try after try number `attempts`: 0.5 s, twice as long each time, 8 s at most.
std::chrono::milliseconds retry_pause(long attempts) noexcept;

// Makes the transfer ready to run again on its handle: what the failed try received is dropped.
void reset_for_retry(Transfer& transfer) noexcept;

// A transfer's failure when the system refused libcurl or kestrum memory for it (batch mode,
// where that fails the URL alone).
Failure memory_ran_out_in_transfer();

// What the finished transfer gave, from libcurl's result code; the body moves out of `transfer`.
FetchResult finish_transfer(CURL* curl, CURLcode result, Transfer& transfer);

// Downloads one URL, tried again as the limits allow.
FetchResult fetch_url(const std::string& url, const FetchLimits& limits = {}, const TlsTrust& trust = {});

// libcurl's open-socket hook with --public-only, `transfer` being the Transfer: opens the socket
// for a public address; for any other, notes it in the Transfer and refuses the connection.
curl_socket_t open_public_socket(void* transfer, curlsocktype purpose, curl_sockaddr* address) noexcept;

