// Reading UTF-8 one sequence at a time, as the decoding stage and the report writer both do: the
// one place that says what well-formed UTF-8 is; and writing a character in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The sequence at the start of `bytes` (`available` > 0 of them): a well-formed character, or
// else the maximal subpart that one U+FFFD stands for (the longest start of a well-formed
// sequence, or the one byte that starts none), by the Unicode standard's table of well-formed
// byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF.
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};

constexpr Utf8Sequence utf8_sequence(const unsigned char* bytes, std::size_t available) noexcept
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t continuations = 0;
    unsigned char low = 0x80;   // the range of the first continuation byte, which the lead
    unsigned char high = 0xBF;  // narrows to keep out overlong forms, surrogates and > U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    for (std::size_t length = 1; length <= continuations; ++length) {
        if (length == available || bytes[length] < low || bytes[length] > high) {
            return {length, false};
        }
        low = 0x80;
        high = 0xBF;
    }
    return {continuations + 1, true};
}

// U+FFFD, which stands for every maximal subpart that is not UTF-8.
inline constexpr char replacement_character[] = "\xEF\xBF\xBD";

// Appends `code_point`, a Unicode scalar value (no surrogate, at most U+10FFFF), in UTF-8.
inline void append_utf8(std::string& text, char32_t code_point)
{
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        text += static_cast<char>(0xE0 | (code_point >> 12));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code_point >> 18));
        text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The byte order mark as UTF-8 writes it, which pages, JSON-LD blocks and URL lists saved by
// Windows editors start with.
inline constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";
