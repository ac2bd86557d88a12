#include "parse_limits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <libxml/chvalid.h>
#include <libxml/parserInternals.h>

#include "ascii.h"
#include "utf8.h"

// The reader below follows libxml2 2.9's HTML parser in recovery mode wherever the parser's
// reading decides what is a start tag and where it ends: a reader that took a quoted value, a
// comment or a script for longer than the parser does would pass over tags that the parser
// reads, and miss their attributes. What the parser does with the tags (the tree it builds) does
// not matter here.

namespace {

// libxml2 reads an element or attribute name of at most this many bytes; the rest of a longer
// one is read as the next name.
constexpr std::size_t longest_name = 100;
// Comparing two names costs about as much as the rest of a comparison when they share this many
// leading bytes (measured: 10,000 attributes take 0.18 s with names of 5 bytes, 0.47 s with 25
// and 1.3 s with 99): each this many bytes of a name count as one comparison more.
constexpr std::size_t name_bytes_per_comparison = 16;
// The searches of the page so far that may_be_open makes on one page; past them it answers yes.
// Each is a pass over the page, and a real page needs none.
constexpr std::size_t open_element_searches = 4;

constexpr bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An element or attribute name as the HTML parser reads it: ASCII only.
constexpr bool starts_html_name(char c) noexcept
{
    return is_ascii_letter(c) || c == '_' || c == ':' || c == '.';
}

constexpr bool in_html_name(char c) noexcept
{
    return is_ascii_letter(c) || is_ascii_digit(c) || c == ':' || c == '-' || c == '_' || c == '.';
}

// The character at `at`: a code point, and the bytes it takes. A byte that starts no UTF-8
// sequence is read as ISO-8859-1, as the parser does once it meets one.
struct Character {
    char32_t code_point;
    std::size_t length;
};

Character character_at(std::string_view page, std::size_t at) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(page.data()) + at;
    const Utf8Sequence sequence = utf8_sequence(bytes, page.size() - at);
    if (!sequence.valid || sequence.length == 1) {
        return {bytes[0], 1};
    }
    auto code_point = static_cast<char32_t>(bytes[0] & (0x7Fu >> sequence.length));
    for (std::size_t i = 1; i < sequence.length; ++i) {
        code_point = (code_point << 6) | static_cast<char32_t>(bytes[i] & 0x3Fu);
    }
    return {code_point, sequence.length};
}

// The end of the XML name at `at` (a processing instruction's target, a DOCTYPE's name), or `at`
// when there is none. ASCII names are read byte by byte; a name that meets a byte above 0x7f is
// read again by Unicode's letters, digits, combining marks and extenders, as the parser does.
std::size_t xml_name_end(std::string_view page, std::size_t at) noexcept
{
    std::size_t end = at;
    if (end < page.size() && (is_ascii_letter(page[end]) || page[end] == '_' || page[end] == ':')) {
        ++end;
        while (end < page.size() && (in_html_name(page[end]))) {
            ++end;
        }
        if (end < page.size() && page[end] != '\0' && static_cast<unsigned char>(page[end]) < 0x80) {
            return end;
        }
    }
    end = at;
    for (bool first = true; end < page.size(); first = false) {
        const Character c = character_at(page, end);
        const auto code = static_cast<unsigned int>(c.code_point);
        const bool letter = xmlIsLetter(static_cast<int>(code)) != 0 || code == '_' || code == ':';
        const bool other = xmlIsDigitQ(code) || code == '.' || code == '-' || xmlIsCombiningQ(code) ||
                           xmlIsExtenderQ(code);
        if (code == ' ' || code == '>' || code == '/' || !(letter || (!first && other))) {
            break;
        }
        end += c.length;
    }
    return end;
}

std::size_t skip_blanks(std::string_view page, std::size_t at) noexcept
{
    while (at < page.size() && is_blank(page[at])) {
        ++at;
    }
    return at;
}

// The end of the element or attribute name at `at`, at most longest_name bytes on.
std::size_t html_name_end(std::string_view page, std::size_t at) noexcept
{
    if (at >= page.size() || !starts_html_name(page[at])) {
        return at;
    }
    const std::size_t last = std::min(page.size(), at + longest_name);
    std::size_t end = at + 1;
    while (end < last && in_html_name(page[end])) {
        ++end;
    }
    return end;
}

// The first `stop` or NUL from `at` on, or the end of the page.
std::size_t find_or_nul(std::string_view page, std::size_t at, char stop) noexcept
{
    // Most are a few bytes on (an end tag's '>'): looked for here before calling memchr twice.
    for (const std::size_t near = std::min(page.size(), at + 16); at < near; ++at) {
        if (page[at] == stop || page[at] == '\0') {
            return at;
        }
    }
    const char* const begin = page.data() + at;
    const std::size_t left = page.size() - at;
    const void* const found = std::memchr(begin, stop, left);
    const std::size_t span = found == nullptr ? left : static_cast<std::size_t>(static_cast<const char*>(found) - begin);
    const void* const nul = std::memchr(begin, '\0', span);
    return at + (nul == nullptr ? span : static_cast<std::size_t>(static_cast<const char*>(nul) - begin));
}

// Past the '>' that ends an end tag, a DOCTYPE or a broken tag: the first one from `at`, quotes
// or not. At a NUL, the parser stops reading the page; the reader goes on.
std::size_t past_closing_bracket(std::string_view page, std::size_t at) noexcept
{
    const std::size_t end = find_or_nul(page, at, '>');
    return end == page.size() ? end : end + 1;
}

// Past a quoted value or literal whose opening quote is at `at`: its closing quote, or a NUL,
// where the parser stops the value, or the end of the page.
std::size_t past_quoted(std::string_view page, std::size_t at) noexcept
{
    const char quote = page[at];
    const std::size_t end = find_or_nul(page, at + 1, quote);
    return end < page.size() && page[end] == quote ? end + 1 : end;
}

// The end of an unquoted value at `at`: a blank, the tag's '>' or a NUL.
std::size_t unquoted_value_end(std::string_view page, std::size_t at) noexcept
{
    while (at < page.size() && page[at] != '\0' && page[at] != '>' && !is_blank(page[at])) {
        ++at;
    }
    return at;
}

// Past a comment whose "<!--" is at `at`: it ends at "-->" or "--!>" that start after the
// "<!--" ("<!-->" ends nothing); one that never ends takes the rest of the page.
std::size_t past_comment(std::string_view page, std::size_t at) noexcept
{
    for (std::size_t dashes = page.find("--", at + 4); dashes != std::string_view::npos;
         dashes = page.find("--", dashes + 1)) {
        const std::string_view rest = page.substr(dashes + 2);
        if (rest.starts_with(">")) {
            return dashes + 3;
        }
        if (rest.starts_with("!>")) {
            return dashes + 4;
        }
    }
    return page.size();
}

// Past a DOCTYPE whose "<!DOCTYPE" is at `at`: its name, then SYSTEM and a literal or PUBLIC and
// one or two, then whatever is left up to the next '>'. Only the literals are read with their
// quotes.
std::size_t past_doctype(std::string_view page, std::size_t at) noexcept
{
    std::size_t next = skip_blanks(page, at + 9);
    next = skip_blanks(page, xml_name_end(page, next));
    const std::string_view rest = page.substr(next);
    const auto literal = [&page](std::size_t from) {
        return from < page.size() && (page[from] == '"' || page[from] == '\'') ? past_quoted(page, from) : from;
    };
    if (istarts_with(rest, "SYSTEM")) {
        next = literal(skip_blanks(page, next + 6));
    } else if (istarts_with(rest, "PUBLIC")) {
        next = skip_blanks(page, literal(skip_blanks(page, next + 6)));
        next = literal(next);
    }
    return past_closing_bracket(page, skip_blanks(page, next));
}

// Past a processing instruction at `at`: up to the next '>' when "<?" is followed by a target;
// without one, the parser reads only the "<?" as such.
std::size_t past_processing_instruction(std::string_view page, std::size_t at) noexcept
{
    if (xml_name_end(page, at + 2) == at + 2) {
        return at + 2;
    }
    const std::size_t end = page.find('>', at + 2);
    return end == std::string_view::npos ? page.size() : end + 1;
}

// An element whose text the parser reads as it is, to its end tag, and the start tags that close
// it when they come first in it (found by trying every HTML 4 element on libxml2 2.9.14).
struct RawTextElement {
    std::string_view name;
    std::array<std::string_view, 2> closed_by;
};
constexpr std::array<RawTextElement, 2> raw_text_elements{{
    {"script", {"noscript", ""}},
    {"style", {"body", "frameset"}},
}};

const RawTextElement* raw_text_element(std::string_view name) noexcept
{
    for (const RawTextElement& element : raw_text_elements) {
        if (iequals(element.name, name)) {
            return &element;
        }
    }
    return nullptr;
}

// Attribute names as the parser compares them: ignoring ASCII case, as it lowers them all.
struct NameHash {
    std::size_t operator()(std::string_view name) const noexcept
    {
        std::size_t hash = 14695981039346656037u;  // FNV-1a
        for (const char c : name) {
            hash = (hash ^ static_cast<unsigned char>(ascii_lower(c))) * 1099511628211u;
        }
        return hash;
    }
};
struct SameName {
    bool operator()(std::string_view a, std::string_view b) const noexcept { return iequals(a, b); }
};

// The names of the start tag being read, to tell a repeated name from a new one: the first
// attribute_allowance in a list, then, only for a tag with more, every different name with its
// place among them. Kept from tag to tag so that their memory is allocated once.
struct TagNames {
    std::vector<std::string_view> first;
    std::unordered_map<std::string_view, std::size_t, NameHash, SameName> places;
};

struct Reader {
    std::string_view page;
    std::uint64_t stop_after;
    AttributeWork work;
    TagNames names;
    std::size_t searches = 0;  // of may_be_open
};

// Counts the attribute `name`, the tag's `count`th. The parser compares a new name with every
// different name before it and then walks past them all to append it; a repeated one it
// compares up to the first of its name, and drops.
void count_attribute(Reader& reader, std::string_view name, std::size_t count)
{
    TagNames& names = reader.names;
    if (count <= attribute_allowance) {
        names.first.push_back(name);
        return;
    }
    if (reader.work.comparisons > reader.stop_after) {
        return;  // past the limit already: the rest of the tag's names need not be kept
    }
    if (count == attribute_allowance + 1) {
        for (const std::string_view earlier : names.first) {
            names.places.try_emplace(earlier, names.places.size());
        }
    }
    const auto [place, added] = names.places.try_emplace(name, names.places.size());
    const std::uint64_t compared = added ? names.places.size() - 1 : place->second + 1;
    reader.work.comparisons += compared * (1 + name.size() / name_bytes_per_comparison);
}

// Reads the start tag whose '<' is at `at` and counts its attributes; returns where the tag ends
// and, through `raw`, the element whose text follows as it is, if any.
std::size_t read_start_tag(Reader& reader, std::size_t at, const RawTextElement*& raw)
{
    const std::string_view page = reader.page;
    const std::size_t name_end = html_name_end(page, at + 1);
    const std::string_view name = page.substr(at + 1, name_end - at - 1);
    std::size_t next = skip_blanks(page, name_end);
    std::size_t attributes = 0;
    while (next < page.size() && page[next] != '\0' && page[next] != '>' && !page.substr(next).starts_with("/>")) {
        const std::size_t attribute_end = html_name_end(page, next);
        if (attribute_end == next) {
            // Not a name: the parser passes over it up to a blank or the tag's end.
            while (next < page.size() && page[next] != '\0' && !is_blank(page[next]) && page[next] != '>' &&
                   !page.substr(next).starts_with("/>")) {
                ++next;
            }
        } else {
            count_attribute(reader, page.substr(next, attribute_end - next), ++attributes);
            next = skip_blanks(page, attribute_end);
            if (next < page.size() && page[next] == '=') {
                next = skip_blanks(page, next + 1);
                if (next < page.size() && (page[next] == '"' || page[next] == '\'')) {
                    next = past_quoted(page, next);
                } else {
                    next = unquoted_value_end(page, next);
                }
            }
        }
        next = skip_blanks(page, next);
    }
    reader.work.most_attributes = std::max(reader.work.most_attributes, attributes);
    reader.names.first.clear();
    if (attributes > attribute_allowance) {
        reader.names.places.clear();
    }
    raw = nullptr;
    if (next < page.size() && page[next] == '>') {
        raw = raw_text_element(name);
        return next + 1;
    }
    if (next < page.size() && page[next] == '/') {
        return next + 2;  // "/>": an empty element, whatever its name
    }
    return next;  // a NUL or the end of the page, which end the element
}

// Whether an element of that name may be open where an end tag names it inside a script or a
// style: then the end tag closes the script or the style too. Open elements are not followed,
// so the answer is whether a start tag of that name came earlier, or html, head and body, which
// the parser opens itself. Each answer searches the page so far; after open_element_searches,
// the answer is yes.
bool may_be_open(Reader& reader, std::size_t end_tag, std::string_view name) noexcept
{
    for (const std::string_view implied : {"html", "head", "body"}) {
        if (iequals(name, implied)) {
            return true;
        }
    }
    if (reader.searches == open_element_searches) {
        return true;
    }
    ++reader.searches;
    const std::string_view before = reader.page.substr(0, end_tag);
    for (std::size_t at = before.find('<'); at != std::string_view::npos; at = before.find('<', at + 1)) {
        const std::string_view candidate = before.substr(at + 1, name.size());
        const std::size_t after = at + 1 + name.size();
        if (iequals(candidate, name) && (after >= before.size() || !in_html_name(before[after]))) {
            return true;
        }
    }
    return false;
}

// Reads on from `at`, inside the text of `raw`, to where the parser reads markup again.
std::size_t read_raw_text(Reader& reader, std::size_t at, const RawTextElement*& raw) noexcept
{
    const std::string_view page = reader.page;
    // Where the text starts, and after every end tag inside it, the parser first reads markup:
    // an end tag, or a start tag that closes the element.
    if (page.substr(at).starts_with("</")) {
        const std::size_t name_end = html_name_end(page, at + 2);
        if (name_end == at + 2) {
            return at + 2;
        }
        const std::string_view name = page.substr(at + 2, name_end - at - 2);
        if (iequals(name, raw->name) || may_be_open(reader, at, name)) {
            raw = nullptr;
        }
        return past_closing_bracket(page, name_end);
    }
    if (at + 1 < page.size() && page[at] == '<' && is_ascii_letter(page[at + 1])) {
        std::size_t name_end = at + 1;
        while (name_end < page.size() && name_end - at - 1 < longest_name &&
               (is_ascii_letter(page[name_end]) || is_ascii_digit(page[name_end]) || page[name_end] == ':' ||
                page[name_end] == '-' || page[name_end] == '_')) {
            ++name_end;
        }
        const std::string_view name = page.substr(at + 1, name_end - at - 1);
        for (const std::string_view closer : raw->closed_by) {
            if (!closer.empty() && iequals(name, closer)) {
                raw = nullptr;
                return at;
            }
        }
    }
    // Otherwise the text runs to the next "</" and the element's name (or a longer name that
    // starts with it).
    for (std::size_t next = page.find("</", at); next != std::string_view::npos; next = page.find("</", next + 1)) {
        if (istarts_with(page.substr(next + 2), raw->name)) {
            return next;
        }
    }
    return page.size();
}

}  // namespace

AttributeWork attribute_work(std::string_view page, std::uint64_t stop_after)
{
    Reader reader{.page = page, .stop_after = stop_after, .work = {}, .names = {}, .searches = 0};
    const RawTextElement* raw = nullptr;
    std::size_t at = 0;
    while (at < page.size() && reader.work.comparisons <= stop_after) {
        if (raw != nullptr) {
            at = read_raw_text(reader, at, raw);
            continue;
        }
        if (page[at] != '<') {
            const void* found = std::memchr(page.data() + at, '<', page.size() - at);
            if (found == nullptr) {
                break;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(found) - page.data());
        }
        const std::string_view rest = page.substr(at);
        const char next = rest.size() > 1 ? rest[1] : '\0';
        if (next == '/') {
            at = starts_html_name(rest.size() > 2 ? rest[2] : '\0') ? past_closing_bracket(page, at + 2) : at + 2;
        } else if (is_ascii_letter(next)) {
            at = read_start_tag(reader, at, raw);
        } else if (rest.starts_with("<!--")) {
            at = past_comment(page, at);
        } else if (istarts_with(rest, "<!DOCTYPE")) {
            at = past_doctype(page, at);
        } else if (next == '?') {
            at = past_processing_instruction(page, at);
        } else {
            ++at;  // a '<' that starts nothing is text
        }
    }
    return reader.work;
}

std::optional<std::string> parse_refusal(std::string_view page)
{
    const AttributeWork work = attribute_work(page, attribute_comparison_limit);
    if (work.comparisons <= attribute_comparison_limit) {
        return std::nullopt;
    }
    return "the page is too complex to parse: its attributes need more than " +
           std::to_string(attribute_comparison_limit) +
           " comparisons of one name with another (an element has " + std::to_string(work.most_attributes) +
           " attributes)";
}
