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
//
// Memory can also truly run out while a page is worked on (an address-space limit, a full
// machine). In batch mode that is the page's failure, not the run's: a budget opened with
// Shortage::fails_page holds a small reserve of address space, given back at the first
// allocation the system refuses, so that the page can stop, take itself apart and become its
// error line; the run goes on with the next page. Around the pages the same holds for a URL's
// download: a body that cannot grow, or an allocation libcurl is refused, is that URL's error
// line (fetch.h, curl_library.h). Elsewhere such a refusal ends the process ("Out of memory",
// out_of_memory.h).
#pragma once

#include <cstddef>
#include <new>
#include <optional>

#include <libxml/parser.h>
#include <malloc.h>

// What operator new throws on a thread whose page has passed its budget. Only std::bad_alloc and
// types derived from it may come out of operator new; this one is caught where the budget was
// opened (page_report_line) and never reaches the handlers that take std::bad_alloc for memory
// running out, because it is thrown only while a budget is open, and no such handler runs inside
// one.
struct PageMemoryExceeded : std::bad_alloc {};

// What an allocation the system refuses while a budget counts the thread means: the end of the
// process (one-URL mode), or the page's failure (batch mode, where other pages' lines are owed).
enum class Shortage { ends_process, fails_page };

// Counts the thread's allocations from its construction to its end against `budget` bytes; with
// std::nullopt it counts nothing. One at a time on a thread.
struct PageMemoryBudget {
    explicit PageMemoryBudget(std::optional<std::size_t> budget, Shortage shortage = Shortage::ends_process) noexcept;
    ~PageMemoryBudget();
    PageMemoryBudget(const PageMemoryBudget&) = delete;
    PageMemoryBudget& operator=(const PageMemoryBudget&) = delete;

    // Whether the page passed the budget, by a refused allocation or by libxml2's, or failed
    // because memory ran out (ran_out).
    bool exceeded() const noexcept;
    // Whether the page failed because the system refused memory, not because of the budget
    // (Shortage::fails_page only): an allocation was refused, or the reserve could not be had.
    bool ran_out() const noexcept;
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

// Batch mode, before its threads start: memory running out is to fail pages, not the run. The
// run's reserve is mapped for the threads around the pages (the transfer loop, the writer), and
// from here on an allocation the system refuses there waits a little for the failing pages to
// give their memory back before it gives up.
void let_pages_take_shortages() noexcept;

// Whether memory running out fails pages rather than the run (let_pages_take_shortages was
// called): then the threads around the pages fail the URL whose work met the shortage, too.
bool pages_take_shortages_now() noexcept;

// While one lives, an allocation through operator new that the system refuses on the thread,
// outside a page's budget, throws std::bad_alloc at once: no reserve is given back and no
// memory waited for. For memory that a caller can do without at once (a body being stored,
// which fails its URL alone), so that the thread goes on with its other work.
struct AllocationsFailAtOnce {
    AllocationsFailAtOnce() noexcept;
    ~AllocationsFailAtOnce();
    AllocationsFailAtOnce(const AllocationsFailAtOnce&) = delete;
    AllocationsFailAtOnce& operator=(const AllocationsFailAtOnce&) = delete;
};

// After the system refused an allocation and a retry: in batch mode, waits a few milliseconds for
// the pages that met the shortage to give their memory back, and says to try again (for about a
// second, over the attempts 0, 1, ...); elsewhere false at once.
bool wait_for_memory(int attempt) noexcept;

// For the allocator hooks, after the system refused an allocation: true when the thread's page
// takes the shortage as its failure (a budget with Shortage::fails_page is open). Then the page
// has failed, its parse is stopped and its reserve given back, and the allocation is worth more
// tries (at once, then while wait_for_memory says so); false, or no memory after them, leaves
// only the end of the process.
bool page_takes_shortage() noexcept;

// Whether the thread's page has failed because the system refused it memory (Shortage::fails_page
// only): what a caller that met a refusal asks before it takes that as its own failure.
bool page_ran_out() noexcept;

// What the general allocator holds for `memory`, at least what was asked: what a page is charged
// for it.
inline std::ptrdiff_t usable_size(void* memory) noexcept
{
    return static_cast<std::ptrdiff_t>(malloc_usable_size(memory));
}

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
