#include "headline_region.h"

#include <algorithm>
#include <string>

#include "ascii.h"

namespace {

using namespace std::string_view_literals;

// The headline's container: its byline and date stand within a few levels of it; past the
// article or main element that holds it are other articles.
constexpr int max_levels_above_headline = 3;
constexpr std::string_view content_containers[] = {"article", "main"};
// A region bounded so that a page whose headline sits in a huge container is not read whole.
constexpr std::size_t max_region_elements = 600;

// Classes, ids and item types of the parts that hold other people's texts: their dates and
// authors are a commenter's, a reviewer's or another article's.
constexpr std::string_view others_text_words[] = {"comment", "review", "related", "recommend", "reply"};
// Words that hold one of those and name the page's own part: a picture's "preview".
constexpr std::string_view others_text_false_friends[] = {"preview"};

// Whether the value holds one of the words other than inside a false friend.
bool names_others_text(std::string_view value)
{
    for (const std::string_view word : others_text_words) {
        for (std::size_t at = 0; at + word.size() <= value.size(); ++at) {
            if (!iequals(value.substr(at, word.size()), word)) {
                continue;
            }
            const bool in_false_friend = std::ranges::any_of(others_text_false_friends, [&](std::string_view friend_word) {
                const std::size_t offset = friend_word.find(word);
                return offset != std::string_view::npos && at >= offset &&
                       iequals(value.substr(at - offset, friend_word.size()), friend_word);
            });
            if (!in_false_friend) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool names_any(const xmlNode* element, std::span<const std::string_view> words)
{
    for (const std::string_view name : {"class"sv, "id"sv}) {
        const std::string_view value = attribute(element, name).value_or("");
        if (value.empty()) {
            continue;
        }
        // The value lowered once, then searched for each word as it is (the word tables are
        // written in lower case): a region's classes are long and asked of every word in turn.
        const std::string lowered = ascii_lowered(value);
        const bool named = std::ranges::any_of(words, [value, &lowered](std::string_view word) {
            const bool lower_case = std::ranges::none_of(word, [](char c) { return c >= 'A' && c <= 'Z'; });
            return lower_case ? lowered.find(word) != std::string::npos : icontains(value, word);
        });
        if (named) {
            return true;
        }
    }
    return false;
}

bool in_others_text(const xmlNode* element)
{
    for (const xmlNode* up = element; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
        if (is_element(up, "body") || is_element(up, "html")) {
            return false;
        }
        if (names_others_text(attribute(up, "class").value_or("")) || names_others_text(attribute(up, "id").value_or("")) ||
            names_others_text(attribute(up, "itemtype").value_or(""))) {
            return true;
        }
    }
    return false;
}

std::span<xmlNode* const> headline_region(const Document& document, const PageMetadata& metadata)
{
    const xmlNode* container = metadata.h1;
    if (container == nullptr) {
        return {};
    }
    for (int level = 0; level < max_levels_above_headline; ++level) {
        const xmlNode* up = container->parent;
        if (up == nullptr || up->type != XML_ELEMENT_NODE || is_element(up, "body") || is_element(up, "html")) {
            break;
        }
        container = up;
        if (std::ranges::any_of(content_containers, [up](std::string_view name) { return is_element(up, name); })) {
            break;
        }
    }
    // The subtree is the run of elements from the container to its last descendant.
    const xmlNode* last = container;
    for (const xmlNode* child = last->last; child != nullptr;) {
        while (child != nullptr && child->type != XML_ELEMENT_NODE) {
            child = child->prev;
        }
        if (child == nullptr) {
            break;
        }
        last = child;
        child = child->last;
    }
    const std::size_t begin = position_of(container);
    const std::size_t end = std::min(position_of(last) + 1, begin + max_region_elements);
    if (begin >= document.elements.size() || end > document.elements.size()) {
        return {};
    }
    return std::span<xmlNode* const>{document.elements}.subspan(begin, end - begin);
}
