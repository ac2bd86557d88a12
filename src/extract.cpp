/*
 * Turns a parsed page into the Report for one URL. The simple members (title, h1, meta, og,
 * JSON-LD) come from the document's list of element names through next_named, so each scan jumps
 * from one match to the next without walking the tree. What is not found becomes nullopt, never an
 * empty list. extract_report runs these scans first, then reads the page's metadata and structured
 * data when a requested member needs them, and passes both on to the product and preview
 * extractors.
 */
#include "extract.h"

#include <utility>

#include "page_metadata.h"
#include "shop_products.h"
#include "structured_data.h"

namespace {

using namespace std::string_view_literals;

// The text of the first element named `name` anywhere in the page.
std::optional<std::string> first_element_text(const Document& document, ElementName name)
{
    // next_named answers with the number of elements when there is no match, so that value has to
    // be ruled out before it is used as an index.
    const std::size_t at = next_named(document, name, 0);
    if (at == document.elements.size()) {
        return std::nullopt;
    }
    // Only the first match counts: when it holds no text, a later element of the same name is not
    // tried.
    return get_node_content(document.elements[at]);
}

template <typename Item>
std::optional<std::vector<Item>> unless_empty(std::vector<Item> items)
{
    if (items.empty()) {
        return std::nullopt;
    }
    return items;
}

// A text test, not a JSON parse, so it also passes a script that has "@type" and the word only in
// some value, such as {"@type":"Organization","name":"Our products"}.
bool speaks_of_product(std::string_view script_text) noexcept
{
    return (icontains(script_text, "\"@type\"") && icontains(script_text, "Product")) ||
           icontains(script_text, "\"Product\"");
}

}  // namespace

std::optional<std::string> extract_title(const Document& document)
{
    return first_element_text(document, ElementName::title);
}

std::optional<std::string> extract_h1(const Document& document)
{
    return first_element_text(document, ElementName::h1);
}

std::optional<std::vector<KeyValue>> extract_meta(const Document& document)
{
    std::vector<KeyValue> list;
    for (std::size_t at = next_named(document, ElementName::meta, 0); at < document.elements.size();
         at = next_named(document, ElementName::meta, at + 1)) {
        const xmlNode* element = document.elements[at];
        const auto name = attribute(element, "name");
        // Presence decides, not content: an element with name="" and property="og:title" is listed
        // under the empty key.
        const auto key = name ? name : attribute(element, "property");
        const auto content = attribute(element, "content");
        if (key && content) {
            list.push_back({std::string{*key}, std::string{*content}});
        }
    }
    return unless_empty(std::move(list));
}

std::optional<std::vector<KeyValue>> extract_og(const Document& document)
{
    std::vector<KeyValue> list;
    for (std::size_t at = next_named(document, ElementName::meta, 0); at < document.elements.size();
         at = next_named(document, ElementName::meta, at + 1)) {
        const xmlNode* element = document.elements[at];
        const auto property = attribute(element, "property");
        const auto content = attribute(element, "content");
        // Looks at property alone, so an element with both attributes appears here under its
        // property and in extract_meta under its name.
        if (property && content && istarts_with(*property, "og:")) {
            list.push_back({std::string{*property}, std::string{*content}});
        }
    }
    return unless_empty(std::move(list));
}

std::optional<std::string> extract_jsonld_product(const Document& document)
{
    for (std::size_t at = next_named(document, ElementName::script, 0); at < document.elements.size();
         at = next_named(document, ElementName::script, at + 1)) {
        const xmlNode* element = document.elements[at];
        // A script without a type compares as the empty text and is passed over.
        if (iequals(attribute(element, "type").value_or(""sv), "application/ld+json")) {
            auto text = get_node_content(element);
            if (text && speaks_of_product(*text)) {
                return text;
            }
        }
    }
    return std::nullopt;
}

Report extract_report(std::string_view url, std::string_view final_url, const Document& document,
                      const ReportMembers& members)
{
    // Designated initializers have to keep the order in which Report declares its members.
    Report report{
        .url = std::string{url},
        .title = extract_title(document),
        .h1 = extract_h1(document),
        .meta = extract_meta(document),
        .og = extract_og(document),
        .jsonld_product = extract_jsonld_product(document),
        .products = std::nullopt,
        .products_mode = members.products,
        .preview = std::nullopt,
        .product = std::nullopt,
        .http = std::nullopt,
    };
    const bool shop_products = members.products == ProductsMode::shop;
    if (!shop_products) {
        report.products = extract_products(document);
    }
    // The page's metadata and structured data are read once, for every member that needs them.
    if (members.preview || members.product || shop_products) {
        // The metadata comes first because reading the structured data takes it as input.
        const PageMetadata metadata = read_page_metadata(document, final_url);
        const StructuredData data = read_structured_data(document, metadata);
        if (shop_products) {
            report.products = extract_shop_products(document, metadata, data);
        }
        if (members.preview) {
            report.preview = extract_preview(document, metadata, data);
        }
        if (members.product) {
            report.product = extract_product(metadata, data, &document);
        }
    }
    return report;
}
