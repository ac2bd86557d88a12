// Text tests that look at ASCII case only: the locale never matters to kestrum.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

constexpr char ascii_lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with its ASCII capitals in lower case.
inline std::string ascii_lowered(std::string_view text)
{
    std::string lowered{text};
    for (char& c : lowered) {
        c = ascii_lower(c);
    }
    return lowered;
}

constexpr bool is_ascii_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_letter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether none of the eight bytes at `at` is above 0x7F; the decoders skip runs of ASCII (most of
// any page's markup) a word at a time.
inline bool eight_ascii_bytes(const char* at) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return (word & 0x8080808080808080U) == 0;
}

inline bool iequals(std::string_view a, std::string_view b) noexcept
{
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

inline bool istarts_with(std::string_view text, std::string_view prefix) noexcept
{
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Where `needle` first starts in `haystack`, ignoring ASCII case; npos when nowhere.
inline std::size_t ifind(std::string_view haystack, std::string_view needle) noexcept
{
    // std::search rather than std::ranges::search: clang 14 (the fuzz build's compiler) cannot
    // compile libstdc++ 12's ranges::subrange.
    const auto match = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                   [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
    return match == haystack.end() && !needle.empty() ? std::string_view::npos
                                                      : static_cast<std::size_t>(match - haystack.begin());
}

inline bool icontains(std::string_view haystack, std::string_view needle) noexcept
{
    return ifind(haystack, needle) != std::string_view::npos;
}

// Hexadecimal digits, for %XX in URLs (upper case, as browsers write them) and \uXXXX and \xXX in
// JSON and messages (lower case).
inline constexpr std::string_view hex_digits_upper = "0123456789ABCDEF";
inline constexpr std::string_view hex_digits_lower = "0123456789abcdef";

// The value of a hexadecimal digit of either case, -1 for any other byte.
constexpr int hex_digit_value(char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = ascii_lower(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Appends the byte as two hexadecimal digits from `digits` (hex_digits_upper or hex_digits_lower).
inline void append_hex_byte(std::string& out, unsigned char byte, std::string_view digits = hex_digits_upper)
{
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}
