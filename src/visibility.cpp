/*
 * Decides from an element's name and four of its attributes whether a reader sees it, and gathers
 * the text that is seen. shown_text asks is_hidden about each element it walks over and passes
 * over the content of a hidden one. is_hidden looks at the element itself, not at its ancestors,
 * so a caller that starts inside a hidden element has to know that on its own.
 */
#include "visibility.h"

#include <algorithm>

#include "ascii.h"
#include "text.h"

namespace {

// The classes frameworks hide an element with until a script shows it.
constexpr std::string_view hiding_classes[] = {"hidden", "hide", "d-none", "displaynone", "display-none", "ng-hide",
                                               "is-hidden", "invisible", "visually-hidden", "sr-only", "hidden-node"};
// Elements whose content is never shown.
constexpr std::string_view unshown_elements[] = {"script", "style", "template", "noscript", "head", "select", "option"};

// Whether a declaration of the inline style sets `property` to a value that starts with `value`,
// each declaration read apart, ignoring ASCII case.
bool style_declares(std::string_view style, std::string_view property, std::string_view value) noexcept
{
    // The bound is <= so that an empty last declaration is read as well; at = end + 1 then goes
    // past the size and ends the loop. The value is matched by its start, so "display: none
    // !important" counts as none.
    for (std::size_t at = 0; at <= style.size();) {
        const std::size_t end = std::min(style.find(';', at), style.size());
        const std::string_view declaration = style.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = declaration.find(':');
        if (colon != std::string_view::npos && iequals(trim(declaration.substr(0, colon), ascii_white_space), property) &&
            istarts_with(trim(declaration.substr(colon + 1), ascii_white_space), value)) {
            return true;
        }
    }
    return false;
}

}  // namespace

ShowingAttributes showing_attributes(const xmlNode* element) noexcept
{
    static constexpr std::string_view names[] = {"hidden", "style", "class", "type"};
    // The order of `names`, of the four bindings and of the fields of ShowingAttributes must stay
    // the same, as values are matched by position.
    const auto [hidden, style, classes, type] = attributes(element, names);
    return {hidden, style, classes, type};
}

bool is_unshown(const xmlNode* element) noexcept
{
    return std::ranges::any_of(unshown_elements, [element](std::string_view name) { return is_element(element, name); });
}

bool style_hides(std::string_view style) noexcept
{
    return style_displays_none(style) || style_declares(style, "visibility", "hidden");
}

bool style_displays_none(std::string_view style) noexcept
{
    return style_declares(style, "display", "none");
}

bool is_hidden(const xmlNode* element, const ShowingAttributes& own) noexcept
{
    const auto& [hidden, style, classes, type] = own;
    // Only the presence of the hidden attribute is tested, so hidden="false" hides as well.
    if (is_unshown(element) || hidden) {
        return true;
    }
    if (style && style_hides(*style)) {
        return true;
    }
    if (type && is_element(element, "input") && iequals(*type, "hidden")) {
        return true;
    }
    // Class tokens are compared whole: "hidden-xs" does not match "hidden".
    return classes && any_token(*classes, [](std::string_view token) {
               return std::ranges::any_of(hiding_classes, [token](std::string_view hiding) { return iequals(token, hiding); });
           });
}

bool is_hidden(const xmlNode* element) noexcept
{
    return is_unshown(element) || is_hidden(element, showing_attributes(element));
}

std::string shown_text(const xmlNode* element, std::size_t limit)
{
    CollapsedText text{limit};
    // The budget counts nodes, not bytes: a limit of 100 allows 800 steps, so markup with little
    // text cannot keep the walk going. A limit of 0 gives no walk at all.
    std::size_t budget = 8 * limit;
    for (Walk walk = walk_from(element->children); walk.node != nullptr && budget > 0 && !text.full(); --budget) {
        const xmlNode* node = walk.node;
        // The walk starts at the children, so the element passed in is not tested itself.
        const bool skip = node->type == XML_ELEMENT_NODE && is_hidden(node);
        if (is_text_piece(node)) {
            text.add(text_of(node->content));
        }
        advance(walk, skip);
    }
    return std::move(text).text();
}
