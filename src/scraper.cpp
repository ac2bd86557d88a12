#include "scraper.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <curl/curl.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>

// Built with 0 (the sanitizer and fuzz builds are), libxml2 keeps the general allocator, whose
// misuse those tools can see.
#ifndef KESTRUM_XML_ARENA
#define KESTRUM_XML_ARENA 1
#endif

namespace {

using namespace std::string_view_literals;

// ---------------------------------------------------------------------------------------------
// Ownership of the libraries' handles

template <auto Free>
struct Deleter {
    void operator()(auto* handle) const noexcept { Free(handle); }
};

using CurlEasy = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using XmlDoc = std::unique_ptr<xmlDoc, Deleter<xmlFreeDoc>>;

// xmlFree is a variable holding the library's free function, so it gets a deleter of its own.
struct XmlFree {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFree>;

// libcurl's process-wide state, set up for one transfer and torn down after its handle is gone.
struct CurlGlobal {
    CurlGlobal() noexcept { curl_global_init(CURL_GLOBAL_ALL); }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// Releases libxml2's global state when an extractor is done, after its document is freed.
struct XmlParserCleanup {
    XmlParserCleanup() = default;
    ~XmlParserCleanup() { xmlCleanupParser(); }
    XmlParserCleanup(const XmlParserCleanup&) = delete;
    XmlParserCleanup& operator=(const XmlParserCleanup&) = delete;
};

// ---------------------------------------------------------------------------------------------
// libxml2's allocator during an extractor
//
// Building the tree of a large page and freeing it again is a million calls into malloc and free,
// and then the clean-up of the allocator's free lists; together they cost more than the parse.
// While an extractor runs, libxml2 allocates from this arena instead: pieces carved one after
// another from 1 MiB blocks, a freed small piece kept on a list of its size for the next request
// of that size, and everything forgotten at once when the extractor is done. The blocks stay for
// the next extractor, so the six trees of a run reuse the same memory.
//
// A piece is preceded by one 8-byte word holding its capacity. Pieces are 8-byte aligned, which is
// all libxml2 asks of an allocator (its own debugging allocator gives no more).

constexpr std::size_t arena_word = 8;
constexpr std::size_t arena_block_size = std::size_t{1} << 20;
// Larger pieces (the parser's copy of the page, a long text growing by reallocation) are left to
// the allocator libxml2 had before, which returns them as soon as they are freed and grows them
// without copying.
constexpr std::size_t arena_large_piece = arena_block_size / 8;

struct XmlArena {
    std::vector<std::unique_ptr<std::byte[]>> blocks;
    std::size_t block = 0;  // the block pieces are carved from
    std::size_t used = 0;   // bytes of that block carved so far
    // Freed pieces by capacity / arena_word, each holding the next one's address; pieces too
    // large for a list but not large pieces stay unused until the arena is forgotten.
    std::array<std::byte*, 128> free_lists{};
    // libxml2's allocator before the arena took over, restored afterwards.
    xmlFreeFunc general_free = nullptr;
    xmlMallocFunc general_malloc = nullptr;
    xmlReallocFunc general_realloc = nullptr;
    xmlStrdupFunc general_strdup = nullptr;
};

// libxml2's hooks take no context, so the arena is the process's one.
XmlArena xml_arena;

std::size_t capacity_of(const std::byte* piece) noexcept
{
    std::size_t capacity = 0;
    std::memcpy(&capacity, piece - arena_word, sizeof capacity);
    return capacity;
}

// Writes the capacity in front of the piece at `start`; null stays null (out of memory, to
// libxml2).
std::byte* piece_at(std::byte* start, std::size_t capacity) noexcept
{
    if (start == nullptr) {
        return nullptr;
    }
    std::memcpy(start, &capacity, sizeof capacity);
    return start + arena_word;
}

std::byte* carve_piece(std::size_t capacity) noexcept
{
    XmlArena& arena = xml_arena;
    const std::size_t need = arena_word + capacity;
    if (capacity > arena_large_piece) {
        return piece_at(static_cast<std::byte*>(arena.general_malloc(need)), capacity);
    }
    if (arena.block < arena.blocks.size() && arena.used + need > arena_block_size) {
        ++arena.block;
        arena.used = 0;
    }
    if (arena.block == arena.blocks.size()) {
        try {
            arena.blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(arena_block_size));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    std::byte* start = arena.blocks[arena.block].get() + arena.used;
    arena.used += need;
    return piece_at(start, capacity);
}

std::size_t capacity_for(std::size_t size) noexcept
{
    return std::max((size + arena_word - 1) / arena_word * arena_word, arena_word);
}

void* arena_malloc(std::size_t size) noexcept
{
    if (size > arena_block_size * 2048) {
        return nullptr;  // more than any page below 2 GiB needs, and no overflow below
    }
    const std::size_t capacity = capacity_for(size);
    const std::size_t size_class = capacity / arena_word;
    if (size_class < xml_arena.free_lists.size() && xml_arena.free_lists[size_class] != nullptr) {
        std::byte* piece = xml_arena.free_lists[size_class];
        std::memcpy(&xml_arena.free_lists[size_class], piece, sizeof(std::byte*));  // the next free piece
        return piece;
    }
    return carve_piece(capacity);
}

void arena_free(void* memory) noexcept
{
    if (memory == nullptr) {
        return;
    }
    auto* piece = static_cast<std::byte*>(memory);
    const std::size_t capacity = capacity_of(piece);
    const std::size_t size_class = capacity / arena_word;
    if (size_class < xml_arena.free_lists.size()) {
        std::memcpy(piece, &xml_arena.free_lists[size_class], sizeof(std::byte*));
        xml_arena.free_lists[size_class] = piece;
    } else if (capacity > arena_large_piece) {
        xml_arena.general_free(piece - arena_word);
    }
}

void* arena_realloc(void* memory, std::size_t size) noexcept
{
    if (memory == nullptr) {
        return arena_malloc(size);
    }
    auto* piece = static_cast<std::byte*>(memory);
    const std::size_t capacity = capacity_of(piece);
    if (size <= capacity) {
        return memory;
    }
    if (capacity > arena_large_piece && size <= arena_block_size * 2048) {
        const std::size_t grown = capacity_for(size);
        return piece_at(static_cast<std::byte*>(xml_arena.general_realloc(piece - arena_word, arena_word + grown)),
                        grown);
    }
    void* moved = arena_malloc(size);
    if (moved != nullptr) {
        std::memcpy(moved, memory, capacity);
        arena_free(memory);
    }
    return moved;
}

char* arena_strdup(const char* text) noexcept
{
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(arena_malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

// libxml2 allocates from the arena for as long as this lives; afterwards the arena's pieces are
// forgotten. The parser's global state is released first, so that nothing libxml2 got from the
// general allocator is ever freed into the arena. Declared before everything libxml2 allocates
// in an extractor, so that all of it is freed while the arena is still in place.
struct XmlArenaScope {
    XmlArenaScope() noexcept
    {
        if (KESTRUM_XML_ARENA) {
            XmlArena& arena = xml_arena;
            xmlCleanupParser();
            xmlMemGet(&arena.general_free, &arena.general_malloc, &arena.general_realloc, &arena.general_strdup);
            xmlMemSetup(arena_free, arena_malloc, arena_realloc, arena_strdup);
        }
    }
    ~XmlArenaScope()
    {
        if (KESTRUM_XML_ARENA) {
            XmlArena& arena = xml_arena;
            xmlMemSetup(arena.general_free, arena.general_malloc, arena.general_realloc, arena.general_strdup);
            arena.block = 0;
            arena.used = 0;
            arena.free_lists.fill(nullptr);
        }
    }
    XmlArenaScope(const XmlArenaScope&) = delete;
    XmlArenaScope& operator=(const XmlArenaScope&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Fetching

// libcurl hands the body over chunk by chunk; any other return value than the chunk's length
// makes it end the transfer with a write error.
std::size_t write_cb(char* bytes, std::size_t item_size, std::size_t item_count, void* userdata) noexcept
{
    const std::size_t length = item_size * item_count;
    try {
        static_cast<std::string*>(userdata)->append(bytes, length);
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

// ---------------------------------------------------------------------------------------------
// Text helpers: ASCII case only, the locale never matters.

constexpr char ascii_lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) noexcept
{
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool icontains(std::string_view haystack, std::string_view needle) noexcept
{
    // std::search rather than std::ranges::search: clang 14 (the fuzz build's compiler) cannot
    // compile libstdc++ 12's ranges::subrange.
    const auto match = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                   [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
    return match != haystack.end() || needle.empty();
}

std::string_view text_of(const xmlChar* text) noexcept
{
    return text == nullptr ? std::string_view{} : std::string_view{reinterpret_cast<const char*>(text)};
}

// ---------------------------------------------------------------------------------------------
// Reading the tree

bool is_element(const xmlNode* node, std::string_view name) noexcept
{
    return node->type == XML_ELEMENT_NODE && iequals(text_of(node->name), name);
}

// An attribute's value, read in place; an attribute written without a value is the empty text.
// The HTML parser stores every value as one text node and keeps only the first of two
// attributes with the same name, so this is exactly what xmlGetProp would copy out.
std::optional<std::string_view> attribute(const xmlNode* element, std::string_view name) noexcept
{
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->ns == nullptr && text_of(attr->name) == name) {
            return attr->children == nullptr ? std::string_view{} : text_of(attr->children->content);
        }
    }
    return std::nullopt;
}

// Whether a value is present and holds the pattern anywhere, ignoring ASCII case.
bool attr_contains(std::optional<std::string_view> value, std::string_view pattern) noexcept
{
    return value.has_value() && icontains(*value, pattern);
}

// ---------------------------------------------------------------------------------------------
// The walk. Every search and collector below is a visitor over it.

enum class Visit { descend, skip_children, stop };

// Visits `first`, then (when `with_siblings`) each of its later siblings, and inside each node
// everything below it for which the visitor answered `descend`: document order, a node before
// its children, never above `first` nor before it. Iterative, so the depth of a page cannot
// exhaust the stack.
template <typename Visitor>
void walk_nodes(xmlNode* first, bool with_siblings, Visitor&& visit)
{
    xmlNode* const boundary = first == nullptr ? nullptr : first->parent;
    xmlNode* node = first;
    while (node != nullptr) {
        const Visit step = visit(node);
        if (step == Visit::stop) {
            return;
        }
        if (step == Visit::descend && node->children != nullptr) {
            // The next sibling is where the walk goes once the children are done; fetching it
            // now overlaps its cache miss with theirs (the walk is bound by memory latency).
            __builtin_prefetch(node->next);
            node = node->children;
            continue;
        }
        while (true) {
            if (node == first && !with_siblings) {
                return;
            }
            if (node->next != nullptr) {
                node = node->next;
                break;
            }
            node = node->parent;
            if (node == nullptr || node == boundary) {
                return;
            }
        }
    }
}

// The element walk: only element nodes are shown to the visitor; anything else is passed over
// together with everything below it.
template <typename Visitor>
void walk_elements(xmlNode* first, bool with_siblings, Visitor&& visit)
{
    walk_nodes(first, with_siblings, [&visit](xmlNode* node) {
        return node->type == XML_ELEMENT_NODE ? visit(node) : Visit::skip_children;
    });
}

// The first element named `name` from `first` on (its later siblings included), or null.
xmlNode* find_element_named(xmlNode* first, std::string_view name)
{
    xmlNode* found = nullptr;
    walk_elements(first, true, [&](xmlNode* element) {
        if (!iequals(text_of(element->name), name)) {
            return Visit::descend;
        }
        found = element;
        return Visit::stop;
    });
    return found;
}

// All text inside the element, joined and untrimmed, as libxml2 gives it.
std::optional<std::string> get_node_content(const xmlNode* node)
{
    const XmlString content{xmlNodeGetContent(node)};
    if (!content) {
        return std::nullopt;
    }
    return std::string{text_of(content.get())};
}

// ---------------------------------------------------------------------------------------------
// The extractor frame

void ignore_library_message(void*, const char*, ...) {}

// Parses the page into a fresh document, hands its root element (possibly null) to `walk` and
// releases the document and the parser's global state before returning what `walk` returned.
// An empty page, one too long for the parser's int length, or a failed parse gives nothing.
template <typename Walk>
auto with_parsed_page(std::string_view page, Walk&& walk) -> decltype(walk(nullptr))
{
    if (page.empty() || page.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const XmlArenaScope arena;
    const XmlParserCleanup cleanup;
    // Encoding conversion failures reach the generic handler even with HTML_PARSE_NOERROR;
    // nothing a page holds may end up on standard error.
    xmlSetGenericErrorFunc(nullptr, ignore_library_message);
    const XmlDoc document{htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, nullptr,
                                         HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING)};
    if (!document) {
        return std::nullopt;
    }
    return walk(xmlDocGetRootElement(document.get()));
}

// The text of the first element named `name` anywhere in the page.
std::optional<std::string> first_element_text(std::string_view page, std::string_view name)
{
    return with_parsed_page(page, [name](xmlNode* root) -> std::optional<std::string> {
        const xmlNode* element = find_element_named(root, name);
        if (element == nullptr) {
            return std::nullopt;
        }
        return get_node_content(element);
    });
}

template <typename Item>
std::optional<std::vector<Item>> unless_empty(std::vector<Item> items)
{
    if (items.empty()) {
        return std::nullopt;
    }
    return items;
}

// ---------------------------------------------------------------------------------------------
// Meta and Open Graph

void collect_meta_nodes(xmlNode* first, std::vector<KeyValue>& list)
{
    walk_elements(first, true, [&list](xmlNode* element) {
        if (is_element(element, "meta")) {
            const auto name = attribute(element, "name");
            const auto property = attribute(element, "property");
            const auto content = attribute(element, "content");
            const auto key = name ? name : property;
            if (key && content) {
                list.push_back({std::string{*key}, std::string{*content}});
            }
        }
        return Visit::descend;
    });
}

void collect_og_nodes(xmlNode* first, std::vector<KeyValue>& list)
{
    walk_elements(first, true, [&list](xmlNode* element) {
        if (is_element(element, "meta")) {
            const auto property = attribute(element, "property");
            const auto content = attribute(element, "content");
            if (property && content && property->size() >= 3 && iequals(property->substr(0, 3), "og:")) {
                list.push_back({std::string{*property}, std::string{*content}});
            }
        }
        return Visit::descend;
    });
}

// ---------------------------------------------------------------------------------------------
// JSON-LD

bool speaks_of_product(std::string_view script_text) noexcept
{
    return (icontains(script_text, "\"@type\"") && icontains(script_text, "Product")) ||
           icontains(script_text, "\"Product\"");
}

// ---------------------------------------------------------------------------------------------
// Product field finders. For a product element each takes the first element inside it, in
// document order, that passes its tests; an element comes before anything inside it, so an
// outer element that passes wins over an inner one.
//
// Searching every product's inside afresh would make the work grow with the square of the page:
// nested products search the same elements again, and every element's text is tested. So the
// product scan indexes the page once instead: every element in document order, with how much
// text it holds (counted up to one byte past the bound), and for each finder the position of the
// next element from there on that passes its tests. A finder then answers from the index at once.

// The bound on every name and price the finders accept, in bytes.
constexpr std::size_t max_field_bytes = 199;
constexpr std::size_t measure_cap = max_field_bytes + 1;

struct IndexedElement {
    xmlNode* element = nullptr;
    std::uint32_t last_inside = 0;  // position of the last element inside it; its own when none
    // Positions of the first element from this one on that passes the name, price or link tests;
    // the index's size when none does.
    std::uint32_t next_name = 0;
    std::uint32_t next_price = 0;
    std::uint32_t next_link = 0;
    std::uint8_t text_length = 0;  // bytes of text inside, at most measure_cap
};

using ElementIndex = std::vector<IndexedElement>;

// Each indexed element keeps the address of its entry in its _private field, which libxml2
// leaves to its users.
const IndexedElement& entry_of(const xmlNode* element) noexcept
{
    return *static_cast<const IndexedElement*>(element->_private);
}

bool is_text_piece(const xmlNode* node) noexcept
{
    return (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr;
}

// The pieces counted are those xmlNodeGetContent joins: text and CDATA nodes. Needs the lengths
// of the elements inside.
std::uint8_t measure_text(const xmlNode* element) noexcept
{
    std::size_t length = 0;
    for (const xmlNode* child = element->children; child != nullptr && length < measure_cap; child = child->next) {
        const std::size_t room = measure_cap - length;
        if (is_text_piece(child)) {
            length += strnlen(reinterpret_cast<const char*>(child->content), room);
        } else if (child->type == XML_ELEMENT_NODE) {
            length += std::min<std::size_t>(entry_of(child).text_length, room);
        }
    }
    return static_cast<std::uint8_t>(length);
}

// The element's text, as get_node_content gives it, when it is at most max_field_bytes long;
// std::nullopt when it is longer. Subtrees without text are passed over.
std::optional<std::string> text_within_bound(xmlNode* element)
{
    const std::size_t length = entry_of(element).text_length;
    if (length > max_field_bytes) {
        return std::nullopt;
    }
    std::string text;
    text.reserve(length);
    walk_nodes(element->children, true, [&](xmlNode* node) {
        if (text.size() == length) {
            return Visit::stop;
        }
        if (is_text_piece(node)) {
            text += text_of(node->content);
        }
        return node->type == XML_ELEMENT_NODE && entry_of(node).text_length == 0 ? Visit::skip_children
                                                                                : Visit::descend;
    });
    return text;
}

bool is_heading(const xmlNode* element) noexcept
{
    return is_element(element, "h1") || is_element(element, "h2") || is_element(element, "h3") ||
           is_element(element, "h4");
}

bool has_currency_marker(std::string_view text) noexcept
{
    constexpr std::string_view markers[] = {"$", "\xC2\xA3", "\xE2\x82\xAC", "USD", "EUR"};
    return std::ranges::any_of(markers, [text](std::string_view marker) {
        return text.find(marker) != std::string_view::npos;
    });
}

bool names_something(std::optional<std::string_view> value) noexcept
{
    return attr_contains(value, "title") || attr_contains(value, "name") || attr_contains(value, "product");
}

// A heading with a text of 2 to 199 bytes, or an element other than a link whose class or id
// speaks of a title, a name or a product, with a text of 1 to 199 bytes.
bool passes_name_tests(const xmlNode* element) noexcept
{
    const std::size_t length = entry_of(element).text_length;
    if (length == 0 || length > max_field_bytes) {
        return false;
    }
    if (is_heading(element) && length >= 2) {
        return true;
    }
    return !is_element(element, "a") &&
           (names_something(attribute(element, "class")) || names_something(attribute(element, "id")));
}

// An element whose class or id speaks of a price, with a text of 1 to 199 bytes, or one other
// than a link, h1 or h2 whose text of at most 199 bytes carries a currency sign or code.
bool passes_price_tests(xmlNode* element)
{
    const std::size_t length = entry_of(element).text_length;
    if (length == 0 || length > max_field_bytes) {
        return false;
    }
    if (attr_contains(attribute(element, "class"), "price") || attr_contains(attribute(element, "id"), "price")) {
        return true;
    }
    if (is_element(element, "a") || is_element(element, "h1") || is_element(element, "h2")) {
        return false;
    }
    return has_currency_marker(*text_within_bound(element));
}

bool is_link(const xmlNode* element) noexcept
{
    return is_element(element, "a") && attribute(element, "href").has_value();
}

// Indexes every element from `first` on, its later siblings and everything inside them.
ElementIndex index_elements(xmlNode* first)
{
    ElementIndex index;
    walk_elements(first, true, [&index](xmlNode* element) {
        index.push_back({element});
        return Visit::descend;
    });
    for (IndexedElement& entry : index) {
        entry.element->_private = &entry;
    }
    // In reverse document order an element comes after everything inside it and everything
    // after it, so each figure is made of figures already known.
    const auto none = static_cast<std::uint32_t>(index.size());
    for (std::uint32_t position = none; position-- > 0;) {
        IndexedElement& entry = index[position];
        const IndexedElement* const next = position + 1 < none ? &index[position + 1] : nullptr;
        entry.text_length = measure_text(entry.element);
        entry.last_inside = position;
        for (const xmlNode* child = entry.element->last; child != nullptr; child = child->prev) {
            if (child->type == XML_ELEMENT_NODE) {
                entry.last_inside = entry_of(child).last_inside;
                break;
            }
        }
        entry.next_name = passes_name_tests(entry.element) ? position : next ? next->next_name : none;
        entry.next_price = passes_price_tests(entry.element) ? position : next ? next->next_price : none;
        entry.next_link = is_link(entry.element) ? position : next ? next->next_link : none;
    }
    return index;
}

std::uint32_t position_of(const ElementIndex& index, const xmlNode* element) noexcept
{
    return static_cast<std::uint32_t>(&entry_of(element) - index.data());
}

// The first element that the `Next` figures point to from the product element itself (or, when
// not `from_itself`, from the element after it) up to its last element inside; null when none does.
template <auto Next>
xmlNode* first_inside(const ElementIndex& index, const xmlNode* product, bool from_itself) noexcept
{
    const std::uint32_t position = position_of(index, product);
    const std::uint32_t from = from_itself ? position : position + 1;
    const std::uint32_t last = index[position].last_inside;
    if (from > last) {
        return nullptr;  // nothing inside the product element
    }
    const std::uint32_t found = index[from].*Next;
    return found <= last ? index[found].element : nullptr;
}

std::optional<std::string> find_name_in_node(const ElementIndex& index, const xmlNode* product)
{
    xmlNode* const found = first_inside<&IndexedElement::next_name>(index, product, false);
    return found == nullptr ? std::nullopt : text_within_bound(found);
}

std::optional<std::string> find_price_in_node(const ElementIndex& index, const xmlNode* product)
{
    xmlNode* const found = first_inside<&IndexedElement::next_price>(index, product, false);
    return found == nullptr ? std::nullopt : text_within_bound(found);
}

// The "href" of the first link in the product element itself or anywhere inside it.
std::optional<std::string> find_href_in_node(const ElementIndex& index, const xmlNode* product)
{
    const xmlNode* const found = first_inside<&IndexedElement::next_link>(index, product, true);
    if (found == nullptr) {
        return std::nullopt;
    }
    return std::string{*attribute(found, "href")};
}

// ---------------------------------------------------------------------------------------------
// Product listing

bool is_product_element(const xmlNode* element) noexcept
{
    return attr_contains(attribute(element, "data-products"), "item") ||
           attr_contains(attribute(element, "itemtype"), "Product") ||
           (is_element(element, "li") && attr_contains(attribute(element, "class"), "product"));
}

bool is_name_heading(const xmlNode* child) noexcept
{
    if (!is_element(child, "h2")) {
        return false;
    }
    const auto css_class = attribute(child, "class");
    return attr_contains(css_class, "product-name") || attr_contains(css_class, "woocommerce-loop-product__title") ||
           attr_contains(css_class, "product-title");
}

bool is_price_holder(const xmlNode* child) noexcept
{
    return attr_contains(attribute(child, "class"), "price") ||
           attr_contains(attribute(child, "data-products"), "price");
}

// The whole text of the first direct child element that passes `test`. A passing child whose
// text the library cannot give still ends the search, with nothing found.
template <typename Test>
std::optional<std::string> direct_child_text(xmlNode* parent, Test&& test)
{
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && test(child)) {
            return get_node_content(child);
        }
    }
    return std::nullopt;
}

void collect_product_from_node(const ElementIndex& index, xmlNode* product, std::vector<Product>& products)
{
    auto name = direct_child_text(product, is_name_heading);
    auto price = direct_child_text(product, is_price_holder);
    if (!name) {
        name = find_name_in_node(index, product);
    }
    if (!price) {
        price = find_price_in_node(index, product);
    }
    if (!name && !price) {
        return;
    }
    auto link = find_href_in_node(index, product);
    products.push_back({name ? std::move(*name) : "<no-name>", price ? std::move(*price) : "<no-price>",
                        link ? std::move(*link) : "<no-link>"});
}

// Every product element from `first` on, in document order, each giving its entry when it has a
// name or a price. The page is indexed only when it has product elements.
void traverse_and_collect_products(xmlNode* first, std::vector<Product>& products)
{
    std::vector<xmlNode*> product_elements;
    walk_elements(first, true, [&product_elements](xmlNode* element) {
        if (is_product_element(element)) {
            product_elements.push_back(element);
        }
        return Visit::descend;
    });
    if (product_elements.empty()) {
        return;
    }
    const ElementIndex index = index_elements(first);
    for (xmlNode* product : product_elements) {
        collect_product_from_node(index, product, products);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The public interface

std::optional<std::string> fetch_url(const std::string& url)
{
    const CurlGlobal global;
    const CurlEasy handle{curl_easy_init()};
    if (!handle) {
        return std::nullopt;
    }
    std::string body;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
    // libcurl before 8.3 follows redirects without end; 30 is what later versions allow.
    curl_easy_setopt(handle.get(), CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle.get(), CURLOPT_USERAGENT, "kestrum/0.1");
    bool head_open = false;
    curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &head_open);
    if (curl_easy_perform(handle.get()) != CURLE_OK || head_open) {
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> extract_title(std::string_view page)
{
    return first_element_text(page, "title");
}

std::optional<std::string> extract_h1(std::string_view page)
{
    return first_element_text(page, "h1");
}

std::optional<std::vector<KeyValue>> extract_meta(std::string_view page)
{
    return with_parsed_page(page, [](xmlNode* root) {
        std::vector<KeyValue> list;
        collect_meta_nodes(root, list);
        return unless_empty(std::move(list));
    });
}

std::optional<std::vector<KeyValue>> extract_og(std::string_view page)
{
    return with_parsed_page(page, [](xmlNode* root) {
        std::vector<KeyValue> list;
        collect_og_nodes(root, list);
        return unless_empty(std::move(list));
    });
}

std::optional<std::string> extract_jsonld_product(std::string_view page)
{
    return with_parsed_page(page, [](xmlNode* root) {
        std::optional<std::string> block;
        walk_elements(root, true, [&block](xmlNode* element) {
            if (is_element(element, "script") && iequals(attribute(element, "type").value_or(""sv), "application/ld+json")) {
                auto text = get_node_content(element);
                if (text && speaks_of_product(*text)) {
                    block = std::move(text);
                    return Visit::stop;
                }
            }
            return Visit::descend;
        });
        return block;
    });
}

std::optional<std::vector<Product>> extract_products(std::string_view page)
{
    return with_parsed_page(page, [](xmlNode* root) {
        std::vector<Product> products;
        traverse_and_collect_products(root, products);
        return unless_empty(std::move(products));
    });
}
