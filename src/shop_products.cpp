#include "shop_products.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "page_metadata.h"
#include "shop_card_fields.h"
#include "shop_cards.h"
#include "shop_entries.h"
#include "shop_jsonld.h"
#include "shop_microdata.h"
#include "shop_output.h"
#include "shop_page.h"
#include "structured_data.h"
#include "ascii.h"
#include "text.h"

namespace {

// The meta elements that name the currency of a page's prices (Open Graph's product tags).
constexpr std::string_view currency_meta_names[] = {"product:price:currency", "og:price:currency"};
// What a page's title puts between its own name and the site's ("Product - Shop", "Shop: Product").
constexpr std::string_view title_separators[] = {" | ", " - ", " \xE2\x80\x93 ", " \xE2\x80\x94 ", ": ", " : ", " :: ", " \xC2\xBB "};
// The site's part of a title is its name, a word or a few; a longer part is the page's own.
constexpr std::size_t max_site_name_words = 3;
// The labels of a host that are no site's name.
constexpr std::string_view host_prefixes[] = {"www", "m", "shop", "store"};

// The words of a text, as far as `most` + 1.
std::size_t word_count(std::string_view text, std::size_t most)
{
    std::size_t words = 0;
    for (std::size_t at = text.find_first_not_of(' '); at != std::string_view::npos && words <= most;
         at = text.find_first_not_of(' ', text.find(' ', at))) {
        ++words;
    }
    return words;
}

// The name a host gives its site: the label before the top-level domain ("amazon" of
// www.amazon.com and of "Amazon.com"); empty for none.
std::string_view host_site_name(std::string_view host)
{
    const std::size_t top = host.rfind('.');
    if (top == std::string_view::npos) {
        return {};
    }
    std::string_view labels = host.substr(0, top);
    for (const std::string_view prefix : host_prefixes) {
        if (labels.size() > prefix.size() && labels.starts_with(prefix) && labels[prefix.size()] == '.') {
            labels.remove_prefix(prefix.size() + 1);
        }
    }
    const std::size_t dot = labels.rfind('.');
    return dot == std::string_view::npos ? labels : labels.substr(dot + 1);
}

// The names a page gives its own site: its host's, og:site_name (and the host's name it is when
// written as one, "Walmart.com"), and the ends of its title that are a name's few words, not the
// page's own heading or og:title ("Knit Cardigan | Mixx": Mixx).
std::vector<std::string> site_names(const PageMetadata& metadata)
{
    std::vector<std::string> names;
    const auto add = [&names](std::string_view name) {
        name = trim(name);
        if (!name.empty()) {
            names.emplace_back(name);
            if (name.find(' ') == std::string_view::npos) {
                if (const std::string_view host = host_site_name(name); !host.empty()) {
                    names.emplace_back(host);
                }
            }
        }
    };
    const std::string_view url = metadata.final_url;
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        const std::string_view host = url.substr(scheme + 3);
        add(host_site_name(host.substr(0, host.find_first_of("/?#:"))));
    }
    const std::optional<std::string_view> og_title = meta_content(metadata, "og:title");
    if (const auto site = meta_content(metadata, "og:site_name")) {
        add(*site);
    }
    if (metadata.title != nullptr) {
        const std::string title = collapse_space(get_node_content(metadata.title).value_or(""), shop::max_name_bytes);
        const std::string heading =
            metadata.h1 == nullptr ? std::string{} : collapse_space(get_node_content(metadata.h1).value_or(""), shop::max_name_bytes);
        for (const std::string_view separator : title_separators) {
            const std::size_t first = title.find(separator);
            if (first == std::string::npos) {
                continue;
            }
            const std::string_view head = std::string_view{title}.substr(0, first);
            const std::string_view tail = std::string_view{title}.substr(title.rfind(separator) + separator.size());
            for (const std::string_view end : {head, tail}) {
                const std::string_view part = trim(end);
                const bool the_pages_own = !part.empty() && (icontains(heading, part) || icontains(og_title.value_or(""), part));
                if (word_count(part, max_site_name_words) <= max_site_name_words && !the_pages_own) {
                    add(part);
                }
            }
        }
    }
    return names;
}

}  // namespace

std::optional<std::vector<Product>> extract_shop_products(const Document& document, const PageMetadata& metadata,
                                                          const StructuredData& data)
{
    using namespace shop;
    Page page = read_page(document);
    // The elements that hold a microdata product's own name, by which its card is named.
    for (const MicrodataItem& item : data.microdata.items) {
        if (!has_item_type(item, one_product_types)) {
            continue;
        }
        for (const MicrodataProperty& property : item.properties) {
            if (property.name == "name" && property.value.kind == MicrodataValue::Kind::text &&
                property.position < page.summaries.size()) {
                page.summaries[property.position].product_name = true;
            }
        }
    }
    const std::string language = page_language(metadata).value_or("");
    StructuredEntries microdata = microdata_entries(page, data.microdata, language);
    StructuredEntries jsonld = jsonld_entries(data.jsonld, language);

    // The cards first, as the shopper sees them; a product the structured data gives too keeps
    // its card's place and fields, the data filling in what the card leaves out.
    std::vector<Card> cards = find_cards(page, false);
    if (cards.empty() && (jsonld.says_listing || microdata.says_listing)) {
        // A listing that shows one product: its one card.
        cards = find_cards(page, true);
    }
    const std::vector<std::string> names = site_names(metadata);
    const std::vector<std::string_view> name_views(names.begin(), names.end());
    std::vector<Entry> card_products = card_entries(page, cards, site_names_of(name_views));
    join_microdata_to_cards(page, card_products, microdata.entries);
    std::vector<Entry> structured = std::move(microdata.entries);
    structured.insert(structured.end(), std::make_move_iterator(jsonld.entries.begin()),
                      std::make_move_iterator(jsonld.entries.end()));
    std::vector<Entry> entries = merged_entries(std::move(card_products), std::move(structured));
    // A card of the page's furniture that no structured data named stays out.
    std::erase_if(entries, [](const Entry& entry) { return entry.furniture && entry.name.empty(); });

    ListingContext context{metadata.base_url, metadata.final_url, language, std::move(jsonld.currencies)};
    for (const std::string& code : microdata.currencies) {
        add_currency(context.currencies, code);
    }
    for (const std::string_view name : currency_meta_names) {
        if (const auto content = meta_content(metadata, name)) {
            add_currency(context.currencies, *content);
        }
    }
    std::vector<Product> products = listed_products(std::move(entries), context);
    if (products.empty()) {
        return std::nullopt;
    }
    return products;
}
