#include "products.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// -----------------------------------------------------------------------------------------------
// Product field finders. For a product element each takes the first element inside it, in
// document order, that passes its tests; an element comes before anything inside it, so an
// outer element that passes wins over an inner one.
//
// Searching every product's inside afresh would make the work grow with the square of the page:
// nested products search the same elements again, and every element's text is tested. So the
// product scan indexes the page once instead: every element of the document's list, with what its
// attributes say, how much text it holds (counted up to one byte past the bound), and for each
// finder the position of the next element from there on that passes its tests. A finder then
// answers from the index at once.

// The bound on every name and price the finders accept, in bytes.
constexpr std::size_t max_field_bytes = 199;
constexpr std::size_t measure_cap = max_field_bytes + 1;

// How many places ahead in the document's list the index fetches an element into the cache while
// it reads the current one: indexing a large page waits on memory, and four overlap those waits
// best on the listings of the benchmark.
constexpr std::uint32_t prefetch_distance = 4;

struct IndexedElement {
    std::uint32_t last_inside = 0;  // position of the last element inside it; its own when none
    // Positions of the first element from this one on that passes the name, price or link tests;
    // the index's size when none does.
    std::uint32_t next_name = 0;
    std::uint32_t next_price = 0;
    std::uint32_t next_link = 0;
    std::uint8_t text_length = 0;  // bytes of text inside, at most measure_cap
    // What the element's attributes say, read in one pass over them.
    bool is_product = false;      // a product element
    bool names_field = false;     // an element other than a link whose class or id speaks of a name
    bool names_price = false;     // its class or id speaks of a price
    bool is_link = false;         // a link with an href
    bool passes_price = false;    // it passes the price tests, which read its text too
};

// The index of a page's elements, entry for entry in the order of the document's list.
struct ElementIndex {
    const std::vector<xmlNode*>& elements;
    std::vector<IndexedElement> entries;

    const IndexedElement& entry_of(const xmlNode* element) const noexcept { return entries[position_of(element)]; }
};

// Room for any text the finders accept.
using FieldBuffer = std::array<char, max_field_bytes>;

// The element's text, as get_node_content gives it, copied into `buffer`, when it is at most
// max_field_bytes long; std::nullopt when it is longer. Subtrees without text are passed over.
std::optional<std::string_view> text_within_bound(const ElementIndex& index, xmlNode* element,
                                                  FieldBuffer& buffer) noexcept
{
    const std::size_t length = index.entry_of(element).text_length;
    if (length > max_field_bytes) {
        return std::nullopt;
    }
    std::size_t filled = 0;
    for (Walk walk = walk_from(element->children); walk.node != nullptr && filled < length;) {
        const xmlNode* node = walk.node;
        if (is_text_piece(node)) {
            const std::string_view piece = text_of(node->content).substr(0, length - filled);
            std::copy(piece.begin(), piece.end(), buffer.begin() + static_cast<std::ptrdiff_t>(filled));
            filled += piece.size();
        }
        advance(walk, node->type == XML_ELEMENT_NODE && index.entry_of(node).text_length == 0);
    }
    return std::string_view{buffer.data(), filled};
}

std::optional<std::string> text_within_bound(const ElementIndex& index, xmlNode* element)
{
    FieldBuffer buffer;
    const auto text = text_within_bound(index, element, buffer);
    return text ? std::optional<std::string>{*text} : std::nullopt;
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

// Whether the value holds "title", "name" or "product" anywhere, ignoring ASCII case: one pass
// over the value, as long class lists are read for every element of a listing.
bool names_something(std::optional<std::string_view> value) noexcept
{
    if (!value) {
        return false;
    }
    const std::string_view text = *value;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = ascii_lower(text[at]);
        const std::string_view rest = text.substr(at);
        if ((c == 't' && istarts_with(rest, "title")) || (c == 'n' && istarts_with(rest, "name")) ||
            (c == 'p' && istarts_with(rest, "product"))) {
            return true;
        }
    }
    return false;
}

// What an element's attributes and name say for the product rules, its attributes read in one
// pass.
IndexedElement read_attributes(const xmlNode* element) noexcept
{
    const auto [css_class, id, data_products, itemtype, href] =
        attributes(element, {"class", "id", "data-products", "itemtype", "href"});
    const bool is_a = is_element(element, "a");
    IndexedElement entry;
    entry.is_product = attr_contains(data_products, "item") || attr_contains(itemtype, "Product") ||
                       (is_element(element, "li") && attr_contains(css_class, "product"));
    entry.names_field = !is_a && (names_something(css_class) || names_something(id));
    entry.names_price = attr_contains(css_class, "price") || attr_contains(id, "price");
    entry.is_link = is_a && href.has_value();
    return entry;
}

// A heading with a text of 2 to 199 bytes, or an element other than a link whose class or id
// speaks of a title, a name or a product, with a text of 1 to 199 bytes.
bool passes_name_tests(const xmlNode* element, const IndexedElement& entry) noexcept
{
    const std::size_t length = entry.text_length;
    if (length == 0 || length > max_field_bytes) {
        return false;
    }
    return (is_heading(element) && length >= 2) || entry.names_field;
}

// An element whose class or id speaks of a price, with a text of 1 to 199 bytes, or one other
// than a link, h1 or h2 whose text of at most 199 bytes carries a currency sign or code.
bool passes_price_tests(const ElementIndex& index, xmlNode* element, const IndexedElement& entry) noexcept
{
    const std::size_t length = entry.text_length;
    if (length == 0 || length > max_field_bytes) {
        return false;
    }
    if (entry.names_price) {
        return true;
    }
    if (is_element(element, "a") || is_element(element, "h1") || is_element(element, "h2")) {
        return false;
    }
    FieldBuffer buffer;
    return has_currency_marker(*text_within_bound(index, element, buffer));
}

// Indexes every element of the page from the document's list, in document order, which is also
// the order the page's memory was filled in. An element's text length and last element inside
// are known when the list leaves it: its own text pieces are measured then, while they are
// still in the cache, and the elements inside it have given theirs. The finders' next positions
// are filled in afterwards, from the end of the index back.
void index_elements(ElementIndex& index)
{
    // The elements whose insides the list is in, innermost last, with the bytes of text found
    // inside each so far (at most measure_cap).
    struct OpenElement {
        const xmlNode* element;
        std::uint32_t position;
        std::size_t length;
    };
    std::vector<OpenElement> open;
    std::uint32_t latest = 0;  // the position of the element met last
    const auto leave = [&] {
        OpenElement done = open.back();
        open.pop_back();
        for (const xmlNode* child = done.element->children; child != nullptr && done.length < measure_cap;
             child = child->next) {
            if (is_text_piece(child)) {
                done.length += strnlen(reinterpret_cast<const char*>(child->content), measure_cap - done.length);
            }
        }
        IndexedElement& entry = index.entries[done.position];
        entry.text_length = static_cast<std::uint8_t>(done.length);
        entry.last_inside = latest;
        entry.passes_price = passes_price_tests(index, index.elements[done.position], entry);
        if (!open.empty()) {
            open.back().length = std::min(open.back().length + done.length, measure_cap);
        }
    };
    const auto none = static_cast<std::uint32_t>(index.entries.size());
    for (std::uint32_t position = 0; position < none; ++position) {
        xmlNode* const element = index.elements[position];
        if (position + prefetch_distance < none) {
            __builtin_prefetch(index.elements[position + prefetch_distance]);
        }
        while (!open.empty() && open.back().element != element->parent) {
            leave();
        }
        latest = position;
        index.entries[position] = read_attributes(element);
        open.push_back({element, position, 0});
    }
    while (!open.empty()) {
        leave();
    }
    for (std::uint32_t position = none; position-- > 0;) {
        IndexedElement& entry = index.entries[position];
        const IndexedElement* const next = position + 1 < none ? &index.entries[position + 1] : nullptr;
        entry.next_name = passes_name_tests(index.elements[position], entry) ? position : next ? next->next_name : none;
        entry.next_price = entry.passes_price ? position : next ? next->next_price : none;
        entry.next_link = entry.is_link ? position : next ? next->next_link : none;
    }
}

// The first element that the `Next` figures point to from the product element itself (or, when
// not `from_itself`, from the element after it) up to its last element inside; null when none does.
template <auto Next>
xmlNode* first_inside(const ElementIndex& index, const xmlNode* product, bool from_itself) noexcept
{
    const auto position = static_cast<std::uint32_t>(position_of(product));
    const std::uint32_t from = from_itself ? position : position + 1;
    const std::uint32_t last = index.entries[position].last_inside;
    if (from > last) {
        return nullptr;  // nothing inside the product element
    }
    const std::uint32_t found = index.entries[from].*Next;
    return found <= last ? index.elements[found] : nullptr;
}

std::optional<std::string> find_name_in_node(const ElementIndex& index, const xmlNode* product)
{
    xmlNode* const found = first_inside<&IndexedElement::next_name>(index, product, false);
    return found == nullptr ? std::nullopt : text_within_bound(index, found);
}

std::optional<std::string> find_price_in_node(const ElementIndex& index, const xmlNode* product)
{
    xmlNode* const found = first_inside<&IndexedElement::next_price>(index, product, false);
    return found == nullptr ? std::nullopt : text_within_bound(index, found);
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
    products.push_back({name ? std::move(*name) : std::string{no_name}, price ? std::move(*price) : std::string{no_price},
                        link ? std::move(*link) : std::string{no_link}});
}

// Every product element of the page, in document order, each giving its entry when it has a
// name or a price. The page is indexed only when it has a product element.
void traverse_and_collect_products(const Document& document, std::vector<Product>& products)
{
    const std::vector<xmlNode*>& elements = document.elements;
    if (std::ranges::none_of(elements, [](const xmlNode* element) { return read_attributes(element).is_product; })) {
        return;
    }
    ElementIndex index{elements, std::vector<IndexedElement>(elements.size())};
    index_elements(index);
    for (std::size_t position = 0; position < elements.size(); ++position) {
        if (index.entries[position].is_product) {
            collect_product_from_node(index, elements[position], products);
        }
    }
}

}  // namespace

std::optional<std::vector<Product>> extract_products(const Document& document)
{
    std::vector<Product> products;
    traverse_and_collect_products(document, products);
    if (products.empty()) {
        return std::nullopt;
    }
    return products;
}
