#include "title_separators.h"

#include <algorithm>

#include "text.h"

namespace {

// Joins used only before a name that is not written in ASCII: "_" stands inside ASCII names
// ("my_file") but joins a Chinese title to its site ("..._中国青年网").
constexpr std::string_view non_ascii_name_separators[] = {"_"};

// A site's name is a few words ("Wikipedia, the free encyclopedia"); a longer part after a
// separator is the title's own text ("Part 2 - What the council decided on Monday night").
constexpr std::size_t max_site_name_words = 5;
constexpr std::size_t max_site_name_bytes = 64;

// The short words a name writes in lower case ("Ministry of Defence", "Casa de Campo"); any other
// lower-case word makes the part a phrase or a tagline ("Just another WordPress site", "Comprar
// disfraces online"), not a name.
constexpr std::string_view lower_case_name_words[] = {"of", "the", "and", "for", "in", "on", "at", "de", "del",
                                                      "du", "des", "la", "le", "di", "y", "et", "und", "&"};
// After a comma a name goes on as a sentence ("Wikipedia, the free encyclopedia"); a part with more
// commas is a list of places or keywords ("Mykonos, Cyclades, Greece").
constexpr std::size_t max_site_name_commas = 1;

bool is_name_word(std::string_view word)
{
    const bool marked = std::ranges::any_of(word, [](char c) {
        return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80 || (c >= '0' && c <= '9');
    });
    return marked || std::ranges::any_of(lower_case_name_words, [word](std::string_view known) { return word == known; });
}

// Whether the text reads as a name: it begins with a letter (a count or a size, "3.4 FL OZ", is
// none), and until its comma every word is capitalised or one of the short words.
bool reads_as_name(std::string_view name)
{
    const unsigned char first = static_cast<unsigned char>(name.front());
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first >= 0x80)) {
        return false;
    }
    if (static_cast<std::size_t>(std::ranges::count(name, ',')) > max_site_name_commas) {
        return false;
    }
    std::string_view words = name.substr(0, name.find(','));
    while (!words.empty()) {
        const std::size_t end = std::min(words.find(' '), words.size());
        if (end > 0 && !is_name_word(words.substr(0, end))) {
            return false;
        }
        words.remove_prefix(std::min(end + 1, words.size()));
    }
    return true;
}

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

// Whether the part can be a site's name: a few words that read as one.
bool can_be_site_name(std::string_view name)
{
    return !name.empty() && name.size() <= max_site_name_bytes && word_count(name) <= max_site_name_words &&
           reads_as_name(name);
}

}  // namespace

std::optional<std::string> title_site_name(std::string_view title)
{
    // A title that ends in its separator ("Welcome - Events -") is cut where the name would be.
    title = trim_end(trim(title, ascii_white_space), "-|: ");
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
    if (!can_be_site_name(name)) {
        return std::nullopt;
    }
    return std::string{name};
}

std::optional<std::string> title_leading_name(std::string_view title)
{
    title = trim(title, ascii_white_space);
    std::size_t first = std::string_view::npos;
    for (const std::string_view separator : title_separators) {
        first = std::min(first, title.find(separator));
    }
    if (first == std::string_view::npos || first == 0) {
        return std::nullopt;
    }
    const std::string_view name = trim(title.substr(0, first), ascii_white_space);
    if (!can_be_site_name(name)) {
        return std::nullopt;
    }
    return std::string{name};
}
