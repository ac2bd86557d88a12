// The brand of a shop that sells its own make only (a fashion label's shop, a maker's official
// store): the shop's name, read where the page names the shop, when those places agree on it and
// nothing on the page says that the shop sells other makers' goods.
#pragma once

#include <optional>
#include <string>

#include "document.h"
#include "page_metadata.h"

// The shop's own brand, when two of the page's ways of naming the shop agree on the name: the
// site name (og:site_name, application-name), the name the title ends with, the logo's text (alt,
// title or aria-label of an element named for a logo) and the holder of the copyright line. A
// name written as a web address ("Stupid.com") counts for none: a shop that calls itself by its
// address is a web retailer, not a maker. The name is read without a market after it ("H&M US"),
// a company form ("Tesla, Inc"), and, where the places differ in it, without the word for a shop
// ("Disney Store" beside "©Disney"). std::nullopt as well where the page links to a list of
// brands or invites sellers (a marketplace).
std::optional<std::string> own_brand(const Document& document, const PageMetadata& metadata);
