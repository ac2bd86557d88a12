#include "shop_card_fields.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "document.h"
#include "shop_price_text.h"
#include "text.h"

namespace shop {

namespace {

// The name candidates of a card tried before giving up on a kind (headings and name classes, then
// the product link's text): a candidate whose shown text is empty (an icon, a hidden copy) gives
// way to the next, and a card that has not shown its name in four has none of that kind.
constexpr int max_name_tries = 4;
// The prices of a card looked at for the one to pay: a card shows a handful (the old, the sale,
// a unit and a member price); the bound keeps the search short in a block with many.
constexpr std::size_t max_card_prices = 16;
// A label the cards of a group share: on two cards at the least, and on at least half of the
// group (a sticker such as "Bestseller" is on every card of its slider; the names of different
// products that differ only in a number, "Tent 2P" and "Tent 3P", are on a few of a listing).
constexpr std::size_t min_group_cards_labelled = 2;
constexpr Share min_labelled_share{1, 2};

// A brand shown above the name is a word or a few: a longer text there is no brand.
constexpr std::size_t max_brand_bytes = 64;
// What an element's text is (a brand, the product's name) is told by its own markup or by that of
// an element inside it whose text is all of its own, looked for among the first few inside: a
// heading wraps its text in a link and a span or two ("<h2><a><span class=brand>").
constexpr std::size_t max_wrapped_elements = 8;
// The text between the two prices of a range is a separator, a few bytes; it is read as far as
// this, enough for any of them with blanks around.
constexpr std::size_t max_range_separator = 32;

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
        const Summary& element = page.summaries[position];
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

std::string image_alt(const Page& page, std::uint32_t first, std::uint32_t last)
{
    std::string alt;
    std::size_t budget = walk_budget;
    walk_range(page, first, last, [&](std::uint32_t position, bool hidden, PriceMark) {
        const xmlNode* node = page.elements[position];
        if (!alt.empty() || budget == 0) {
            return false;
        }
        --budget;
        if (!hidden && page.summaries[position].tag == Tag::img) {
            alt = collapse_space(attribute(node, "alt").value_or(""), max_name_bytes);
            if (is_badge_text(alt)) {
                alt.clear();
            }
        }
        return true;
    });
    return alt;
}

// The letters of a name, ASCII case aside, without its digits, signs and blanks: the labels a
// shop numbers ("TOP-Hit Nr. 1", "TOP-Hit Nr. 2") have one form.
std::string label_form(std::string_view name)
{
    std::string form;
    for (const char c : name) {
        if (is_ascii_letter(c) || static_cast<unsigned char>(c) >= 0x80) {
            form += ascii_lower(c);
        }
    }
    return form;
}

// A card's name, and where it came from.
struct CardName {
    std::string text;
    std::uint32_t position = none;  // the heading or name element it is the text of
    bool apart_from_link = false;   // that element neither holds the card's product link nor is in it
    bool shown = false;             // shown on the card: a heading's, a name element's or a link's text
};

// Whether the element at `position` holds the card's product link or is inside it.
bool touches_product_link(const Page& page, std::uint32_t card, std::uint32_t position)
{
    const std::string_view href = page.summaries[card].href;
    if (page.summaries[position].href == href) {
        return true;
    }
    for (std::uint32_t up = page.summaries[position].parent; up != none && up > card; up = page.summaries[up].parent) {
        if (page.summaries[up].own_href == href) {
            return true;
        }
    }
    return false;
}

// Whether the element shows only what `says` it is: it says so itself, or an element among the
// first few inside it does and shows the same text.
template <typename Says>
bool shows_only(const Page& page, std::uint32_t position, Says&& says)
{
    const Summary& element = page.summaries[position];
    if (says(element)) {
        return true;
    }
    if (element.text_long) {
        return false;
    }
    const std::string_view text = trim(summary_text(page, element));
    const std::uint32_t last = std::min<std::uint32_t>(element.last, position + max_wrapped_elements);
    for (std::uint32_t inner = position + 1; inner <= last && !text.empty(); ++inner) {
        const Summary& wrapped = page.summaries[inner];
        if (says(wrapped) && !wrapped.text_long && trim(summary_text(page, wrapped)) == text) {
            return true;
        }
    }
    return false;
}

// Whether the element is the brand or vendor a card shows with the name (its class or itemprop
// says so, and it is as short as a brand): a brand line written as a heading above the name's own
// heading ("<h2 itemprop=brand>" then "<h3 itemprop=name>") is no name.
bool is_brand_line(const Page& page, std::uint32_t position)
{
    const Summary& element = page.summaries[position];
    if (element.text_long || trim(summary_text(page, element)).size() > max_brand_bytes) {
        return false;
    }
    return shows_only(page, position, [](const Summary& inner) { return inner.names_brand && !inner.name_property; });
}

// A brand or vendor the card shows on its own just before the name at `name` (the first shown
// text before it that is not around it): its text, else nothing.
std::string brand_before(const Page& page, std::uint32_t card, std::uint32_t name)
{
    std::size_t budget = walk_budget;
    for (std::uint32_t position = name; position-- > card + 1 && budget > 0; --budget) {
        const Summary& element = page.summaries[position];
        if (element.last >= name) {
            continue;  // around the name
        }
        if (element.unshown || inside_hidden(page, position) || element.decoration || element.price_here ||
            (!element.text_long && element.text_size == 0)) {
            continue;
        }
        for (std::uint32_t up = position; up != none && up > card && page.summaries[up].last < name;
             up = page.summaries[up].parent) {
            if (page.summaries[up].names_brand) {
                std::string brand = shown_text(page, up);
                return brand.size() <= max_brand_bytes && !is_badge_text(brand) ? brand : std::string{};
            }
        }
        return {};
    }
    return {};
}

// The name as the card shows it: the first heading or element named for the title or name,
// else the text of a product link, else a product link's title or its image's alt text. A badge's
// text is no name, nor one of `labels` (label_form) on an element apart from the product link.
CardName card_name(const Page& page, std::uint32_t card, const std::vector<std::string>& labels)
{
    const Summary& element = page.summaries[card];
    CardName name;
    std::size_t budget = walk_budget;
    // A microdata product's own name property, shown on the card, is its name: the markup says so,
    // whatever heading (a brand's, a category's) comes before it.
    walk_range(page, card + 1, element.last, [&](std::uint32_t position, bool hidden, PriceMark) {
        const Summary& inner = page.summaries[position];
        if (!name.text.empty() || budget == 0 || hidden) {
            return false;
        }
        --budget;
        if (inner.product_name && (inner.text_long || inner.text_size > 0) && !inner.price_here) {
            std::string text = shown_text(page, position);
            if (!is_badge_text(text)) {
                name = {std::move(text), position, !touches_product_link(page, card, position), true};
            }
            return false;
        }
        return true;
    });
    if (!name.text.empty()) {
        return name;
    }
    int attempts = 0;
    budget = walk_budget;
    walk_range(page, card + 1, element.last, [&](std::uint32_t position, bool hidden, PriceMark) {
        const Summary& inner = page.summaries[position];
        if (!name.text.empty() || attempts >= max_name_tries || budget == 0 || hidden) {
            return false;
        }
        --budget;
        if ((inner.tag == Tag::heading || inner.names_brand) && is_brand_line(page, position)) {
            return false;  // the brand, and the name it holds as a microdata Brand item
        }
        if ((inner.text_long || inner.text_size > 0) && !inner.price_here &&
            (inner.tag == Tag::heading || inner.names_product)) {
            ++attempts;
            std::string text = shown_text(page, position);
            const bool apart = !touches_product_link(page, card, position);
            if (is_badge_text(text) || (apart && std::ranges::find(labels, label_form(text)) != labels.end())) {
                return false;
            }
            name = {std::move(text), position, apart, true};
            return name.text.empty();
        }
        return true;
    });
    if (!name.text.empty()) {
        return name;
    }
    attempts = 0;
    budget = walk_budget;
    std::string link_title;
    walk_range(page, card, element.last, [&](std::uint32_t position, bool hidden, PriceMark) {
        const Summary& inner = page.summaries[position];
        if (!name.text.empty() || attempts >= max_name_tries || budget == 0 || hidden) {
            return false;
        }
        --budget;
        if (inner.tag == Tag::a && !inner.href.empty() && inner.href == element.href) {
            if (link_title.empty()) {
                link_title = collapse_space(attribute(page.elements[position], "title").value_or(""), max_name_bytes);
                if (is_badge_text(link_title)) {
                    link_title.clear();
                }
            }
            if (inner.text_long || inner.text_size > 0) {
                ++attempts;
                if (std::string text = shown_text(page, position); !is_badge_text(text)) {
                    name.text = std::move(text);
                    name.shown = true;
                }
                return false;
            }
        }
        return true;
    });
    if (name.text.empty()) {
        name.text = !link_title.empty() ? std::move(link_title) : image_alt(page, card, element.last);
    }
    return name;
}

// The card's name with the brand it shows above it, as the shopper reads the two; a name that
// holds the brand already stays as it is, and so does one the microdata gives (itemprop="name"):
// the markup says that it is the product's whole name, the brand a property apart.
std::string with_brand(const Page& page, std::uint32_t card, const CardName& name)
{
    if (name.position == none ||
        shows_only(page, name.position, [](const Summary& inner) { return inner.name_property; })) {
        return name.text;
    }
    const std::string brand = brand_before(page, card, name.position);
    if (brand.empty() || icontains(name.text, brand)) {
        return name.text;
    }
    return brand + " " + name.text;
}

// All text inside a node, hidden or not, white space collapsed and trimmed; bounded.
std::string raw_text(const Page& page, const xmlNode* node, std::size_t limit)
{
    CollapsedText text{limit};
    std::size_t budget = walk_budget;
    const xmlNode* at = node->children;
    while (at != nullptr && budget > 0 && !text.full()) {
        --budget;
        if (is_text_piece(at)) {
            text.add(text_of(at->content));
        }
        if (at->type == XML_ELEMENT_NODE && at->children != nullptr &&
            page.summaries[position_of(at)].tag != Tag::unshown && page.summaries[position_of(at)].tag != Tag::script) {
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
    return std::move(text).text();
}

// Two current prices side by side in one element, joined by a dash or "to": a price range,
// kept whole.
std::optional<std::string> price_range(const Page& page, std::uint32_t holder)
{
    const Summary& element = page.summaries[holder];
    if (element.prices != 2 || element.text_long || element.mark != PriceMark::current) {
        return std::nullopt;
    }
    std::string between;
    int prices_seen = 0;
    for (const xmlNode* child = page.elements[holder]->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            const Summary& inner = page.summaries[position_of(child)];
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
    if (prices_seen != 2 || !is_range_separator(collapse_space(between, max_range_separator))) {
        return std::nullopt;
    }
    return std::string{trim(summary_text(page, element))};
}

// A price shown in a form screen readers skip (aria-hidden: cents set as a superscript, say)
// beside a hidden copy that states it plainly: the plain one.
std::optional<std::string> spoken_price(const Page& page, std::uint32_t shown)
{
    const Summary& element = page.summaries[shown];
    if (!element.aria_hidden) {
        return std::nullopt;
    }
    for (const xmlNode* child = page.elements[element.parent]->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        const Summary& inner = page.summaries[position_of(child)];
        if (inner.hides && !inner.unshown) {
            std::string text = raw_text(page, child, max_price_text);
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
    const Summary& element = page.summaries[card];
    std::optional<std::uint32_t> best;
    PriceMark best_mark = PriceMark::old;
    std::size_t seen = 0;
    walk_range(page, card + 1, element.last, [&](std::uint32_t position, bool hidden, PriceMark mark) {
        const Summary& inner = page.summaries[position];
        if (hidden || inner.prices == 0 || seen >= max_card_prices || best_mark == PriceMark::current) {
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
    if (!best && element.price_here) {
        best = card;  // the card's own text shows it: "<li><a>Tent</a> $5</li>"
    }
    if (!best) {
        return {};
    }
    const Summary& price = page.summaries[*best];
    std::string text = price.text_long ? std::string{} : std::string{trim(summary_text(page, price))};
    if (price.text_long) {
        // The price is one of the element's own text pieces.
        for (const xmlNode* child = page.elements[*best]->children; child != nullptr; child = child->next) {
            if (is_text_piece(child)) {
                const std::string piece = collapse_space(text_of(child->content), max_price_text);
                if (!price_core(piece).empty()) {
                    text = piece;
                    break;
                }
            }
        }
    }
    if (*best == card) {
        return std::string{price_core(text)};
    }
    if (price.parent != none && price.parent > card) {
        // The innermost element around the price that holds another one.
        std::uint32_t holder = price.parent;
        while (holder > card && page.summaries[holder].prices == 1) {
            holder = page.summaries[holder].parent;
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

}  // namespace

std::vector<Entry> card_entries(const Page& page, const std::vector<Card>& cards, const SiteNames& site)
{
    std::vector<CardName> names;
    names.reserve(cards.size());
    for (const Card& card : cards) {
        names.push_back(card_name(page, card.position, {}));
    }
    // A name apart from the product link that most cards of one group share, numbers aside, is a
    // label of theirs ("Bestseller", "TOP-Hit Nr. 1"): those cards are named again without it,
    // when they show another name (a product link's text, say).
    for (std::size_t first = 0; first < cards.size();) {
        std::size_t end = first;
        std::unordered_map<std::string, std::size_t> counts;
        for (; end < cards.size() && cards[end].group == cards[first].group; ++end) {
            if (names[end].apart_from_link) {
                ++counts[label_form(names[end].text)];
            }
        }
        std::vector<std::string> labels;
        for (const auto& [form, count] : counts) {
            if (count >= min_group_cards_labelled && !form.empty() && at_least(count, end - first, min_labelled_share)) {
                labels.push_back(form);
            }
        }
        for (std::size_t i = first; i < end && !labels.empty(); ++i) {
            if (names[i].apart_from_link && std::ranges::find(labels, label_form(names[i].text)) != labels.end()) {
                if (CardName again = card_name(page, cards[i].position, labels); again.shown) {
                    names[i] = std::move(again);
                }
            }
        }
        first = end;
    }
    std::vector<Entry> found;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const std::uint32_t position = cards[i].position;
        const Summary& element = page.summaries[position];
        if (element.slider_copy) {
            continue;
        }
        Entry entry{position, with_brand(page, position, names[i]), card_price(page, position),
                    std::string{trim(element.href, ascii_white_space)}, inside_hidden(page, position), {},
                    cards[i].shares_link};
        if (!entry.name.empty() && is_page_furniture(entry.name, site)) {
            entry.name.clear();
            entry.furniture = true;
        }
        if (!entry.name.empty() || !entry.price.empty()) {
            found.push_back(std::move(entry));
        }
    }
    return found;
}

}  // namespace shop
