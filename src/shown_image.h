// The product's main image as the page shows it: the picture beside its heading that a shopper
// looks at, which a shop's markup often gives only in another size or crop (og:image).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document.h"

// The page's main product image, as a web URL: the first image of the visible page (no script,
// template or head, no display:none in its own style) that is no thumbnail, logo, swatch or icon,
// and whose id or class names it the main or product image ("mainImage", "product-image",
// "primary-image") or whose alt text is the main heading's text (`heading`), or begins with it.
// Its src, else (for a lazy image whose src is empty or a data: placeholder) its data-src,
// data-original or data-lazy, resolved against `base`; a reference without a scheme
// ("//cdn.example.com/a.jpg") on a page read from a file is resolved against the page's own
// address (`own_url`), where it came from. std::nullopt for none.
std::optional<std::string> shown_image(const Document& document, const std::optional<std::string>& heading,
                                       std::string_view base, const std::optional<std::string>& own_url);
