// The products as the report lists them: every entry's link resolved against the page, its price
// read as an amount and a currency, and the prices only the structured data gives written as the
// page writes its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "products.h"
#include "shop_entries.h"

namespace shop {

// What the entries are read with: where the page's links lead from (its base URL) and where it was
// read from (its final URL), its language (for the signs several currencies share), and the
// currencies its structured data prices in.
struct ListingContext {
    std::string_view base_url;
    std::string_view page_url;
    std::string_view language;
    std::vector<std::string> currencies;
};

// One product per entry that has a name or a price, in order. The url is absolute: http or https
// (a file URL only when the page was read from one, as a saved page's links are); the amount a plain
// decimal with the currency's decimals; the currency that of the shown price's code or sign,
// else the one the product's structured data or (naming one) the page's gives, else the one
// the page's other prices show.
std::vector<Product> listed_products(std::vector<Entry> entries, const ListingContext& context);

}  // namespace shop
