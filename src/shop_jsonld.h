// The products a page's JSON-LD gives: Product objects anywhere in its blocks (in @graph, in
// arrays, in ItemList elements) and the elements of ItemList objects.
#pragma once

#include <string_view>

#include "jsonld.h"
#include "shop_entries.h"

namespace shop {

// One entry per Product with a name and a url or offers, and per list element with a name and
// a url, in the order the blocks write them, each at its script element; the currencies of the
// offers; whether a node of the page's graph (or its main entity) is a list, a collection page,
// an offer catalogue or search results. `language` reads the offers' prices (see read_price).
StructuredEntries jsonld_entries(const JsonLd& jsonld, std::string_view language);

}  // namespace shop
