#include "shop_traits.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>

#include "ascii.h"
#include "document.h"
#include "text.h"

namespace shop {

namespace {

using namespace std::string_view_literals;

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

// The kind of an element, by its tag name.
Tag tag_of(const xmlNode* element) noexcept
{
    const std::string_view name = text_of(element->name);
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

}  // namespace

Traits traits_of(const xmlNode* element, ClassCache& cache)
{
    Traits traits;
    traits.tag = tag_of(element);
    const auto [css_class, href, id_attribute, style, hidden, role_attribute, itemprop_attribute, itemscope,
                aria_hidden, price_type_attribute] =
        attributes(element, {"class", "href", "id", "style", "hidden", "role", "itemprop", "itemscope", "aria-hidden",
                             "data-price-type"});
    const std::string_view id = id_attribute.value_or(""sv);
    const std::string_view role = role_attribute.value_or(""sv);
    const std::string_view itemprop = itemprop_attribute.value_or(""sv);
    const std::string_view price_type = price_type_attribute.value_or(""sv);
    traits.css_class = css_class.value_or(""sv);
    traits.hides = hidden.has_value() || (style && style_hides(*style));
    traits.microdata = itemprop_attribute.has_value() || itemscope.has_value();
    traits.aria_hidden = aria_hidden && iequals(trim(*aria_hidden), "true");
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

}  // namespace shop
