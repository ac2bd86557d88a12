// The products a shopper sees on a shop's listing page, found without knowing the shop.
//
// Three sources, best first: JSON-LD (ItemList elements, Product objects, @graph members),
// microdata (Product items), and the page's repeating product cards found from the markup
// itself: sibling blocks of one shape that each show a price and link to a product. A product
// given by more than one source is one entry, at the place its card has on the page; the fields
// are those the card shows, the structured data filling in what the card leaves out.
#pragma once

#include <optional>
#include <vector>

#include "document.h"
#include "products.h"

// Read once per page and shared with --preview and --product (page_metadata.h, structured_data.h).
struct PageMetadata;
struct StructuredData;

// Every product of the page once, in page order; std::nullopt when there is none. The document's
// tree and its list of elements are only read; `metadata` and `data` are the page's.
std::optional<std::vector<Product>> extract_shop_products(const Document& document, const PageMetadata& metadata,
                                                          const StructuredData& data);
