#include "shop_products.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

namespace {

using namespace std::string_view_literals;

constexpr std::uint32_t none = UINT32_MAX;

// The bound on the text an element's summary keeps: more than any price box shows.
constexpr std::size_t summary_text_limit = 96;
// The bound on a name; a longer text is cut at a character boundary.
constexpr std::size_t name_limit = 400;
// Every text walk inside a card visits at most this many nodes, so that nested candidates
// cannot make the work grow with the square of the page.
constexpr std::size_t walk_budget = 2048;
// A block with more links to different pages than this is a part of the page's layout (a
// header, a sidebar), not a product card.
constexpr std::size_t max_card_links = 16;

// ---------------------------------------------------------------------------------------------
// ASCII text helpers: the locale never matters.

constexpr bool is_ascii_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_letter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool istarts_with(std::string_view text, std::string_view prefix) noexcept
{
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view name_of(const xmlNode* node) noexcept
{
    return text_of(node->name);
}

std::string_view attribute_or_empty(const xmlNode* element, std::string_view name) noexcept
{
    return attribute(element, name).value_or(""sv);
}

// Whether any blank-separated token of a class list satisfies `test`.
template <typename Test>
bool any_token(std::string_view list, Test&& test)
{
    std::size_t start = 0;
    while (start < list.size()) {
        while (start < list.size() && (list[start] == ' ' || list[start] == '\t' || list[start] == '\n' ||
                                       list[start] == '\r' || list[start] == '\f')) {
            ++start;
        }
        std::size_t end = start;
        while (end < list.size() && list[end] != ' ' && list[end] != '\t' && list[end] != '\n' &&
               list[end] != '\r' && list[end] != '\f') {
            ++end;
        }
        if (end > start && test(list.substr(start, end - start))) {
            return true;
        }
        start = end;
    }
    return false;
}

bool has_token(std::string_view list, std::string_view token)
{
    return any_token(list, [token](std::string_view t) { return iequals(t, token); });
}


// ---------------------------------------------------------------------------------------------
// White space: ASCII blanks and the Unicode spaces a page may use between words.

// The length of the white-space character at `at`, 0 when there is none.
std::size_t space_length(std::string_view text, std::size_t at) noexcept
{
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned c = byte(at);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) {
        return 1;
    }
    if (c == 0xC2 && (byte(at + 1) == 0xA0 || byte(at + 1) == 0x85)) {
        return 2;
    }
    if (c == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) {
        return 3;  // U+1680
    }
    if (c == 0xE2) {
        const unsigned b1 = byte(at + 1);
        const unsigned b2 = byte(at + 2);
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
            return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
        }
        if (b1 == 0x81 && b2 == 0x9F) {
            return 3;  // U+205F
        }
    }
    if (c == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) {
        return 3;  // U+3000
    }
    return 0;
}

// Text gathered piece by piece with every run of white space written as one blank, up to a
// bound; a text that would run past it is marked as overflowing and cut at a character start.
struct TextBuilder {
    std::string text;
    std::size_t limit = 0;
    bool overflow = false;

    void add(std::string_view piece)
    {
        std::size_t at = 0;
        while (at < piece.size() && !overflow) {
            const std::size_t space = space_length(piece, at);
            if (space > 0) {
                if (!text.empty() && text.back() != ' ') {
                    push(' ');
                }
                at += space;
            } else {
                push(piece[at]);
                ++at;
            }
        }
    }

    void push(char c)
    {
        if (text.size() >= limit) {
            overflow = true;
            // Never end inside a character: drop continuation bytes and their lead byte.
            while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
                text.pop_back();
            }
            if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) {
                text.pop_back();
            }
            return;
        }
        text += c;
    }
};

std::string_view trim(std::string_view text) noexcept
{
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// A text with its white space collapsed and trimmed.
std::string collapsed(std::string_view text, std::size_t limit = name_limit)
{
    TextBuilder builder{{}, limit};
    builder.add(text);
    return std::string{trim(builder.text)};
}

// ---------------------------------------------------------------------------------------------
// Prices

// Currency signs, and the codes and abbreviations shops write next to an amount. The letter
// ones count only as whole words.
constexpr std::string_view currency_signs[] = {
    "$", "\xC2\xA3", "\xE2\x82\xAC", "\xC2\xA5", "\xE2\x82\xB9", "\xE2\x82\xBD", "\xE2\x82\xA9", "\xE2\x82\xBA",
    "\xE2\x82\xAA", "\xE2\x82\xAB", "\xE0\xB8\xBF", "\xE2\x82\xB1", "\xE2\x82\xB4", "\xE2\x82\xB8", "\xE5\x86\x86",
    "\xEF\xBF\xA5", "\xE2\x82\xA6", "z\xC5\x82", "K\xC4\x8D", "\xD1\x80\xD1\x83\xD0\xB1", "\xE2\x82\xBC"};
constexpr std::string_view currency_words[] = {
    "USD", "EUR", "GBP", "CHF", "CAD", "AUD", "NZD", "JPY", "CNY", "INR", "BRL", "MXN", "SEK", "NOK", "DKK",
    "PLN", "CZK", "HUF", "RON", "RUB", "TRY", "ZAR", "SGD", "HKD", "KRW", "ILS", "AED", "SAR", "THB",
    "MYR", "IDR", "PHP", "ARS", "CLP", "COP", "PEN", "UAH", "kr", "Kr", "Fr", "Ft", "lei", "Rs", "RM", "Lei"};

// The length of the currency marker at `at`, 0 when there is none.
std::size_t currency_length(std::string_view text, std::size_t at) noexcept
{
    const char first = text[at];
    if (first == '$') {
        return 1;
    }
    // Every sign and word starts with a byte from 0x80 up or an ASCII letter.
    if (static_cast<unsigned char>(first) < 0x80 && !is_ascii_letter(first)) {
        return 0;
    }
    for (const std::string_view sign : currency_signs) {
        if (sign.front() != first) {
            continue;
        }
        if (text.substr(at, sign.size()) == sign) {
            return sign.size();
        }
    }
    if (!is_ascii_letter(text[at]) || (at > 0 && is_ascii_letter(text[at - 1]))) {
        return 0;
    }
    for (const std::string_view word : currency_words) {
        if (word.front() == first && text.substr(at, word.size()) == word &&
            (at + word.size() == text.size() || !is_ascii_letter(text[at + word.size()]))) {
            return word.size();
        }
    }
    return 0;
}

// The part of a text that is the price: from the first currency marker or digit to the last
// one, so labels around it ("Sale price", "incl. VAT") are left out and a range stays whole.
// Empty when the text holds no amount with a currency within a few characters of it.
std::string_view price_core(std::string_view text) noexcept
{
    if (text.size() > summary_text_limit || std::ranges::none_of(text, is_ascii_digit)) {
        return {};
    }
    std::size_t first = std::string_view::npos;
    std::size_t last = 0;
    std::size_t letters = 0;
    bool has_marker = false;
    bool has_digit = false;
    std::size_t last_marker_end = std::string_view::npos;
    std::size_t last_digit_end = std::string_view::npos;
    bool marker_near_digit = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t marker = currency_length(text, at);
        if (marker > 0) {
            has_marker = true;
            if (first == std::string_view::npos) {
                first = at;
                // Capitals written against a dollar sign are part of it: R$, US$, NZ$.
                while (text[at] == '$' && first > 0 && at - first < 3 && text[first - 1] >= 'A' &&
                       text[first - 1] <= 'Z') {
                    --first;
                }
            }
            last = at + marker;
            if (last_digit_end != std::string_view::npos && at - last_digit_end <= 2) {
                marker_near_digit = true;
            }
            last_marker_end = last;
            at += marker;
            continue;
        }
        const char c = text[at];
        if (is_ascii_digit(c)) {
            has_digit = true;
            if (first == std::string_view::npos) {
                first = at;
            }
            last = at + 1;
            if (last_marker_end != std::string_view::npos && at - last_marker_end <= 2) {
                marker_near_digit = true;
            }
            last_digit_end = at + 1;
        } else if (is_ascii_letter(c)) {
            ++letters;
        }
        ++at;
    }
    if (!has_marker || !has_digit || !marker_near_digit || letters > 24) {
        return {};
    }
    return text.substr(first, last - first);
}

// The amount of an element that says it holds a price (class "price") but writes no currency:
// digits with at most a few letters around them.
bool is_bare_amount(std::string_view text) noexcept
{
    if (text.empty() || text.size() > 32) {
        return false;
    }
    std::size_t digits = 0;
    std::size_t letters = 0;
    for (const char c : text) {
        digits += is_ascii_digit(c) ? 1U : 0U;
        letters += is_ascii_letter(c) ? 1U : 0U;
    }
    return digits > 0 && letters <= 12;
}

// ---------------------------------------------------------------------------------------------
// Links

// Whether a link's href leads to a product page: not a fragment, script, mail or phone link,
// nor a cart, wish-list, compare, account or sharing action.
bool is_product_href(std::string_view href) noexcept
{
    href = trim(href);
    if (href.empty() || href.front() == '#') {
        return false;
    }
    constexpr std::string_view schemes[] = {"javascript:", "mailto:", "tel:", "data:", "sms:"};
    for (const std::string_view scheme : schemes) {
        if (istarts_with(href, scheme)) {
            return false;
        }
    }
    constexpr std::string_view actions[] = {"add-to-cart", "add_to_cart", "addtocart", "cart/add", "/cart",
                                            "buy_now", "buy-now", "checkout", "wishlist", "wish-list",
                                            "compare", "/login", "/account", "customer/", "sharer",
                                            "facebook.com", "twitter.com", "pinterest.com", "whatsapp",
                                            "instagram.com", "/share"};
    return std::ranges::none_of(actions, [href](std::string_view action) { return icontains(href, action); });
}

// ---------------------------------------------------------------------------------------------
// What an element is: read once per element from its tag and attributes.

enum class Tag : std::uint8_t { other, a, img, heading, struck, control, unshown, nav, page_frame, meta, script };

Tag tag_of(const xmlNode* element) noexcept
{
    const std::string_view name = name_of(element);
    if (name.size() == 2 && ascii_lower(name[0]) == 'h' && name[1] >= '1' && name[1] <= '6') {
        return Tag::heading;
    }
    struct Kind {
        std::string_view name;
        Tag tag;
    };
    constexpr Kind kinds[] = {
        {"a", Tag::a},           {"img", Tag::img},          {"del", Tag::struck},       {"s", Tag::struck},
        {"strike", Tag::struck}, {"button", Tag::control},   {"form", Tag::control},     {"input", Tag::control},
        {"script", Tag::script}, {"style", Tag::unshown},    {"template", Tag::unshown}, {"noscript", Tag::unshown},
        {"head", Tag::unshown},  {"title", Tag::unshown},    {"svg", Tag::unshown},      {"select", Tag::unshown},
        {"option", Tag::unshown}, {"textarea", Tag::unshown}, {"iframe", Tag::unshown},  {"object", Tag::unshown},
        {"nav", Tag::nav},       {"header", Tag::nav},       {"html", Tag::page_frame},  {"body", Tag::page_frame},
        {"main", Tag::page_frame}, {"meta", Tag::meta},
    };
    for (const Kind& kind : kinds) {
        if (iequals(name, kind.name)) {
            return kind.tag;
        }
    }
    return Tag::other;
}

// How a price element marks itself as not the one to pay.
enum class PriceMark : std::uint8_t { current = 0, maybe_old = 1, old = 2 };

// What the class names of an element say, the same for every element with the same class list.
struct ClassFacts {
    bool hides = false;          // a class for screen readers or for hiding
    bool slider_copy = false;    // a slider's copy of a slide for its endless loop
    bool other_region = false;   // navigation, filters, the cart
    bool names_product = false;  // holds the product's title or name
    bool decoration = false;     // a badge, a button, a rating: not part of the name
    bool says_price = false;
    bool action = false;         // on a link: an action (cart, wish list), not the product
    PriceMark mark = PriceMark::current;
};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) noexcept
{
    return std::ranges::any_of(parts, [text](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

bool equals_any(std::string_view text, std::initializer_list<std::string_view> words) noexcept
{
    return std::ranges::any_of(words, [text](std::string_view word) { return text == word; });
}

// Names of the parts of a page where repeating blocks are navigation, filters or the cart.
constexpr std::string_view region_parts[] = {
    "menu", "navbar", "dropdown", "facet", "filter", "breadcrumb", "pagination", "minicart", "mini-cart",
    "mini_cart", "cart-drawer", "cart-dropdown", "shopping_cart", "shopping-cart", "basket"};

ClassFacts class_facts(std::string_view list)
{
    ClassFacts facts;
    any_token(list, [&facts](std::string_view token) {
        std::array<char, 64> lowered{};
        const std::size_t size = std::min(token.size(), lowered.size());
        std::ranges::transform(token.substr(0, size), lowered.begin(), ascii_lower);
        const std::string_view t{lowered.data(), size};
        facts.hides = facts.hides ||
                      equals_any(t, {"hidden", "hide", "d-none", "sr-only", "visually-hidden", "visuallyhidden",
                                     "screen-reader-text", "screen-reader-only", "is-hidden", "u-hidden",
                                     "invisible", "ui-hidden-accessible"});
        facts.slider_copy = facts.slider_copy || equals_any(t, {"slick-cloned", "swiper-slide-duplicate", "cloned", "clone"});
        facts.other_region = facts.other_region || std::ranges::any_of(region_parts, [t](std::string_view part) {
                                                    return t.find(part) != std::string_view::npos;
                                                });
        facts.names_product = facts.names_product ||
                              (contains_any(t, {"title", "name"}) &&
                               !contains_any(t, {"subtitle", "brand", "vendor", "categor", "price", "sku", "label",
                                                 "badge", "wrapper", "container"}));
        facts.decoration = facts.decoration ||
                           contains_any(t, {"badge", "sticker", "ribbon", "onsale", "sale-flag", "discount", "rating",
                                            "stars", "btn", "button", "tag-", "flag", "label-"});
        facts.says_price = facts.says_price || t.find("price") != std::string_view::npos;
        facts.action = facts.action || contains_any(t, {"cart", "wishlist", "compare", "share"});
        if (contains_any(t, {"old", "was", "compare", "strike", "crossed", "before", "original", "rrp", "msrp",
                             "previous", "retail"})) {
            facts.mark = PriceMark::old;
        } else if (facts.mark == PriceMark::current && contains_any(t, {"regular", "unit", "per-"})) {
            facts.mark = PriceMark::maybe_old;
        }
        return false;
    });
    return facts;
}

// Whether a style hides the element: display:none or visibility:hidden, any case and spacing.
bool style_hides(std::string_view style)
{
    std::array<char, 256> squeezed{};
    std::size_t size = 0;
    for (const char c : style) {
        if (size == squeezed.size()) {
            break;
        }
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            squeezed[size++] = ascii_lower(c);
        }
    }
    const std::string_view text{squeezed.data(), size};
    return text.find("display:none") != std::string_view::npos || text.find("visibility:hidden") != std::string_view::npos;
}

// Everything the card search asks of an element's own markup.
struct Traits {
    Tag tag = Tag::other;
    ClassFacts facts;
    bool hides = false;
    bool starts_region = false;
    bool aria_hidden = false;
    bool name_property = false;   // itemprop="name"
    bool price_property = false;  // itemprop holding "price"
    bool microdata = false;         // itemscope or itemprop
    std::string_view product_href;  // on a link to a product: its href
    std::string_view css_class;
};

using ClassCache = std::unordered_map<std::string_view, ClassFacts>;

Traits traits_of(const xmlNode* element, ClassCache& cache)
{
    Traits traits;
    traits.tag = tag_of(element);
    std::optional<std::string_view> href;
    std::string_view id;
    std::string_view role;
    std::string_view itemprop;
    std::string_view price_type;
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        const std::string_view name = text_of(attr->name);
        const std::string_view value =
            attr->children != nullptr && attr->children->type == XML_TEXT_NODE ? text_of(attr->children->content) : ""sv;
        if (iequals(name, "class")) {
            traits.css_class = value;
        } else if (iequals(name, "href")) {
            if (!href) {
                href = value;
            }
        } else if (iequals(name, "id")) {
            id = value;
        } else if (iequals(name, "style")) {
            traits.hides = traits.hides || style_hides(value);
        } else if (iequals(name, "hidden")) {
            traits.hides = true;
        } else if (iequals(name, "role")) {
            role = value;
        } else if (iequals(name, "itemprop")) {
            itemprop = value;
            traits.microdata = true;
        } else if (iequals(name, "itemscope")) {
            traits.microdata = true;
        } else if (iequals(name, "aria-hidden")) {
            traits.aria_hidden = iequals(trim(value), "true");
        } else if (iequals(name, "data-price-type")) {
            price_type = value;
        }
    }
    auto cached = cache.find(traits.css_class);
    if (cached == cache.end()) {
        cached = cache.emplace(traits.css_class, class_facts(traits.css_class)).first;
    }
    traits.facts = cached->second;
    traits.hides = traits.hides || traits.facts.hides;
    if (traits.tag == Tag::struck || icontains(price_type, "old")) {
        traits.facts.mark = PriceMark::old;
    }
    traits.name_property = has_token(itemprop, "name");
    traits.price_property = icontains(itemprop, "price") && !icontains(itemprop, "currency");
    traits.facts.says_price = traits.facts.says_price || traits.price_property;
    if (traits.tag == Tag::nav) {
        traits.starts_region = true;
    } else if (traits.tag != Tag::page_frame) {
        traits.starts_region = traits.facts.other_region || iequals(role, "navigation") ||
                               any_token(id, [](std::string_view token) {
                                   return std::ranges::any_of(region_parts, [token](std::string_view part) {
                                       return icontains(token, part);
                                   });
                               });
    }
    if (traits.tag == Tag::a && href && !traits.facts.action && is_product_href(*href)) {
        traits.product_href = *href;
    }
    return traits;
}

// ---------------------------------------------------------------------------------------------
// The page's elements in document order, each with a summary of what it holds, computed once
// from the elements inside it.

struct Element {
    xmlNode* node = nullptr;
    std::uint32_t parent = none;
    std::uint32_t last = 0;  // the last element inside it; its own position when none
    // Its shown text, white space collapsed (untrimmed), as far as summary_text_limit.
    std::uint32_t text_start = 0;
    std::uint16_t text_size = 0;
    bool text_long = false;
    bool unshown = false;       // script, style and the like: nothing in it counts
    bool hides = false;         // hides itself and what it holds from the eye
    bool in_hidden = false;     // something holding it hides it
    bool other_region = false;  // in navigation, filters, the cart (itself or what holds it)
    bool slider_copy = false;   // in a slider's copy of a slide
    bool price_here = false;    // the innermost element that shows a price
    bool shows_words = false;   // shows text, or an image's alt text, besides prices
    bool holds_cards = false;   // a group of cards is inside it
    bool is_card = false;
    bool several_hrefs = false;
    std::uint8_t links = 0;     // product links in it, itself included, at most 255
    std::uint32_t prices = 0;   // shown price elements in it, itself included
    std::string_view href;      // the first product link in it, itself included
    // Its own markup
    Tag tag = Tag::other;
    PriceMark mark = PriceMark::current;
    bool names_product = false;  // its class or itemprop says it holds the name
    bool decoration = false;     // a badge, button or rating
    bool says_price = false;     // its class or itemprop says it holds a price
    bool aria_hidden = false;
    bool microdata = false;      // has itemscope or itemprop
    std::string_view own_href;   // a link to a product: its href
};

struct Page {
    std::vector<Element> elements;
    std::string texts;  // every element's summary text, one after another
};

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

bool is_text_piece(const xmlNode* node) noexcept
{
    return (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr;
}

std::string_view summary_text(const Page& page, const Element& element) noexcept
{
    return std::string_view{page.texts}.substr(element.text_start, element.text_size);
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

// Whether two elements of one tag have the same shape: at least half of the class names of the
// one with more are the other's too (a shop adds names per product: its id, its category).
bool same_shape(const xmlNode* a, const xmlNode* b)
{
    const std::string_view classes_a = attribute_or_empty(a, "class");
    const std::string_view classes_b = attribute_or_empty(b, "class");
    std::vector<std::string_view> tokens_a;
    std::vector<std::string_view> tokens_b;
    const auto collect = [](std::vector<std::string_view>& into) {
        return [&into](std::string_view token) {
            if (into.size() < 32) {
                into.push_back(token);
            }
            return false;
        };
    };
    any_token(classes_a, collect(tokens_a));
    any_token(classes_b, collect(tokens_b));
    if (tokens_a.empty() || tokens_b.empty()) {
        return false;  // nothing to tell a product card from a list of other links
    }
    std::size_t shared = 0;
    for (const std::string_view token : tokens_a) {
        shared += std::ranges::find(tokens_b, token) != tokens_b.end() ? 1U : 0U;
    }
    return 2 * shared >= std::max(tokens_a.size(), tokens_b.size());
}

// Sibling blocks of one kind that each show a price and link to a product are the page's
// product cards. `members` are the children of one element with the same tag, in document order.
void mark_card_group(Page& page, const std::vector<std::uint32_t>& members)
{
    std::string_view first_href;
    bool distinct_hrefs = false;
    std::vector<std::uint32_t> priced_members;
    for (const std::uint32_t position : members) {
        const Element& member = page.elements[position];
        if (member.prices > 0 && member.shows_words && !member.href.empty()) {
            if (first_href.empty()) {
                first_href = member.href;
            } else if (member.href != first_href) {
                distinct_hrefs = true;
            }
            priced_members.push_back(position);
        }
    }
    if (priced_members.size() < 2 || !distinct_hrefs || priced_members.size() * 3 < members.size()) {
        return;
    }
    // A member without a price or a link is a card too when it has the shape of the priced
    // member nearest before it (or, before the first, of the first): a product the shop shows
    // no price for, or one sold out that leads nowhere.
    std::size_t nearest = 0;
    for (const std::uint32_t position : members) {
        Element& member = page.elements[position];
        while (nearest + 1 < priced_members.size() && priced_members[nearest + 1] <= position) {
            ++nearest;
        }
        const bool priced_member = member.prices > 0 && member.shows_words && !member.href.empty();
        if (priced_member || (member.shows_words && same_shape(member.node, page.elements[priced_members[nearest]].node))) {
            member.is_card = true;
        }
    }
}

// Looks among the children of `parent` for groups of cards.
void find_card_groups(Page& page, std::uint32_t parent_position, std::vector<std::uint32_t>& scratch)
{
    const Element& parent = page.elements[parent_position];
    if (parent.other_region || parent.unshown) {
        return;
    }
    scratch.clear();
    std::size_t priced = 0;
    for (std::uint32_t child = parent_position + 1; child <= parent.last; child = page.elements[child].last + 1) {
        const Element& element = page.elements[child];
        // A block without a link to the product can only join a group for its price and text
        // (a product sold out, say).
        const bool linked_or_priced = !element.href.empty() || (element.prices > 0 && element.shows_words);
        if (linked_or_priced && !element.holds_cards && !element.other_region && !element.unshown &&
            (element.links <= max_card_links || !element.several_hrefs)) {
            scratch.push_back(child);
            priced += element.prices > 0 ? 1 : 0;
        }
    }
    if (priced < 2) {
        return;
    }
    // Same tag, in document order within a tag.
    std::ranges::stable_sort(scratch, [&page](std::uint32_t a, std::uint32_t b) {
        return name_of(page.elements[a].node) < name_of(page.elements[b].node);
    });
    std::vector<std::uint32_t> members;
    for (std::size_t start = 0; start < scratch.size();) {
        std::size_t end = start + 1;
        const std::string_view tag = name_of(page.elements[scratch[start]].node);
        while (end < scratch.size() && name_of(page.elements[scratch[end]].node) == tag) {
            ++end;
        }
        if (end - start >= 2) {
            members.assign(scratch.begin() + static_cast<std::ptrdiff_t>(start),
                           scratch.begin() + static_cast<std::ptrdiff_t>(end));
            mark_card_group(page, members);
        }
        start = end;
    }
}

// Summarises every element from the elements inside it: in reverse document order each element
// comes after everything inside it. Cards are found on the way, the innermost groups first.
void summarise_elements(Page& page)
{
    std::vector<std::uint32_t> scratch;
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
        bool holds_cards = false;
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
        if (self.tag == Tag::img && !trim(collapsed(attribute_or_empty(self.node, "alt"), 64)).empty()) {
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
                holds_cards = holds_cards || inner.holds_cards || inner.is_card;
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
        self.holds_cards = holds_cards;
        self.price_here = shows_price(page, self, price_inside, price_in_own_piece);
        self.prices = prices + (self.price_here ? 1 : 0);
        // When the element's whole text is the price, what it shows besides is in other elements.
        self.shows_words = words || (own_words && (!self.price_here || text_long));
        find_card_groups(page, position, scratch);
        Element& again = page.elements[position];  // find_card_groups only marks children
        for (std::uint32_t child = position + 1; child <= again.last; child = page.elements[child].last + 1) {
            if (page.elements[child].is_card) {
                again.holds_cards = true;
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A card's fields

// Walks the elements from `first` to `last` (a range of the element list) in document order,
// telling `visit` each element and whether anything holding it (within the range) hides it or
// marks its price. `visit` answers false to pass over what is inside the element.
template <typename Visit>
void walk_range(const Page& page, std::uint32_t first, std::uint32_t last, Visit&& visit)
{
    struct Open {
        std::uint32_t last;
        bool hidden;
        PriceMark mark;
    };
    std::vector<Open> open;
    for (std::uint32_t position = first; position <= last;) {
        while (!open.empty() && open.back().last < position) {
            open.pop_back();
        }
        const Element& element = page.elements[position];
        const bool hidden = (open.empty() ? false : open.back().hidden) || element.hides || element.unshown;
        const PriceMark mark = std::max(open.empty() ? PriceMark::current : open.back().mark, element.mark);
        if (!visit(position, hidden, mark)) {
            position = element.last + 1;
            continue;
        }
        if (element.last > position) {
            open.push_back({element.last, hidden, mark});
        }
        ++position;
    }
}

// The shown text of an element, white space collapsed and trimmed, leaving out what hides
// itself, the card's decorations and, unless `with_prices`, its prices. Bounded in length and in
// the nodes it visits.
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

std::string image_alt(const Page& page, std::uint32_t first, std::uint32_t last)
{
    std::string alt;
    std::size_t budget = walk_budget;
    walk_range(page, first, last, [&](std::uint32_t position, bool hidden, PriceMark) {
        const xmlNode* node = page.elements[position].node;
        if (!alt.empty() || budget == 0) {
            return false;
        }
        --budget;
        if (!hidden && page.elements[position].tag == Tag::img) {
            alt = collapsed(attribute_or_empty(node, "alt"));
        }
        return true;
    });
    return alt;
}

// The name as the card shows it: the first heading or element named for the title or name,
// else the text of a product link, else a product link's title or its image's alt text.
std::string card_name(const Page& page, std::uint32_t card)
{
    const Element& element = page.elements[card];
    std::string name;
    int attempts = 0;
    std::size_t budget = walk_budget;
    walk_range(page, card + 1, element.last, [&](std::uint32_t position, bool hidden, PriceMark) {
        const Element& inner = page.elements[position];
        if (!name.empty() || attempts >= 4 || budget == 0 || hidden) {
            return false;
        }
        --budget;
        if ((inner.text_long || inner.text_size > 0) && !inner.price_here &&
            (inner.tag == Tag::heading || inner.names_product)) {
            ++attempts;
            name = shown_text(page, position, false);
            return name.empty();
        }
        return true;
    });
    if (!name.empty()) {
        return name;
    }
    attempts = 0;
    budget = walk_budget;
    std::string link_title;
    walk_range(page, card, element.last, [&](std::uint32_t position, bool hidden, PriceMark) {
        const Element& inner = page.elements[position];
        if (!name.empty() || attempts >= 4 || budget == 0 || hidden) {
            return false;
        }
        --budget;
        if (inner.tag == Tag::a && !inner.href.empty() && inner.href == element.href) {
            if (link_title.empty()) {
                link_title = collapsed(attribute_or_empty(inner.node, "title"));
            }
            if (inner.text_long || inner.text_size > 0) {
                ++attempts;
                name = shown_text(page, position, false);
                return false;
            }
        }
        return true;
    });
    if (!name.empty()) {
        return name;
    }
    if (!link_title.empty()) {
        return link_title;
    }
    return image_alt(page, card, element.last);
}

// All text inside a node, hidden or not, white space collapsed and trimmed; bounded.
std::string raw_text(const xmlNode* node, std::size_t limit)
{
    TextBuilder text{{}, limit};
    std::size_t budget = walk_budget;
    const xmlNode* at = node->children;
    while (at != nullptr && budget > 0 && !text.overflow) {
        --budget;
        if (is_text_piece(at)) {
            text.add(text_of(at->content));
        }
        if (at->type == XML_ELEMENT_NODE && at->children != nullptr && tag_of(at) != Tag::unshown &&
            tag_of(at) != Tag::script) {
            at = at->children;
            continue;
        }
        while (at != nullptr && at->next == nullptr) {
            at = at->parent;
            if (at == node) {
                at = nullptr;
            }
        }
        if (at != nullptr) {
            at = at->next;
        }
    }
    return std::string{trim(text.text)};
}

bool is_range_separator(std::string_view text)
{
    text = trim(text);
    constexpr std::string_view separators[] = {"-", "\xE2\x80\x93", "\xE2\x80\x94", "~", "to", "bis", "a", "\xC3\xA0"};
    return std::ranges::any_of(separators, [text](std::string_view separator) { return iequals(text, separator); });
}

// Two current prices side by side in one element, joined by a dash or "to": a price range,
// kept whole.
std::optional<std::string> price_range(const Page& page, std::uint32_t holder)
{
    const Element& element = page.elements[holder];
    if (element.prices != 2 || element.text_long || element.mark != PriceMark::current) {
        return std::nullopt;
    }
    std::string between;
    int prices_seen = 0;
    std::uint32_t child_position = holder + 1;
    for (const xmlNode* child = element.node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            const Element& inner = page.elements[child_position];
            child_position = inner.last + 1;
            if (inner.prices == 0 || inner.hides || inner.unshown) {
                continue;
            }
            if (inner.prices != 1 || inner.mark != PriceMark::current) {
                return std::nullopt;
            }
            ++prices_seen;
        } else if (is_text_piece(child) && prices_seen == 1) {
            between += text_of(child->content);
        }
    }
    if (prices_seen != 2 || !is_range_separator(collapsed(between, 32))) {
        return std::nullopt;
    }
    return std::string{trim(summary_text(page, element))};
}

// A price shown in a form screen readers skip (aria-hidden: cents set as a superscript, say)
// beside a hidden copy that states it plainly: the plain one.
std::optional<std::string> spoken_price(const Page& page, std::uint32_t shown)
{
    const Element& element = page.elements[shown];
    if (!element.aria_hidden) {
        return std::nullopt;
    }
    const Element& holder = page.elements[element.parent];
    std::uint32_t child_position = element.parent + 1;
    for (const xmlNode* child = holder.node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        const Element& inner = page.elements[child_position];
        child_position = inner.last + 1;
        if (inner.hides && !inner.unshown) {
            std::string text = raw_text(inner.node, summary_text_limit);
            if (!price_core(text).empty()) {
                return text;
            }
        }
    }
    return std::nullopt;
}

// The price the card shows to pay: the first shown price not marked as an old one (struck
// through, "old", "was", "compare at"), else the first marked only as perhaps old ("regular"),
// else the first.
std::string card_price(const Page& page, std::uint32_t card)
{
    const Element& element = page.elements[card];
    std::optional<std::uint32_t> best;
    PriceMark best_mark = PriceMark::old;
    std::size_t seen = 0;
    walk_range(page, card + 1, element.last, [&](std::uint32_t position, bool hidden, PriceMark mark) {
        const Element& inner = page.elements[position];
        if (hidden || inner.prices == 0 || seen >= 16 || best_mark == PriceMark::current) {
            return false;
        }
        if (inner.price_here) {
            ++seen;
            if (!best || mark < best_mark) {
                best = position;
                best_mark = mark;
            }
            return false;
        }
        return true;
    });
    if (!best) {
        return {};
    }
    const Element& price = page.elements[*best];
    std::string text = price.text_long ? std::string{} : std::string{trim(summary_text(page, price))};
    if (price.text_long) {
        // The price is one of the element's own text pieces.
        for (const xmlNode* child = price.node->children; child != nullptr; child = child->next) {
            if (is_text_piece(child)) {
                const std::string piece = collapsed(text_of(child->content), summary_text_limit);
                if (!price_core(piece).empty()) {
                    text = piece;
                    break;
                }
            }
        }
    }
    if (price.parent != none && price.parent > card) {
        // The innermost element around the price that holds another one.
        std::uint32_t holder = price.parent;
        while (holder > card && page.elements[holder].prices == 1) {
            holder = page.elements[holder].parent;
        }
        if (holder > card) {
            if (auto range = price_range(page, holder)) {
                return *range;
            }
        }
        if (auto spoken = spoken_price(page, *best)) {
            return *spoken;
        }
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Entries from all sources

struct Entry {
    std::uint32_t position = 0;  // where on the page (element position) the product is
    std::string name;
    std::string price;
    std::string url;
    bool hidden = false;
};

// The form of a link by which two sources are taken to speak of the same product: without
// scheme and host, fragment, leading "./", "../" and "/", and a trailing "/".
std::string link_key(std::string_view url)
{
    url = trim(url);
    url = url.substr(0, url.find('#'));
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos && scheme < 12) {
        const std::size_t path = url.find('/', scheme + 3);
        url = path == std::string_view::npos ? std::string_view{} : url.substr(path);
    } else if (url.starts_with("//")) {
        const std::size_t path = url.find('/', 2);
        url = path == std::string_view::npos ? std::string_view{} : url.substr(path);
    }
    while (true) {
        if (url.starts_with("./")) {
            url.remove_prefix(2);
        } else if (url.starts_with("../")) {
            url.remove_prefix(3);
        } else if (url.starts_with("/")) {
            url.remove_prefix(1);
        } else {
            break;
        }
    }
    while (url.ends_with("/")) {
        url.remove_suffix(1);
    }
    std::string key;
    key.reserve(url.size());
    for (const char c : url) {
        key += ascii_lower(c);
    }
    return key;
}

// Folds `more` into `entries`: a product whose link (or, without a link, whose name) is
// already there fills in the fields the known one lacks, or, when `visible_wins` and the known
// one is a hidden copy, gives it its own; any other becomes an entry of its own. Page order after.
void merge_into(std::vector<Entry>& entries, std::vector<Entry> more, bool visible_wins)
{
    const auto key_of = [](const Entry& entry) {
        return entry.url.empty() ? "name:" + entry.name : link_key(entry.url);
    };
    std::unordered_map<std::string, std::size_t> known_keys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        known_keys.emplace(key_of(entries[i]), i);
    }
    for (Entry& entry : more) {
        const auto [found, added] = known_keys.emplace(key_of(entry), entries.size());
        if (added) {
            entries.push_back(std::move(entry));
            continue;
        }
        Entry& known = entries[found->second];
        if (visible_wins && known.hidden && !entry.hidden) {
            entry.position = known.position;
            known = std::move(entry);
            continue;
        }
        if (known.name.empty()) {
            known.name = std::move(entry.name);
        }
        if (known.price.empty()) {
            known.price = std::move(entry.price);
        }
    }
    std::ranges::stable_sort(entries, {}, &Entry::position);
}

bool inside_hidden(const Page& page, std::uint32_t position)
{
    return page.elements[position].hides || page.elements[position].in_hidden;
}

std::vector<Entry> card_entries(const Page& page)
{
    std::vector<Entry> cards;
    for (std::uint32_t position = 0; position < page.elements.size(); ++position) {
        const Element& element = page.elements[position];
        if (!element.is_card || element.slider_copy) {
            continue;
        }
        Entry entry{position, card_name(page, position), card_price(page, position), std::string{trim(element.href)},
                    inside_hidden(page, position)};
        if (!entry.name.empty() || !entry.price.empty()) {
            cards.push_back(std::move(entry));
        }
    }
    // A product is one entry however often the page shows it: a second tab, a list view beside
    // the grid, a slider of best sellers.
    std::vector<Entry> entries;
    merge_into(entries, std::move(cards), true);
    return entries;
}

// ---------------------------------------------------------------------------------------------
// Microdata: itemscope elements of type Product.

bool is_product_type(std::string_view type)
{
    return any_token(type, [](std::string_view token) {
        return icontains(token, "schema.org/Product") && !icontains(token, "ProductGroup") &&
               !icontains(token, "ProductModel");
    });
}

std::vector<Entry> microdata_entries(const Page& page)
{
    struct Scope {
        std::uint32_t last;
        std::uint32_t product;  // index into `found` of the nearest Product scope, or none
        bool is_product;
    };
    struct Found {
        std::uint32_t position;
        std::string name;
        std::string price;
        std::string currency;
        std::string url;
        int name_attempts = 0;
    };
    std::vector<Found> found;
    std::vector<Scope> scopes;
    for (std::uint32_t position = 0; position < page.elements.size(); ++position) {
        const Element& element = page.elements[position];
        while (!scopes.empty() && scopes.back().last < position) {
            scopes.pop_back();
        }
        if (!element.microdata || (element.unshown && element.tag != Tag::meta)) {
            continue;
        }
        const xmlNode* node = element.node;
        // A property belongs to the scope around the element, even when the element opens one.
        const Scope* owner = scopes.empty() ? nullptr : &scopes.back();
        if (const auto prop = attribute(node, "itemprop"); prop && owner != nullptr && owner->product != none) {
            Found& product = found[owner->product];
            const auto content = attribute(node, "content");
            if (has_token(*prop, "name") && owner->is_product && product.name.empty() && product.name_attempts < 2) {
                ++product.name_attempts;
                product.name = content ? collapsed(*content) : shown_text(page, position, true);
            } else if ((has_token(*prop, "price") || has_token(*prop, "lowPrice")) && product.price.empty()) {
                const std::string shown = element.text_long ? std::string{} : std::string{trim(summary_text(page, element))};
                const std::string_view core = price_core(shown);
                product.price = !core.empty() ? std::string{core} : content ? collapsed(*content, 64) : shown;
            } else if (has_token(*prop, "priceCurrency") && product.currency.empty()) {
                product.currency = collapsed(content.value_or(summary_text(page, element)), 16);
            } else if (has_token(*prop, "url") && owner->is_product && product.url.empty()) {
                const auto link = attribute(node, "href");
                product.url = std::string{trim(link ? *link : content.value_or(""sv))};
            }
        }
        if (attribute(node, "itemscope").has_value()) {
            const bool product = is_product_type(attribute_or_empty(node, "itemtype"));
            std::uint32_t index = owner != nullptr ? owner->product : none;
            if (product) {
                index = static_cast<std::uint32_t>(found.size());
                found.push_back({position, {}, {}, {}, {}});
            }
            if (element.last > position) {
                scopes.push_back({element.last, index, product});
            }
        }
    }
    std::vector<Entry> entries;
    for (Found& product : found) {
        const Element& element = page.elements[product.position];
        if (product.url.empty()) {
            product.url = std::string{trim(element.href)};
        }
        if (!product.price.empty() && !product.currency.empty() && price_core(product.price).empty()) {
            product.price += " " + product.currency;
        }
        if (product.name.empty() && product.price.empty()) {
            continue;
        }
        entries.push_back({product.position, std::move(product.name), std::move(product.price), std::move(product.url),
                           inside_hidden(page, product.position)});
    }
    return entries;
}

// ---------------------------------------------------------------------------------------------
// JSON-LD

using json = nlohmann::json;

constexpr std::size_t max_jsonld_bytes = std::size_t{1} << 20;
constexpr int max_jsonld_depth = 64;
constexpr std::size_t max_jsonld_products = 20000;

// Whether the brackets of a JSON text (outside its strings) nest at most `limit` deep; the
// parser is only given texts that pass.
bool nests_within(std::string_view text, int limit) noexcept
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

std::string json_text(const json& value)
{
    if (value.is_string()) {
        return collapsed(value.get_ref<const std::string&>());
    }
    if (value.is_number()) {
        return value.dump();
    }
    return {};
}

bool has_type(const json& object, std::string_view type)
{
    const auto found = object.find("@type");
    if (found == object.end()) {
        return false;
    }
    if (found->is_string()) {
        return iequals(found->get_ref<const std::string&>(), type);
    }
    if (found->is_array()) {
        return std::ranges::any_of(*found, [type](const json& item) {
            return item.is_string() && iequals(item.get_ref<const std::string&>(), type);
        });
    }
    return false;
}

std::string json_member_text(const json& object, const char* name)
{
    const auto found = object.find(name);
    return found == object.end() ? std::string{} : json_text(*found);
}

// The price of a Product's offers: the first offer's price, a low to high range, its currency.
std::string offers_price(const json& product)
{
    const auto offers = product.find("offers");
    if (offers == product.end()) {
        return {};
    }
    const json* offer = &*offers;
    if (offer->is_array()) {
        if (offer->empty()) {
            return {};
        }
        offer = &(*offer)[0];
    }
    if (!offer->is_object()) {
        return {};
    }
    std::string price = json_member_text(*offer, "price");
    if (price.empty()) {
        const std::string low = json_member_text(*offer, "lowPrice");
        const std::string high = json_member_text(*offer, "highPrice");
        price = low.empty() ? high : high.empty() || high == low ? low : low + " - " + high;
    }
    const std::string currency = json_member_text(*offer, "priceCurrency");
    if (!price.empty() && !currency.empty()) {
        price += " " + currency;
    }
    return price;
}

void add_jsonld_product(const json& product, std::uint32_t position, std::vector<Entry>& entries)
{
    std::string name = json_member_text(product, "name");
    std::string url = json_member_text(product, "url");
    std::string price = offers_price(product);
    const bool has_offers = product.contains("offers");
    if (name.empty() || (url.empty() && !has_offers)) {
        return;
    }
    entries.push_back({position, std::move(name), std::move(price), std::move(url), false});
}

void add_list_item(const json& item, std::uint32_t position, std::vector<Entry>& entries)
{
    if (!item.is_object()) {
        return;
    }
    const auto inner = item.find("item");
    if (inner != item.end() && inner->is_object()) {
        if (!has_type(*inner, "Product")) {  // a Product there is found by the walk itself
            json merged = *inner;
            if (!merged.contains("url") && item.contains("url")) {
                merged["url"] = item["url"];
            }
            add_jsonld_product(merged, position, entries);
        }
        return;
    }
    std::string name = json_member_text(item, "name");
    std::string url = json_member_text(item, "url");
    if (url.empty() && inner != item.end() && inner->is_string()) {
        url = json_text(*inner);
    }
    if (!name.empty() && !url.empty()) {
        entries.push_back({position, std::move(name), {}, std::move(url), false});
    }
}

// Every Product and ItemList element in one parsed block, in the order the block writes them.
void collect_jsonld(const json& root, std::uint32_t position, std::vector<Entry>& entries)
{
    std::vector<const json*> stack{&root};
    while (!stack.empty() && entries.size() < max_jsonld_products) {
        const json* value = stack.back();
        stack.pop_back();
        std::size_t pushed_from = stack.size();
        if (value->is_object()) {
            if (has_type(*value, "Product")) {
                add_jsonld_product(*value, position, entries);
            } else if (has_type(*value, "ItemList")) {
                const auto items = value->find("itemListElement");
                if (items != value->end() && items->is_array()) {
                    for (const json& item : *items) {
                        add_list_item(item, position, entries);
                    }
                }
            }
            for (const auto& member : value->items()) {
                if (member.value().is_structured()) {
                    stack.push_back(&member.value());
                }
            }
        } else if (value->is_array()) {
            for (const json& item : *value) {
                if (item.is_structured()) {
                    stack.push_back(&item);
                }
            }
        }
        // Pushed in order, so reversed to visit them in order.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(pushed_from), stack.end());
    }
}

std::vector<Entry> jsonld_entries(const Page& page)
{
    std::vector<Entry> entries;
    std::size_t blocks = 0;
    for (std::uint32_t position = 0; position < page.elements.size() && blocks < 64; ++position) {
        const xmlNode* node = page.elements[position].node;
        if (page.elements[position].tag != Tag::script ||
            !iequals(trim(attribute_or_empty(node, "type")), "application/ld+json")) {
            continue;
        }
        ++blocks;
        std::string text;
        bool too_long = false;
        for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
            if (is_text_piece(child)) {
                const std::string_view piece = text_of(child->content);
                if (text.size() + piece.size() > max_jsonld_bytes) {
                    too_long = true;
                    break;
                }
                text += piece;
            }
        }
        if (too_long || !nests_within(text, max_jsonld_depth)) {
            continue;
        }
        const json parsed = json::parse(text, nullptr, false);
        if (parsed.is_discarded()) {
            continue;
        }
        std::vector<Entry> found;
        collect_jsonld(parsed, position, found);
        for (Entry& entry : found) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// ---------------------------------------------------------------------------------------------
// Merging

// A microdata product inside a card, or holding one, is that card's product: it takes the
// card's link, by which the merge then joins the two. `cards` are in page order.
void join_microdata_to_cards(const Page& page, const std::vector<Entry>& cards, std::vector<Entry>& products)
{
    for (Entry& product : products) {
        const std::uint32_t first = product.position;
        const std::uint32_t last = page.elements[first].last;
        // The first card starting after the product's element starts.
        const auto after = std::ranges::upper_bound(cards, first, {}, &Entry::position);
        const Entry* card = nullptr;
        if (after != cards.begin() && page.elements[std::prev(after)->position].last >= first) {
            card = &*std::prev(after);  // the card holds the product
        } else if (after != cards.end() && after->position <= last) {
            card = &*after;  // the product holds the card
        }
        if (card != nullptr) {
            product.url = card->url;
        }
    }
}

}  // namespace

std::optional<std::vector<Product>> extract_shop_products(xmlNode* root)
{
    if (root == nullptr || root->type != XML_ELEMENT_NODE) {
        return std::nullopt;
    }
    Page page;
    list_elements(root, page);
    summarise_elements(page);

    std::vector<Entry> entries;
    entries = card_entries(page);
    std::vector<Entry> microdata = microdata_entries(page);
    join_microdata_to_cards(page, entries, microdata);
    merge_into(entries, std::move(microdata), false);
    merge_into(entries, jsonld_entries(page), false);

    std::vector<Product> products;
    for (Entry& entry : entries) {
        if (entry.name.empty() && entry.price.empty()) {
            continue;
        }
        products.push_back({entry.name.empty() ? "<no-name>" : std::move(entry.name),
                            entry.price.empty() ? "<no-price>" : std::move(entry.price),
                            entry.url.empty() ? "<no-link>" : std::move(entry.url)});
    }
    if (products.empty()) {
        return std::nullopt;
    }
    return products;
}
