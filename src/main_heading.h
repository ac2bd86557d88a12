// The page's main heading, the one that names what the page shows: the first visible h1 that a
// title of the page begins with, and the name it shows, less what in it is not the name.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "document.h"
#include "page_metadata.h"

// The main heading is among a page's first h1 elements; a page of thousands (a listing that
// heads each card with one) is read no further for it.
inline constexpr std::size_t max_headings = 64;
// A shown name shorter than this is a word of a longer one, not a name of its own.
inline constexpr std::size_t min_name_inside = 8;

struct MainHeading {
    const xmlNode* heading = nullptr;  // null when the page shows no h1
    bool titled = false;               // a title of the page begins with its text
};

// Of the page's visible h1 elements (in document order), the first that a title of the page
// begins with (a logo's h1 is the site's name, which titles end with), else the first that shows
// text of its own, else the first.
MainHeading main_heading(std::span<const xmlNode* const> headings, const PageMetadata& metadata);

// The heading's text less the elements in it that are not the name (an "Item # 101095" after it,
// a price, a badge, a link to the brand's page beside the name); its itemprop=name element's text
// when it has one. std::nullopt when nothing is left.
std::optional<std::string> heading_name(const xmlNode* heading);
