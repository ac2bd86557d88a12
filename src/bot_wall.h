// Pages that stand in for the page asked for: a bot wall's browser challenge, a captcha, an
// "access denied" answer. Their title and description are the wall's, never the page's.
#pragma once

#include <optional>
#include <string>

#include "document.h"
#include "page_metadata.h"

// The kind of wall the page is ("challenge", "captcha" or "access_denied"); std::nullopt for a page
// that is none. Told by the wall's own title ("Just a moment...", "Attention Required! |
// Cloudflare", "Access Denied", "Robot Check"), else, on a page as small as a wall, by the
// challenge's or the captcha's markup.
std::optional<std::string> bot_wall(const Document& document, const PageMetadata& metadata);
