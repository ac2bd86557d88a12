#include "shop_page.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "document.h"
#include "shop_price_text.h"
#include "text.h"

namespace shop {

namespace {

xmlNode* first_element_child(xmlNode* node) noexcept
{
    xmlNode* child = node->children;
    while (child != nullptr && child->type != XML_ELEMENT_NODE) {
        child = child->next;
    }
    return child;
}

xmlNode* next_element_sibling(xmlNode* node) noexcept
{
    xmlNode* sibling = node->next;
    while (sibling != nullptr && sibling->type != XML_ELEMENT_NODE) {
        sibling = sibling->next;
    }
    return sibling;
}

// Lists every element under and including `root` in document order, with its parent, its last
// element inside and what it inherits from its ancestors. Iterative: pages nest deep.
void list_elements(xmlNode* root, Page& page)
{
    std::vector<std::uint32_t> open;  // the elements whose insides are being listed
    ClassCache class_cache;
    xmlNode* node = root;
    while (true) {
        const auto position = static_cast<std::uint32_t>(page.elements.size());
        Element element;
        element.node = node;
        element.last = position;
        if (!open.empty()) {
            const Element& parent = page.elements[open.back()];
            element.parent = open.back();
            element.unshown = parent.unshown;
            element.other_region = parent.other_region;
            element.slider_copy = parent.slider_copy;
            element.in_hidden = parent.in_hidden || parent.hides;
        }
        const Traits traits = traits_of(node, class_cache);
        element.tag = traits.tag;
        element.mark = traits.facts.mark;
        element.names_product = traits.facts.names_product || traits.name_property;
        element.decoration = traits.facts.decoration || traits.tag == Tag::control;
        element.says_price = traits.facts.says_price;
        element.aria_hidden = traits.aria_hidden;
        element.own_href = traits.product_href;
        element.microdata = traits.microdata;
        element.unshown = element.unshown || traits.tag == Tag::unshown || traits.tag == Tag::script;
        element.hides = traits.hides;
        element.other_region = element.other_region || traits.starts_region;
        element.slider_copy = element.slider_copy || traits.facts.slider_copy;
        page.elements.push_back(element);

        if (xmlNode* child = first_element_child(node)) {
            open.push_back(position);
            node = child;
            continue;
        }
        xmlNode* done = node;
        while (true) {
            if (done == root) {
                return;
            }
            if (xmlNode* sibling = next_element_sibling(done)) {
                node = sibling;
                break;
            }
            const std::uint32_t up = open.back();
            open.pop_back();
            page.elements[up].last = static_cast<std::uint32_t>(page.elements.size() - 1);
            done = page.elements[up].node;
        }
    }
}

// Whether an element, as its summary shows it, is the innermost one showing a price.
bool shows_price(const Page& page, const Element& element, bool price_inside, bool price_in_own_piece)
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
    TextBuilder text{{}, summary_text_limit};
    for (std::uint32_t position = static_cast<std::uint32_t>(page.elements.size()); position-- > 0;) {
        text.text.clear();
        text.overflow = false;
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

        Element& self = page.elements[position];
        if (!self.own_href.empty()) {
            href = self.own_href;
            links = 1;
        }
        if (self.tag == Tag::img && !trim(collapsed(attribute(self.node, "alt").value_or(""), 64)).empty()) {
            words = true;
        }
        std::uint32_t child_position = position + 1;
        for (const xmlNode* child = self.node->children; child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) {
                const Element& inner = page.elements[child_position];
                child_position = inner.last + 1;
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
            text_long = text_long || text.overflow;
        }
        // A long text may still show a price in one of its own pieces; a short one is looked at
        // whole below.
        if (text_long && !price_inside && !self.unshown) {
            for (const xmlNode* child = self.node->children; child != nullptr && !price_in_own_piece; child = child->next) {
                if (is_text_piece(child) && strnlen(reinterpret_cast<const char*>(child->content), 4 * summary_text_limit + 1) <= 4 * summary_text_limit) {
                    price_in_own_piece = !price_core(collapsed(text_of(child->content), summary_text_limit)).empty();
                }
            }
        }
        self.text_start = static_cast<std::uint32_t>(page.texts.size());
        self.text_long = text_long;
        if (!text_long) {
            self.text_size = static_cast<std::uint16_t>(text.text.size());
            page.texts += text.text;
        }
        self.href = href;
        self.several_hrefs = several_hrefs;
        self.links = static_cast<std::uint8_t>(std::min<std::size_t>(links, 255));
        self.price_here = shows_price(page, self, price_inside, price_in_own_piece);
        self.prices = prices + (self.price_here ? 1 : 0);
        // When the element's whole text is the price, what it shows besides is in other elements.
        self.shows_words = words || (own_words && (!self.price_here || text_long));
    }
}

}  // namespace

Page read_page(xmlNode* root)
{
    Page page;
    list_elements(root, page);
    summarise_elements(page);
    return page;
}

std::string shown_text(const Page& page, std::uint32_t position, bool with_prices)
{
    TextBuilder text{{}, name_limit};
    std::size_t budget = walk_budget;
    std::vector<std::pair<xmlNode*, std::uint32_t>> stack;  // a node still to visit, its element's position
    stack.emplace_back(page.elements[position].node->children, position + 1);
    while (!stack.empty() && budget > 0 && !text.overflow) {
        auto [node, child_position] = stack.back();
        stack.pop_back();
        for (; node != nullptr && budget > 0; node = node->next) {
            --budget;
            if (node->type == XML_ELEMENT_NODE) {
                const Element& inner = page.elements[child_position];
                const std::uint32_t inner_position = child_position;
                child_position = inner.last + 1;
                if (inner.unshown || inner.hides || inner.decoration ||
                    (!with_prices && inner.price_here)) {
                    continue;
                }
                if (!inner.text_long && inner.text_size == 0) {
                    continue;
                }
                if (node->children != nullptr) {
                    // The rest of this level after the inside of the element.
                    stack.emplace_back(node->next, child_position);
                    stack.emplace_back(node->children, inner_position + 1);
                    break;
                }
            } else if (is_text_piece(node)) {
                text.add(text_of(node->content));
            }
        }
    }
    return std::string{trim(text.text)};
}

}  // namespace shop
