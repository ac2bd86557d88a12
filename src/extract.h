// The report's members, each pulled out of the one parsed tree of the page by its own extractor,
// and the whole report as a value. std::nullopt always means "nothing found"; an empty text is a
// result. No extractor writes anything anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archived_at.h"
#include "document.h"
#include "preview.h"
#include "product.h"
#include "products.h"

// One meta element: its key (name, else property) and its content, both as the page holds them.
struct KeyValue {
    std::string key;
    std::string value;
};

// What the server said of the page, reported on request after the seven members.
struct HttpInfo {
    std::optional<long> status;              // none for file://
    std::string final_url;                   // after redirects
    std::optional<std::string> content_type;
    std::optional<ArchivedAt> archived{};  // for a page read from a web archive
};

// The report of one page: its seven members in report order, and what the server said.
struct Report {
    std::string url;
    std::optional<std::string> title;
    std::optional<std::string> h1;
    std::optional<std::vector<KeyValue>> meta;
    std::optional<std::vector<KeyValue>> og;
    std::optional<std::string> jsonld_product;
    std::optional<std::vector<Product>> products;
    ProductsMode products_mode = ProductsMode::classic;  // how the products were found
    // The members asked for by options, after the seven.
    std::optional<Preview> preview;                         // --preview
    std::optional<std::optional<ProductDetails>> product;  // --product: the page's product, or null
    std::optional<HttpInfo> http;                           // --http-info
};

// What the report holds beyond the seven members' defaults.
struct ReportMembers {
    ProductsMode products = ProductsMode::classic;
    bool preview = false;
    bool product = false;
};

// The whole text of the first title element, untrimmed.
std::optional<std::string> extract_title(const Document& document);

// The whole text of the first h1 element, untrimmed.
std::optional<std::string> extract_h1(const Document& document);

// Every meta element with a key ("name", else "property") and a "content", in document order.
std::optional<std::vector<KeyValue>> extract_meta(const Document& document);

// Every meta element whose "property" begins with "og:" (any case), keyed by that property.
std::optional<std::vector<KeyValue>> extract_og(const Document& document);

// The text of the first application/ld+json script that speaks of a Product, unparsed.
std::optional<std::string> extract_jsonld_product(const Document& document);

// Every member of the report of the page at `url`, fetched from `final_url` after redirects (what
// its relative links are resolved against), with the members `members` asks for. The page's
// structured data is read only for the members that need it.
Report extract_report(std::string_view url, std::string_view final_url, const Document& document,
                      const ReportMembers& members = {});
