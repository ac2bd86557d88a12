// The main product of a product page that describes several (the page's product and the related
// products, "customers also bought", variants shown beside it): the one the page is about, told
// by what the page shows of itself, its main heading, its title and its address.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "document.h"
#include "page_metadata.h"

// What a described product gives to tell it apart.
struct ProductCandidate {
    std::optional<std::string> name;
    std::optional<std::string> url;  // absolute
    bool holds_heading = false;      // the page's main heading is inside its markup
    bool in_buy_box = false;         // its price is the one shown beside the main heading
};

// What the page says of itself.
struct PageIdentity {
    std::optional<std::string> heading;  // the main heading's text
    std::optional<std::string> titles[2];  // og:title, the title element
    std::optional<std::string> url;      // the page's own (canonical) URL
};

// The candidate that is the page's main product, by the first of these that tells exactly one:
// its name is the main heading's text; its address is the page's; its markup holds the main
// heading; its price is the buy box's; its name is a title less the site's name after it
// ("Blazer | Ann Taylor"); the heading is its name with a word or two before (the brand).
// std::nullopt when none tells one candidate.
std::optional<std::size_t> main_product(std::span<const ProductCandidate> candidates, const PageIdentity& page);

// What the page says of itself: its main heading's text (`heading`, null for none), og:title,
// the title element's text, and `url` (its canonical address).
PageIdentity page_identity(const PageMetadata& metadata, const xmlNode* heading, std::optional<std::string> url);

// The positions (in Document::elements) of the element and of every element around it; empty
// for null.
std::unordered_set<std::size_t> elements_around(const xmlNode* element);

// The text compared as main_product compares names: white space collapsed, ASCII case folded.
std::string comparable_name(std::string_view text);

// The path of a URL in lower case, without its query, fragment and trailing slash: two addresses
// of one page differ in scheme, host and query (a variant, a tracking parameter) more often than
// in path.
std::string url_path(std::string_view url);
