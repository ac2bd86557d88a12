#include "shop_products.h"

#include <algorithm>
#include <iterator>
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

namespace {

// The meta elements that name the currency of a page's prices (Open Graph's product tags).
constexpr std::string_view currency_meta_names[] = {"product:price:currency", "og:price:currency"};

}  // namespace

std::optional<std::vector<Product>> extract_shop_products(const Document& document, const PageMetadata& metadata,
                                                          const StructuredData& data)
{
    using namespace shop;
    const Page page = read_page(document);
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
    std::vector<Entry> card_products = card_entries(page, cards);
    join_microdata_to_cards(page, card_products, microdata.entries);
    std::vector<Entry> structured = std::move(microdata.entries);
    structured.insert(structured.end(), std::make_move_iterator(jsonld.entries.begin()),
                      std::make_move_iterator(jsonld.entries.end()));
    std::vector<Entry> entries = merged_entries(std::move(card_products), std::move(structured));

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
