// The parsed page: libxml2's tree of it, the element walk every extractor uses, and the small
// helpers for reading elements, attributes and texts. Element names are compared ignoring ASCII
// case, attribute names exactly (see is_named below); the locale never matters.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>
// dict.h uses xmlChar without declaring it; tree.h has declared it.
#include <libxml/dict.h>

#include "ascii.h"
#include "deleter.h"
#include "xml_arena.h"

using XmlDoc = std::unique_ptr<xmlDoc, Deleter<xmlFreeDoc>>;
using XmlDict = std::unique_ptr<xmlDict, Deleter<xmlDictFree>>;

// What is known of the page's bytes when they reach the parser.
enum class PageCharset {
    // Nothing: the page declares no charset browsers know, and the parser reads it as libxml2
    // does by itself (UTF-8 until a byte proves otherwise, then ISO-8859-1), whatever a
    // <meta charset> it meets names.
    undeclared,
    // Valid UTF-8, decoded from the page's charset beforehand: read as such, whatever the page
    // declares inside.
    utf8,
};

// The element names that scans over all of a page's elements look for. Each element's is kept in
// a byte of its own beside the list of elements (Document::element_names), so that such a scan
// reads those bytes instead of every element: libxml2 gives each element a copy of its name, and
// on a big page the elements and their names lie far apart, each read a wait on memory.
enum class ElementName : std::uint8_t { other, a, abbr, base, h1, img, link, meta, script, title };

// The page, parsed once; every extractor reads the same tree. A Document lives and dies on the
// thread that parsed it, whose arena holds its tree.
struct Document {
    XmlArenaScope arena;  // declared first, so that the tree goes while the arena is in place
    XmlDoc tree;          // null for an empty page and for one too long for the parser
    // Every element and attribute name the parser read, lower-cased (and some short texts): the
    // parser's own dictionary, kept so that an extractor can tell at once that no element has
    // an attribute it looks for. Null when there was no parse.
    XmlDict names;
    // Every element of the tree in document order, listed once after the parse: the extractors
    // read the page's elements from here instead of each walking the tree again. Each element's
    // _private field (libxml2 leaves it to its users) holds its position in the list.
    std::vector<xmlNode*> elements;
    // Each element's name among those above, at its position in `elements`.
    std::vector<ElementName> element_names;

    // Parses the page; parse_page below says how.
    Document(std::string_view page, PageCharset charset);
    // The tree is freed node by node only when its arena does not take it back whole.
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The root element, or null when the page has none.
    xmlNode* root() const noexcept;
};

// Whether an element or an attribute of the page may be named so (a lower-case name): false only
// when the parser read no such name, so that an extractor can skip looking at every element's
// attributes for it.
bool may_have_name(const Document& document, std::string_view name);

// Parses the page with libxml2's lenient HTML parser: errors and warnings silenced, script and
// style text read to its own end tag, the bytes read as `charset` says. An empty page, or one of
// 2 GiB or more (the parser takes an int length), gives a document without a tree.
Document parse_page(std::string_view page, PageCharset charset = PageCharset::undeclared);

// ---------------------------------------------------------------------------------------------
// The walk: document order, a node before its children, over a first node, its later siblings
// and everything below them, never above the first node's parent. Iterative, so the depth of a
// page cannot exhaust the stack.

struct Walk {
    xmlNode* node = nullptr;            // the current node; null when the walk is over
    const xmlNode* boundary = nullptr;  // the parent of the first node, never reached
};

inline Walk walk_from(xmlNode* first) noexcept
{
    return {first, first == nullptr ? nullptr : first->parent};
}

// Moves to the next node: into the current node's children, unless `skip_children`. Inline, as
// the walks over a whole page take this step for every node of it.
inline void advance(Walk& walk, bool skip_children = false) noexcept
{
    xmlNode* node = walk.node;
    if (!skip_children && node->children != nullptr) {
        // The next sibling is where the walk goes once the children are done; fetching it now
        // overlaps its cache miss with theirs (the walk is bound by memory latency).
        __builtin_prefetch(node->next);
        walk.node = node->children;
        return;
    }
    while (node->next == nullptr) {
        node = node->parent;
        if (node == nullptr || node == walk.boundary) {
            walk.node = nullptr;
            return;
        }
    }
    walk.node = node->next;
}

// The position of an element of a Document in its list of elements.
inline std::size_t position_of(const xmlNode* element) noexcept
{
    return reinterpret_cast<std::uintptr_t>(element->_private);
}

// The position of the first element at or after `from` with that name, or the number of
// elements when there is none; found in the names' bytes, without a look at any element.
inline std::size_t next_named(const Document& document, ElementName name, std::size_t from) noexcept
{
    const std::vector<ElementName>& names = document.element_names;
    if (from >= names.size()) {
        return names.size();
    }
    return static_cast<std::size_t>(std::find(names.begin() + static_cast<std::ptrdiff_t>(from), names.end(), name) - names.begin());
}

// ---------------------------------------------------------------------------------------------
// Reading elements and texts

// A libxml2 text as a view; null is the empty text.
inline std::string_view text_of(const xmlChar* text) noexcept
{
    return text == nullptr ? std::string_view{} : std::string_view{reinterpret_cast<const char*>(text)};
}

// Whether the node is an element of that name. Compares the names byte by byte, so that no name
// of the page is measured first; inline, as extractors ask it of every element of the page.
inline bool is_element(const xmlNode* node, std::string_view name) noexcept
{
    if (node->type != XML_ELEMENT_NODE || node->name == nullptr) {
        return false;
    }
    const xmlChar* own = node->name;
    for (const char c : name) {
        if (*own == '\0' || ascii_lower(static_cast<char>(*own)) != ascii_lower(c)) {
            return false;
        }
        ++own;
    }
    return *own == '\0';
}

// Whether the node is one of the pieces of an element's text that xmlNodeGetContent joins: a
// text or CDATA node.
inline bool is_text_piece(const xmlNode* node) noexcept
{
    return (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr;
}

// Whether the attribute is the one of that name, `name` written in lower case. libxml2's HTML
// parser writes every attribute name in lower case, whatever case the page uses, and puts no
// namespace on it, so names are compared byte for byte: no reader of attributes needs to ignore
// case. The bytes are compared as they come, so that no name of the page is measured first: the
// scans ask this of every attribute of many elements.
inline bool is_named(const xmlAttr* attr, std::string_view name) noexcept
{
    const xmlChar* own = attr->name;
    if (own == nullptr || attr->ns != nullptr) {
        return false;
    }
    for (const char c : name) {
        if (*own != static_cast<xmlChar>(c)) {  // also where `own` ends first
            return false;
        }
        ++own;
    }
    return *own == '\0';
}

// The value of one attribute of an element, read in place. The HTML parser stores every value as
// one text node, so this is exactly what xmlGetProp would copy out; an attribute written without
// a value is the empty text.
inline std::string_view value_of(const xmlAttr* attr) noexcept
{
    return attr->children == nullptr ? std::string_view{} : text_of(attr->children->content);
}

// An attribute's value, read in place; std::nullopt when the element has none of that name. The
// parser keeps only the first of two attributes with the same name.
std::optional<std::string_view> attribute(const xmlNode* element, std::string_view name) noexcept;

// Several attributes read in one pass over the element's attributes, for the scans that ask every
// element of a page for several: element [i] of the result is attribute(element, names[i]).
template <std::size_t N>
std::array<std::optional<std::string_view>, N> attributes(const xmlNode* element,
                                                          const std::string_view (&names)[N]) noexcept
{
    std::array<std::optional<std::string_view>, N> values{};
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        for (std::size_t i = 0; i < N; ++i) {
            if (!values[i] && is_named(attr, names[i])) {
                values[i] = value_of(attr);
                break;
            }
        }
    }
    return values;
}

// Whether a value is present and holds the pattern anywhere, ignoring ASCII case.
bool attr_contains(std::optional<std::string_view> value, std::string_view pattern) noexcept;

// All text inside the node, joined and untrimmed, as libxml2 gives it.
std::optional<std::string> get_node_content(const xmlNode* node);
