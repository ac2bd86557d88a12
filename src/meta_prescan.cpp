#include "meta_prescan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ascii.h"
#include "text.h"

namespace {

enum class Found : std::uint8_t { attribute, none, page_end };

// The first place from `at` on that does not hold ASCII white space; the text's size if none does.
std::size_t after_white_space(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_ascii_white_space(text[at])) {
        ++at;
    }
    return at;
}

// Reads the attribute at `at`, if any, into `name` and `value` (ASCII lower case) when they are
// given; `at` is left after it, or at the tag's closing ">" when there is none.
Found read_attribute(std::string_view page, std::size_t& at, std::string* name, std::string* value)
{
    const std::size_t size = page.size();
    while (at < size && (is_ascii_white_space(page[at]) || page[at] == '/')) {
        ++at;
    }
    if (at == size) {
        return Found::page_end;
    }
    if (page[at] == '>') {
        return Found::none;
    }
    const auto keep = [](std::string* into, char c) {
        if (into != nullptr) {
            *into += ascii_lower(c);
        }
    };
    // The name: up to "=", white space, "/" or ">"; its first byte may be "=".
    const std::size_t name_start = at;
    for (;; ++at) {
        if (at == size) {
            return Found::page_end;
        }
        const char c = page[at];
        if (c == '=' && at > name_start) {
            break;
        }
        if (is_ascii_white_space(c)) {
            at = after_white_space(page, at);
            if (at == size) {
                return Found::page_end;
            }
            if (page[at] != '=') {
                return Found::attribute;  // a name without a value
            }
            break;
        }
        if (c == '/' || c == '>') {
            return Found::attribute;
        }
        keep(name, c);
    }
    at = after_white_space(page, at + 1);  // past "="
    if (at == size) {
        return Found::page_end;
    }
    const char first = page[at];
    if (first == '"' || first == '\'') {
        const std::size_t close = page.find(first, at + 1);
        if (close == std::string_view::npos) {
            return Found::page_end;
        }
        if (value != nullptr) {
            for (std::size_t i = at + 1; i < close; ++i) {
                keep(value, page[i]);
            }
        }
        at = close + 1;
        return Found::attribute;
    }
    if (first == '>') {
        return Found::attribute;  // an empty value
    }
    for (; at < size && !is_ascii_white_space(page[at]) && page[at] != '>'; ++at) {
        keep(value, page[at]);
    }
    return at == size ? Found::page_end : Found::attribute;
}

// The charset label in a meta element's content ("text/html; charset=gbk"): after the first
// "charset" that an "=" follows (white space between allowed), quoted or up to white space or ";".
std::optional<std::string_view> charset_in_content(std::string_view content)
{
    std::size_t at = 0;
    while ((at = content.find("charset", at)) != std::string_view::npos) {
        at = after_white_space(content, at + 7);
        if (at < content.size() && content[at] == '=') {
            break;
        }
    }
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    at = after_white_space(content, at + 1);  // past "="
    if (at == content.size()) {
        return std::nullopt;
    }
    const char first = content[at];
    if (first == '"' || first == '\'') {
        const std::size_t close = content.find(first, at + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        return content.substr(at + 1, close - at - 1);
    }
    const std::size_t end = std::min(content.find(';', at), content.find_first_of(ascii_white_space, at));
    return content.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// The encoding a <meta> declares, its attributes read from `at` on. It counts when it has a
// charset attribute, or a content with a charset together with http-equiv="content-type".
std::optional<Encoding> meta_encoding(std::string_view page, std::size_t& at)
{
    std::vector<std::string> seen;  // a repeated attribute counts the first time only
    bool got_pragma = false;
    std::optional<bool> need_pragma;
    bool charset_given = false;
    std::optional<Encoding> charset;
    std::string name;
    std::string value;
    for (;;) {
        name.clear();
        value.clear();
        const Found found = read_attribute(page, at, &name, &value);
        if (found == Found::page_end) {
            at = page.size();
            return std::nullopt;
        }
        if (found == Found::none) {
            break;
        }
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            continue;
        }
        seen.push_back(name);
        if (name == "http-equiv") {
            got_pragma = got_pragma || value == "content-type";
        } else if (name == "content") {
            if (const auto label = charset_in_content(value); label && !charset_given) {
                if (const auto encoding = encoding_for_label(*label)) {
                    charset = encoding;
                    charset_given = true;
                    need_pragma = true;
                }
            }
        } else if (name == "charset") {
            charset = encoding_for_label(value);
            charset_given = true;
            need_pragma = false;
        }
    }
    if (!need_pragma || (*need_pragma && !got_pragma) || !charset) {
        return std::nullopt;
    }
    if (*charset == Encoding::utf16be || *charset == Encoding::utf16le) {
        return Encoding::utf8;  // bytes that a scan for ASCII could read are not UTF-16
    }
    if (*charset == Encoding::x_user_defined) {
        return Encoding::windows_1252;
    }
    return charset;
}

inline bool starts_meta_tag(std::string_view rest) noexcept
{
    return rest.size() >= 6 && rest[0] == '<' && ascii_lower(rest[1]) == 'm' && iequals(rest.substr(2, 3), "eta") &&
           (is_ascii_white_space(rest[5]) || rest[5] == '/');
}

// The bytes of `word` that equal those of `pattern` have their high bit set (and, where a match
// precedes them, maybe some others: every candidate is checked again).
std::uint64_t equal_bytes(std::uint64_t word, std::uint64_t pattern) noexcept
{
    const std::uint64_t x = word ^ pattern;
    return (x - 0x0101010101010101U) & ~x & 0x8080808080808080U;
}

// Whether a "<meta" tag (any case) is anywhere in the page: eight bytes at a time, the places where
// a "<" comes before an "m" or "M" found at once, each then checked.
bool holds_meta_tag(std::string_view page) noexcept
{
    const char* const data = page.data();
    const std::size_t size = page.size();
    std::size_t at = 0;
    for (; at + 9 <= size; at += 8) {
        std::uint64_t word;
        std::uint64_t next;
        std::memcpy(&word, data + at, sizeof word);
        std::memcpy(&next, data + at + 1, sizeof next);
        std::uint64_t candidates =
            equal_bytes(word, 0x3C3C3C3C3C3C3C3CU) & equal_bytes(next | 0x2020202020202020U, 0x6D6D6D6D6D6D6D6DU);
        for (; candidates != 0; candidates &= candidates - 1) {
            const std::size_t byte = static_cast<std::size_t>(__builtin_ctzll(candidates)) / 8;
            if (starts_meta_tag(page.substr(at + byte))) {
                return true;
            }
        }
    }
    for (; at < size; ++at) {
        if (starts_meta_tag(page.substr(at))) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<Encoding> declared_encoding(std::string_view page)
{
    // Most pages that declare a charset do it near their start, and the scan stops there; one that
    // holds no "<meta" tag at all is not read tag by tag.
    if (!holds_meta_tag(page)) {
        return std::nullopt;
    }
    const std::size_t size = page.size();
    std::size_t at = 0;
    while (at < size) {
        if (page[at] != '<') {  // markup is mostly one tag after another: often no search is needed
            const void* found = std::memchr(page.data() + at, '<', size - at);
            if (found == nullptr) {
                return std::nullopt;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(found) - page.data());
        }
        const std::string_view rest = page.substr(at);
        if (rest.starts_with("<!--")) {
            // Up to the first "-->", whose dashes may be those of "<!--" itself.
            const std::size_t end = page.find("-->", at + 2);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            at = end + 3;
        } else if (starts_meta_tag(rest)) {
            at += 5;
            if (const auto encoding = meta_encoding(page, at)) {
                return encoding;
            }
            ++at;
        } else if (rest.size() >= 2 &&
                   (is_ascii_letter(rest[1]) || (rest[1] == '/' && rest.size() >= 3 && is_ascii_letter(rest[2])))) {
            // Another tag, passed over. A ">" ends it anywhere but in a quoted value, so without a
            // quote before its first ">" it ends there; else its name, then its attributes.
            std::size_t end = at;
            while (end < size && page[end] != '>' && page[end] != '"' && page[end] != '\'') {
                ++end;
            }
            if (end == size) {
                return std::nullopt;
            }
            if (page[end] == '>') {
                at = end + 1;
                continue;
            }
            while (at < size && !is_ascii_white_space(page[at]) && page[at] != '>') {
                ++at;
            }
            Found attribute = Found::attribute;
            while ((attribute = read_attribute(page, at, nullptr, nullptr)) == Found::attribute) {
            }
            if (attribute == Found::page_end) {
                return std::nullopt;
            }
            ++at;
        } else if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
            const std::size_t end = page.find('>', at + 1);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            at = end + 1;
        } else {
            ++at;
        }
    }
    return std::nullopt;
}
