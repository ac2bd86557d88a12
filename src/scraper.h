// kestrum's scraper: downloads one page and pulls the report's members out of it.
//
// Every extractor parses the page afresh with libxml2's lenient HTML parser, walks its own
// tree and frees it (and the parser's global state) before it returns. No extractor writes to
// standard output or standard error. std::nullopt always means "nothing found"; an empty text
// is a result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One meta element: its key (name, else property) and its content, both as the page holds them.
struct KeyValue {
    std::string key;
    std::string value;
};

// One product of a listing page; a field that was not found holds its placeholder text
// ("<no-name>", "<no-price>", "<no-link>").
struct Product {
    std::string name;
    std::string price;
    std::string url;
};

// Downloads the URL, following redirects, and returns the body exactly as it arrived (NUL bytes
// included; an HTTP error page is a page). std::nullopt when the transfer failed.
std::optional<std::string> fetch_url(const std::string& url);

// The whole text of the first title element, untrimmed.
std::optional<std::string> extract_title(std::string_view page);

// The whole text of the first h1 element, untrimmed.
std::optional<std::string> extract_h1(std::string_view page);

// Every meta element with a key ("name", else "property") and a "content", in document order.
std::optional<std::vector<KeyValue>> extract_meta(std::string_view page);

// Every meta element whose "property" begins with "og:" (any case), keyed by that property.
std::optional<std::vector<KeyValue>> extract_og(std::string_view page);

// The text of the first application/ld+json script that speaks of a Product, unparsed.
std::optional<std::string> extract_jsonld_product(std::string_view page);

// The products of a shop listing page, one per product element, in document order.
std::optional<std::vector<Product>> extract_products(std::string_view page);
