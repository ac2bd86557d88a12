// The products of a shop listing page, found by class rules: one entry per product element (an
// li whose class speaks of a product, or any element whose itemtype names a Product or whose
// data-products names an item), with a name, a price and a link found inside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "document.h"

// How the products member is filled: by the class rules below (the default), or with the
// products a shopper sees on the page, found from its structured data and its repeating product
// cards (shop_products.h).
enum class ProductsMode { classic, shop };

// One product of a listing page; a field that was not found holds its placeholder text
// ("<no-name>", "<no-price>", "<no-link>").
struct Product {
    std::string name;
    std::string price;
    std::string url;
};

// The products of the page, in document order; std::nullopt when it has none.
std::optional<std::vector<Product>> extract_products(const Document& document);
