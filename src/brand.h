// The brand of a page's product where its structured data names none, or names it as a page
// template writes it: a brand label in the visible page ("Brand: Earthlite"), a data-brand
// attribute that names one brand, the shop's own name where the main heading begins with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document.h"
#include "page_metadata.h"

// The endings of a site name that is the shop's address ("Staples.com"): the name is what comes
// before them.
inline constexpr std::string_view site_domain_endings[] = {".com", ".co.uk", ".de", ".fr", ".ca", ".com.au", ".net", ".org"};

// The brand as a shopper reads it: without the separators a title template leaves around it
// (" | Urban Outfitters"), without a trade mark sign after it ("Room Essentials™"); std::nullopt
// for what names no brand (a link, a path, a number, a sentence).
std::optional<std::string> clean_brand(std::string_view written);

// The brand the page shows where no structured data names it, and what its brand labels say.
struct ShownBrand {
    // By the first of these that gives one: the text after the first brand label of the visible
    // page; the brand of a description that begins with one ("Brand: Kryptonite, Product: ...");
    // the one brand the page's data-brand attributes name; the maker's mark the main heading
    // begins with (its first word, a ™ or ® after it); the page's site name (og:site_name, else
    // application-name, without a domain ending) when the heading begins with it as a word of its
    // own.
    std::optional<std::string> brand;
    // Whether a brand label of the visible page (before the one that gives the brand) has nothing
    // after it: the shop's template has a field for the product's brand and leaves it empty.
    bool label_left_empty = false;
};

// `heading` is the main heading's text.
ShownBrand shown_brand(const Document& document, const PageMetadata& metadata, const std::optional<std::string>& heading);

// Whether the visible page (no script, style or head) has a text that holds `text`, ignoring ASCII
// case.
bool page_shows(const Document& document, std::string_view text);

// Whether the element is, or is inside, one whose text the page does not show (a script, a style,
// a template, the head).
bool inside_unseen_text(const xmlNode* node);
