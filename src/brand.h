// The brand of a page's product where its structured data names none, or names it as a page
// template writes it: a brand label in the visible page ("Brand: Earthlite"), a data-brand
// attribute that names one brand, the shop's own name where the main heading begins with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document.h"
#include "page_metadata.h"

// The brand as a shopper reads it: without the separators a title template leaves around it
// (" | Urban Outfitters"), without a trade mark sign after it ("Room Essentials™"); std::nullopt
// for what names no brand (a link, a path, a number, a sentence).
std::optional<std::string> clean_brand(std::string_view written);

// The brand the page shows where no structured data names it, by the first of these that gives
// one: the text after the first brand label of the visible page; the brand of a description
// that begins with one ("Brand: Kryptonite, Product: ..."); the one brand the page's data-brand attributes
// name; the page's site name (og:site_name, else application-name, without a domain ending)
// when `heading` (the main heading's text) begins with it as a word of its own.
std::optional<std::string> shown_brand(const Document& document, const PageMetadata& metadata,
                                       const std::optional<std::string>& heading);
