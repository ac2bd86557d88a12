// How a page's title joins what the page is with the site's name after it ("Blazer | Ann Taylor",
// "Car Seat - Walmart.com", "Boot : Nordstrom", "Products – Imperion").
#pragma once

#include <optional>
#include <string>
#include <string_view>

// What stands between the page's own name and the site's name in a title.
inline constexpr std::string_view title_separators[] = {" | ", " - ", " : ", " \xE2\x80\x93 ", " \xE2\x80\x94 ",
                                                         " \xC2\xB7 "};

// The site's name a title ends with: the part after its last separator, when what comes before
// is not empty and the part is short enough to be a name (a few words). Chinese titles join it
// with an underscore and no blanks ("标题_中国青年网"). std::nullopt when the title has none.
std::optional<std::string> title_site_name(std::string_view title);

// The part before a title's first separator when it is short enough to be a name and reads as
// one ("Pustok - Book Store HTML Template"): a site that puts its name first. std::nullopt when
// the title has no separator.
std::optional<std::string> title_leading_name(std::string_view title);
