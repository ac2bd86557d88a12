#include "main_heading.h"

#include <algorithm>
#include <vector>

#include "ascii.h"
#include "class_words.h"
#include "main_product.h"
#include "text.h"
#include "visibility.h"

namespace {

// Texts longer than this are descriptions, not a name.
constexpr std::size_t max_name_text = 512;

// In a heading, elements with these class words (or an itemprop other than name) are not the
// name: an "Item # 101095" after it, a price, a badge. A brand the heading shows in its own
// element stays: the shopper reads it as part of the name.
constexpr std::string_view not_the_name_words[] = {"sku", "item", "model", "number", "code", "price", "rating",
                                                   "reviews", "badge", "id"};

// Classes that keep a text for screen readers only, off the screen ("<span class=g-hdn>Details
// about</span>" before a name): not what the shopper reads in the heading.
constexpr std::string_view screen_reader_classes[] = {"screen-reader-text", "screenreader-only", "visuallyhidden",
                                                      "offscreen", "a-offscreen", "element-invisible",
                                                      "assistive-text", "sr-text", "g-hdn"};

// A heading's first line (before a line break) that is a short label in capitals over the name
// ("HEART CLUB<br>Heart Button Knit Cardigan"): a collection or a brand line, not the name.
constexpr std::size_t max_label_line_words = 4;

// Words shorter than this ("a", "of", "de") tell nothing of which heading a title names.
constexpr std::size_t min_title_word = 3;

bool is_screen_reader_text(const xmlNode* element)
{
    const auto classes = attribute(element, "class");
    return classes && any_token(*classes, [](std::string_view token) {
               return std::ranges::any_of(screen_reader_classes, [token](std::string_view known) { return iequals(token, known); });
           });
}

// Whether a line is a label written in capitals: ASCII, a capital letter and no small one, a few
// words at most.
bool is_capitals_label(std::string_view line)
{
    line = trim(line, ascii_white_space);
    const bool ascii = std::ranges::all_of(line, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const bool capital = std::ranges::any_of(line, [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool small = std::ranges::any_of(line, [](char c) { return c >= 'a' && c <= 'z'; });
    return ascii && capital && !small && !line.empty() &&
           static_cast<std::size_t>(std::ranges::count(line, ' ')) < max_label_line_words;
}

// How many of a heading's words (of a few letters, each once) a page's titles hold.
std::size_t title_words_held(std::string_view heading, std::span<const std::vector<std::string>> titles)
{
    std::vector<std::string> words = folded_words(heading);
    std::ranges::sort(words);
    // std::unique rather than std::ranges::unique: clang 14 (the fuzz build's compiler) cannot
    // compile libstdc++ 12's ranges::subrange.
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return static_cast<std::size_t>(std::ranges::count_if(words, [&titles](const std::string& word) {
        return word.size() >= min_title_word && std::ranges::any_of(titles, [&word](const std::vector<std::string>& title) {
                   return std::ranges::find(title, word) != title.end();
               });
    }));
}

// Whether a node inside the heading sits in a link there.
bool in_heading_link(const xmlNode* node, const xmlNode* heading)
{
    for (const xmlNode* up = node->parent; up != nullptr && up != heading; up = up->parent) {
        if (is_element(up, "a")) {
            return true;
        }
    }
    return false;
}

}  // namespace

MainHeading main_heading(std::span<const xmlNode* const> headings, const PageMetadata& metadata)
{
    const PageIdentity identity = page_identity(metadata, nullptr, std::nullopt);
    std::vector<std::vector<std::string>> title_words;
    for (const auto& title : identity.titles) {
        if (title) {
            title_words.push_back(folded_words(*title));
        }
    }
    // Where no title begins with a heading: the one whose words the titles hold most (the
    // product's heading under a section's "Digital Cameras"), the first of those alike. A heading
    // that shows no text of its own (a logo's image in a link) names nothing.
    const xmlNode* most_named = nullptr;
    std::size_t most_held = 0;
    for (const xmlNode* heading : headings) {
        const std::string shown = shown_text(heading, max_name_text);
        const std::string text = comparable_name(shown);
        if (text.empty()) {
            continue;
        }
        for (const auto& title : identity.titles) {
            if (title && comparable_name(*title).starts_with(text)) {
                return {heading, true};
            }
        }
        const std::size_t held = title_words_held(shown, title_words);
        if (most_named == nullptr || held > most_held) {
            most_named = heading;
            most_held = held;
        }
    }
    if (most_named != nullptr) {
        return {most_named, false};
    }
    return {headings.empty() ? nullptr : headings.front(), false};
}

// A link in a heading that names more beside it leads elsewhere (the brand's or the collection's
// page, "<a>Urban Decay</a> All Nighter Spray"): not the name.
std::optional<std::string> heading_name(const xmlNode* heading)
{
    CollapsedText text{max_name_text};
    CollapsedText unlinked{max_name_text};
    std::optional<std::size_t> first_line;  // the length of the text before the first line break
    std::size_t budget = 8 * max_name_text;
    for (Walk walk = walk_from(heading->children); walk.node != nullptr && budget > 0; --budget) {
        const xmlNode* node = walk.node;
        if (node->type == XML_ELEMENT_NODE && is_element(node, "br")) {
            // A line break parts words as a space does.
            if (!first_line) {
                first_line = text.view().size();
            }
            text.add(" ");
            unlinked.add(" ");
        } else if (node->type == XML_ELEMENT_NODE) {
            if (const auto itemprop = attribute(node, "itemprop"); itemprop && has_token(*itemprop, "name")) {
                std::string own = shown_text(node, max_name_text);
                if (!own.empty()) {
                    return own;
                }
            }
            const auto itemprop = attribute(node, "itemprop");
            const bool other_property = itemprop && !has_token(*itemprop, "name");
            if (is_hidden(node) || other_property || is_screen_reader_text(node) ||
                any_word_in(words_of(class_and_id(node)), not_the_name_words)) {
                advance(walk, true);
                continue;
            }
        } else if (is_text_piece(node)) {
            text.add(text_of(node->content));
            if (!in_heading_link(node, heading)) {
                unlinked.add(text_of(node->content));
            }
        }
        advance(walk);
    }
    const bool linked_beside = trim(unlinked.view()).size() >= min_name_inside && trim(unlinked.view()) != trim(text.view());
    const std::string_view whole = trim(text.view(), ascii_white_space);
    if (!linked_beside && first_line && is_capitals_label(text.view().substr(0, *first_line))) {
        const std::string_view rest = trim(text.view().substr(*first_line), ascii_white_space);
        const bool rest_small = std::ranges::any_of(rest, [](char c) { return c >= 'a' && c <= 'z'; });
        if (rest_small && rest.size() >= min_name_inside && rest.size() < whole.size()) {
            return std::string{rest};
        }
    }
    std::string name = linked_beside ? std::move(unlinked).text() : std::move(text).text();
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}
