/*
 * Turns a page's parsed microdata into product entries in one pass over its items. Each item first
 * adds to the page-wide facts, its currencies and whether it marks a listing; only products go on
 * to become entries. The page's summaries, indexed by element position, supply the link fallback
 * and whether the product is hidden.
 */
#include "shop_microdata.h"

#include <algorithm>
#include <string>
#include <utility>

#include "offers.h"
#include "shop_price_text.h"
#include "text.h"

namespace shop {

namespace {

// The text of the item's first property of that name that is no item, bounded; empty for none.
std::string property_text(const MicrodataItem& item, std::string_view name, std::size_t limit)
{
    const std::string* text = first_text(item.properties, name);
    return text == nullptr ? std::string{} : collapse_space(*text, limit);
}

// The price property's text as the page shows it, when it holds its currency ("CHF 49.00"); a
// bare amount is written from the offer's numbers instead.
std::string shown_price(const Microdata& microdata, const MicrodataItem& product)
{
    std::string text = property_text(product, "price", max_price_text);
    // The first price text that is not empty settles the result: the product's own, else that of
    // the earliest offer with one. If it is a bare "49.00", later offers are not tried and the
    // result is empty.
    for (const MicrodataProperty& property : product.properties) {
        if (!text.empty()) {
            break;
        }
        if (property.name == "offers" && property.value.kind == MicrodataValue::Kind::item) {
            text = property_text(microdata.items[property.value.item], "price", max_price_text);
        }
    }
    return price_core(text).empty() ? std::string{} : text;
}

}  // namespace

StructuredEntries microdata_entries(const Page& page, const Microdata& microdata, std::string_view language)
{
    StructuredEntries found;
    for (const MicrodataItem& item : microdata.items) {
        for (const MicrodataProperty& property : item.properties) {
            if (property.name == "priceCurrency" && property.value.kind != MicrodataValue::Kind::item) {
                add_currency(found.currencies, property.value.text);
            }
        }
        found.says_listing = found.says_listing || (!item.owner && has_item_type(item, listing_types));
        // Summaries cover only the root element's tree, so an item placed after it has none; this
        // check must precede the indexing below.
        if (!has_item_type(item, one_product_types) || item.position >= page.summaries.size()) {
            continue;
        }
        const auto position = static_cast<std::uint32_t>(item.position);
        Entry entry{position, property_text(item, "name", max_name_bytes), shown_price(microdata, item),
                    property_text(item, "url", max_name_bytes), inside_hidden(page, position),
                    microdata_offer(microdata, item.properties, language).price, false};
        if (entry.url.empty()) {
            entry.url = std::string{trim(page.summaries[position].href, ascii_white_space)};
        }
        // An amount alone keeps the entry although its price text is empty: listed_products writes
        // the price from it.
        if (!entry.name.empty() || !entry.price.empty() || entry.offer.amount) {
            found.entries.push_back(std::move(entry));
        }
    }
    for (const MicrodataProperty& loose : microdata.loose) {
        if (loose.name == "priceCurrency") {
            add_currency(found.currencies, loose.value.text);
        }
    }
    return found;
}

}  // namespace shop
