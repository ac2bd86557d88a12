#include "fetch.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include <curl/curl.h>
#include <sys/socket.h>

#include "address.h"
#include "curl_library.h"
#include "deleter.h"
#include "file_url.h"
#include "out_of_memory.h"
#include "page_memory.h"
#include "transfer_error.h"
#include "transfer_url.h"

namespace {

using CurlEasy = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;

// The bound a page's body may not grow past.
std::size_t page_bound(const FetchLimits& limits) noexcept
{
    return std::min(limits.max_page_size, largest_page);
}

// libcurl hands the body over chunk by chunk, decoded: the bound counts what the page unpacks to,
// so a small compressed body that unpacks to gigabytes ends at the bound. Any other return value
// than the chunk's length makes libcurl end the transfer with a write error.
std::size_t write_cb(char* bytes, std::size_t item_size, std::size_t item_count, void* userdata) noexcept
{
    const std::size_t length = item_size * item_count;
    auto& transfer = *static_cast<Transfer*>(userdata);
    if (transfer.ran_out) {
        return 0;
    }
    const std::size_t bound = page_bound(transfer.limits);
    if (length > bound - std::min(transfer.body.size(), bound)) {
        transfer.too_large = true;
        return 0;
    }
    try {
        // In batch mode a body the system will not let grow is its URL's failure, at once: the
        // transfer loop goes on with the other transfers, and the memory goes to them and to
        // the pages being parsed.
        const AllocationsFailAtOnce storing;
        transfer.body.append(bytes, length);
    } catch (const std::bad_alloc&) {
        if (!pages_take_shortages_now()) {
            exit_out_of_memory();
        }
        transfer.body_ran_out = true;
        std::string{}.swap(transfer.body);
        return 0;
    } catch (...) {
        return 0;
    }
    return length;
}

// Memory to follow the reply (header_cb, debug_cb) ran out: in batch mode the transfer's
// failure, which the next hook libcurl calls brings about; elsewhere the end of the process.
void ran_out_following(Transfer& transfer) noexcept
{
    if (!pages_take_shortages_now()) {
        exit_out_of_memory();
    }
    transfer.ran_out = true;
    transfer.gzip_end = GzipBodyEnd{};
}

// libcurl 7.88 takes an HTTP reply that breaks off inside its head (the status line, perhaps a
// header or part of one, then the close) for a complete answer with an empty body. The head is
// followed here: a status line opens it, the empty line closes it, and one still open when the
// transfer ends is a failed download. Other protocols have no such head and never open it.
std::size_t header_cb(char* bytes, std::size_t item_size, std::size_t item_count, void* userdata) noexcept
{
    const std::size_t length = item_size * item_count;
    const std::string_view line{bytes, length};
    auto& transfer = *static_cast<Transfer*>(userdata);
    if (line.starts_with("HTTP/")) {
        transfer.head_open = true;
        transfer.head_seen = true;
        start_head(transfer.gzip_end, line);
    } else if (line == "\r\n" || line == "\n") {
        transfer.head_open = false;
        try {
            end_head(transfer.gzip_end);
        } catch (const std::bad_alloc&) {
            ran_out_following(transfer);
        }
    } else if (transfer.head_open) {
        read_header(transfer.gzip_end, line);
    }
    return transfer.ran_out ? 0 : length;
}

// libcurl's debug hook hands over the body's bytes as they arrived, before it unpacks them, for
// the gzip stream to be followed to its end.
int debug_cb(CURL* /*curl*/, curl_infotype type, char* bytes, std::size_t length, void* userdata) noexcept
{
    auto& transfer = *static_cast<Transfer*>(userdata);
    if (type == CURLINFO_DATA_IN && !transfer.ran_out) {
        try {
            follow_body(transfer.gzip_end, std::string_view{bytes, length});
        } catch (const std::bad_alloc&) {
            ran_out_following(transfer);  // the next chunk handed to write_cb ends the transfer
        }
    }
    return 0;
}

}  // namespace

std::optional<Failure> refused_before_transfer(const std::string& url, const FetchLimits& limits)
{
    if (url.size() > longest_url) {
        return Failure{ErrorKind::bad_url, "the URL is longer than " + std::to_string(longest_url) + " bytes"};
    }
    if (const auto nul = url.find('\0'); nul != std::string::npos) {
        // libcurl would fetch the URL cut at the NUL byte.
        return Failure{ErrorKind::bad_url, "the URL holds the control byte \\x00 at byte " + std::to_string(nul + 1)};
    }
    // One libcurl cannot read fails in its own words.
    const CurlUrl parsed = parsed_transfer_url(url);
    if (!parsed || url_part(parsed.get(), CURLUPART_SCHEME) != "file") {
        return std::nullopt;
    }
    return refused_file_url(parsed.get(), limits);
}

std::optional<Failure> option_failure(CURLoption option, CURLcode result)
{
    if (result == CURLE_OK) {
        return std::nullopt;
    }
    if (result == CURLE_OUT_OF_MEMORY) {
        if (!pages_take_shortages_now()) {
            exit_out_of_memory();
        }
        return memory_ran_out_in_transfer();
    }
    const curl_easyoption* described = curl_easy_option_by_id(option);
    const std::string name = described != nullptr ? std::string{"CURLOPT_"} + described->name : "an option";
    return Failure{option == CURLOPT_URL ? ErrorKind::bad_url : ErrorKind::other,
                   "libcurl refused " + name + ": " + curl_easy_strerror(result)};
}

curl_socket_t open_public_socket(void* transfer, curlsocktype /*purpose*/, curl_sockaddr* address) noexcept
{
    try {
        if (auto refused = non_public_address(&address->addr, address->addrlen)) {
            static_cast<Transfer*>(transfer)->refused_address = std::move(*refused);
            return CURL_SOCKET_BAD;
        }
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::optional<Failure> prepare_transfer(CURL* curl, Transfer& transfer)
{
    const FetchLimits& limits = transfer.limits;
    std::optional<Failure> failure;
    const auto set = [&](CURLoption option, auto value) {
        if (!failure) {
            failure = set_option(curl, option, value);
        }
    };
    transfer.libcurl_refusals_before = libcurl_refused_allocations();
    set(CURLOPT_URL, transfer.url.c_str());
    set(CURLOPT_ERRORBUFFER, transfer.error);
    // A list of URLs taken from the web must not make kestrum speak another protocol to a
    // machine inside the network, nor may a redirect.
    set(CURLOPT_PROTOCOLS_STR, limits.allow_file && !limits.public_only ? "http,https,file" : "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    // libcurl before 8.3 follows redirects without end; 30 is what later versions allow.
    set(CURLOPT_MAXREDIRS, 30L);
    // Every encoding this libcurl decodes (gzip, deflate, brotli, zstd): the page arrives as sent.
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_USERAGENT, "kestrum/0.1");
    set(CURLOPT_WRITEFUNCTION, write_cb);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, header_cb);
    set(CURLOPT_HEADERDATA, &transfer);
    // The debug hook is called only with VERBOSE on; it then takes everything libcurl would
    // print, so nothing reaches standard error.
    set(CURLOPT_DEBUGFUNCTION, debug_cb);
    set(CURLOPT_DEBUGDATA, &transfer);
    set(CURLOPT_VERBOSE, 1L);
    if (limits.timeout.count() > 0) {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    }
    if (limits.public_only) {
        // Every connection libcurl opens, to each address of a name and on every redirect, is
        // looked at after the name is resolved, so neither a redirect nor a name that resolves
        // to a private address gets past. A proxy would connect on kestrum's behalf to addresses
        // it never sees, so none is used, whatever the environment names.
        set(CURLOPT_OPENSOCKETFUNCTION, open_public_socket);
        set(CURLOPT_OPENSOCKETDATA, &transfer);
        set(CURLOPT_PROXY, "");
    }
    if (!failure) {
        failure = set_trust(curl, transfer.trust);
    }
    return failure;
}

bool worth_retrying(CURLcode result, const Transfer& transfer, long attempts) noexcept
{
    if (attempts > transfer.limits.retries || transfer.too_large || transfer.body_ran_out || transfer.ran_out ||
        !transfer.refused_address.empty() ||
        refused_by_libcurl(result, transfer)) {
        return false;
    }
    switch (result) {
    case CURLE_OK: return transfer.head_open || cut_short(transfer.gzip_end);
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
    }
}

std::chrono::milliseconds retry_pause(long attempts) noexcept
{
    return std::chrono::milliseconds{500L << std::clamp(attempts - 1, 0L, 4L)};
}

void reset_for_retry(Transfer& transfer) noexcept
{
    transfer.body.clear();
    transfer.head_open = false;
    transfer.head_seen = false;
    transfer.too_large = false;
    transfer.body_ran_out = false;
    transfer.ran_out = false;
    transfer.libcurl_refusals_before = libcurl_refused_allocations();
    transfer.refused_address.clear();
    transfer.gzip_end = GzipBodyEnd{};
    transfer.error[0] = '\0';
}

Failure memory_ran_out_in_transfer()
{
    return Failure{ErrorKind::too_much_memory, "memory ran out while the page was downloaded"};
}

FetchResult finish_transfer(CURL* curl, CURLcode result, Transfer& transfer)
{
    if (transfer.body_ran_out) {
        return Failure{ErrorKind::too_much_memory, "memory ran out while the page's body was stored"};
    }
    if (transfer.ran_out) {
        return memory_ran_out_in_transfer();
    }
    if (transfer.too_large) {
        const std::size_t bound = page_bound(transfer.limits);
        return Failure{ErrorKind::too_large,
                       "the page is larger than " + std::to_string(bound) + " bytes" +
                           (bound == largest_page ? ", the parser's limit and the most --max-page-size allows"
                                                  : " (--max-page-size)")};
    }
    if (auto failure = transfer_failure(curl, result, transfer)) {
        return std::move(*failure);
    }
    FetchedPage page;
    page.body = std::move(transfer.body);
    long status = 0;
    const char* scheme = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme) == CURLE_OK && scheme != nullptr &&
        std::string_view{scheme} != "FILE" && std::string_view{scheme} != "file" &&
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
        page.http_status = status;
    }
    const char* final_url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr) {
        page.final_url = final_url;
    }
    const char* content_type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
        page.content_type = content_type;
    }
    return page;
}

FetchResult fetch_url(const std::string& url, const FetchLimits& limits, const TlsTrust& trust)
{
    if (auto refused = refused_before_transfer(url, limits)) {
        return std::move(*refused);
    }
    const CurlEasy handle{curl_easy_init()};
    if (!handle) {
        exit_out_of_memory();
    }
    Transfer transfer;
    transfer.url = url;
    transfer.limits = limits;
    transfer.trust = trust;
    if (auto failure = prepare_transfer(handle.get(), transfer)) {
        return std::move(*failure);
    }
    for (long attempts = 1;; ++attempts) {
        const CURLcode result = curl_easy_perform(handle.get());
        if (!worth_retrying(result, transfer, attempts)) {
            return finish_transfer(handle.get(), result, transfer);
        }
        std::this_thread::sleep_for(retry_pause(attempts));
        reset_for_retry(transfer);
    }
}
