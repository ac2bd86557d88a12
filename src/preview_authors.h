// Who signed a page's text, as its markup shows it when its metadata does not say: the bylines
// around its headline; and what is no author's name though it stands where one does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document.h"
#include "page_metadata.h"

// The authors the markup shows around the headline, best first: the itemprop=author elements (a
// Person's name inside one, else its text); the rel=author links; the elements whose class or id
// names a byline or an author (their links' texts, else their text less its "By" and what follows
// a separator). Several authors are joined by ", ", each once. Never one in a comment, a review or
// a related item or the item the page sells or reviews, nor a text that is_author_name refuses.
std::optional<std::string> markup_author(const Document& document, const PageMetadata& metadata,
                                         const std::optional<std::string>& site_name);

// Whether the element stands in the item a page sells or reviews (an itemReviewed, a Book or a
// Product item, an element whose class or id names the product): whose byline is the item's
// author, not the page's.
bool in_authored_item(const xmlNode* element);

// Whether the text can be an author's name: not a site's (`site_name`, or an address), not a
// placeholder account ("admin"), not a company ("HealthyPets.com Inc."), not an interface's
// words ("View author archive"), no label or date (a colon, a digit), not longer than a name is.
bool is_author_name(std::string_view name, const std::optional<std::string>& site_name);

// The name without the "By" of a byline ("By Jane Doe", "by: Jane Doe").
std::string without_byline(std::string name);
