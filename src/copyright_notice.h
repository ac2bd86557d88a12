// The page's copyright line ("Copyright © 2022 Pustok. All Rights Reserved."): whom the site
// belongs to, in the site's own words, where its title may put the name before or after a tagline.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document.h"

// The text of the last element near the page's end whose own text writes "©" or "Copyright",
// white space collapsed; std::nullopt when the page ends without one.
std::optional<std::string> copyright_notice(const Document& document);

// Whether the notice names `name` as a whole (not inside another word), in any case, also with
// the blanks between its words left out ("DisfracesJarana" for "Disfraces Jarana").
bool notice_names(std::string_view notice, std::string_view name);
