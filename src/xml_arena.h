// libxml2's memory: the allocator hooks kestrum installs once, and the per-thread arena that a
// parsed page's tree is allocated from.
#pragma once

#include <cstddef>

// libxml2 set up for the process: its allocator hooks installed, then its parser initialised;
// the parser's global state released at the end. Construct one at the start of main, before any
// other libxml2 call: libxml2 wants its allocator set before it allocates anything, and it is
// never switched afterwards.
//
// libxml2 never sees a failed allocation, so that a parser that ran out of memory can neither go
// on with a cut tree nor loop: when the system refuses one, the hooks end the process with "Out
// of memory", unless the thread's page takes the shortage as its failure (batch mode,
// page_memory.h); then the page's reserve is given back, the parse is stopped and the allocation
// tried again (or, under an XmlAllocationsMayFail, refused).
struct XmlLibrary {
    XmlLibrary() noexcept;
    ~XmlLibrary();
    XmlLibrary(const XmlLibrary&) = delete;
    XmlLibrary& operator=(const XmlLibrary&) = delete;
};

// While one lives on a thread whose page takes memory running out as its failure (batch mode),
// an allocation of libxml2's that the system refuses, even with the page's reserve given back, is
// handed to libxml2 as a null pointer rather than waited for. Only around calls that take a
// failed allocation as their own failure and return nothing: setting a parser up. Elsewhere, and
// outside such a page, the hooks behave as XmlLibrary says.
struct XmlAllocationsMayFail {
    XmlAllocationsMayFail() noexcept;
    ~XmlAllocationsMayFail();
    XmlAllocationsMayFail(const XmlAllocationsMayFail&) = delete;
    XmlAllocationsMayFail& operator=(const XmlAllocationsMayFail&) = delete;
};

// While at least one scope lives on a thread, whatever libxml2 allocates on that thread comes
// from the thread's own arena (thread_local, so that pages can be parsed on several threads at
// once). When the thread's last scope ends, the arena is emptied at once and everything libxml2
// allocated under it is released, freed before or not; nothing allocated under a scope may be
// used or freed after that. Outside any scope libxml2 allocates from the general allocator as
// usual.
//
// In a build without the arena (KESTRUM_XML_ARENA=0) a scope does nothing.
struct XmlArenaScope {
    XmlArenaScope() noexcept;
    ~XmlArenaScope();
    XmlArenaScope(const XmlArenaScope&) = delete;
    XmlArenaScope& operator=(const XmlArenaScope&) = delete;

    // Whether this scope's end releases everything allocated under it: it is the thread's
    // outermost scope, in a build with the arena. Then whatever libxml2 built under it can be
    // left to the scope instead of being freed piece by piece.
    bool releases_everything() const noexcept;
};

// What the thread's arena holds between pages for the next one (its blocks), in bytes; 0 in a
// build without the arena, or on a thread that has parsed nothing.
std::size_t xml_arena_kept_bytes() noexcept;
