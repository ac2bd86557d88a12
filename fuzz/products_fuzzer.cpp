// Feeds arbitrary bytes to the product scan and holds its answer to a second reading of the
// product rules, written here as plainly as they are stated: a recursive walk over the tree, each
// element's text taken with xmlNodeGetContent, each search starting afresh, no index. The scan in
// src/products.cpp answers from an index of the page built once per parse; any difference between
// the two, or an element whose listed position is wrong, aborts the run with the input saved.
//
// The rules, as read here:
// - A product element is any element whose "data-products" value contains "item" or whose
//   "itemtype" value contains "Product", or an li element whose "class" contains "product"
//   (every test ignores ASCII case).
// - name: the whole text of the first direct child h2 whose class contains "product-name",
//   "woocommerce-loop-product__title" or "product-title"; else the text of the first element
//   strictly inside the product, in document order, whose text is at most 199 bytes and which is
//   a heading h1-h4 with a text of at least 2 bytes, or an element other than "a" whose class or
//   id contains "title", "name" or "product", with a text of at least 1 byte.
// - price: the whole text of the first direct child whose class or data-products contains
//   "price"; else the text of the first element strictly inside with a text of 1 to 199 bytes
//   whose class or id contains "price", or which is not an a, h1 or h2 element and whose text of
//   at most 199 bytes holds "$", "£", "€", "USD" or "EUR" (these exactly, case counts).
// - url: the href of the first "a" element with an href, the product element itself first, then
//   everything inside it in document order.
// - Missing fields read "<no-name>", "<no-price>", "<no-link>"; a product element with neither
//   name nor price gives no entry; a page without entries gives no list.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libxml/tree.h>

#include "document.h"
#include "served_page.h"
#include "listed_elements.h"
#include "products.h"
#include "xml_arena.h"

namespace {

constexpr std::size_t longest_field = 199;

struct Entry {
    std::string name;
    std::string price;
    std::string url;
};

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Whether `needle` occurs in `haystack`, ASCII letters compared without case: every start
// position tried in turn.
bool contains_ignoring_case(std::string_view haystack, std::string_view needle)
{
    if (needle.size() > haystack.size()) {
        return false;
    }
    for (std::size_t start = 0; start + needle.size() <= haystack.size(); ++start) {
        std::size_t matched = 0;
        while (matched < needle.size() && lower(haystack[start + matched]) == lower(needle[matched])) {
            ++matched;
        }
        if (matched == needle.size()) {
            return true;
        }
    }
    return false;
}

bool same_name(const xmlNode* element, std::string_view name)
{
    const std::string_view own = element->name == nullptr ? "" : reinterpret_cast<const char*>(element->name);
    if (own.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < own.size(); ++i) {
        if (lower(own[i]) != lower(name[i])) {
            return false;
        }
    }
    return true;
}

// The attribute's value through libxml2's own accessor; std::nullopt when it is absent.
std::optional<std::string> attribute_value(const xmlNode* element, const char* name)
{
    xmlChar* value = xmlGetNoNsProp(element, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string copy{reinterpret_cast<const char*>(value)};
    xmlFree(value);
    return copy;
}

bool attribute_contains(const xmlNode* element, const char* name, std::string_view pattern)
{
    const auto value = attribute_value(element, name);
    return value && contains_ignoring_case(*value, pattern);
}

// Each element's text, read with xmlNodeGetContent on first use and kept for the rest of the
// input: the tree does not change while it is read.
class Texts {
public:
    const std::string& of(const xmlNode* element)
    {
        const auto known = texts_.find(element);
        if (known != texts_.end()) {
            return known->second;
        }
        xmlChar* content = xmlNodeGetContent(element);
        std::string text = content == nullptr ? "" : reinterpret_cast<const char*>(content);
        xmlFree(content);
        return texts_.emplace(element, std::move(text)).first->second;
    }

private:
    std::unordered_map<const xmlNode*, std::string> texts_;
};

std::vector<xmlNode*> elements_strictly_inside(xmlNode* element)
{
    std::vector<xmlNode*> inside;
    collect_elements(element->children, inside);
    return inside;
}

bool is_product(const xmlNode* element)
{
    return attribute_contains(element, "data-products", "item") || attribute_contains(element, "itemtype", "Product") ||
           (same_name(element, "li") && attribute_contains(element, "class", "product"));
}

bool class_or_id_contains(const xmlNode* element, std::string_view pattern)
{
    return attribute_contains(element, "class", pattern) || attribute_contains(element, "id", pattern);
}

std::optional<std::string> find_name(xmlNode* product, Texts& texts)
{
    for (xmlNode* child = product->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && same_name(child, "h2") &&
            (attribute_contains(child, "class", "product-name") ||
             attribute_contains(child, "class", "woocommerce-loop-product__title") ||
             attribute_contains(child, "class", "product-title"))) {
            return texts.of(child);
        }
    }
    for (xmlNode* element : elements_strictly_inside(product)) {
        const std::string& text = texts.of(element);
        if (text.size() > longest_field) {
            continue;
        }
        const bool heading = same_name(element, "h1") || same_name(element, "h2") || same_name(element, "h3") ||
                             same_name(element, "h4");
        if (heading && text.size() >= 2) {
            return text;
        }
        const bool names = class_or_id_contains(element, "title") || class_or_id_contains(element, "name") ||
                           class_or_id_contains(element, "product");
        if (!same_name(element, "a") && names && !text.empty()) {
            return text;
        }
    }
    return std::nullopt;
}

bool holds_currency(std::string_view text)
{
    for (const std::string_view marker : {"$", "\xC2\xA3", "\xE2\x82\xAC", "USD", "EUR"}) {
        if (text.find(marker) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> find_price(xmlNode* product, Texts& texts)
{
    for (xmlNode* child = product->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE &&
            (attribute_contains(child, "class", "price") || attribute_contains(child, "data-products", "price"))) {
            return texts.of(child);
        }
    }
    for (xmlNode* element : elements_strictly_inside(product)) {
        const std::string& text = texts.of(element);
        if (text.size() > longest_field) {
            continue;
        }
        if (class_or_id_contains(element, "price") && !text.empty()) {
            return text;
        }
        const bool excluded = same_name(element, "a") || same_name(element, "h1") || same_name(element, "h2");
        if (!excluded && holds_currency(text)) {
            return text;
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_url(xmlNode* product)
{
    std::vector<xmlNode*> candidates{product};
    collect_elements(product->children, candidates);
    for (const xmlNode* element : candidates) {
        if (same_name(element, "a")) {
            if (auto href = attribute_value(element, "href")) {
                return href;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::vector<Entry>> products_by_the_rules(const Document& document)
{
    if (!document.tree) {
        return std::nullopt;
    }
    std::vector<xmlNode*> elements;
    collect_elements(document.tree->children, elements);
    Texts texts;
    std::vector<Entry> entries;
    for (xmlNode* element : elements) {
        if (!is_product(element)) {
            continue;
        }
        auto name = find_name(element, texts);
        auto price = find_price(element, texts);
        if (!name && !price) {
            continue;
        }
        auto url = find_url(element);
        entries.push_back({name.value_or("<no-name>"), price.value_or("<no-price>"), url.value_or("<no-link>")});
    }
    if (entries.empty()) {
        return std::nullopt;
    }
    return entries;
}

// The text with every byte outside printable ASCII written as \xHH, for the failure message.
std::string shown(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

[[noreturn]] void differ(const std::string& what)
{
    std::fprintf(stderr, "products_fuzzer: the product scan and the rules disagree: %s\n", what.c_str());
    std::abort();
}

void compare(const std::optional<std::vector<Product>>& scanned, const std::optional<std::vector<Entry>>& ruled)
{
    if (scanned.has_value() != ruled.has_value()) {
        differ(std::string{"the scan gives "} + (scanned ? std::to_string(scanned->size()) + " entries" : "no list") +
               ", the rules give " + (ruled ? std::to_string(ruled->size()) + " entries" : "no list"));
    }
    if (!scanned) {
        return;
    }
    const std::size_t common = std::min(scanned->size(), ruled->size());
    for (std::size_t i = 0; i < common; ++i) {
        const Product& got = (*scanned)[i];
        const Entry& want = (*ruled)[i];
        const auto check = [i](const char* field, const std::string& scan, const std::string& rule) {
            if (scan != rule) {
                differ("entry " + std::to_string(i) + ", " + field + ": the scan gives " + shown(scan) +
                       ", the rules give " + shown(rule));
            }
        };
        check("name", got.name, want.name);
        check("price", got.price, want.price);
        check("url", got.url, want.url);
    }
    if (scanned->size() != ruled->size()) {
        differ("the scan gives " + std::to_string(scanned->size()) + " entries, the rules give " +
               std::to_string(ruled->size()));
    }
}

}  // namespace

// libxml2 set up as kestrum sets it up, its arena included, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const XmlLibrary xml_library;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Document document = parsed(served_page(data, size));
    const auto scanned = extract_products(document);
    if (const std::string problem = listing_problem(document); !problem.empty()) {
        differ(problem);
    }
    compare(scanned, products_by_the_rules(document));
    return 0;
}
