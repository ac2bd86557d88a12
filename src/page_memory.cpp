#include "page_memory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <libxml/globals.h>
#include <sys/mman.h>
#include <unistd.h>

#include "out_of_memory.h"

namespace {

// The thread's page: plain values, so that operator new can read them at any point of the
// thread's life, before main and after a budget ended included.
struct PageMemory {
    bool counting = false;   // a budget is open on the thread
    int uncounted = 0;       // open UncountedAllocations
    bool exceeded = false;
    bool shortage_fails_page = false;
    bool ran_out = false;    // the system refused the page memory
    void* reserve = nullptr;  // mapped, untouched: address space to give back at a shortage
    std::ptrdiff_t budget = 0;
    std::ptrdiff_t used = 0;  // may go below 0 when the page frees what was there before it
    std::ptrdiff_t peak = 0;
    xmlParserCtxt* parser = nullptr;
};

constinit thread_local PageMemory page{};
constinit thread_local bool xml_state_ready = false;  // libxml2's state of the thread is made
constinit thread_local int failing_at_once = 0;     // open AllocationsFailAtOnce

// How a parse is stopped. Not from inside the allocation that passes the budget: xmlStopParser
// would free the input buffer under the parser function asking for memory, and the parser's
// input state set to its end there leaves some of its loops going round without moving on (an
// attribute value is grown for ever). The tree builder's callbacks are swapped for these
// instead, and the first of them that the parser calls, between two pieces of markup, sets that
// state, as libxml2's own tree builder does when a text grows past its limit. From the swap on
// nothing more is built; from the callback on the parser leaves its loops at their next check.
void stop_here(void* parser) noexcept
{
    static_cast<xmlParserCtxt*>(parser)->instate = XML_PARSER_EOF;
}

void stop_at_element(void* parser, const xmlChar*, const xmlChar**) noexcept
{
    stop_here(parser);
}

void stop_at_name(void* parser, const xmlChar*) noexcept
{
    stop_here(parser);
}

void stop_at_text(void* parser, const xmlChar*, int) noexcept
{
    stop_here(parser);
}

void stop_at_instruction(void* parser, const xmlChar*, const xmlChar*) noexcept
{
    stop_here(parser);
}

void stop_parse() noexcept
{
    if (page.parser == nullptr || page.parser->sax == nullptr) {
        return;
    }
    xmlSAXHandler& builder = *page.parser->sax;  // the parse's own copy
    builder.startElement = stop_at_element;
    builder.endElement = stop_at_name;
    builder.characters = stop_at_text;
    builder.cdataBlock = stop_at_text;
    builder.ignorableWhitespace = stop_at_text;
    builder.comment = stop_at_name;
    builder.reference = stop_at_name;
    builder.processingInstruction = stop_at_instruction;
    builder.internalSubset = nullptr;
}

void pass_budget() noexcept
{
    if (!page.exceeded) {
        page.exceeded = true;
        stop_parse();
    }
}

void add(std::ptrdiff_t bytes) noexcept
{
    page.used += bytes;
    page.peak = std::max(page.peak, page.used);
}

// Inline, as every operator new and delete of the process asks it.
inline bool counts_new() noexcept
{
    return page.counting && page.uncounted == 0;
}

// The general allocator, as the standard operator new asks: a new-handler, when one is set, is
// called until the allocation succeeds. Null only when there is no handler.
void* general_allocation(std::size_t size)
{
    size = std::max<std::size_t>(size, 1);
    while (true) {
        if (void* memory = std::malloc(size); memory != nullptr) {
            return memory;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            return nullptr;
        }
        handler();
    }
}

// The address space a page in batch mode holds back for the work that follows a shortage: the
// rest of the parse, which reads on without building, a few more arena blocks, taking the
// page's values apart (some destructors allocate), and the error line. Mapped and never touched,
// it costs address space only, no memory.
constexpr std::size_t reserve_size = std::size_t{4} << 20;

void* map_reserve(std::size_t size) noexcept
{
    void* reserve = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return reserve == MAP_FAILED ? nullptr : reserve;
}

void release_reserve() noexcept
{
    if (page.reserve != nullptr) {
        ::munmap(page.reserve, reserve_size);
        page.reserve = nullptr;
    }
}

// The same for the threads around the pages in batch mode (the transfer loop storing a body, a
// worker rendering a line): given back to the first of them that the system refuses, and mapped
// again when the next page begins, as the pages that failed have given their memory back.
constexpr std::size_t run_reserve_size = std::size_t{8} << 20;
std::atomic<void*> run_reserve{nullptr};
// Set once pages fail for want of memory rather than end the process: from then on, memory is
// worth waiting for outside the pages, since every page that meets the shortage fails and gives
// back what it held.
std::atomic<bool> pages_take_shortages{false};

// How long an allocation outside the pages waits for memory, in tries a few milliseconds apart:
// long enough for the pages being parsed to fail and be taken apart.
constexpr int shortage_tries = 200;
constexpr std::chrono::milliseconds shortage_pause{5};

void arm_run_reserve() noexcept
{
    pages_take_shortages.store(true, std::memory_order_relaxed);
    if (run_reserve.load(std::memory_order_relaxed) == nullptr) {
        if (void* reserve = map_reserve(run_reserve_size); reserve != nullptr) {
            void* none = nullptr;
            if (!run_reserve.compare_exchange_strong(none, reserve)) {
                ::munmap(reserve, run_reserve_size);
            }
        }
    }
}

bool release_run_reserve() noexcept
{
    void* reserve = run_reserve.exchange(nullptr);
    if (reserve == nullptr) {
        return false;
    }
    ::munmap(reserve, run_reserve_size);
    return true;
}

// An allocation the system refused, tried again while the pages that met the shortage give
// their memory back (batch mode only). Null when none comes.
void* allocation_after_waiting(std::size_t size)
{
    for (int attempt = 0; wait_for_memory(attempt); ++attempt) {
        if (void* memory = general_allocation(size); memory != nullptr) {
            return memory;
        }
    }
    return nullptr;
}

// An allocation outside the pages that the system refused, tried again: at once with the run's
// reserve given back, then while the pages give their memory back. Null when none comes.
void* allocation_outside_pages(std::size_t size)
{
    if (release_run_reserve()) {
        if (void* memory = general_allocation(size); memory != nullptr) {
            return memory;
        }
    }
    return allocation_after_waiting(size);
}

// Whether an allocation past the budget may be refused here. Not while an exception unwinds the
// stack (a destructor that allocates would end the process).
bool refusable() noexcept
{
    return std::uncaught_exceptions() == 0;
}

// Whether a fresh allocation of the counted page is accepted; an accepted one is charged, one
// that passes the budget is refused where it may be.
bool accepted(void* memory) noexcept
{
    const std::ptrdiff_t bytes = usable_size(memory);
    if (page.exceeded || page.used + bytes > page.budget) {
        if (refusable()) {
            return false;
        }
        page.exceeded = true;
    }
    add(bytes);
    return true;
}

// The system refused an allocation of kestrum's own. Outside a page that takes it, std::bad_alloc:
// the process ends with "Out of memory". A page that takes it is refused the allocation like
// one past its budget, or, where that cannot be, gets it from the reserve given back.
[[gnu::noinline]] void* after_shortage(std::size_t size)
{
    if (!page_takes_shortage()) {
        if (failing_at_once > 0) {
            throw std::bad_alloc{};
        }
        void* memory = allocation_outside_pages(size);
        if (memory == nullptr) {
            throw std::bad_alloc{};
        }
        return memory;
    }
    if (counts_new() && refusable()) {
        throw PageMemoryExceeded{};
    }
    void* memory = general_allocation(size);
    if (memory == nullptr) {
        memory = allocation_after_waiting(size);
    }
    if (memory == nullptr) {
        if (page.uncounted > 0) {
            throw std::bad_alloc{};  // the allocator hooks' bookkeeping, which ends the process itself
        }
        exit_out_of_memory();
    }
    if (counts_new()) {
        add(usable_size(memory));
    }
    return memory;
}

void* throwing_new(std::size_t size)
{
    void* memory = general_allocation(size);
    if (memory == nullptr) [[unlikely]] {
        return after_shortage(size);
    }
    if (counts_new() && !accepted(memory)) [[unlikely]] {
        std::free(memory);
        page.exceeded = true;
        throw PageMemoryExceeded{};
    }
    return memory;
}

// A refusal here is no failure of the page: the caller has a way without the memory.
void* nothrow_new(std::size_t size) noexcept
{
    void* memory = nullptr;
    try {
        memory = general_allocation(size);
    } catch (...) {
        return nullptr;
    }
    if (memory != nullptr && counts_new() && !accepted(memory)) [[unlikely]] {
        std::free(memory);
        return nullptr;
    }
    return memory;
}

void counted_delete(void* memory) noexcept
{
    if (memory != nullptr && counts_new()) [[unlikely]] {
        add(-usable_size(memory));
    }
    std::free(memory);
}

// The lowest memory limit of the control groups the process belongs to, its own and those above
// it, in either version of their file system; none when no group sets one.
std::optional<std::uint64_t> control_group_limit()
{
    std::optional<std::uint64_t> lowest;
    std::ifstream groups{"/proc/self/cgroup"};
    for (std::string line; std::getline(groups, line);) {
        // hierarchy:controllers:path; version 2 names no controllers.
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string_view controllers = std::string_view{line}.substr(first + 1, second - first - 1);
        bool names_memory = false;
        for (std::size_t at = 0; at <= controllers.size();) {
            const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
            names_memory = names_memory || controllers.substr(at, comma - at) == "memory";
            at = comma + 1;
        }
        std::string root;
        std::string file;
        if (controllers.empty()) {
            root = "/sys/fs/cgroup";
            file = "/memory.max";
        } else if (names_memory) {
            root = "/sys/fs/cgroup/memory";
            file = "/memory.limit_in_bytes";
        } else {
            continue;
        }
        for (std::string path = line.substr(second + 1);; path.resize(path.rfind('/'))) {
            if (path == "/") {
                path.clear();
            }
            std::ifstream limit_file{root + path + file};
            std::string text;
            std::uint64_t limit = 0;
            // "max" is no limit, and a group outside this file system's view has no file.
            if (std::getline(limit_file, text) &&
                std::from_chars(text.data(), text.data() + text.size(), limit).ec == std::errc{}) {
                lowest = std::min(lowest.value_or(limit), limit);
            }
            if (path.empty()) {
                break;
            }
        }
    }
    return lowest;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The process's operator new and delete: the general allocator, counted while a budget is open.
// The over-aligned forms stay the standard library's (kestrum allocates no over-aligned types).
// None is inlined into this file's own callers: a tool that replaces the allocator (valgrind)
// replaces these by their symbols, and every call must then reach its replacement.

[[gnu::noinline]] void* operator new(std::size_t size)
{
    return throwing_new(size);
}

[[gnu::noinline]] void* operator new[](std::size_t size)
{
    return throwing_new(size);
}

[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return nothrow_new(size);
}

[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return nothrow_new(size);
}

[[gnu::noinline]] void operator delete(void* memory) noexcept
{
    counted_delete(memory);
}

[[gnu::noinline]] void operator delete[](void* memory) noexcept
{
    counted_delete(memory);
}

[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept
{
    counted_delete(memory);
}

[[gnu::noinline]] void operator delete[](void* memory, std::size_t) noexcept
{
    counted_delete(memory);
}

[[gnu::noinline]] void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    counted_delete(memory);
}

[[gnu::noinline]] void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    counted_delete(memory);
}

// ---------------------------------------------------------------------------------------------

PageMemoryBudget::PageMemoryBudget(std::optional<std::size_t> budget, Shortage shortage) noexcept
{
    page = PageMemory{};
    if (budget) {
        page.counting = true;
        page.budget = static_cast<std::ptrdiff_t>(std::min<std::size_t>(*budget, PTRDIFF_MAX));
        if (shortage == Shortage::fails_page) {
            page.shortage_fails_page = true;
            arm_run_reserve();
            page.reserve = map_reserve(reserve_size);
            if (page.reserve != nullptr && !xml_state_ready) {
                // libxml2 allocates a thread's state with the C library's allocator on its first
                // call there, and cannot take that allocation failing: it reports the failure
                // through the state it lacks, and recurses until the stack overflows. It is
                // made here, in the room of the reserve just given back, which is then taken
                // again.
                release_reserve();
                xml_state_ready = xmlGetGlobalState() != nullptr;
                page.reserve = map_reserve(reserve_size);
            }
            if (page.reserve == nullptr) {
                // Not even the reserve is there: the page fails before it begins.
                page.ran_out = true;
                page.exceeded = true;
            }
        }
    }
}

PageMemoryBudget::~PageMemoryBudget()
{
    release_reserve();
    page.counting = false;
    page.shortage_fails_page = false;
    page.parser = nullptr;
}

bool PageMemoryBudget::exceeded() const noexcept
{
    return page.exceeded;
}

bool PageMemoryBudget::ran_out() const noexcept
{
    return page.ran_out;
}

std::size_t PageMemoryBudget::peak() const noexcept
{
    return static_cast<std::size_t>(page.peak);
}

ParseUnderBudget::ParseUnderBudget(xmlParserCtxt* parser) noexcept
{
    page.parser = parser;
    if (page.exceeded) {
        stop_parse();
    }
}

ParseUnderBudget::~ParseUnderBudget()
{
    page.parser = nullptr;
}

bool page_memory_counted() noexcept
{
    return page.counting;
}

void charge_page_memory(std::ptrdiff_t bytes) noexcept
{
    add(bytes);
    if (page.used > page.budget) {
        pass_budget();
    }
}

void let_pages_take_shortages() noexcept
{
    arm_run_reserve();
}

bool pages_take_shortages_now() noexcept
{
    return pages_take_shortages.load(std::memory_order_relaxed);
}

AllocationsFailAtOnce::AllocationsFailAtOnce() noexcept
{
    ++failing_at_once;
}

AllocationsFailAtOnce::~AllocationsFailAtOnce()
{
    --failing_at_once;
}

bool wait_for_memory(int attempt) noexcept
{
    if (attempt >= shortage_tries || !pages_take_shortages.load(std::memory_order_relaxed)) {
        return false;
    }
    std::this_thread::sleep_for(shortage_pause);
    return true;
}

bool page_takes_shortage() noexcept
{
    if (!page.counting || !page.shortage_fails_page) {
        return false;
    }
    page.ran_out = true;
    pass_budget();
    release_reserve();
    return true;
}

bool page_ran_out() noexcept
{
    return page.counting && page.ran_out;
}

UncountedAllocations::UncountedAllocations() noexcept
{
    ++page.uncounted;
}

UncountedAllocations::~UncountedAllocations()
{
    --page.uncounted;
}

std::size_t batch_page_memory_budget(unsigned workers)
{
    constexpr std::uint64_t most = std::uint64_t{1} << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    std::uint64_t memory = pages > 0 && page_size > 0
                               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                               : most * 2 * workers;
    memory = std::min(memory, control_group_limit().value_or(memory));
    return static_cast<std::size_t>(std::max<std::uint64_t>(std::min(most, memory / (2 * std::max(workers, 1U))), 1));
}
