// What a page says of itself in its markup, read once for the extractors that need it: its meta
// elements by name, its link elements, its language and the URL its links are resolved against.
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
};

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
