// What a page says of itself in its markup, read in one pass over its elements for the extractors
// that need it: its meta elements by name, its link elements, its language and the URL its links
// are resolved against, and where its structured data and the elements a preview falls back on
// stand. One pass, because on a large page every pass over the elements costs about as much as
// all the reading done in it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document.h"

// A link element: its rel tokens and the attributes a preview reads, as written (views into the
// page's tree).
struct PageLink {
    std::vector<std::string> rel;  // lower case
    std::string_view href;
    std::string_view type;
    std::string_view sizes;
};

struct PageMetadata {
    std::string final_url;  // where the page was fetched from, after redirects
    std::string base_url;   // what its relative links are resolved against
    // The content of the first meta element of each name, property and http-equiv (the last as
    // "http-equiv:NAME"), keys in lower case, contents less their outer white space; a meta
    // element with an empty content is passed over. Views into the page's tree.
    std::unordered_map<std::string, std::string_view> meta;
    std::vector<PageLink> links;  // in page order
    std::optional<std::string_view> html_lang;  // the root element's lang

    // Positions in Document::elements: the application/ld+json scripts (at most
    // max_jsonld_scripts of them) and the elements with an itemscope or itemprop attribute.
    std::vector<std::size_t> jsonld_scripts;
    std::vector<std::size_t> microdata_elements;
    // What a preview falls back on: the first title element outside an inline SVG picture, the
    // first h1, the first img elements (at most max_preview_images), the first link to the
    // author (an a element whose rel has the token author, among the first
    // max_author_links_looked_at). Null when the page has none.
    const xmlNode* title = nullptr;
    const xmlNode* h1 = nullptr;
    std::vector<const xmlNode*> images;
    const xmlNode* author_link = nullptr;
};

// The first content image is near the top of the content; a page whose first 200 images are all
// the site's own (logos, icons, pixels) is read no further.
inline constexpr std::size_t max_preview_images = 200;
// A byline comes before the text it signs: past a page's first 500 links, a link to an author
// belongs to its comments or its footer (and reading every link of a listing costs).
inline constexpr std::size_t max_author_links_looked_at = 500;

// The page's metadata; `final_url` is the URL the page came from after redirects (a file URL for
// a saved page). The document must outlive it.
PageMetadata read_page_metadata(const Document& document, std::string_view final_url);

// The content of the meta element of that name or property (lower case); std::nullopt for none.
std::optional<std::string_view> meta_content(const PageMetadata& metadata, std::string_view key);

// The page's language as a BCP 47 tag, "_" written as "-": the root element's lang, else
// og:locale, else the first language of a content-language http-equiv, else the meta names
// language, dc.language and dcterms.language. A value that is no language tag is passed over.
std::optional<std::string> page_language(const PageMetadata& metadata);

// The text as a language tag when it is one ("en_US" gives "en-US"): a subtag of two or three
// letters (or "i", "x"), then subtags of one to eight letters and digits. std::nullopt otherwise.
std::optional<std::string> language_tag(std::string_view text);

// The content of the meta element of that name or property as an http or https URL, resolved
// against the page's base URL; std::nullopt for none.
std::optional<std::string> meta_web_url(const PageMetadata& metadata, std::string_view key);

// The page's own URL: its first rel=canonical link that is an http or https URL, else og:url,
// else the final URL when it is an http or https URL.
std::optional<std::string> canonical_url(const PageMetadata& metadata);
