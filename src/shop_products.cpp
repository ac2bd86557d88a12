#include "shop_products.h"

#include <utility>

#include "shop_card_fields.h"
#include "shop_cards.h"
#include "shop_entries.h"
#include "shop_jsonld.h"
#include "shop_microdata.h"
#include "shop_page.h"

std::optional<std::vector<Product>> extract_shop_products(const Document& document)
{
    using namespace shop;
    const Page page = read_page(document);

    // The cards first, as the shopper sees them; a product the structured data gives too keeps
    // its card's place and fields, the data filling in what the card leaves out.
    std::vector<Entry> entries = card_entries(page, find_cards(page));
    std::vector<Entry> microdata = microdata_entries(page);
    join_microdata_to_cards(page, entries, microdata);
    merge_into(entries, std::move(microdata), false);
    merge_into(entries, jsonld_entries(page), false);

    std::vector<Product> products;
    for (Entry& entry : entries) {
        if (entry.name.empty() && entry.price.empty()) {
            continue;
        }
        products.push_back({entry.name.empty() ? std::string{no_name} : std::move(entry.name),
                            entry.price.empty() ? std::string{no_price} : std::move(entry.price),
                            entry.url.empty() ? std::string{no_link} : std::move(entry.url)});
    }
    if (products.empty()) {
        return std::nullopt;
    }
    return products;
}
