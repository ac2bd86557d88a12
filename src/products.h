// The products of a shop listing page, found by class rules: one entry per product element (an
// li whose class speaks of a product, or any element whose itemtype names a Product or whose
// data-products names an item), with a name, a price and a link found inside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"

// How the products member is filled: by the class rules below (the default), or with the
// products a shopper sees on the page, found from its structured data and its repeating product
// cards (shop_products.h).
enum class ProductsMode { classic, shop };

// What a field of a product that was not found holds.
inline constexpr std::string_view no_name = "<no-name>";
inline constexpr std::string_view no_price = "<no-price>";
inline constexpr std::string_view no_link = "<no-link>";

// One product of a listing page; a field that was not found holds its placeholder text.
struct Product {
    std::string name;
    std::string price;
    std::string url;
    // With --products=auto: the price as a plain decimal amount ("1299.00") and its ISO 4217
    // currency, each std::nullopt when it cannot be read. The class rules give neither.
    std::optional<std::string> amount = std::nullopt;
    std::optional<std::string> currency = std::nullopt;
};

// The products of the page, in document order; std::nullopt when it has none.
std::optional<std::vector<Product>> extract_products(const Document& document);
