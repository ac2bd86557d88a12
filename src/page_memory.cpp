#include "page_memory.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include <malloc.h>
#include <unistd.h>

namespace {

// The thread's page: plain values, so that operator new can read them at any point of the
// thread's life, before main and after a budget ended included.
struct PageMemory {
    bool counting = false;   // a budget is open on the thread
    int uncounted = 0;       // open UncountedAllocations
    bool exceeded = false;
    std::ptrdiff_t budget = 0;
    std::ptrdiff_t used = 0;  // may go below 0 when the page frees what was there before it
    std::ptrdiff_t peak = 0;
    xmlParserCtxt* parser = nullptr;
};

constinit thread_local PageMemory page{};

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

std::ptrdiff_t usable_size(void* memory) noexcept
{
    return static_cast<std::ptrdiff_t>(malloc_usable_size(memory));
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

// Whether an allocation past the budget may be refused here. Not while an exception unwinds the
// stack (a destructor that allocates would end the process).
bool refusable() noexcept
{
    return std::uncaught_exceptions() == 0;
}

// Charges a fresh allocation of the counted page; false when it passes the budget and is refused.
bool charged(void* memory) noexcept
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

void* throwing_new(std::size_t size)
{
    void* memory = general_allocation(size);
    if (memory == nullptr) {
        throw std::bad_alloc{};
    }
    if (counts_new() && !charged(memory)) [[unlikely]] {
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
    if (memory != nullptr && counts_new() && !charged(memory)) [[unlikely]] {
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

PageMemoryBudget::PageMemoryBudget(std::optional<std::size_t> budget) noexcept
{
    page = PageMemory{};
    if (budget) {
        page.counting = true;
        page.budget = static_cast<std::ptrdiff_t>(std::min<std::size_t>(*budget, PTRDIFF_MAX));
    }
}

PageMemoryBudget::~PageMemoryBudget()
{
    page.counting = false;
    page.parser = nullptr;
}

bool PageMemoryBudget::exceeded() const noexcept
{
    return page.exceeded;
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
