#include "main_heading.h"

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
    const xmlNode* first_worded = nullptr;
    for (const xmlNode* heading : headings) {
        const std::string text = comparable_name(shown_text(heading, max_name_text));
        if (text.empty()) {
            continue;
        }
        if (first_worded == nullptr) {
            first_worded = heading;
        }
        for (const auto& title : identity.titles) {
            if (title && comparable_name(*title).starts_with(text)) {
                return {heading, true};
            }
        }
    }
    // A heading that shows no text of its own (a logo's image in a link) names nothing: the first
    // that shows words does.
    if (first_worded != nullptr) {
        return {first_worded, false};
    }
    return {headings.empty() ? nullptr : headings.front(), false};
}

// A link in a heading that names more beside it leads elsewhere (the brand's or the collection's
// page, "<a>Urban Decay</a> All Nighter Spray"): not the name.
std::optional<std::string> heading_name(const xmlNode* heading)
{
    CollapsedText text{max_name_text};
    CollapsedText unlinked{max_name_text};
    std::size_t budget = 8 * max_name_text;
    for (Walk walk = walk_from(heading->children); walk.node != nullptr && budget > 0; --budget) {
        const xmlNode* node = walk.node;
        if (node->type == XML_ELEMENT_NODE) {
            if (const auto itemprop = attribute(node, "itemprop"); itemprop && has_token(*itemprop, "name")) {
                std::string own = shown_text(node, max_name_text);
                if (!own.empty()) {
                    return own;
                }
            }
            const auto itemprop = attribute(node, "itemprop");
            const bool other_property = itemprop && !has_token(*itemprop, "name");
            if (is_hidden(node) || other_property || any_word_in(words_of(class_and_id(node)), not_the_name_words)) {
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
    std::string name = linked_beside ? std::move(unlinked).text() : std::move(text).text();
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}
