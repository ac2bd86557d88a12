// The products a page's microdata gives: every item of type Product (not a group of variants nor
// a model), with its own name, the price of its offers and its url.
#pragma once

#include <string_view>

#include "microdata.h"
#include "shop_entries.h"
#include "shop_page.h"

namespace shop {

// One entry per Product item with a name or a price, in page order, at the item's element (its
// url, when it has none, the first product link inside that element); the currencies its
// priceCurrency properties name, loose ones included; whether a top-level item is a list, a
// collection page, an offer catalogue or search results.
StructuredEntries microdata_entries(const Page& page, const Microdata& microdata, std::string_view language);

}  // namespace shop
