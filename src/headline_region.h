// Where a page signs and dates its text: the elements around its headline (the first h1), the
// header or article that holds it, and the parts of a page that sign and date someone else's
// text (comments, reviews, related items), whose bylines are never the page's.
#pragma once

#include <span>

#include "document.h"
#include "page_metadata.h"

// The elements around the headline, in document order: the subtree of the headline's nearest
// article or main element, looking up at most a few levels and never to the body (whose subtree is
// the whole page, with a list page's every post). Empty when the page has no h1.
std::span<xmlNode* const> headline_region(const Document& document, const PageMetadata& metadata);

// Whether the element stands in a comment, a review or a related item: an ancestor (or itself)
// whose class, id or item type names one (a "preview" names no review).
bool in_others_text(const xmlNode* element);

// Whether a class or id names one of the words (ignoring case).
bool names_any(const xmlNode* element, std::span<const std::string_view> words);
