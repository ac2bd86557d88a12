// The picture a link preview shows for a page that names none in its metadata: the first image of
// its content, never one of the site's own (logos, icons, badges, flags, sprites), an ad, a
// control (a sort arrow, a colour swatch) or a tracking pixel.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <libxml/tree.h>

// The attributes lazily loaded images keep their real source in, the placeholder in src.
inline constexpr std::string_view lazy_image_sources[] = {"data-src", "data-lazy-src", "data-original", "data-lazy"};

// The first of the page's img elements (in page order) that shows the content, its source (or
// the one a lazy loader keeps) resolved against `base_url` as an http or https URL.
std::optional<std::string> first_content_image(std::span<const xmlNode* const> images, std::string_view base_url);

// Whether an img element is one of the page's junk pictures (see the tables in the source):
// what first_content_image passes over, whatever its source.
bool is_junk_image(const xmlNode* element);

// Whether the text holds the word between characters that are no ASCII letters ("sort-arrow"
// holds "sort", "resort" does not), ignoring case.
bool names_word(std::string_view text, std::string_view word);
