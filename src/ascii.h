// Text tests that look at ASCII case only: the locale never matters to kestrum.
#pragma once

#include <algorithm>
#include <string_view>

constexpr char ascii_lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool iequals(std::string_view a, std::string_view b) noexcept
{
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

inline bool icontains(std::string_view haystack, std::string_view needle) noexcept
{
    // std::search rather than std::ranges::search: clang 14 (the fuzz build's compiler) cannot
    // compile libstdc++ 12's ranges::subrange.
    const auto match = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                   [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
    return match != haystack.end() || needle.empty();
}

// Blanks are spaces and tabs: what a report's values and a list's lines are trimmed of.
constexpr bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

constexpr std::string_view trim_start(std::string_view text) noexcept
{
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

constexpr std::string_view trim_end(std::string_view text) noexcept
{
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}
