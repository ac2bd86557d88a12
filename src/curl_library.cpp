#include "curl_library.h"

#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>

#include "out_of_memory.h"

namespace {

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

}  // namespace

CurlLibrary::CurlLibrary() noexcept
{
    // libcurl turns a host name beyond ASCII into its ASCII form (bücher.example is
    // xn--bcher-kva.example) reading it in the character set of the locale, which is ASCII until
    // a program sets one, so that every such name, given or redirected to, was a bad URL.
    // kestrum's URLs are UTF-8 whatever the user's locale; its own text handling never asks the
    // locale (ascii.h, text.h), and only the character type category is set. On a machine
    // without the C.UTF-8 locale such names stay bad URLs.
    std::setlocale(LC_CTYPE, "C.UTF-8");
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
