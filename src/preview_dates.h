// The date a page's markup shows for its text, when its metadata gives none: its own dated
// elements (microdata, microformats, time elements around the headline) and a byline that writes
// the date in words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document.h"
#include "page_metadata.h"

// The publication date the markup shows, in ISO 8601, best first: an itemprop=datePublished
// element's content or datetime; an abbr of class "published" whose title is the date; the first
// time element around the headline with a datetime; the first byline or date element around the
// headline whose text is a date in words. Never one in a comment, a review or a related item, nor
// one that says when the text was updated.
std::optional<std::string> markup_published(const Document& document, const PageMetadata& metadata);

// A date written in words, as a byline writes it ("May 20, 2019", "20 May 2019", "Mon, Sept. 3rd,
// 2021 at 5pm"), in ISO 8601 (YYYY-MM-DD); the first such date of the text, std::nullopt for none.
std::optional<std::string> date_in_words(std::string_view text);

// The text as a date in ISO 8601 when it is one: YYYY-MM-DD, optionally followed by T (or a
// blank) and hh:mm, hh:mm:ss or hh:mm:ss and a fraction, and then optionally Z or an offset
// (+hh:mm, +hhmm, +hh); the fields within their ranges (the day within its month). The text as
// written, less its outer white space, with T between date and time and an upper-case Z;
// std::nullopt for anything else.
std::optional<std::string> iso_8601_date(std::string_view text);
