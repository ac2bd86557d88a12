// The media a link preview shows beside its text: the page's video, the logo of the site that
// publishes it, and the words that describe its image.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <libxml/tree.h>

struct JsonLd;
struct PageMetadata;

// The page's video as an http or https URL: og:video, og:video:url, og:video:secure_url,
// twitter:player, then a JSON-LD VideoObject's (or a node's video's) contentUrl or embedUrl.
std::optional<std::string> preview_video(const PageMetadata& metadata, const JsonLd& jsonld);

// The site's logo as an http or https URL: the logo of the publisher a JSON-LD node names, then
// of the page's first organization; a URL or an ImageObject's url.
std::optional<std::string> preview_logo(const PageMetadata& metadata, const JsonLd& jsonld);

// What the chosen image shows, in words: og:image:alt, twitter:image:alt, then the alt of the
// page's img element whose source is the image. std::nullopt when there is no image.
std::optional<std::string> preview_image_alt(const PageMetadata& metadata, std::span<const xmlNode* const> images,
                                             const std::optional<std::string>& image);
