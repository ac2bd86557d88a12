// The product facts a page's scripts hold: the JSON of <script type="application/json"> blocks,
// the state objects shop platforms assign in their scripts (`window.__INITIAL_STATE__ = {...};`,
// `var meta = {...};`, a data layer's push({...})), and data-product attributes that hold JSON.
// Only the object named as the page's product counts, and only what it states plainly.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "document.h"
#include "product.h"

// The facts of the first JSON object of the page's scripts whose name (its name, title,
// productName, product_name or displayName member) is one of `names`, compared as main_product
// compares names: price (only an amount written with a decimal point: platforms write prices in
// cents as whole numbers), currency, sku, gtin, availability, brand and image. std::nullopt
// when no object is so named, or no names are given.
std::optional<ProductDetails> script_product(const Document& document, std::span<const std::string> names,
                                             std::string_view base_url);

// The bound on the script text read as JSON on one page. Shops' state objects run to a few
// hundred kilobytes; past four megabytes a page's scripts are an application's code, and reading
// more would cost more than parsing the page.
inline constexpr std::size_t max_script_state_bytes = std::size_t{4} << 20;
