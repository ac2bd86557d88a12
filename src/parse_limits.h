// The parse's bound: work that libxml2's HTML parser would do on a page out of proportion to its
// size, measured before the page is handed to it, so that such a page fails alone and quickly
// instead of holding its thread for seconds.
//
// The one such work found in libxml2 2.9: each attribute of a start tag is compared with every
// earlier attribute of the tag (to drop a repeated name), and appended to the element by walking
// the element's list of attributes, so a tag's attributes cost the square of their number. One
// element with 100,000 attributes, a page of a megabyte, takes 15 seconds. The depth of nesting,
// the other way of making the parser's work grow faster than the page, is bounded by libxml2
// itself (256 levels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the page's start tags cost the parser, read as the parser reads the markup (comments,
// script and style text, quoted values and the rest, as libxml2 2.9 delimits them).
struct AttributeWork {
    // The comparisons of attribute names that the tags' attributes past the first
    // attribute_allowance of each need, each 16 bytes of a name counting as one more.
    std::uint64_t comparisons = 0;
    // The most attributes one start tag has, repeated names included.
    std::size_t most_attributes = 0;
};

// Attributes of one start tag that are never counted: an element of a real page has a few dozen
// at most (27 on the pages kestrum is tested on), and up to this many cost the parser no more
// than reading them.
inline constexpr std::size_t attribute_allowance = 64;

// The comparisons a page may need: about 0.2 s of parse on the machine of bench/RESULTS.md (3 to
// 4 ns a comparison), reached by one element with about 11,300 attributes: far above any real
// page, far below where the parse takes seconds.
inline constexpr std::uint64_t attribute_comparison_limit = 64'000'000;

// The work of the page's start tags. The count stops at the end of the tag where it passes
// `stop_after` comparisons; most_attributes is then the most up to that tag. The names of a tag
// are kept while they are counted, so without a stop the memory grows with the tag.
AttributeWork attribute_work(std::string_view page, std::uint64_t stop_after = UINT64_MAX);

// Why the page is not to be parsed, in words; std::nullopt when its work is within the limits.
std::optional<std::string> parse_refusal(std::string_view page);
