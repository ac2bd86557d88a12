#include "fetch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <curl/curl.h>

#include "ascii.h"
#include "deleter.h"
#include "out_of_memory.h"

namespace {

using CurlEasy = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;

// libcurl's allocator: the general one, checked, so that a transfer that ran out of memory is
// never taken for a failed download, nor its page for a whole one.
void* hook_malloc(std::size_t size) noexcept
{
    return allocated_or_exit(std::malloc(size == 0 ? 1 : size));
}

void* hook_realloc(void* memory, std::size_t size) noexcept
{
    return allocated_or_exit(std::realloc(memory, size == 0 ? 1 : size));
}

void* hook_calloc(std::size_t count, std::size_t size) noexcept
{
    return allocated_or_exit(std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size));
}

char* hook_strdup(const char* text) noexcept
{
    return static_cast<char*>(allocated_or_exit(strdup(text)));
}

void hook_free(void* memory) noexcept
{
    std::free(memory);
}

// libcurl hands the body over chunk by chunk; any other return value than the chunk's length
// makes it end the transfer with a write error.
std::size_t write_cb(char* bytes, std::size_t item_size, std::size_t item_count, void* userdata) noexcept
{
    const std::size_t length = item_size * item_count;
    auto& transfer = *static_cast<Transfer*>(userdata);
    if (length > transfer.limits.max_page_size - std::min(transfer.body.size(), transfer.limits.max_page_size)) {
        transfer.too_large = true;
        return 0;
    }
    try {
        transfer.body.append(bytes, length);
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    } catch (...) {
        return 0;
    }
    return length;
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
    } else if (line == "\r\n" || line == "\n") {
        transfer.head_open = false;
    }
    return length;
}

// What a URL holds that a terminal does not show: a control byte, most often the carriage return
// at the end of a line of a list saved on Windows.
std::string unseen_in(std::string_view url)
{
    constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto byte = static_cast<unsigned char>(url[i]);
        if (byte < 0x20 || byte == 0x7f) {
            std::string what = byte == '\r' ? "a carriage return (\\r)" : std::string{"the control byte \\x"} + hex[byte >> 4] + hex[byte & 0xf];
            return "; the URL holds " + what + (i + 1 == url.size() ? " at its end" : " at byte " + std::to_string(i + 1));
        }
    }
    return "";
}

}  // namespace

CurlLibrary::CurlLibrary() noexcept
{
    // Setting up fails only when memory (for OpenSSL's tables, say) runs out.
    if (curl_global_init_mem(CURL_GLOBAL_ALL, hook_malloc, hook_free, hook_realloc, hook_strdup, hook_calloc) !=
        CURLE_OK) {
        exit_out_of_memory();
    }
}

CurlLibrary::~CurlLibrary()
{
    curl_global_cleanup();
}

void prepare_transfer(CURL* curl, Transfer& transfer)
{
    curl_easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.error);
    // A list of URLs taken from the web must not make kestrum speak another protocol to a
    // machine inside the network, nor may a redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // libcurl before 8.3 follows redirects without end; 30 is what later versions allow.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
    // Every encoding this libcurl decodes (gzip, deflate, brotli, zstd): the page arrives as sent.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "kestrum/0.1");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (transfer.limits.timeout_seconds > 0) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, transfer.limits.timeout_seconds);
    }
}

FetchResult finish_transfer(CURL* curl, CURLcode result, Transfer& transfer)
{
    if (result == CURLE_OUT_OF_MEMORY) {
        exit_out_of_memory();
    }
    if (transfer.too_large) {
        return FetchFailure{"the page is larger than " + std::to_string(transfer.limits.max_page_size) + " bytes"};
    }
    if (result != CURLE_OK) {
        std::string reason = transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(result);
        return FetchFailure{reason + unseen_in(transfer.url)};
    }
    if (transfer.head_open) {
        return FetchFailure{"the server's reply ended inside its head"};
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

FetchResult fetch_url(const std::string& url, const FetchLimits& limits)
{
    const CurlEasy handle{curl_easy_init()};
    if (!handle) {
        exit_out_of_memory();
    }
    Transfer transfer;
    transfer.url = url;
    transfer.limits = limits;
    prepare_transfer(handle.get(), transfer);
    return finish_transfer(handle.get(), curl_easy_perform(handle.get()), transfer);
}

std::optional<std::string> charset_of(const std::string& content_type)
{
    std::string folded;
    for (const char c : content_type) {
        folded += ascii_lower(c);
    }
    // The parameter, wherever it stands among the others: "text/html; charset=UTF-8".
    std::size_t at = 0;
    while ((at = folded.find("charset", at)) != std::string::npos) {
        const bool starts_parameter = at > 0 && (folded[at - 1] == ';' || folded[at - 1] == ' ' || folded[at - 1] == '\t');
        std::size_t value = at + 7;
        while (value < folded.size() && (folded[value] == ' ' || folded[value] == '\t')) {
            ++value;
        }
        if (!starts_parameter || value >= folded.size() || folded[value] != '=') {
            at += 7;
            continue;
        }
        ++value;
        while (value < folded.size() && (folded[value] == ' ' || folded[value] == '\t')) {
            ++value;
        }
        std::string_view name{content_type};
        name.remove_prefix(value);
        if (name.starts_with('"')) {
            name.remove_prefix(1);
            name = name.substr(0, name.find('"'));
        } else {
            name = name.substr(0, name.find_first_of("; \t"));
        }
        const bool token = !name.empty() && name.size() <= 64 && std::ranges::all_of(name, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                   c == '.' || c == ':' || c == '+';
        });
        if (!token) {
            return std::nullopt;
        }
        return std::string{name};
    }
    return std::nullopt;
}
