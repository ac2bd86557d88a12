// The products a page's JSON-LD blocks give: Product objects anywhere in a block (in @graph, in
// arrays) and the elements of ItemList objects.
#pragma once

#include <vector>

#include "shop_entries.h"
#include "shop_page.h"

namespace shop {

// One entry per Product with a name and a url or offers, and per list element with a name and
// a url, in the order the blocks write them, each at its script element. A block that is too
// long, nests too deep or is no JSON is passed over.
std::vector<Entry> jsonld_entries(const Page& page);

}  // namespace shop
