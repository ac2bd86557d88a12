#include "shop_products.h"

#include <utility>

#include "page_metadata.h"
#include "shop_card_fields.h"
#include "shop_cards.h"
#include "shop_entries.h"
#include "shop_jsonld.h"
#include "shop_microdata.h"
#include "shop_page.h"
#include "structured_data.h"

namespace {

// The price the structured data gives, as a text.
std::string offer_text(const OfferPrice& offer)
{
    if (!offer.amount) {
        return {};
    }
    std::string text = *offer.amount;
    if (offer.high) {
        text += " - " + *offer.high;
    }
    if (const auto& currency = offer.currency ? offer.currency : offer.sign_currency) {
        text += " " + *currency;
    }
    return text;
}

}  // namespace

std::optional<std::vector<Product>> extract_shop_products(const Document& document, const PageMetadata& metadata,
                                                          const StructuredData& data)
{
    using namespace shop;
    const Page page = read_page(document);
    const std::string language = page_language(metadata).value_or("");

    // The cards first, as the shopper sees them; a product the structured data gives too keeps
    // its card's place and fields, the data filling in what the card leaves out.
    std::vector<Entry> entries = card_entries(page, find_cards(page));
    StructuredEntries microdata = microdata_entries(page, data.microdata, language);
    join_microdata_to_cards(page, entries, microdata.entries);
    merge_into(entries, std::move(microdata.entries), false);
    merge_into(entries, jsonld_entries(data.jsonld, language).entries, false);

    std::vector<Product> products;
    for (Entry& entry : entries) {
        if (entry.price.empty()) {
            entry.price = offer_text(entry.offer);
        }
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
