// The products a page's microdata gives: every itemscope element of type Product, with the
// name, price (and currency) and url of its own properties.
#pragma once

#include <vector>

#include "shop_entries.h"
#include "shop_page.h"

namespace shop {

// One entry per Product scope with a name or a price, in page order, at the scope's element.
std::vector<Entry> microdata_entries(const Page& page);

}  // namespace shop
