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

// Room for any text the finders accept.
using FieldBuffer = std::array<char, max_field_bytes>;

// The element's text, as get_node_content gives it, copied into `buffer`, when it is at most
// max_field_bytes long; std::nullopt when it is longer. Subtrees without text are passed over.
std::optional<std::string_view> text_within_bound(xmlNode* element, FieldBuffer& buffer) noexcept
{
    const std::size_t length = entry_of(element).text_length;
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
        advance(walk, node->type == XML_ELEMENT_NODE && entry_of(node).text_length == 0);
    }
    return std::string_view{buffer.data(), filled};
}

std::optional<std::string> text_within_bound(xmlNode* element)
{
    FieldBuffer buffer;
    const auto text = text_within_bound(element, buffer);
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
        const char c = static_cast<char>(text[at] | 0x20);  // ASCII letters to lower case
        const std::string_view rest = text.substr(at);
        if ((c == 't' && iequals(rest.substr(0, 5), "title")) || (c == 'n' && iequals(rest.substr(0, 4), "name")) ||
            (c == 'p' && iequals(rest.substr(0, 7), "product"))) {
            return true;
        }
    }
    return false;
}

// The attributes every finder's test reads, read once per element.
struct ClassAndId {
    std::optional<std::string_view> css_class;
    std::optional<std::string_view> id;
};

// A heading with a text of 2 to 199 bytes, or an element other than a link whose class or id
// speaks of a title, a name or a product, with a text of 1 to 199 bytes.
bool passes_name_tests(const xmlNode* element, const ClassAndId& names) noexcept
{
    const std::size_t length = entry_of(element).text_length;
    if (length == 0 || length > max_field_bytes) {
        return false;
    }
    if (is_heading(element) && length >= 2) {
        return true;
    }
    return !is_element(element, "a") && (names_something(names.css_class) || names_something(names.id));
}

// An element whose class or id speaks of a price, with a text of 1 to 199 bytes, or one other
// than a link, h1 or h2 whose text of at most 199 bytes carries a currency sign or code.
bool passes_price_tests(xmlNode* element, const ClassAndId& names) noexcept
{
    const std::size_t length = entry_of(element).text_length;
    if (length == 0 || length > max_field_bytes) {
        return false;
    }
    if (attr_contains(names.css_class, "price") || attr_contains(names.id, "price")) {
        return true;
    }
    if (is_element(element, "a") || is_element(element, "h1") || is_element(element, "h2")) {
        return false;
    }
    FieldBuffer buffer;
    return has_currency_marker(*text_within_bound(element, buffer));
}

bool is_link(const xmlNode* element) noexcept
{
    return is_element(element, "a") && attribute(element, "href").has_value();
}

// Completes the index of every element of the page, which holds the elements in document order.
void index_elements(ElementIndex& index)
{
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
        const ClassAndId names{attribute(entry.element, "class"), attribute(entry.element, "id")};
        entry.next_name = passes_name_tests(entry.element, names) ? position : next ? next->next_name : none;
        entry.next_price = passes_price_tests(entry.element, names) ? position : next ? next->next_price : none;
        entry.next_link = is_link(entry.element) ? position : next ? next->next_link : none;
    }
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
    // One walk lists every element for the index and the product elements among them; the index
    // is completed only when there are products to look into.
    ElementIndex index;
    std::vector<std::uint32_t> product_positions;
    for (xmlNode* element : elements_from(first)) {
        if (is_product_element(element)) {
            product_positions.push_back(static_cast<std::uint32_t>(index.size()));
        }
        index.push_back({element});
    }
    if (product_positions.empty()) {
        return;
    }
    index_elements(index);
    for (const std::uint32_t position : product_positions) {
        collect_product_from_node(index, index[position].element, products);
    }
    // The tree outlives the index: no element may keep pointing into it.
    for (const IndexedElement& entry : index) {
        entry.element->_private = nullptr;
    }
}

}  // namespace

std::optional<std::vector<Product>> extract_products(const Document& document)
{
    std::vector<Product> products;
    traverse_and_collect_products(document.root(), products);
    if (products.empty()) {
        return std::nullopt;
    }
    return products;
}
