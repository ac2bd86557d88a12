/*
 * Searches a lower-cased copy of the header value but cuts the label from the original, so the
 * label keeps its case. This relies on lowering leaving every position where it was.
 */
#include "http_charset.h"

#include <algorithm>
#include <string_view>

#include "ascii.h"

std::optional<std::string> charset_of(const std::string& content_type)
{
    const std::string folded = ascii_lowered(content_type);
    // The parameter, wherever it stands among the others: "text/html; charset=UTF-8".
    std::size_t at = 0;
    while ((at = folded.find("charset", at)) != std::string::npos) {
        // The word must follow a separator: "x-charset=a" does not count.
        const bool starts_parameter = at > 0 && (folded[at - 1] == ';' || folded[at - 1] == ' ' || folded[at - 1] == '\t');
        std::size_t value = at + 7;
        while (value < folded.size() && (folded[value] == ' ' || folded[value] == '\t')) {
            ++value;
        }
        // Without an equals sign the search goes on past this word, so "a; charset; charset=b"
        // still gives "b".
        if (!starts_parameter || value >= folded.size() || folded[value] != '=') {
            at += 7;
            continue;
        }
        ++value;
        while (value < folded.size() && (folded[value] == ' ' || folded[value] == '\t')) {
            ++value;
        }
        std::string_view name{content_type};
        name.remove_prefix(value);
        if (name.starts_with('"')) {
            name.remove_prefix(1);
            // With no closing quote, the rest of the value is taken.
            name = name.substr(0, name.find('"'));
        } else {
            name = name.substr(0, name.find_first_of("; \t"));
        }
        const bool token = !name.empty() && name.size() <= 64 && std::ranges::all_of(name, [](char c) {
            return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
        });
        // An empty or malformed label ends the search; no later charset is tried.
        if (!token) {
            return std::nullopt;
        }
        return std::string{name};
    }
    return std::nullopt;
}
