#include "curl_library.h"

#include <atomic>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>

#include "out_of_memory.h"
#include "page_memory.h"

namespace {

std::atomic<std::uint64_t> refused_allocations{0};

// How long an allocation of libcurl's waits for memory in batch mode, in wait_for_memory's tries:
// briefly, as the transfer loop's thread waits with it and every transfer stands still meanwhile.
// libcurl takes a refusal as the failure of the transfer that asked (or of the loop's step, whose
// transfers then fail), which in batch mode is that URL's error line, not the run's end.
constexpr int libcurl_shortage_tries = 20;

// What libcurl's allocator hooks hand on: what `allocate` got, or, when the system refused it,
// what another try got while the pages that met the shortage give their memory back (batch mode),
// else nothing. A refusal outside batch mode ends the process, so that a transfer that ran out of
// memory is never taken for a failed download, nor its page for a whole one.
template <typename Allocate>
void* library_allocation(const Allocate& allocate) noexcept
{
    void* memory = allocate();
    if (memory != nullptr) {
        return memory;
    }
    if (!pages_take_shortages_now()) {
        exit_out_of_memory();
    }
    for (int attempt = 0; memory == nullptr && attempt < libcurl_shortage_tries && wait_for_memory(attempt);
         ++attempt) {
        memory = allocate();
    }
    if (memory == nullptr) {
        refused_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return memory;
}

void* hook_malloc(std::size_t size) noexcept
{
    return library_allocation([&] { return std::malloc(size == 0 ? 1 : size); });
}

void* hook_realloc(void* memory, std::size_t size) noexcept
{
    return library_allocation([&] { return std::realloc(memory, size == 0 ? 1 : size); });
}

void* hook_calloc(std::size_t count, std::size_t size) noexcept
{
    return library_allocation([&] { return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size); });
}

char* hook_strdup(const char* text) noexcept
{
    return static_cast<char*>(library_allocation([&] { return strdup(text); }));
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

std::uint64_t libcurl_refused_allocations() noexcept
{
    return refused_allocations.load(std::memory_order_relaxed);
}
