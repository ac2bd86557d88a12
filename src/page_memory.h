// The memory of one page: what its parse and extraction may take, counted on the thread that
// runs them, so that one hostile page fails alone instead of taking a whole run's memory.
//
// While a budget is open on a thread, two kinds of allocation are counted against it: libxml2's,
// which its allocator hooks (xml_arena.cpp) charge, and kestrum's own, through the global
// operator new and delete that this file's .cpp replaces. Allocations on other threads and
// outside a budget are not counted, and without a budget nothing is.
//
// libxml2 2.9 cannot take a failed allocation, so it is never refused one: a parse that passes
// the budget is stopped (it reads on without building anything more), and the page fails after
// it. kestrum's own code is refused: past the budget, operator new throws PageMemoryExceeded
// (except while an exception unwinds the stack, where the page fails at the end).
#pragma once

#include <cstddef>
#include <new>
#include <optional>

#include <libxml/parser.h>

// What operator new throws on a thread whose page has passed its budget. Only std::bad_alloc and
// types derived from it may come out of operator new; this one is caught where the budget was
// opened (page_report_line) and never reaches the handlers that take std::bad_alloc for memory
// running out, because it is thrown only while a budget is open, and no such handler runs inside
// one.
struct PageMemoryExceeded : std::bad_alloc {};

// Counts the thread's allocations from its construction to its end against `budget` bytes; with
// std::nullopt it counts nothing. One at a time on a thread.
struct PageMemoryBudget {
    explicit PageMemoryBudget(std::optional<std::size_t> budget) noexcept;
    ~PageMemoryBudget();
    PageMemoryBudget(const PageMemoryBudget&) = delete;
    PageMemoryBudget& operator=(const PageMemoryBudget&) = delete;

    // Whether the page passed the budget, by a refused allocation or by libxml2's.
    bool exceeded() const noexcept;
    // The most the page held at once, in bytes (0 without a budget).
    std::size_t peak() const noexcept;
};

// While one lives, the parse `parser` runs is the one to stop when the thread's budget is passed
// (at once, if it already is).
struct ParseUnderBudget {
    explicit ParseUnderBudget(xmlParserCtxt* parser) noexcept;
    ~ParseUnderBudget();
    ParseUnderBudget(const ParseUnderBudget&) = delete;
    ParseUnderBudget& operator=(const ParseUnderBudget&) = delete;
};

// For libxml2's allocator hooks: whether a budget is open on the thread, and a charge (negative:
// a refund) of what libxml2 took or gave back. A charge that passes the budget stops the parse.
bool page_memory_counted() noexcept;
void charge_page_memory(std::ptrdiff_t bytes) noexcept;

// While one lives, the thread's allocations through operator new are not the page's: the
// allocator hooks' own bookkeeping (arena blocks), which they charge themselves, and which must
// never throw inside libxml2.
struct UncountedAllocations {
    UncountedAllocations() noexcept;
    ~UncountedAllocations();
    UncountedAllocations(const UncountedAllocations&) = delete;
    UncountedAllocations& operator=(const UncountedAllocations&) = delete;
};

// The budget of a page in batch mode: min(1 GiB, memory / (2 x workers)), where memory is the
// machine's physical memory or the control group's limit (a container's), whichever is lower.
std::size_t batch_page_memory_budget(unsigned workers);
