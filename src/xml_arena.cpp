#include "xml_arena.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>

#include "out_of_memory.h"
#include "page_memory.h"

#ifndef KESTRUM_XML_ARENA
#define KESTRUM_XML_ARENA 1
#endif

// Freed and emptied arena memory is poisoned in AddressSanitizer builds, so that a piece used
// after it was freed, or after its arena was emptied, is reported as it would be with malloc.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTRUM_ASAN 1
#endif
#ifdef KESTRUM_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(address, size) ASAN_POISON_MEMORY_REGION((address), (size))
#define UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION((address), (size))
#else
#define POISON(address, size) ((void)(address), (void)(size))
#define UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

// What an allocator hook hands libxml2: what `allocate` got, or, when the system refused it and
// the thread's page takes that as its failure (page_memory.h), what another try got with the
// page's reserve given back, or while other pages give their memory back. None coming, or a
// refusal outside such a page, ends the process: libxml2 never sees a null pointer.
//
// Under an XmlAllocationsMayFail the page does not wait: a refusal after the reserve is given back
// is handed to libxml2 as a null pointer, which those calls take as their own failure. Waiting
// there would hold the largest allocations of a page (the parser's copy of it) while the other
// pages, as large, wait for it in turn.
thread_local int refusable_scopes = 0;

template <typename Allocate>
void* library_allocation(const Allocate& allocate) noexcept
{
    void* memory = allocate();
    if (memory == nullptr && page_takes_shortage()) {
        memory = allocate();
        if (refusable_scopes > 0) {
            return memory;
        }
        for (int attempt = 0; memory == nullptr && wait_for_memory(attempt); ++attempt) {
            memory = allocate();
        }
    }
    return allocated_or_exit(memory);
}

#if !KESTRUM_XML_ARENA

// ---------------------------------------------------------------------------------------------
// Without the arena the hooks are the general allocator, checked, and what they hold is charged
// to the page's budget as the allocator measures it.

void* hook_malloc(std::size_t size) noexcept
{
    void* memory = library_allocation([&] { return std::malloc(std::max<std::size_t>(size, 1)); });
    if (memory != nullptr && page_memory_counted()) {
        charge_page_memory(usable_size(memory));
    }
    return memory;
}

void* hook_realloc(void* memory, std::size_t size) noexcept
{
    const std::ptrdiff_t before = memory != nullptr && page_memory_counted() ? usable_size(memory) : 0;
    void* moved = library_allocation([&] { return std::realloc(memory, std::max<std::size_t>(size, 1)); });
    if (moved != nullptr && page_memory_counted()) {
        charge_page_memory(usable_size(moved) - before);
    }
    return moved;
}

void hook_free(void* memory) noexcept
{
    if (memory != nullptr && page_memory_counted()) {
        charge_page_memory(-usable_size(memory));
    }
    std::free(memory);
}

#else

// ---------------------------------------------------------------------------------------------
// The arena
//
// Building the tree of a large page and freeing it again is a million calls into malloc and free,
// and then the clean-up of the allocator's free lists; together they cost more than the parse.
// Under a scope libxml2 allocates from this arena instead: pieces carved one after another from
// 1 MiB blocks, a freed piece kept on the free list of its size class for the next request of
// that class, and all of it forgotten at once when the scope ends. As many blocks as the page
// carved from, up to a few, are kept for the next page of the thread.
//
// A page's budget (page_memory.h) is charged with what libxml2 holds under its scope: each piece
// from the moment it is handed out until it is freed (its header and its class's capacity), and
// every general piece on the scope's list. The blocks' room not handed out is not the page's, so
// that a small budget fits a small page whatever the block size.
//
// Every piece, the arena's and the general allocator's alike, is preceded by one 8-byte word: its
// capacity, with the lowest bit set when the piece came from the general allocator. So a piece
// allocated outside a scope can be freed inside one and the other way round, and libxml2's global
// state, set up outside any scope, never lives in the arena. Pieces are 8-byte aligned, which is
// all libxml2 asks of an allocator.
//
// Growth is amortised: a piece that libxml2 grows (a text built up piece by piece asks for a few
// bytes more each time) moves to one of at least twice its capacity, and the piece it leaves is
// reused. Requests above 256 KiB (the parser's copy of the page, a long text) go to the general
// allocator, which returns them as soon as they are freed and grows them without copying. Such a
// piece requested under a scope is also kept on a list of the arena's, two more words before its
// capacity, so that the end of the scope frees it with the rest: whatever libxml2 allocated under
// a scope is released when the scope ends, freed before or not. A tree need not be taken apart
// node by node, then.

constexpr std::size_t header_size = 8;
constexpr std::uint64_t general_bit = 1;
constexpr std::uint64_t listed_bit = 2;  // a general piece on the arena's list

constexpr std::size_t block_size = std::size_t{1} << 20;
constexpr std::size_t largest_class = std::size_t{1} << 18;
constexpr std::size_t kept_blocks = 4;

// Size classes: multiples of 8 bytes up to 512, then eight classes for each doubling, up to
// largest_class. No class wastes more than an eighth of its capacity.
constexpr std::size_t fine_classes = 512 / 8;
constexpr std::size_t steps_per_doubling = 8;
constexpr std::size_t class_count = fine_classes + steps_per_doubling * (18 - 9);

constexpr std::size_t round_to_word(std::size_t size) noexcept
{
    return std::max<std::size_t>((size + 7) & ~std::size_t{7}, 8);
}

// The class of a request of `size` bytes (at most largest_class), whose capacity holds it.
constexpr std::size_t class_of(std::size_t size) noexcept
{
    const std::size_t capacity = round_to_word(size);
    if (capacity <= 512) {
        return capacity / 8 - 1;
    }
    const auto power = static_cast<std::size_t>(std::bit_width(capacity - 1) - 1);  // 2^power < capacity
    const std::size_t step = std::size_t{1} << (power - 3);
    const std::size_t sub = (capacity - (std::size_t{1} << power) + step - 1) / step - 1;
    return fine_classes + (power - 9) * steps_per_doubling + sub;
}

constexpr std::size_t capacity_of_class(std::size_t size_class) noexcept
{
    if (size_class < fine_classes) {
        return (size_class + 1) * 8;
    }
    const std::size_t power = 9 + (size_class - fine_classes) / steps_per_doubling;
    const std::size_t sub = (size_class - fine_classes) % steps_per_doubling;
    return (std::size_t{1} << power) + (sub + 1) * (std::size_t{1} << (power - 3));
}

static_assert(class_of(1) == 0 && capacity_of_class(0) == 8);
static_assert(class_of(512) == fine_classes - 1 && class_of(513) == fine_classes);
static_assert(capacity_of_class(fine_classes) == 576);
static_assert(class_of(largest_class) == class_count - 1 && capacity_of_class(class_count - 1) == largest_class);

// The links before the capacity of a general piece requested under a scope.
struct ListedPiece {
    ListedPiece* previous;
    ListedPiece* next;
};
constexpr std::size_t listed_size = sizeof(ListedPiece);
static_assert(listed_size % 8 == 0);

// A block, mapped from the system on its own rather than taken from the general allocator: when
// it goes, its memory goes back to the system at once, instead of staying in the allocator's heap
// of the thread that freed it, where neither other threads nor the system can have it.
struct UnmapBlock {
    void operator()(std::byte* block) const noexcept
    {
        UNPOISON(block, block_size);  // whatever the system maps here next starts unpoisoned
        ::munmap(block, block_size);
    }
};
using Block = std::unique_ptr<std::byte, UnmapBlock>;

// A fresh block; when the system refuses it, a page that takes the shortage lends its reserve.
Block map_block() noexcept
{
    const auto mapped = [] {
        void* block = ::mmap(nullptr, block_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : block;
    };
    return Block{static_cast<std::byte*>(library_allocation(mapped))};
}

struct XmlArena {
    std::vector<Block> blocks;
    ListedPiece* general_pieces = nullptr;  // the general pieces requested under the open scope
    std::size_t block = 0;  // the block pieces are carved from
    std::size_t used = 0;   // bytes of that block carved so far
    std::ptrdiff_t charged = 0;  // what the open scope charged to the page's budget
    // The freed pieces of each class; each holds the address of the next one.
    std::array<std::byte*, class_count> free_lists{};
};

// The thread's arena and how many scopes are open on the thread. Both are plain values, so the
// hooks can read them at any time of the thread's life, also after the arena is deleted.
//
// The arena is made on the thread's first allocation under a scope and deleted by a thread-
// specific key's destructor when the thread ends. It is not a thread_local object with a
// destructor of its own: glibc registers such a destructor with an allocation on the object's
// first use, and when that allocation fails it aborts the process with a message of its own.
thread_local XmlArena* thread_arena = nullptr;
thread_local int open_scopes = 0;

// The key's destructor: the arena goes back into the ownership that frees it.
void delete_arena(void* arena) noexcept
{
    const std::unique_ptr<XmlArena> owned{static_cast<XmlArena*>(arena)};
    thread_arena = nullptr;
}

XmlArena& new_arena_of_thread() noexcept;

// Inline, as libxml2 asks for memory once for every node and attribute it makes.
inline XmlArena& arena_of_thread() noexcept
{
    return thread_arena != nullptr ? *thread_arena : new_arena_of_thread();
}

// The thread's arena, made on its first allocation under a scope.
XmlArena& new_arena_of_thread() noexcept
{
    // Keys run out only after hundreds; kestrum and its libraries take a few.
    static const pthread_key_t key = [] {
        pthread_key_t created{};
        if (pthread_key_create(&created, delete_arena) != 0) {
            exit_out_of_memory();
        }
        return created;
    }();
    std::unique_ptr<XmlArena> arena;
    const UncountedAllocations bookkeeping;
    try {
        arena = std::make_unique<XmlArena>();
    } catch (const std::bad_alloc&) {
        exit_out_of_memory();
    }
    if (pthread_setspecific(key, arena.get()) != 0) {
        exit_out_of_memory();
    }
    thread_arena = arena.release();  // the key owns it from here on
    return *thread_arena;
}

std::uint64_t header_of(const std::byte* piece) noexcept
{
    std::uint64_t header = 0;
    std::memcpy(&header, piece - header_size, sizeof header);
    return header;
}

std::byte* with_header(std::byte* start, std::size_t capacity, std::uint64_t origin) noexcept
{
    const std::uint64_t header = capacity | origin;
    std::memcpy(start, &header, sizeof header);
    return start + header_size;
}

std::size_t capacity_in(std::uint64_t header) noexcept
{
    return static_cast<std::size_t>(header & ~std::uint64_t{7});
}

void charge(XmlArena& arena, std::size_t bytes, bool refund = false) noexcept
{
    if (page_memory_counted()) {
        const auto amount = refund ? -static_cast<std::ptrdiff_t>(bytes) : static_cast<std::ptrdiff_t>(bytes);
        arena.charged += amount;
        charge_page_memory(amount);
    }
}

void list_piece(XmlArena& arena, ListedPiece* piece) noexcept
{
    piece->previous = nullptr;
    piece->next = arena.general_pieces;
    if (piece->next != nullptr) {
        piece->next->previous = piece;
    }
    arena.general_pieces = piece;
}

void unlist_piece(XmlArena& arena, const ListedPiece* piece) noexcept
{
    (piece->previous != nullptr ? piece->previous->next : arena.general_pieces) = piece->next;
    if (piece->next != nullptr) {
        piece->next->previous = piece->previous;
    }
}

// Where the general allocator's block of a general piece starts.
std::byte* general_start(std::byte* piece, std::uint64_t header) noexcept
{
    return piece - header_size - ((header & listed_bit) != 0 ? listed_size : 0);
}

// A general piece of `capacity` bytes in the block at `start` (fresh or grown from an old one),
// listed when `listed`.
std::byte* general_piece_at(std::byte* start, std::size_t capacity, bool listed) noexcept
{
    if (!listed) {
        return with_header(start, capacity, general_bit);
    }
    XmlArena& arena = arena_of_thread();
    list_piece(arena, reinterpret_cast<ListedPiece*>(start));
    charge(arena, listed_size + header_size + capacity);
    return with_header(start + listed_size, capacity, general_bit | listed_bit);
}

std::byte* general_piece(std::size_t size) noexcept
{
    if (size > SIZE_MAX / 2) {
        exit_out_of_memory();
    }
    const std::size_t capacity = round_to_word(size);
    const bool listed = open_scopes > 0;
    const std::size_t extra = listed ? listed_size : 0;
    auto* start =
        static_cast<std::byte*>(library_allocation([&] { return std::malloc(extra + header_size + capacity); }));
    if (start == nullptr) {
        return nullptr;
    }
    return general_piece_at(start, capacity, listed);
}

void free_general_piece(std::byte* piece, std::uint64_t header) noexcept
{
    std::byte* start = general_start(piece, header);
    if ((header & listed_bit) != 0) {
        XmlArena& arena = arena_of_thread();
        unlist_piece(arena, reinterpret_cast<ListedPiece*>(start));
        charge(arena, listed_size + header_size + capacity_in(header), true);
    }
    std::free(start);
}

std::byte* carve(XmlArena& arena, std::size_t capacity) noexcept
{
    const std::size_t need = header_size + capacity;
    if (arena.block < arena.blocks.size() && arena.used + need > block_size) {
        ++arena.block;
        arena.used = 0;
    }
    if (arena.block == arena.blocks.size()) {
        const UncountedAllocations bookkeeping;
        Block block = map_block();
        if (!block) {
            return nullptr;
        }
        try {
            arena.blocks.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            exit_out_of_memory();
        }
        POISON(arena.blocks.back().get(), block_size);
    }
    std::byte* start = arena.blocks[arena.block].get() + arena.used;
    arena.used += need;
    charge(arena, need);
    UNPOISON(start, need);
    return with_header(start, capacity, 0);
}

void* hook_malloc(std::size_t size) noexcept
{
    if (open_scopes == 0 || size > largest_class) {
        return general_piece(size);
    }
    XmlArena& arena = arena_of_thread();
    const std::size_t size_class = class_of(size);
    if (std::byte* piece = arena.free_lists[size_class]; piece != nullptr) {
        UNPOISON(piece - header_size, header_size + capacity_of_class(size_class));
        std::memcpy(&arena.free_lists[size_class], piece, sizeof(std::byte*));  // the next free piece
        charge(arena, header_size + capacity_of_class(size_class));
        return piece;
    }
    return carve(arena, capacity_of_class(size_class));
}

void hook_free(void* memory) noexcept
{
    if (memory == nullptr) {
        return;
    }
    auto* piece = static_cast<std::byte*>(memory);
    const std::uint64_t header = header_of(piece);
    if ((header & general_bit) != 0) {
        free_general_piece(piece, header);
        return;
    }
    // An arena piece is only ever freed under the scope it was allocated in; its memory is
    // reclaimed with the arena's when the scope ends. Should one be freed later, it is left
    // alone: its memory may already belong to another piece.
    if (open_scopes == 0) {
        return;
    }
    XmlArena& arena = arena_of_thread();
    const std::size_t capacity = capacity_in(header);
    const std::size_t size_class = class_of(capacity);
    std::memcpy(piece, &arena.free_lists[size_class], sizeof(std::byte*));
    arena.free_lists[size_class] = piece;
    POISON(piece - header_size, header_size + capacity);
    charge(arena, header_size + capacity, true);
}

void* hook_realloc(void* memory, std::size_t size) noexcept
{
    if (memory == nullptr) {
        return hook_malloc(size);
    }
    auto* piece = static_cast<std::byte*>(memory);
    const std::uint64_t header = header_of(piece);
    const std::size_t capacity = capacity_in(header);
    if (size <= capacity) {
        return memory;
    }
    if (size > SIZE_MAX / 4) {
        exit_out_of_memory();
    }
    // At least half as much again, so that a text grown by a few bytes at a time is copied a
    // bounded number of times over.
    const std::size_t grown = std::max(size, capacity + capacity / 2);
    if ((header & general_bit) != 0) {
        const std::size_t new_capacity = round_to_word(grown);
        const bool listed = (header & listed_bit) != 0;
        std::byte* start = general_start(piece, header);
        if (listed) {
            XmlArena& arena = arena_of_thread();
            unlist_piece(arena, reinterpret_cast<ListedPiece*>(start));
            charge(arena, listed_size + header_size + capacity, true);
        }
        const std::size_t extra = listed ? listed_size : 0;
        auto* moved = static_cast<std::byte*>(
            library_allocation([&] { return std::realloc(start, extra + header_size + new_capacity); }));
        if (moved == nullptr) {
            general_piece_at(start, capacity, listed);  // the piece stays as it was
            return nullptr;
        }
        return general_piece_at(moved, new_capacity, listed);
    }
    void* moved = hook_malloc(std::max(size, 2 * capacity));
    if (moved == nullptr) {
        return nullptr;
    }
    std::memcpy(moved, memory, capacity);
    hook_free(memory);
    return moved;
}

#endif  // KESTRUM_XML_ARENA

char* hook_strdup(const char* text) noexcept
{
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(hook_malloc(length + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, text, length + 1);
    return copy;
}

void ignore_library_message(void*, const char*, ...) noexcept {}

}  // namespace

XmlLibrary::XmlLibrary() noexcept
{
    xmlMemSetup(hook_free, hook_malloc, hook_realloc, hook_strdup);
    xmlInitParser();
    // A thread's libxml2 state starts with this error handler: no message of libxml2's may
    // reach standard error, not even the one it writes when the state itself cannot be had
    // (with the C library's allocator, on the thread's first call), which it writes through the
    // state it then makes on a second try.
    xmlThrDefSetGenericErrorFunc(nullptr, ignore_library_message);
}

XmlLibrary::~XmlLibrary()
{
    xmlCleanupParser();
}

XmlAllocationsMayFail::XmlAllocationsMayFail() noexcept
{
    ++refusable_scopes;
}

XmlAllocationsMayFail::~XmlAllocationsMayFail()
{
    --refusable_scopes;
}

#if KESTRUM_XML_ARENA

XmlArenaScope::XmlArenaScope() noexcept
{
    ++open_scopes;
}

XmlArenaScope::~XmlArenaScope()
{
    if (open_scopes > 1) {
        --open_scopes;
        return;
    }
    // libxml2 keeps a copy of the last error it raised on the thread, its message allocated
    // under this scope: it goes before the arena does, or a later error would free it.
    xmlResetLastError();
    open_scopes = 0;
    if (thread_arena == nullptr) {
        return;  // nothing was allocated under the scope
    }
    XmlArena& arena = *thread_arena;
    while (arena.general_pieces != nullptr) {
        ListedPiece* piece = arena.general_pieces;
        arena.general_pieces = piece->next;
        std::free(piece);
    }
    if (page_memory_counted()) {
        charge_page_memory(-arena.charged);
    }
    arena.charged = 0;
    // The blocks this page carved from, up to a few, are kept for the next page of the thread,
    // which is likely to need as many; the rest go back to the system. Whatever one large page
    // needed is given back after the next smaller one, so the threads of a long run hold what
    // its current pages need, not what its largest did.
    const std::size_t carved = arena.block + (arena.used > 0 ? 1 : 0);
    if (const std::size_t kept = std::min(kept_blocks, std::max<std::size_t>(carved, 1));
        arena.blocks.size() > kept) {
        const UncountedAllocations bookkeeping;
        arena.blocks.resize(kept);
    }
    for (const auto& block : arena.blocks) {
        POISON(block.get(), block_size);
    }
    arena.block = 0;
    arena.used = 0;
    arena.free_lists.fill(nullptr);
}

bool XmlArenaScope::releases_everything() const noexcept
{
    return open_scopes == 1;
}

std::size_t xml_arena_kept_bytes() noexcept
{
    return thread_arena != nullptr ? thread_arena->blocks.size() * block_size : 0;
}

#else

XmlArenaScope::XmlArenaScope() noexcept = default;
XmlArenaScope::~XmlArenaScope() = default;

bool XmlArenaScope::releases_everything() const noexcept
{
    return false;
}

std::size_t xml_arena_kept_bytes() noexcept
{
    return 0;
}

#endif
