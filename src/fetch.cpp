#include "fetch.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <curl/curl.h>

#include "deleter.h"
#include "out_of_memory.h"

namespace {

using CurlEasy = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;

// libcurl's allocator: the general one, checked, so that a transfer that ran out of memory is
// never taken for a failed download, nor its page for a whole one.
void* checked(void* memory) noexcept
{
    if (memory == nullptr) {
        exit_out_of_memory();
    }
    return memory;
}

void* hook_malloc(std::size_t size) noexcept
{
    return checked(std::malloc(size == 0 ? 1 : size));
}

void* hook_realloc(void* memory, std::size_t size) noexcept
{
    return checked(std::realloc(memory, size == 0 ? 1 : size));
}

void* hook_calloc(std::size_t count, std::size_t size) noexcept
{
    return checked(std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size));
}

char* hook_strdup(const char* text) noexcept
{
    return static_cast<char*>(checked(strdup(text)));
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
    try {
        static_cast<std::string*>(userdata)->append(bytes, length);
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
    bool& head_open = *static_cast<bool*>(userdata);
    if (line.starts_with("HTTP/")) {
        head_open = true;
    } else if (line == "\r\n" || line == "\n") {
        head_open = false;
    }
    return length;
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

std::optional<std::string> fetch_url(const std::string& url)
{
    const CurlEasy handle{curl_easy_init()};
    if (!handle) {
        exit_out_of_memory();
    }
    std::string body;
    bool head_open = false;
    CURL* const curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // libcurl before 8.3 follows redirects without end; 30 is what later versions allow.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "kestrum/0.1");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head_open);
    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OUT_OF_MEMORY) {
        exit_out_of_memory();
    }
    if (result != CURLE_OK || head_open) {
        return std::nullopt;
    }
    return body;
}
