// libfail_nth_allocation.so: loaded into a program with LD_PRELOAD, it counts the program's calls
// into the allocator and makes one chosen call fail as an exhausted allocator would, returning
// null with errno ENOMEM. Every other call goes on to the C library's own functions.
//
//   KESTRUM_FAIL_ALLOCATION=N           the N-th counted allocation fails (1 is the first)
//   KESTRUM_ALLOCATION_COUNT_FILE=PATH  when the process exits normally, the number of allocations
//                                       counted is written to PATH as decimal digits
//   KESTRUM_FAIL_LIBCURL_SETUP=1        curl_global_init_mem fails, as libcurl's does when a library
//                                       it sets up runs out of memory
//
// Counting starts when this library's constructor runs. glibc runs it after the constructors of
// the libraries the program links and just before the program's own (a preloaded library
// depends on none of them; LD_DEBUG=files shows the order), so the first allocation counted is
// the program's. What the dynamic loader and those libraries allocate to start up is not
// counted and never fails: it happens before main, where no program can answer for it. (Failed
// there, GnuTLS's constructor, for one, prints "Error in GnuTLS initialization" and goes on.)
//
// libcurl's set-up (curl_global_init_mem, interposed here) is counted only in part: what libcurl
// allocates there through the allocator the program hands it is counted, what the libraries it
// sets up allocate with their own is not and never fails. That is mostly OpenSSL loading its
// configuration file, which the machine's administrator writes; libcrypto 3.0 does not check
// every allocation of that loader (with an .include it takes a lock it failed to allocate and
// crashes), and no program can answer for it. Every other allocation of the run is counted, so
// a run counts the same whatever the machine's configuration holds. That the set-up failing
// ends the run cleanly is tried with KESTRUM_FAIL_LIBCURL_SETUP.
//
// Counted are malloc, calloc, realloc and the aligned allocators (posix_memalign, aligned_alloc,
// memalign, valloc, pvalloc). glibc's own functions that allocate (strdup, reallocarray, getline,
// fopen, ...) call malloc or realloc through the symbol table, so they reach the counter here
// once each. The aligned allocators do not: each goes straight to glibc's implementation, so
// each is interposed and counted on its own.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*)(void*);
using PosixMemalignFn = int (*)(void**, std::size_t, std::size_t);
using AlignedAllocFn = void* (*)(std::size_t, std::size_t);
using VallocFn = void* (*)(std::size_t);

struct RealFunctions {
    MallocFn malloc;
    CallocFn calloc;
    ReallocFn realloc;
    FreeFn free;
    PosixMemalignFn posix_memalign;
    AlignedAllocFn aligned_alloc;
    AlignedAllocFn memalign;
    VallocFn valloc;
    VallocFn pvalloc;
};

RealFunctions real;
std::atomic<bool> resolved{false};

// dlsym may call back into the allocator while the real functions are being looked up (glibc
// does when it has an error to record; glibc 2.36 finding all of them does not). Such calls are
// served from this buffer; its pieces are never freed. Each piece is preceded by its size, so
// that realloc can move one out.
alignas(std::max_align_t) char bootstrap[16384];
std::atomic<std::size_t> bootstrap_used{0};
constexpr std::size_t bootstrap_header = alignof(std::max_align_t);

bool from_bootstrap(const void* memory) noexcept
{
    const auto* byte = static_cast<const char*>(memory);
    return byte >= bootstrap && byte < bootstrap + sizeof bootstrap;
}

void* bootstrap_piece(std::size_t size) noexcept
{
    const std::size_t rounded = (size + bootstrap_header - 1) / bootstrap_header * bootstrap_header;
    const std::size_t start = bootstrap_used.fetch_add(bootstrap_header + rounded);
    if (start + bootstrap_header + rounded > sizeof bootstrap) {
        return nullptr;
    }
    std::memcpy(bootstrap + start, &size, sizeof size);
    return bootstrap + start + bootstrap_header;  // static storage: already zero
}

std::size_t bootstrap_size(const void* memory) noexcept
{
    std::size_t size = 0;
    std::memcpy(&size, static_cast<const char*>(memory) - bootstrap_header, sizeof size);
    return size;
}

template <typename Fn>
Fn next_definition(const char* name) noexcept
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Runs once, from the constructor or from the first allocation, whichever comes first. Calls
// made meanwhile (by dlsym, or by another thread) take bootstrap pieces.
void resolve() noexcept
{
    static std::atomic<bool> resolving{false};
    if (resolving.exchange(true)) {
        return;
    }
    real.malloc = next_definition<MallocFn>("malloc");
    real.calloc = next_definition<CallocFn>("calloc");
    real.realloc = next_definition<ReallocFn>("realloc");
    real.free = next_definition<FreeFn>("free");
    real.posix_memalign = next_definition<PosixMemalignFn>("posix_memalign");
    real.aligned_alloc = next_definition<AlignedAllocFn>("aligned_alloc");
    real.memalign = next_definition<AlignedAllocFn>("memalign");
    real.valloc = next_definition<VallocFn>("valloc");
    real.pvalloc = next_definition<VallocFn>("pvalloc");
    if (real.malloc == nullptr || real.calloc == nullptr || real.realloc == nullptr || real.free == nullptr) {
        constexpr char message[] = "fail_nth_allocation: the C library's allocator was not found\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(125);
    }
    resolved.store(true, std::memory_order_release);
}

bool ready() noexcept
{
    if (resolved.load(std::memory_order_acquire)) {
        return true;
    }
    resolve();
    return resolved.load(std::memory_order_acquire);
}

std::atomic<bool> counting{false};
// Inside libcurl's set-up, and how deep the calling thread is in the allocator the program gave
// libcurl: only those allocations of the set-up are counted.
std::atomic<bool> setting_up_libcurl{false};
thread_local int in_program_allocator = 0;
std::atomic<std::uint64_t> counted{0};
std::uint64_t fail_at = 0;  // 0: none fails
const char* count_file = nullptr;
bool fail_libcurl_setup = false;

// Counts one allocation; true when it is the one to fail.
bool fails_now() noexcept
{
    if (!counting.load(std::memory_order_relaxed) ||
        (setting_up_libcurl.load(std::memory_order_relaxed) && in_program_allocator == 0)) {
        return false;
    }
    const std::uint64_t number = counted.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number == fail_at) {
        errno = ENOMEM;
        return true;
    }
    return false;
}

std::uint64_t parse_count(const char* text) noexcept
{
    std::uint64_t value = 0;
    for (; text != nullptr && *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<std::uint64_t>(*text - '0');
    }
    return value;
}

__attribute__((constructor(101))) void start_counting() noexcept
{
    ready();
    fail_at = parse_count(std::getenv("KESTRUM_FAIL_ALLOCATION"));
    count_file = std::getenv("KESTRUM_ALLOCATION_COUNT_FILE");
    fail_libcurl_setup = parse_count(std::getenv("KESTRUM_FAIL_LIBCURL_SETUP")) != 0;
    counting.store(true);
}

// Runs as the process exits normally; _exit and signals skip it, and then no count is written.
__attribute__((destructor(101))) void write_count() noexcept
{
    if (count_file == nullptr || *count_file == '\0') {
        return;
    }
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    std::uint64_t value = counted.load();
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const int fd = ::open(count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, at, static_cast<std::size_t>(end - at));
        ::close(fd);
    }
}

// libcurl's allocator hooks, as curl/curl.h declares them (this library does not link libcurl:
// a program without it never calls curl_global_init_mem).
using CurlMallocFn = void* (*)(std::size_t);
using CurlFreeFn = void (*)(void*);
using CurlReallocFn = void* (*)(void*, std::size_t);
using CurlStrdupFn = char* (*)(const char*);
using CurlCallocFn = void* (*)(std::size_t, std::size_t);
using CurlGlobalInitMemFn = int (*)(long, CurlMallocFn, CurlFreeFn, CurlReallocFn, CurlStrdupFn, CurlCallocFn);

// The program's hooks, which libcurl reaches through the wrappers below for as long as it runs.
struct ProgramHooks {
    CurlMallocFn malloc;
    CurlReallocFn realloc;
    CurlStrdupFn strdup;
    CurlCallocFn calloc;
};
ProgramHooks program_hooks;

// Marks the calling thread as inside the program's allocator while `call` runs.
template <typename Call>
auto in_program(Call call) noexcept
{
    ++in_program_allocator;
    auto result = call();
    --in_program_allocator;
    return result;
}

void* hook_malloc(std::size_t size) noexcept
{
    return in_program([&] { return program_hooks.malloc(size); });
}

void* hook_realloc(void* memory, std::size_t size) noexcept
{
    return in_program([&] { return program_hooks.realloc(memory, size); });
}

char* hook_strdup(const char* text) noexcept
{
    return in_program([&] { return program_hooks.strdup(text); });
}

void* hook_calloc(std::size_t count, std::size_t size) noexcept
{
    return in_program([&] { return program_hooks.calloc(count, size); });
}

}  // namespace

extern "C" {

int curl_global_init_mem(long flags, CurlMallocFn m, CurlFreeFn f, CurlReallocFn r, CurlStrdupFn s, CurlCallocFn c)
{
    if (fail_libcurl_setup) {
        constexpr int curle_failed_init = 2;  // what libcurl returns when OpenSSL's set-up fails
        return curle_failed_init;
    }
    const auto next = next_definition<CurlGlobalInitMemFn>("curl_global_init_mem");
    if (next == nullptr) {
        constexpr char message[] = "fail_nth_allocation: curl_global_init_mem called, but libcurl's was not found\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(125);
    }
    program_hooks = {m, r, s, c};
    setting_up_libcurl.store(true);
    const int result = next(flags, hook_malloc, f, hook_realloc, hook_strdup, hook_calloc);
    setting_up_libcurl.store(false);
    return result;
}

void* malloc(std::size_t size)
{
    if (!ready()) {
        return bootstrap_piece(size);
    }
    return fails_now() ? nullptr : real.malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    if (!ready()) {
        if (size != 0 && count > SIZE_MAX / size) {
            return nullptr;
        }
        return bootstrap_piece(count * size);
    }
    return fails_now() ? nullptr : real.calloc(count, size);
}

void* realloc(void* memory, std::size_t size)
{
    if (!ready() || from_bootstrap(memory)) {
        void* moved = ready() ? malloc(size) : bootstrap_piece(size);
        if (moved != nullptr && memory != nullptr) {
            const std::size_t old_size = bootstrap_size(memory);
            std::memcpy(moved, memory, old_size < size ? old_size : size);
        }
        return moved;
    }
    return fails_now() ? nullptr : real.realloc(memory, size);
}

void free(void* memory)
{
    if (memory == nullptr || from_bootstrap(memory)) {
        return;
    }
    if (ready()) {
        real.free(memory);
    }
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    if (!ready() || real.posix_memalign == nullptr) {
        return ENOMEM;
    }
    if (fails_now()) {
        return ENOMEM;
    }
    return real.posix_memalign(result, alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    if (!ready() || real.aligned_alloc == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    return fails_now() ? nullptr : real.aligned_alloc(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    if (!ready() || real.memalign == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    return fails_now() ? nullptr : real.memalign(alignment, size);
}

void* valloc(std::size_t size)
{
    if (!ready() || real.valloc == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    return fails_now() ? nullptr : real.valloc(size);
}

void* pvalloc(std::size_t size)
{
    if (!ready() || real.pvalloc == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    return fails_now() ? nullptr : real.pvalloc(size);
}

}  // extern "C"
