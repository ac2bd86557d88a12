#include "character_references.h"

#include <cstddef>
#include <cstdint>

#include <libxml/HTMLparser.h>

#include "ascii.h"
#include "utf8.h"

namespace {

// The characters HTML reads the references &#128; to &#159; as: Windows-1252's; the five it has
// none for stand for themselves.
constexpr char32_t windows_1252_c1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A reference's number has a few digits; a longer run is no reference.
constexpr std::size_t max_reference_digits = 8;
// The longest name of HTML 4's entities is far shorter; a ';' further on ends no reference.
constexpr std::size_t max_reference_length = 32;

// The character a numeric reference's number stands for.
char32_t numbered_character(std::uint32_t code)
{
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0xFFFD;
    }
    if (code >= 0x80 && code <= 0x9F) {
        return windows_1252_c1[code - 0x80];
    }
    return char32_t{code};
}

// The character the reference between '&' and ';' names ("amp", "#38", "#x26"); 0 for none.
char32_t referenced_character(std::string_view name, References kinds)
{
    if (name.starts_with('#')) {
        name.remove_prefix(1);
        const bool hex = !name.empty() && (name.front() == 'x' || name.front() == 'X');
        if (hex) {
            name.remove_prefix(1);
        }
        if (name.empty() || name.size() > max_reference_digits) {
            return 0;
        }
        std::uint32_t code = 0;
        for (const char c : name) {
            const int digit = hex ? hex_digit_value(c) : is_ascii_digit(c) ? c - '0' : -1;
            if (digit < 0) {
                return 0;
            }
            code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        }
        return numbered_character(code);
    }
    if (kinds == References::numeric || name.empty()) {
        return 0;
    }
    if (name == "apos") {
        return '\'';  // XML's, which HTML 4's table lacks
    }
    const std::string terminated{name};
    const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(terminated.c_str()));
    return entity == nullptr ? 0 : char32_t{entity->value};
}

}  // namespace

std::string without_references(std::string_view text, References kinds)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t amp = text.find('&', at);
        out += text.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
        if (amp == std::string_view::npos) {
            break;
        }
        const std::size_t semicolon = text.find(';', amp + 1);
        const char32_t character = semicolon != std::string_view::npos && semicolon - amp <= max_reference_length + 1
                                       ? referenced_character(text.substr(amp + 1, semicolon - amp - 1), kinds)
                                       : 0;
        if (character == 0) {
            out += '&';
            at = amp + 1;
        } else {
            append_utf8(out, character);
            at = semicolon + 1;
        }
    }
    return out;
}
