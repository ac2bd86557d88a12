// The rules that keep a preview's title and description the page's own: not the name of a
// product a home page features, not a footer widget's, not an item number a heading carries, and
// not a description that only says the name again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <libxml/tree.h>

// Whether the URL is a site's home page: an http or https URL whose path is "/" (or empty), with
// no query. What a home page's JSON-LD names is what the site sells, not the page.
bool is_home_page(std::string_view url);

// Whether the element stands in the page's footer: a footer element, or one whose class or id
// names the footer (where trust badges and widgets write their own items).
bool in_page_footer(const xmlNode* element);

// The text of a heading without the nested elements that say something else (an item number,
// a SKU, a badge), white space collapsed; std::nullopt when nothing is left.
std::optional<std::string> heading_text(const xmlNode* heading, std::size_t limit);

// Whether a description says nothing but the name (in any case, less punctuation at its ends).
bool only_repeats(std::string_view description, std::string_view name);

// Whether a title is a list of search keywords ("Pet Supplies, Pet Store, Discount Pet Supply,
// Dog Supplies, Healthy Pets"): several short parts between commas, the same on every page of the
// site, which says nothing of the page itself.
bool is_keyword_list(std::string_view title);

// The text less the HTML tags a page left in it as text, escaped once too often ("<p>Clock</p>",
// "chocolate.<br><br>Please note"), which no reader sees: the tag of a paragraph, a line, a list
// or a heading becomes a blank, that of a phrase ("<b>") nothing. Only a text that holds markup
// loses its tags: an element opened and closed, or two line breaks in a row; one that mentions
// a tag ("The <p> element") is kept, and so is anything else between angle brackets ("<3").
std::string without_tags(std::string_view text);

// Whether a title names only the site that the page at `page_url` is on: a few words, the first
// of them a name of its host ("Costco Wholesale" on www.costco.com), as a site's template writes
// into every page's og:title.
bool names_only_the_host(std::string_view title, std::string_view page_url);

