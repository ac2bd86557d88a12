// HTML's character references ("&amp;", "&#8217;", "&#x2122;") in texts the parser left as they
// were written: JSON-LD, which is script text, and texts a page escaped once too often.
#pragma once

#include <string>
#include <string_view>

// Which references a text is read for: JSON-LD's text is written as markup's, with references of
// both kinds; a text the parser has already decoded once is left only numeric ones to read
// ("Room Essentials&#153;"), since a named one left over ("&amp;") is more often what the page
// means to show.
enum class References { named_and_numeric, numeric };

// The text with its references of those kinds as the characters they stand for, as HTML reads
// them: &#128; to &#159; as Windows-1252's characters, which pages meant ("&#153;" as U+2122), a
// reference to no character (0, a surrogate, past U+10FFFF) as U+FFFD. An ampersand that starts
// no reference stays as written.
std::string without_references(std::string_view text, References kinds);
