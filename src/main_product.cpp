#include "main_product.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "ascii.h"
#include "text.h"
#include "title_separators.h"

namespace {

// The bound on a compared name: more than any product's.
constexpr std::size_t compared_name_limit = 512;

// Words shorter than this ("a", "of", "de") tell no product from another.
constexpr std::size_t min_distinctive_word = 3;

// A name that is only a word or so ("Black", "Sale") matches too many headings to tell a
// product by; a heading that puts more than a few words before the name is another text.
constexpr std::size_t min_name_for_containment = 8;
constexpr std::size_t max_words_before_name = 4;

bool heading_is_name(const std::string& name, const std::string& heading)
{
    return !name.empty() && name == heading;
}

bool title_is_name(const std::string& name, const std::string& title)
{
    if (name.empty() || !title.starts_with(name)) {
        return false;
    }
    const std::string_view rest = std::string_view{title}.substr(name.size());
    if (rest.empty()) {
        return true;
    }
    for (const std::string_view separator : title_separators) {
        if (rest.starts_with(separator)) {
            return true;
        }
    }
    return false;
}

bool heading_ends_with_name(const std::string& name, const std::string& heading)
{
    if (name.size() < min_name_for_containment || heading.size() <= name.size() || !heading.ends_with(name)) {
        return false;
    }
    const std::string_view before = std::string_view{heading}.substr(0, heading.size() - name.size());
    if (!before.ends_with(' ')) {
        return false;
    }
    return static_cast<std::size_t>(std::ranges::count(before, ' ')) <= max_words_before_name;
}

// The words of a compared name that tell one product from another.
std::vector<std::string> name_words(std::string_view name)
{
    std::vector<std::string> words = folded_words(name);
    std::erase_if(words, [](const std::string& word) { return word.size() < min_distinctive_word; });
    return words;
}

// Whether the candidate's name shares a word with the heading or a title that no other
// candidate's name holds: the page names this product, not the kind that all of them are (a
// listing headed "Teapot" over "Blue Teapot" and "Red Teapot").
bool named_apart(std::size_t candidate, std::span<const std::string> names, const std::string& heading,
                 std::span<const std::string> titles)
{
    std::vector<std::string> page_words = name_words(heading);
    for (const std::string& title : titles) {
        std::ranges::move(name_words(title), std::back_inserter(page_words));
    }
    const auto holds = [](const std::vector<std::string>& words, const std::string& word) {
        return std::ranges::find(words, word) != words.end();
    };
    std::vector<std::vector<std::string>> words_of_names;
    for (const std::string& name : names) {
        words_of_names.push_back(name_words(name));
    }
    return std::ranges::any_of(words_of_names[candidate], [&](const std::string& word) {
        if (!holds(page_words, word)) {
            return false;
        }
        for (std::size_t other = 0; other < words_of_names.size(); ++other) {
            if (other != candidate && holds(words_of_names[other], word)) {
                return false;
            }
        }
        return true;
    });
}

}  // namespace

// The path of a URL, lower case, without its query, fragment and trailing slash.
std::string url_path(std::string_view url)
{
    url = url.substr(0, url.find_first_of("?#"));
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        const std::size_t path = url.find('/', scheme + 3);
        url = path == std::string_view::npos ? std::string_view{} : url.substr(path);
    }
    while (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    return ascii_lowered(url);
}

PageIdentity page_identity(const PageMetadata& metadata, const xmlNode* heading, std::optional<std::string> url)
{
    PageIdentity identity;
    const auto text = [](const xmlNode* element) -> std::optional<std::string> {
        if (element == nullptr) {
            return std::nullopt;
        }
        std::optional<std::string> content = get_node_content(element);
        if (!content) {
            return std::nullopt;
        }
        std::string collapsed = collapse_space(*content, compared_name_limit);
        return collapsed.empty() ? std::nullopt : std::optional<std::string>{std::move(collapsed)};
    };
    identity.heading = text(heading);
    if (const auto og_title = meta_content(metadata, "og:title")) {
        identity.titles[0] = collapse_space(*og_title, compared_name_limit);
    }
    identity.titles[1] = text(metadata.title);
    identity.url = std::move(url);
    return identity;
}

std::unordered_set<std::size_t> elements_around(const xmlNode* element)
{
    std::unordered_set<std::size_t> positions;
    for (; element != nullptr && element->type == XML_ELEMENT_NODE; element = element->parent) {
        positions.insert(position_of(element));
    }
    return positions;
}

std::string comparable_name(std::string_view text)
{
    return ascii_lowered(collapse_space(text, compared_name_limit));
}

std::optional<std::size_t> main_product(std::span<const ProductCandidate> candidates, const PageIdentity& page)
{
    std::vector<std::string> names;
    for (const ProductCandidate& candidate : candidates) {
        names.push_back(candidate.name ? comparable_name(*candidate.name) : std::string{});
    }
    const std::string heading = page.heading ? comparable_name(*page.heading) : std::string{};
    std::vector<std::string> titles;
    for (const auto& title : page.titles) {
        if (title) {
            titles.push_back(comparable_name(*title));
        }
    }
    const std::string path = page.url ? url_path(*page.url) : std::string{};
    const std::function<bool(std::size_t)> rules[] = {
        [&](std::size_t i) { return heading_is_name(names[i], heading); },
        [&](std::size_t i) { return !path.empty() && candidates[i].url && url_path(*candidates[i].url) == path; },
        [&](std::size_t i) { return candidates[i].holds_heading; },
        // The buy box's price on a page that lists products is its first card's: it tells the
        // product only where the page names that one.
        [&](std::size_t i) { return candidates[i].in_buy_box && named_apart(i, names, heading, titles); },
        [&](std::size_t i) {
            return std::ranges::any_of(titles, [&](const std::string& title) { return title_is_name(names[i], title); });
        },
        [&](std::size_t i) { return heading_ends_with_name(names[i], heading); },
    };
    for (const auto& rule : rules) {
        std::optional<std::size_t> found;
        bool several = false;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (rule(i)) {
                several = several || found.has_value();
                found = i;
            }
        }
        if (found && !several) {
            return found;
        }
    }
    return std::nullopt;
}
