#include "shop_page.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "document.h"
#include "shop_price_text.h"
#include "text.h"

namespace shop {

namespace {

// A long element may still show a price in one of its own text pieces (a paragraph with "now
// $12" in it); a piece is looked at for one when it is at most this long before its white space
// is collapsed, which may shrink it several times over.
constexpr std::size_t max_price_piece = 4 * summary_text_limit;
// Whether an image's alt text shows words is told by its first bytes, white space collapsed: one
// that is not blank is enough.
constexpr std::size_t alt_probe_bytes = 64;

// The number of elements of the document's root tree: the root is the first of the document's
// elements, and the first element after its tree is a later sibling of it.
std::size_t root_tree_size(const Document& document) noexcept
{
    const std::vector<xmlNode*>& elements = document.elements;
    if (elements.empty()) {
        return 0;
    }
    for (const xmlNode* next = elements.front()->next; next != nullptr; next = next->next) {
        if (next->type == XML_ELEMENT_NODE) {
            return position_of(next);
        }
    }
    return elements.size();
}

// Reads every element's own markup, with its parent and what it inherits from its ancestors:
// in document order an element comes after the elements holding it.
void read_markup(Page& page)
{
    ClassCache class_cache;
    for (std::uint32_t position = 0; position < page.elements.size(); ++position) {
        const xmlNode* node = page.elements[position];
        Summary& summary = page.summaries[position];
        if (node->parent != nullptr && node->parent->type == XML_ELEMENT_NODE) {
            summary.parent = static_cast<std::uint32_t>(position_of(node->parent));
            const Summary& parent = page.summaries[summary.parent];
            summary.unshown = parent.unshown;
            summary.other_region = parent.other_region;
            summary.slider_copy = parent.slider_copy;
            summary.in_hidden = parent.in_hidden || parent.hides;
        }
        const Traits traits = traits_of(node, class_cache);
        summary.tag = traits.tag;
        summary.mark = traits.facts.mark;
        summary.names_product = traits.facts.names_product || traits.name_property;
        summary.decoration = traits.facts.decoration || traits.tag == Tag::control;
        summary.says_price = traits.facts.says_price;
        summary.aria_hidden = traits.aria_hidden;
        summary.own_href = traits.product_href;
        summary.unshown = summary.unshown || traits.tag == Tag::unshown || traits.tag == Tag::script;
        summary.hides = traits.hides;
        summary.other_region = summary.other_region || traits.starts_region;
        summary.slider_copy = summary.slider_copy || traits.facts.slider_copy;
    }
}

// Whether an element, as its summary shows it, is the innermost one showing a price.
bool shows_price(const Page& page, const Summary& element, bool price_inside, bool price_in_own_piece)
{
    if (price_inside || element.unshown) {
        return false;
    }
    if (price_in_own_piece) {
        return true;
    }
    if (element.text_long) {
        return false;
    }
    const std::string_view text = trim(summary_text(page, element));
    if (!price_core(text).empty()) {
        return true;
    }
    return element.says_price && is_bare_amount(text);
}

// Summarises every element from the elements inside it: in reverse document order each element
// comes after everything inside it.
void summarise_elements(Page& page)
{
    CollapsedText text{summary_text_limit};
    for (std::uint32_t position = static_cast<std::uint32_t>(page.elements.size()); position-- > 0;) {
        const xmlNode* node = page.elements[position];
        text.clear();
        bool text_long = false;
        bool price_inside = false;
        bool price_in_own_piece = false;
        bool words = false;         // in the elements inside
        bool own_words = false;     // in its own text pieces
        std::uint32_t prices = 0;
        std::string_view href;
        bool several_hrefs = false;
        std::size_t links = 0;
        const auto take_href = [&](std::string_view found, bool several) {
            if (found.empty()) {
                return;
            }
            if (href.empty()) {
                href = found;
            } else if (found != href) {
                several_hrefs = true;
            }
            several_hrefs = several_hrefs || several;
        };

        std::uint32_t last = position;  // the last element inside it
        Summary& self = page.summaries[position];
        if (!self.own_href.empty()) {
            href = self.own_href;
            links = 1;
        }
        if (self.tag == Tag::img && !collapse_space(attribute(node, "alt").value_or(""), alt_probe_bytes).empty()) {
            words = true;
        }
        for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) {
                const Summary& inner = page.summaries[position_of(child)];
                last = inner.last;
                if (inner.unshown) {
                    continue;
                }
                take_href(inner.href, inner.several_hrefs);
                links += inner.links;
                // What is hidden, or part of navigation or the cart, shows no product's price.
                if (inner.hides || (inner.other_region && !self.other_region)) {
                    continue;
                }
                prices += inner.prices;
                price_inside = price_inside || inner.prices > 0;
                words = words || inner.shows_words;
                text_long = text_long || inner.text_long;
                if (!text_long) {
                    text.add(summary_text(page, inner));
                }
            } else if (is_text_piece(child) && !self.unshown) {
                const std::string_view piece = text_of(child->content);
                if (!text_long) {
                    text.add(piece);
                }
                if (!own_words) {
                    for (std::size_t at = 0; at < piece.size() && !own_words; ++at) {
                        own_words = space_length(piece, at) == 0;
                    }
                }
            }
            text_long = text_long || text.full();
        }
        // A long text may still show a price in one of its own pieces; a short one is looked at
        // whole below.
        if (text_long && !price_inside && !self.unshown) {
            for (const xmlNode* child = node->children; child != nullptr && !price_in_own_piece; child = child->next) {
                if (is_text_piece(child) && strnlen(reinterpret_cast<const char*>(child->content), max_price_piece + 1) <= max_price_piece) {
                    price_in_own_piece = !price_core(collapse_space(text_of(child->content), summary_text_limit)).empty();
                }
            }
        }
        self.last = last;
        self.text_start = static_cast<std::uint32_t>(page.texts.size());
        self.text_long = text_long;
        if (!text_long) {
            self.text_size = static_cast<std::uint16_t>(text.view().size());
            page.texts += text.view();
        }
        self.href = href;
        self.several_hrefs = several_hrefs;
        self.links = static_cast<std::uint8_t>(std::min<std::size_t>(links, std::numeric_limits<std::uint8_t>::max()));
        self.price_here = shows_price(page, self, price_inside, price_in_own_piece);
        self.prices = prices + (self.price_here ? 1 : 0);
        // When the element's whole text is the price, what it shows besides is in other elements.
        self.shows_words = words || (own_words && (!self.price_here || text_long));
    }
}

}  // namespace

Page read_page(const Document& document)
{
    Page page;
    page.elements = std::span{document.elements}.first(root_tree_size(document));
    page.summaries.resize(page.elements.size());
    read_markup(page);
    summarise_elements(page);
    return page;
}

std::string shown_text(const Page& page, std::uint32_t position, bool with_prices)
{
    CollapsedText text{max_name_bytes};
    std::size_t budget = walk_budget;
    std::vector<const xmlNode*> stack{page.elements[position]->children};  // the nodes still to visit
    while (!stack.empty() && budget > 0 && !text.full()) {
        const xmlNode* node = stack.back();
        stack.pop_back();
        for (; node != nullptr && budget > 0; node = node->next) {
            --budget;
            if (node->type == XML_ELEMENT_NODE) {
                const Summary& inner = page.summaries[position_of(node)];
                if (inner.unshown || inner.hides || inner.decoration ||
                    (!with_prices && inner.price_here)) {
                    continue;
                }
                if (!inner.text_long && inner.text_size == 0) {
                    continue;
                }
                if (node->children != nullptr) {
                    // The rest of this level after the inside of the element.
                    stack.push_back(node->next);
                    stack.push_back(node->children);
                    break;
                }
            } else if (is_text_piece(node)) {
                text.add(text_of(node->content));
            }
        }
    }
    return std::move(text).text();
}

}  // namespace shop
