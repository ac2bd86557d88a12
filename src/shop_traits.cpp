#include "shop_traits.h"

#include <algorithm>
#include <array>
#include <span>

#include "ascii.h"
#include "document.h"
#include "text.h"
#include "visibility.h"

namespace shop {

namespace {

using namespace std::string_view_literals;

// Schemes of links that lead to no page: scripts, mail, phone, messages and inline data.
constexpr std::string_view non_page_schemes[] = {"javascript:", "mailto:", "tel:", "data:", "sms:"};
// Parts of an href that make a link an action rather than the product's page: into the cart, to
// buy at once, the checkout, the wish list, a comparison, the shopper's account, or sharing the
// product on a social site.
constexpr std::string_view action_href_parts[] = {
    "add-to-cart", "add_to_cart", "addtocart", "cart/add", "/cart", "buy_now", "buy-now", "checkout", "wishlist",
    "wish-list", "compare", "/login", "/account", "customer/", "sharer", "facebook.com", "twitter.com",
    "pinterest.com", "whatsapp", "instagram.com", "/share"};

// The tag names the detector tells apart; every other element is Tag::other.
struct TagKind {
    std::string_view name;
    Tag tag;
};
constexpr TagKind tag_kinds[] = {
    {"a", Tag::a},           {"img", Tag::img},          {"del", Tag::struck},       {"s", Tag::struck},
    {"strike", Tag::struck}, {"button", Tag::control},   {"form", Tag::control},     {"input", Tag::control},
    {"script", Tag::script}, {"style", Tag::unshown},    {"template", Tag::unshown}, {"noscript", Tag::unshown},
    {"head", Tag::unshown},  {"title", Tag::unshown},    {"svg", Tag::unshown},      {"select", Tag::unshown},
    {"option", Tag::unshown}, {"textarea", Tag::unshown}, {"iframe", Tag::unshown},  {"object", Tag::unshown},
    {"nav", Tag::nav},       {"header", Tag::nav},       {"html", Tag::page_frame},  {"body", Tag::page_frame},
    {"main", Tag::page_frame},
};

// The longest name among them: a longer tag name is Tag::other at once.
constexpr std::size_t max_tag_kind_name = 8;

// What class names say. Each list is matched against every class name of an element in lower
// case, whole ("equals") or as a part of it ("contains").
//
// Hidden from the eye (equals): the visually-hidden classes of Bootstrap, Tailwind, WordPress,
// jQuery Mobile and plain CSS.
constexpr std::string_view hiding_classes[] = {
    "hidden", "hide", "d-none", "sr-only", "visually-hidden", "visuallyhidden", "screen-reader-text",
    "screen-reader-only", "is-hidden", "u-hidden", "invisible", "ui-hidden-accessible"};
// A slider's copy of a slide, made for its endless loop (equals): Slick's, Swiper's and plain.
constexpr std::string_view slider_copy_classes[] = {"slick-cloned", "swiper-slide-duplicate", "cloned", "clone"};
// Parts of the page where repeating blocks are navigation, filters or the cart (contains; the
// element's id is read for them too). Not "pagination": the page links show no prices, so they
// never make cards, and a grid of products names itself "with-pagination".
constexpr std::string_view region_parts[] = {
    "menu", "navbar", "dropdown", "facet", "filter", "breadcrumb", "minicart", "mini-cart",
    "mini_cart", "cart-drawer", "cart-dropdown", "shopping_cart", "shopping-cart", "basket"};
// The product's name (contains), unless the class holds one of the parts after: those name a
// subtitle, the brand or vendor, the category, the price, the SKU, a label or badge, or a box
// around more than the name.
constexpr std::string_view name_parts[] = {"title", "name"};
constexpr std::string_view not_name_parts[] = {"subtitle", "brand", "vendor", "categor", "price", "sku",
                                               "label",    "badge", "wrapper", "container"};
// What decorates a card and is no part of its name (contains): badges, stickers, ribbons, sale
// flags, discounts, ratings and stars, buttons, tags.
constexpr std::string_view decoration_parts[] = {"badge",  "sticker", "ribbon", "onsale", "sale-flag",
                                                 "discount", "rating", "stars", "btn",   "button",
                                                 "tag-",   "flag",    "label-"};
// The brand, vendor or maker shown with the product's name (contains): a shop writes it on a line
// above the name, and the shopper reads the two as one.
constexpr std::string_view brand_parts[] = {"brand", "vendor", "manufacturer"};
// On a link, an action rather than the product (contains): the cart, the wish list, a comparison,
// sharing.
constexpr std::string_view action_parts[] = {"cart", "wishlist", "compare", "share"};
// A price not to pay (contains): the old one, struck through or crossed out, the one before, the
// original, recommended or list price.
constexpr std::string_view old_price_parts[] = {"old",      "was", "compare", "strike", "crossed",  "before",
                                                "original", "rrp", "msrp",    "previous", "retail"};
// A price that may be not to pay (contains): "regular" is the old price beside a sale price, but
// the only price where there is none; a unit price ("unit", "per-") stands beside the one to pay.
constexpr std::string_view maybe_old_price_parts[] = {"regular", "unit", "per-"};
// The class lists and class names whose facts are kept, at the most: a page repeats a few hundred
// lists at the most (its ids aside, see ClassCache), and they come early, in the header and the
// first cards; a page of ever new class lists is made to be slow, and a cache that grew with it
// would cost more than it saves.
constexpr std::size_t max_cached_class_lists = 512;
constexpr std::size_t max_cached_class_names = 2048;
// An href is lower-cased into a buffer of this size to be searched for the parts above; a longer
// one (rare: a tracking redirect) is searched in place, ignoring case as it goes.
constexpr std::size_t href_probe_bytes = 512;
// A class name is compared by its first bytes, as many as this, lower-cased into a buffer of that
// size: several times the longest word above; what a longer class name holds past them is not read.
constexpr std::size_t class_name_bytes = 64;

// Whether an href leads to a product page: not a fragment, script, mail or phone link, nor a
// cart, wish-list, compare, account or sharing action.
bool is_product_href(std::string_view href) noexcept
{
    href = trim(href);
    if (href.empty() || href.front() == '#') {
        return false;
    }
    for (const std::string_view scheme : non_page_schemes) {
        if (istarts_with(href, scheme)) {
            return false;
        }
    }
    if (href.size() > href_probe_bytes) {
        return std::ranges::none_of(action_href_parts, [href](std::string_view action) { return icontains(href, action); });
    }
    // Lower-cased once, so that each part is looked for with the library's fast search.
    std::array<char, href_probe_bytes> lowered{};
    std::ranges::transform(href, lowered.begin(), ascii_lower);
    const std::string_view text{lowered.data(), href.size()};
    return std::ranges::none_of(action_href_parts, [text](std::string_view action) {
        return text.find(action) != std::string_view::npos;
    });
}

bool contains_any(std::string_view text, std::span<const std::string_view> parts) noexcept
{
    return std::ranges::any_of(parts, [text](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

// Whether an id names a part of the page that is navigation, filters or the cart. Lower-cased
// once (as far as a class name is read), then searched with the library's fast search.
bool names_region(std::string_view id) noexcept
{
    std::array<char, class_name_bytes> lowered{};
    const std::size_t size = std::min(id.size(), lowered.size());
    std::ranges::transform(id.substr(0, size), lowered.begin(), ascii_lower);
    return contains_any(std::string_view{lowered.data(), size}, region_parts);
}

bool equals_any(std::string_view text, std::span<const std::string_view> words) noexcept
{
    return std::ranges::any_of(words, [text](std::string_view word) { return text == word; });
}

// The key a class list or name is cached by: its bytes, every digit written as 0.
void cache_key(std::string& key, std::string_view text)
{
    key.assign(text);
    for (char& c : key) {
        c = is_ascii_digit(c) ? '0' : c;
    }
}

// What one class name says.
ClassFacts class_name_facts(std::string_view name)
{
    std::array<char, class_name_bytes> lowered{};
    const std::size_t size = std::min(name.size(), lowered.size());
    std::ranges::transform(name.substr(0, size), lowered.begin(), ascii_lower);
    const std::string_view t{lowered.data(), size};
    ClassFacts facts;
    facts.hides = equals_any(t, hiding_classes);
    facts.slider_copy = equals_any(t, slider_copy_classes);
    facts.other_region = contains_any(t, region_parts);
    facts.names_product = contains_any(t, name_parts) && !contains_any(t, not_name_parts);
    facts.decoration = contains_any(t, decoration_parts);
    facts.names_brand = contains_any(t, brand_parts);
    facts.says_price = t.find("price") != std::string_view::npos;
    facts.action = contains_any(t, action_parts);
    facts.mark = contains_any(t, old_price_parts)         ? PriceMark::old
                 : contains_any(t, maybe_old_price_parts) ? PriceMark::maybe_old
                                                          : PriceMark::current;
    return facts;
}

// What a class list says: what any of its names says, an old price's mark before a perhaps old one.
ClassFacts class_facts(std::string_view list, ClassCache& cache)
{
    ClassFacts facts;
    any_token(list, [&facts, &cache](std::string_view name) {
        ClassFacts computed;
        const ClassFacts* known = nullptr;
        cache_key(cache.key, name);
        if (const auto found = cache.names.find(cache.key); found != cache.names.end()) {
            known = &found->second;
        } else {
            computed = class_name_facts(name);
            known = &computed;
            if (cache.names.size() < max_cached_class_names) {
                cache.names.emplace(cache.key, computed);
            }
        }
        const ClassFacts& own = *known;
        facts.hides = facts.hides || own.hides;
        facts.slider_copy = facts.slider_copy || own.slider_copy;
        facts.other_region = facts.other_region || own.other_region;
        facts.names_product = facts.names_product || own.names_product;
        facts.decoration = facts.decoration || own.decoration;
        facts.names_brand = facts.names_brand || own.names_brand;
        facts.says_price = facts.says_price || own.says_price;
        facts.action = facts.action || own.action;
        facts.mark = std::max(facts.mark, own.mark);
        return false;
    });
    return facts;
}

// The kind of an element, by its tag name.
Tag tag_of(const xmlNode* element) noexcept
{
    const std::string_view name = text_of(element->name);
    if (name.empty() || name.size() > max_tag_kind_name) {
        return Tag::other;
    }
    if (name.size() == 2 && ascii_lower(name[0]) == 'h' && name[1] >= '1' && name[1] <= '6') {
        return Tag::heading;
    }
    for (const TagKind& kind : tag_kinds) {
        // The first letters first: most names differ there, before any other is compared.
        if (kind.name.size() == name.size() && kind.name[0] == ascii_lower(name[0]) && iequals(name, kind.name)) {
            return kind.tag;
        }
    }
    return Tag::other;
}

}  // namespace

Traits traits_of(const xmlNode* element, ClassCache& cache)
{
    Traits traits;
    traits.tag = tag_of(element);
    const auto [css_class, href, id_attribute, style, hidden, role_attribute, itemprop_attribute, aria_hidden,
                price_type_attribute] =
        attributes(element, {"class", "href", "id", "style", "hidden", "role", "itemprop", "aria-hidden", "data-price-type"});
    const std::string_view id = id_attribute.value_or(""sv);
    const std::string_view role = role_attribute.value_or(""sv);
    const std::string_view itemprop = itemprop_attribute.value_or(""sv);
    const std::string_view price_type = price_type_attribute.value_or(""sv);
    traits.css_class = css_class.value_or(""sv);
    traits.hides = hidden.has_value() || (style && style_hides(*style));
    traits.aria_hidden = aria_hidden && iequals(trim(*aria_hidden), "true");
    cache_key(cache.key, traits.css_class);
    if (const auto cached = cache.lists.find(cache.key); cached != cache.lists.end()) {
        traits.facts = cached->second;
    } else {
        std::string list_key = cache.key;
        traits.facts = class_facts(traits.css_class, cache);
        if (cache.lists.size() < max_cached_class_lists) {
            cache.lists.emplace(std::move(list_key), traits.facts);
        }
    }
    traits.hides = traits.hides || traits.facts.hides;
    if (traits.tag == Tag::struck || icontains(price_type, "old")) {
        traits.facts.mark = PriceMark::old;
    }
    traits.name_property = has_token(itemprop, "name");
    traits.brand_property = has_token(itemprop, "brand");
    traits.price_property = icontains(itemprop, "price") && !icontains(itemprop, "currency");
    traits.facts.says_price = traits.facts.says_price || traits.price_property;
    if (traits.tag == Tag::nav) {
        traits.starts_region = true;
    } else if (traits.tag != Tag::page_frame) {
        traits.starts_region = traits.facts.other_region || iequals(role, "navigation") ||
                               any_token(id, [](std::string_view token) { return names_region(token); });
    }
    if (traits.tag == Tag::a && href && !traits.facts.action && is_product_href(*href)) {
        traits.product_href = *href;
    }
    return traits;
}

}  // namespace shop
