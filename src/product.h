// --product: the one product a page describes (a product page, not a listing), its facts read
// from the page's structured data and its Open Graph product tags, the price as a plain number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Read once per page and shared with --preview (page_metadata.h, structured_data.h).
struct Document;
struct PageMetadata;
struct StructuredData;

// Every member a string or std::nullopt.
struct ProductDetails {
    std::optional<std::string> name;
    std::optional<std::string> brand;
    std::optional<std::string> sku;
    std::optional<std::string> gtin;
    std::optional<std::string> mpn;
    std::optional<std::string> price;         // "1299.00": digits and a decimal point
    std::optional<std::string> currency;      // ISO 4217
    std::optional<std::string> availability;  // the schema.org term: InStock, OutOfStock, ...
    std::optional<std::string> image;         // absolute http or https URLs
    std::optional<std::string> url;
    std::optional<std::string> rating;        // "4.6"
    std::optional<std::string> rating_count;  // "127"
};

// The page's product, or std::nullopt when the page describes none or several. The sources,
// best first: JSON-LD, microdata, the Open Graph product tags, itemprop elements outside any
// item; a later source fills in only what the better ones leave out. The man page tells which
// page counts as describing one product.
// With the document, what the visible page shows (buy_box.h) fills in what the structured data
// leaves out, and makes a product of a page whose main heading stands with a price and an
// add-to-cart control.
std::optional<ProductDetails> extract_product(const PageMetadata& metadata, const StructuredData& data,
                                              const Document* document = nullptr);
