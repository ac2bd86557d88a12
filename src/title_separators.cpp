#include "title_separators.h"

#include "text.h"

namespace {

// Joins used only before a name that is not written in ASCII: "_" stands inside ASCII names
// ("my_file") but joins a Chinese title to its site ("..._中国青年网").
constexpr std::string_view non_ascii_name_separators[] = {"_"};

// A site's name is a few words ("Wikipedia, the free encyclopedia"); a longer part after a
// separator is the title's own text ("Part 2 - What the council decided on Monday night").
constexpr std::size_t max_site_name_words = 5;
constexpr std::size_t max_site_name_bytes = 64;

std::size_t word_count(std::string_view text)
{
    std::size_t words = 0;
    bool in_word = false;
    for (const char c : text) {
        const bool blank = c == ' ';
        words += !blank && !in_word ? 1 : 0;
        in_word = !blank;
    }
    return words;
}

}  // namespace

std::optional<std::string> title_site_name(std::string_view title)
{
    title = trim(title, ascii_white_space);
    std::size_t best = std::string_view::npos;
    std::size_t best_length = 0;
    const auto consider = [&](std::string_view separator, bool before_non_ascii) {
        const std::size_t at = title.rfind(separator);
        if (at == std::string_view::npos || at == 0 || (best != std::string_view::npos && at < best)) {
            return;
        }
        const std::size_t after = at + separator.size();
        if (before_non_ascii && (after >= title.size() || static_cast<unsigned char>(title[after]) < 0x80)) {
            return;
        }
        best = at;
        best_length = separator.size();
    };
    for (const std::string_view separator : title_separators) {
        consider(separator, false);
    }
    for (const std::string_view separator : non_ascii_name_separators) {
        consider(separator, true);
    }
    if (best == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view name = trim(title.substr(best + best_length), ascii_white_space);
    if (name.empty() || name.size() > max_site_name_bytes || word_count(name) > max_site_name_words) {
        return std::nullopt;
    }
    return std::string{name};
}
