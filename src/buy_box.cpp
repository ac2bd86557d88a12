#include "buy_box.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <span>
#include <vector>

#include "ascii.h"
#include "class_words.h"
#include "labelled_ids.h"
#include "main_heading.h"
#include "main_product.h"
#include "money.h"
#include "shop_price_text.h"
#include "text.h"
#include "visibility.h"

namespace {

using namespace std::string_view_literals;

// ---------------------------------------------------------------------------------------------
// Tables

// The buy box is what follows the main heading up to the add-to-cart control: past this many
// elements after the heading a control or a price belongs to another part of the page (the
// reviews, the related products). A product page's heading, price and control are a few hundred
// elements apart at the most in the shared pages.
constexpr std::size_t max_buy_box_elements = 1500;
// The stock message often stands just after the control ("In stock. Ships in 2 days").
constexpr std::size_t elements_after_cart = 60;
// A listing's cards: the next card's price comes within this many elements, and a page that
// writes this many other prices as it writes the chosen one shows cards.
constexpr std::size_t max_card_span = 120;
constexpr std::size_t min_cards_alike = 3;
// A stock message this close after the price (in elements) says whether that price can be paid.
constexpr std::size_t stock_message_after_price = 12;
// With no control on the page, the buy box is taken to be this long.
constexpr std::size_t buy_box_without_cart = 600;
// Texts longer than these are sentences and descriptions, not a control, a price or a label.
constexpr std::size_t max_control_text = 64;
constexpr std::size_t max_phrase_text = 200;
// How many elements around a price are looked at for what says it is no price to pay (an old
// price's class on the element around the amount).
constexpr int price_context_levels = 3;

// The words (in the classes and ids of a price or the elements around it, and in its own text)
// of a price that is not the one to pay: the old, list or "was" price, a saving, a per-unit
// price, an instalment, shipping.
constexpr std::string_view not_the_price_words[] = {
    "old",      "was",        "strike",   "strikethrough", "striked", "cross",    "crossed",  "compare",
    "list",     "msrp",       "rrp",      "srp",           "original", "orig",    "save",     "saving",
    "savings",  "discount",   "unit",     "per",           "installment", "installments", "instalment",
    "monthly",  "month",      "mo",       "shipping",      "ship",     "delivery", "before",  "previous",
    "standard", "retail",     "off",      "statt",         "uvp",      "antes",   "bespaar",  "ahorra",
    "payment",  "payments",   "klarna",   "afterpay",      "financing", "deposit"};
// Words of the price to pay when an old one stands beside it: the sale price, "now", "our price",
// "you pay".
constexpr std::string_view sale_price_words[] = {"sale", "now", "special", "current", "final", "deal", "offer",
                                                 "our", "pay", "promo", "reduced", "actual", "new", "highlight",
                                                 "selling", "oferta", "aanbieding", "angebot", "promo\xC3\xA7\xC3\xA3o"};
// The buy box's first prices are its price group (an old price, the sale price, a saving); a
// sale price further on is another product's.
constexpr std::size_t price_group_size = 4;
// ... and stand within this many elements of each other: an old and a new price share a box.
constexpr std::size_t max_price_group_span = 40;
// Words of a price that is the regular one: the price to pay unless a sale price stands beside it.
constexpr std::string_view regular_price_words[] = {"regular", "reg", "normal"};
// Elements whose text is struck through: an old price.
constexpr std::string_view struck_elements[] = {"del", "s", "strike"};

// What an add-to-cart control says, in the shop languages of the corpus (English, Spanish,
// Portuguese, Dutch, German, Ukrainian, Serbian) and French and Italian, in small letters.
constexpr std::string_view cart_phrases[] = {
    "add to cart", "add to bag", "add to basket", "add to shopping bag", "add to trolley", "buy now", "buy it now",
    "add to order", "pre-order now", "preorder now",
    "añadir al carrito", "añadir a la cesta", "agregar al carrito", "comprar ahora", "adicionar ao carrinho",
    "comprar agora", "in winkelwagen", "in de winkelwagen", "toevoegen aan winkelwagen", "in den warenkorb",
    "in den einkaufswagen", "jetzt kaufen", "ajouter au panier", "aggiungi al carrello",
    "\xD0\xB4\xD0\xBE\xD0\xB4\xD0\xB0\xD1\x82\xD0\xB8 \xD0\xB2 \xD0\xBA\xD0\xBE\xD1\x88\xD0\xB8\xD0\xBA",  // додати в кошик
    "\xD0\xBA\xD1\x83\xD0\xBF\xD0\xB8\xD1\x82\xD0\xB8",                                                  // купити
    "dodaj u korpu", "\xD0\xB4\xD0\xBE\xD0\xB4\xD0\xB0\xD1\x98 \xD1\x83 \xD0\xBA\xD0\xBE\xD1\x80\xD0\xBF\xD1\x83",  // додај у корпу
};
// The same as a control's id, class or name writes it, its letters run together.
constexpr std::string_view cart_names[] = {"addtocart", "addtobag", "addtobasket", "addtotrolley", "buynow",
                                           "btncart", "addtoshoppingbag"};

// The elements and the class words of a product's choices: the sizes, colours and variants
// a shopper picks from, each of which may be sold out while the product is not.
constexpr std::string_view choice_elements[] = {"li", "label", "fieldset", "option", "optgroup"};
constexpr std::string_view choice_words[] = {"swatch", "swatches", "size", "sizes", "variant", "variants",
                                             "option", "options", "color", "colour", "colors", "colours"};

// What a page says of a product it cannot sell now, in small letters: a text is compared case
// folded ("ÉPUISÉ", "НЕТ В НАЛИЧИИ"). The languages above, and Russian.
constexpr std::string_view out_of_stock_phrases[] = {
    "out of stock", "sold out", "currently unavailable", "no longer available", "notify me when available",
    "email me when available", "notify me when in stock", "temporarily unavailable", "not available online",
    "unavailable online", "available in store only", "item sold out",
    "agotado", "sin stock", "sin existencias", "esgotado", "indispon\xC3\xADvel", "uitverkocht", "niet op voorraad",
    "niet leverbaar", "ausverkauft", "nicht verf\xC3\xBC" "gbar", "nicht lieferbar", "nicht auf lager",
    "rupture de stock", "\xC3\xA9puis\xC3\xA9", "indisponible", "non disponible", "no disponible", "esaurito",
    "non disponibile",
    "\xD0\xBD\xD0\xB5\xD0\xBC\xD0\xB0\xD1\x94 \xD0\xB2 \xD0\xBD\xD0\xB0\xD1\x8F\xD0\xB2\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD1\x96",  // немає в наявності
    "nema na stanju", "\xD0\xBD\xD0\xB5\xD0\xBC\xD0\xB0 \xD0\xBD\xD0\xB0 \xD1\x81\xD1\x82\xD0\xB0\xD1\x9A\xD1\x83",  // нема на стању
    "\xD0\xBD\xD0\xB5\xD1\x82 \xD0\xB2 \xD0\xBD\xD0\xB0\xD0\xBB\xD0\xB8\xD1\x87\xD0\xB8\xD0\xB8",  // нет в наличии
};
// Texts that begin so say what happens if the product is out of stock, not that it is.
constexpr std::string_view conditional_starts[] = {"if ", "when ", "should ", "in case ", "wenn ", "falls ", "si ", "als "};
// The same in a class or id, letters run together.
constexpr std::string_view out_of_stock_names[] = {"soldout", "outofstock", "oos", "unavailable"};
// What a page says of a product in stock, in small letters; read after the phrases above, many of
// which hold one of these ("niet op voorraad", "немає в наявності"): a text that says it is out
// of stock says so whatever in-stock phrase it holds.
constexpr std::string_view in_stock_phrases[] = {
    "in stock", "available online", "ships in", "en stock", "en existencia", "disponible", "em estoque",
    "op voorraad", "auf lager", "lieferbar", "disponibile",
    "\xD0\xB2 \xD0\xBD\xD0\xB0\xD1\x8F\xD0\xB2\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD1\x96",  // в наявності
    "na stanju", "\xD0\xBD\xD0\xB0 \xD1\x81\xD1\x82\xD0\xB0\xD1\x9A\xD1\x83",  // на стању
    "\xD0\xB2 \xD0\xBD\xD0\xB0\xD0\xBB\xD0\xB8\xD1\x87\xD0\xB8\xD0\xB8",  // в наличии
};

// A text that is only a label, or ends with one, is short ("Manufacturer part number:").
constexpr std::size_t max_label_alone = 48;
// Product-id fields: inputs named so, and data attributes.
constexpr std::string_view id_field_names[] = {"sku", "productid", "product_id", "product-id", "prodid", "itemid",
                                               "item_id", "productcode"};
// The sku's attributes before the product id's: an element with both gives the sku, the id a
// shopper sees, not the platform's internal one ("prd9780393609394").
constexpr std::string_view id_data_attributes[] = {"data-sku", "data-sku-id", "data-product-sku", "data-product-id",
                                                   "data-productid"};
// Fields whose name holds this are the sku's; of the buy box's fields, these are read first.
constexpr std::string_view sku_field_word = "sku";

// What stands between a product's name and what a longer form of it adds: the site's name, a
// variant.
constexpr std::string_view name_separators[] = {" | ", " - ", " : ", " \xE2\x80\x93 ", " \xE2\x80\x94 ", ", "};

// A page with no h1 that shows words may head its product with a lower heading, in the block a
// shop template writes one product's details in ("product__details__text", "product-detail",
// "single-product"), with its price and add-to-cart control: the heading is the main one when
// one such block holds all three a few levels up from it, and only one lower heading is so
// placed (a listing's cards each are).
constexpr std::string_view lower_heading_elements[] = {"h2", "h3"};
constexpr std::string_view details_block_words[] = {"detail", "details", "single"};
constexpr int details_block_levels = 3;
// ... but not in a popup that shows a listed product's details when asked ("quick view"), kept
// closed until then: an element around it with one of these class words, role=dialog or
// aria-hidden=true.
constexpr std::string_view popup_words[] = {"modal", "quickview", "popup", "lightbox", "dialog"};

// Words shorter than this ("a", "of", "de") tell nothing of whether two names are one.
constexpr std::size_t min_shared_word = 3;

// The elements a page writes a price's cents in.
constexpr std::string_view cents_words[] = {"cents", "cent", "decimal", "decimals", "fraction"};

// ---------------------------------------------------------------------------------------------
// Words

// Whether a plain decimal amount is nothing ("0", "0.00"): a placeholder, never a price.
bool is_zero(std::string_view amount)
{
    return amount.find_first_not_of("0.") == std::string_view::npos;
}

// The letters and digits of a text run together, lower case: "add-to-cart" gives "addtocart".
std::string squashed(std::string_view text)
{
    std::string letters;
    for (const char c : text) {
        if (is_ascii_letter(c) || is_ascii_digit(c)) {
            letters += ascii_lower(c);
        }
    }
    return letters;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&table)[N])
{
    return std::ranges::any_of(table, [text](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

// ---------------------------------------------------------------------------------------------
// The walk over the visible page

// The attributes the walk reads of every element, read in one pass over its attributes: those
// that say whether it is shown, and those that say what it is.
struct Attributes {
    ShowingAttributes showing;
    std::optional<std::string_view> classes, type, id, itemprop, role;
};

Attributes attributes_of(const xmlNode* element) noexcept
{
    static constexpr std::string_view names[] = {"hidden", "style", "class", "type", "id", "itemprop", "role"};
    const auto [hidden, style, classes, type, id, itemprop, role] = attributes(element, names);
    return {{hidden, style, classes, type}, classes, type, id, itemprop, role};
}

struct PriceSeen {
    std::size_t position = 0;
    std::size_t last = 0;  // the position of its last element inside
    Money money;
    bool excluded = false;  // not the price to pay
    bool regular = false;   // the regular price: a sale price beside it comes first
    bool sale = false;      // says it is the price to pay now
    std::string_view classes;  // its class attribute, as written
};

struct CartSeen {
    std::size_t position = 0;
    bool enabled = true;
    const xmlNode* form = nullptr;  // the form it sends
};

// The form an element is in, null for none. A control's form is a few levels up; a page nested
// thousands deep is not climbed for it.
constexpr int max_form_levels = 64;

const xmlNode* form_of(const xmlNode* element)
{
    int level = 0;
    for (const xmlNode* around = element->parent; around != nullptr && around->type == XML_ELEMENT_NODE && level < max_form_levels;
         around = around->parent, ++level) {
        if (is_element(around, "form")) {
            return around;
        }
    }
    return nullptr;
}

struct PhraseSeen {
    std::size_t position = 0;
    bool out_of_stock = false;
    bool strong = false;  // on a control, or in an element named for it
};

struct IdSeen {
    std::size_t position = 0;
    LabelledId id;
    const xmlNode* form = nullptr;  // a field's form
    bool sku_named = false;         // a field named for the sku, not for the product id
};

struct Seen {
    std::vector<const xmlNode*> headings;
    std::vector<const xmlNode*> lower_headings;  // read only on a page whose h1 elements show no words
    std::vector<PriceSeen> prices;
    std::vector<CartSeen> carts;
    std::vector<PhraseSeen> phrases;
    std::vector<IdSeen> ids;
    std::vector<IdSeen> id_fields;
    std::vector<std::string> amounts;  // every amount the page shows with a currency, as plain decimals
    // Whether the page may have inputs, and each of the product-id data attributes, as the
    // parser's names tell: most pages write none of the attributes, and asking every element
    // for each costs.
    bool may_have_inputs = true;
    std::array<bool, std::size(id_data_attributes)> may_have_data_attribute{};
    bool may_have_id_fields = true;
    // The text nodes near a heading, for the stock words read in the buy box once it is found.
    std::vector<const xmlNode*> texts;
    // Where the last h1 stands: prices, controls and texts are read only near one (the buy box is
    // where a heading is), the rest of the page only kept for what may be asked of it later.
    std::optional<std::size_t> last_heading;
    std::vector<std::pair<std::size_t, std::string_view>> price_classes;  // every price element's class
    std::vector<const xmlNode*> far_amounts;  // prices and texts with a digit away from every heading
    // The words of the shop's name (its og:site_name and the page's title), which the labels of
    // its own ids begin with ("Walmart #").
    std::vector<std::string> site_words;
};

std::size_t last_element_inside(const xmlNode* element)
{
    const xmlNode* last = element;
    for (;;) {
        const xmlNode* child = last->last;
        while (child != nullptr && child->type != XML_ELEMENT_NODE) {
            child = child->prev;
        }
        if (child == nullptr) {
            return position_of(last);
        }
        last = child;
    }
}

bool is_price_element(const Attributes& own)
{
    return std::ranges::any_of(std::array{own.classes, own.id, own.itemprop},
                               [](const auto& value) { return value && icontains(*value, "price"); });
}

// A price's text as a reader sees it: the cents a page writes in an element of their own
// ("$31<sup>57</sup>", "<span class=cents>57</span>") after a decimal point.
std::string price_text(const xmlNode* element)
{
    std::string text;
    bool cents_follow = false;  // an element of cents has begun and its text is still to come
    std::size_t budget = 8 * shop::max_price_text;
    for (Walk walk = walk_from(element->children); walk.node != nullptr && budget > 0 && text.size() <= shop::max_price_text;
         --budget) {
        const xmlNode* node = walk.node;
        if (node->type == XML_ELEMENT_NODE) {
            if (is_hidden(node)) {
                advance(walk, true);
                continue;
            }
            const std::string_view before = trim_end(text, ascii_white_space);
            const bool cents = is_element(node, "sup") || any_word_in(words_of(class_and_id(node)), cents_words);
            if (cents && !before.empty() && is_ascii_digit(before.back())) {
                text.resize(before.size());
                cents_follow = true;
            }
        } else if (is_text_piece(node)) {
            const std::string_view piece = text_of(node->content);
            const std::string_view start = trim_start(piece, ascii_white_space);
            if (cents_follow && !start.empty()) {
                // The cents' own text may bring its decimal mark: "7<span class=cents>.99</span>".
                if (is_ascii_digit(start.front())) {
                    text += '.';
                    text += start;
                } else {
                    text += piece;
                }
                cents_follow = false;
            } else {
                text += piece;
            }
        }
        advance(walk);
    }
    return collapse_space(text, shop::max_price_text + 1);
}

// How a price element is written, to tell a card's repeated markup: its class, else the class of
// the nearest element around it that has one (a card's "<span class=theprice><span
// itemprop=price>").
std::string_view written_class(const xmlNode* element)
{
    int level = 0;
    for (const xmlNode* around = element; around != nullptr && around->type == XML_ELEMENT_NODE && level <= price_context_levels;
         around = around->parent, ++level) {
        if (const auto classes = attribute(around, "class"); classes && !trim(*classes, ascii_white_space).empty()) {
            return *classes;
        }
    }
    return {};
}

void see_price(const xmlNode* element, std::string_view language, Seen& seen)
{
    const std::string text = price_text(element);
    if (text.empty() || text.size() > shop::max_price_text) {
        return;
    }
    const std::string_view core = shop::price_core(text);
    if (core.empty()) {
        return;
    }
    std::optional<Money> money = read_markup_price(core, PriceForm::shown, language);
    if (!money || money->currency.empty() || is_zero(money->amount)) {
        return;
    }
    // The machine-readable amount beside the shown one, as schema.org writes it, where it reads.
    if (const auto content = attribute(element, "content")) {
        if (const std::optional<Money> written = read_price(*content, PriceForm::structured, language);
            written && !is_zero(written->amount)) {
            money->amount = written->amount;
        }
    }
    seen.amounts.push_back(money->amount);
    PriceSeen price{position_of(element), last_element_inside(element), std::move(*money), false, false, false, {}};
    const std::vector<std::string> own_words = words_of(text);
    price.excluded = any_word_in(own_words, not_the_price_words);
    price.sale = any_word_in(own_words, sale_price_words);
    price.classes = written_class(element);
    const xmlNode* around = element;
    for (int level = 0; level <= price_context_levels && around != nullptr && around->type == XML_ELEMENT_NODE;
         ++level, around = around->parent) {
        const std::vector<std::string> words = words_of(class_and_id(around));
        const bool struck =
            std::ranges::any_of(struck_elements, [around](std::string_view name) { return is_element(around, name); });
        price.excluded = price.excluded || struck || any_word_in(words, not_the_price_words);
        price.regular = price.regular || any_word_in(words, regular_price_words);
        price.sale = price.sale || any_word_in(words, sale_price_words);
    }
    seen.prices.push_back(std::move(price));
}

// Whether an element is one of a product's choices (a size, a colour, a variant in a list of
// them): its stock word is that choice's, not the product's ("XL - sold out").
bool is_choice(const xmlNode* element)
{
    int level = 0;
    for (const xmlNode* around = element; around != nullptr && around->type == XML_ELEMENT_NODE && level <= price_context_levels;
         around = around->parent, ++level) {
        if (std::ranges::any_of(choice_elements, [around](std::string_view name) { return is_element(around, name); }) ||
            any_word_in(words_of(class_and_id(around)), choice_words)) {
            return true;
        }
    }
    return false;
}

bool is_control(const xmlNode* element, const Attributes& own)
{
    if (is_element(element, "button") || is_element(element, "a")) {
        return true;
    }
    if (is_element(element, "input")) {
        return own.type && (iequals(*own.type, "submit") || iequals(*own.type, "button") || iequals(*own.type, "image"));
    }
    return own.role && iequals(*own.role, "button");
}

void see_control(const xmlNode* element, Seen& seen)
{
    std::string said = is_element(element, "input") ? std::string{attribute(element, "value").value_or(""sv)}
                                                     : shown_text(element, max_control_text + 1);
    for (const std::string_view name : {"title"sv, "aria-label"sv, "alt"sv}) {
        said += ' ';
        said += attribute(element, name).value_or(""sv);
    }
    const std::string lower = case_folded(collapse_space(said, 4 * max_control_text));
    const std::string names = squashed(class_and_id(element) + std::string{attribute(element, "name").value_or(""sv)});
    const bool says_out_of_stock = contains_any(lower, out_of_stock_phrases);
    if (says_out_of_stock) {
        if (!is_choice(element)) {
            seen.phrases.push_back({position_of(element), true, true});
        }
        return;
    }
    const bool says_cart = contains_any(lower, cart_phrases) || (!is_element(element, "a") && contains_any(names, cart_names));
    if (!says_cart) {
        return;
    }
    const auto disabled = attribute(element, "disabled");
    const auto aria_disabled = attribute(element, "aria-disabled");
    const bool enabled = !disabled && !(aria_disabled && iequals(*aria_disabled, "true")) &&
                         !has_token(attribute(element, "class").value_or(""sv), "disabled");
    seen.carts.push_back({position_of(element), enabled, form_of(element)});
}

void see_id_field(const xmlNode* element, Seen& seen)
{
    if (!seen.may_have_id_fields) {
        return;
    }
    if (seen.may_have_inputs && is_element(element, "input")) {
        for (const std::string_view name : {"name"sv, "id"sv}) {
            const auto own = attribute(element, name);
            const auto value = attribute(element, "value");
            if (own && value && std::ranges::find(id_field_names, ascii_lowered(*own)) != std::end(id_field_names)) {
                const std::string_view id = trim(*value, ascii_white_space);
                if (id.size() >= min_id_length && id.size() <= max_id_length) {
                    seen.id_fields.push_back({position_of(element), {IdKind::sku, std::string{id}}, form_of(element),
                                              icontains(*own, sku_field_word)});
                    return;
                }
            }
        }
    }
    for (std::size_t i = 0; i < std::size(id_data_attributes); ++i) {
        if (!seen.may_have_data_attribute[i]) {
            continue;
        }
        if (const auto value = attribute(element, id_data_attributes[i])) {
            const std::string_view id = trim(*value, ascii_white_space);
            if (id.size() >= min_id_length && id.size() <= max_id_length) {
                seen.id_fields.push_back({position_of(element), {IdKind::sku, std::string{id}}, nullptr,
                                          icontains(id_data_attributes[i], sku_field_word)});
                return;
            }
        }
    }
}




// A label whose value is the next text's start (a plain pair, not an optional, which GCC's
// uninitialized-use warning misreads here).
struct PendingLabel {
    bool pending = false;
    IdKind kind = IdKind::sku;
};

// Whether a text holds a run of capitals as long as an id written in them ("GLOWROLL").
bool capitals_run(std::string_view text)
{
    std::size_t run = 0;
    for (const char c : text) {
        run = c >= 'A' && c <= 'Z' ? run + 1 : 0;
        if (run == min_capitals_id) {
            return true;
        }
    }
    return false;
}

// The stock words of a text of the buy box.
void see_phrases(const xmlNode* node, Seen& seen)
{
    const std::string lower = case_folded(collapse_space(text_of(node->content), max_phrase_text));
    const bool conditional = std::ranges::any_of(conditional_starts, [&lower](std::string_view start) { return lower.starts_with(start); });
    const std::size_t position = position_of(node->parent);
    if (conditional) {
        // "If sold out, select a size to join the waitlist": no statement of stock.
    } else if (contains_any(lower, out_of_stock_phrases)) {
        if (!is_choice(node->parent)) {
            const std::string names = squashed(class_and_id(node->parent));
            seen.phrases.push_back({position, true, contains_any(names, out_of_stock_names)});
        }
    } else if (contains_any(lower, in_stock_phrases)) {
        seen.phrases.push_back({position, false, false});
    }
}

// Whether an element stands where a buy box may: after a heading, within the longest buy box.
bool near_heading(const Seen& seen, std::size_t position)
{
    return seen.last_heading && position >= *seen.last_heading &&
           position - *seen.last_heading <= max_buy_box_elements + elements_after_cart;
}

// The amount a short text shows with a currency, if any.
std::optional<std::string> shown_amount(std::string_view text, std::string_view language)
{
    if (text.size() > shop::max_price_text || !std::ranges::any_of(text, is_ascii_digit)) {
        return std::nullopt;
    }
    const std::string_view core = shop::price_core(text);
    if (core.empty()) {
        return std::nullopt;
    }
    std::optional<Money> money = read_price(core, PriceForm::shown, language);
    if (!money || money->currency.empty()) {
        return std::nullopt;
    }
    return std::move(money->amount);
}

// The part of an id a page writes after an empty element, the mark between drawn by its style
// sheet ("Item #489021<span class="fake-hyphen"></span>A55" shows "489021-A55"): the next text
// when the text ends with no blank, only empty elements stand between, and that text is one word
// with a digit. Empty for none.
std::string_view id_continued(const xmlNode* node)
{
    const std::string_view own = text_of(node->content);
    if (own.empty() || ascii_white_space.find(own.back()) != std::string_view::npos) {
        return {};
    }
    const xmlNode* next = node->next;
    bool skipped = false;
    while (next != nullptr && next->type == XML_ELEMENT_NODE && next->children == nullptr) {
        next = next->next;
        skipped = true;
    }
    if (!skipped || next == nullptr || next->type != XML_TEXT_NODE) {
        return {};
    }
    const std::string_view word = trim_end(text_of(next->content), ascii_white_space);
    const bool one_word = !word.empty() && word.size() <= max_id_length &&
                          std::ranges::all_of(word, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); });
    return one_word && std::ranges::any_of(word, is_ascii_digit) ? word : std::string_view{};
}

void see_text(const xmlNode* node, std::string_view language, bool near, Seen& seen, PendingLabel& pending_label)
{
    const std::string_view raw = trim(text_of(node->content), ascii_white_space);
    if (raw.size() > 4 * max_phrase_text || raw.empty()) {
        return;
    }
    // Most texts of a page hold no id, label or price: they are passed over before any copy.
    const bool digits = std::ranges::any_of(raw, is_ascii_digit);
    const bool capitals = capitals_run(raw);
    if (!near && !digits && !capitals && !pending_label.pending) {
        if (raw.size() <= max_label_alone) {
            // Collapsed first: a label may end with a no-break space ("Item#:&nbsp;").
            if (const auto kind = label_alone(collapse_space(raw, max_label_alone), seen.site_words)) {
                pending_label = {true, *kind};
            }
        }
        return;
    }
    const std::string text = collapse_space(raw, max_phrase_text);
    const std::size_t position = position_of(node->parent);
    if (pending_label.pending) {
        if (auto value = id_value(text)) {
            seen.ids.push_back({position, {pending_label.kind, std::move(*value)}});
        }
        pending_label.pending = false;
    }
    if (near) {
        seen.texts.push_back(node);
        if (auto amount = shown_amount(text, language)) {
            seen.amounts.push_back(std::move(*amount));
        }
    } else if (digits && text.size() <= shop::max_price_text) {
        seen.far_amounts.push_back(node);
    }
    // An id holds a digit or is written in capitals; a label alone is short.
    const bool may_hold_id = digits || capitals;
    if (auto id = may_hold_id ? labelled_id(text, seen.site_words) : std::nullopt) {
        if (const std::string_view more = id_continued(node); !more.empty() && text.ends_with(id->value) &&
                                                                 id->value.size() + more.size() <= max_id_length) {
            id->value += more;
        }
        seen.ids.push_back({position, std::move(*id)});
    } else if (const auto kind = text.size() <= max_label_alone ? label_alone(text, seen.site_words) : std::nullopt) {
        pending_label = {true, *kind};
    }
}

// The visible page, read near its h1 elements; with `lower`, near its lower headings too.
Seen see_page(const Document& document, const PageMetadata& metadata, std::string_view language, bool lower)
{
    Seen seen;
    const xmlNode* root = document.root();
    if (root == nullptr) {
        return seen;
    }
    const std::optional<std::string> title = metadata.title == nullptr ? std::nullopt : get_node_content(metadata.title);
    for (const std::optional<std::string_view> names : {meta_content(metadata, "og:site_name"), std::optional<std::string_view>{title}}) {
        if (names) {
            std::ranges::move(folded_words(collapse_space(*names, max_phrase_text)), std::back_inserter(seen.site_words));
        }
    }
    // Most pages write none of the product-id attributes: one look at the parser's names then
    // spares asking every element for them.
    seen.may_have_inputs = may_have_name(document, "input");
    for (std::size_t i = 0; i < std::size(id_data_attributes); ++i) {
        seen.may_have_data_attribute[i] = may_have_name(document, id_data_attributes[i]);
    }
    seen.may_have_id_fields = seen.may_have_inputs || std::ranges::any_of(seen.may_have_data_attribute, std::identity{});
    PendingLabel pending_label;
    for (Walk walk = walk_from(root->children); walk.node != nullptr;) {
        const xmlNode* node = walk.node;
        if (node->type == XML_ELEMENT_NODE) {
            const Attributes own = attributes_of(node);
            if (is_hidden(node, own.showing)) {
                if (is_element(node, "input")) {
                    see_id_field(node, seen);  // a form's hidden field is what it sends, never shown
                }
                advance(walk, true);
                continue;
            }
            if (is_element(node, "h1") && seen.headings.size() < max_headings) {
                seen.headings.push_back(node);
                seen.last_heading = position_of(node);
            } else if (lower && seen.lower_headings.size() < max_headings &&
                       std::ranges::any_of(lower_heading_elements, [node](std::string_view name) { return is_element(node, name); })) {
                seen.lower_headings.push_back(node);
                seen.last_heading = position_of(node);
            }
            const bool near = near_heading(seen, position_of(node));
            if (is_price_element(own)) {
                seen.price_classes.emplace_back(position_of(node), written_class(node));
                if (near) {
                    see_price(node, language, seen);
                } else {
                    seen.far_amounts.push_back(node);
                }
            }
            if (near && is_control(node, own)) {
                see_control(node, seen);
            }
            see_id_field(node, seen);
        } else if (is_text_piece(node) && node->parent != nullptr && node->parent->type == XML_ELEMENT_NODE) {
            see_text(node, language, near_heading(seen, position_of(node->parent)), seen, pending_label);
        }
        advance(walk);
    }
    return seen;
}

// ---------------------------------------------------------------------------------------------
// What the seen parts make

bool in_popup(const xmlNode* element)
{
    int level = 0;
    for (const xmlNode* around = element->parent; around != nullptr && around->type == XML_ELEMENT_NODE && level < max_form_levels;
         around = around->parent, ++level) {
        const auto role = attribute(around, "role");
        const auto aria_hidden = attribute(around, "aria-hidden");
        if ((role && iequals(*role, "dialog")) || (aria_hidden && iequals(*aria_hidden, "true")) ||
            any_word_in(words_of(class_and_id(around)), popup_words)) {
            return true;
        }
    }
    return false;
}

// The lower heading that heads the page's product (see details_block_words), null for none.
const xmlNode* details_heading(const Seen& seen)
{
    const xmlNode* found = nullptr;
    for (const xmlNode* heading : seen.lower_headings) {
        const std::size_t start = position_of(heading);
        const xmlNode* block = heading->parent;
        for (int level = 0; block != nullptr && block->type == XML_ELEMENT_NODE && level < details_block_levels;
             ++level, block = block->parent) {
            if (any_word_in(words_of(class_and_id(block)), details_block_words)) {
                break;
            }
        }
        if (block == nullptr || block->type != XML_ELEMENT_NODE || !any_word_in(words_of(class_and_id(block)), details_block_words) ||
            shown_text(heading, max_control_text).empty() || in_popup(heading)) {
            continue;
        }
        const std::size_t end = last_element_inside(block);
        const auto in_block = [start, end](std::size_t position) { return position > start && position <= end; };
        const bool priced = std::ranges::any_of(seen.prices, [&](const PriceSeen& price) { return in_block(price.position); });
        const bool cart = std::ranges::any_of(seen.carts, [&](const CartSeen& control) { return in_block(control.position); });
        if (priced && cart) {
            if (found != nullptr) {
                return nullptr;
            }
            found = heading;
        }
    }
    return found;
}

// Whether two names share no word of a few letters: one is no form of the other (a site's name
// where the product's should be).
bool share_no_word(std::string_view a, std::string_view b)
{
    const std::string first = comparable_name(a);
    const std::string second = comparable_name(b);
    bool shared = false;
    any_token(first, [&](std::string_view word) {
        shared = word.size() >= min_shared_word && any_token(second, [word](std::string_view other) { return other == word; });
        return shared;
    });
    return !shared;
}

// Whether the shown name is the shopper's rather than the structured one: the structured name is
// the shown one with more around it that is not the name (the brand before it where the heading
// does not show it, the site's name or a variant after a separator ("Robe - Free size"), an id
// after it ("Desk Item # 101095")), or the heading shows the brand before the structured name.
bool is_name_with_more(std::string_view written, std::string_view shown, const std::optional<std::string>& brand)
{
    const std::string whole = comparable_name(written);
    const std::string name = comparable_name(shown);
    if (whole == name) {
        return false;
    }
    if (whole.size() > name.size() && whole.starts_with(name)) {
        const std::string_view after = std::string_view{whole}.substr(name.size());
        return std::ranges::any_of(name_separators, [after](std::string_view separator) { return after.starts_with(separator); }) ||
               (after.starts_with(' ') && begins_with_id_label(after.substr(1)) && labelled_id(after).has_value());
    }
    if (brand && name.ends_with(whole)) {
        // The heading shows the brand before the name: the shopper's name is the heading's.
        const std::string_view before = std::string_view{name}.substr(0, name.size() - whole.size());
        return trim(before, " -|:") == comparable_name(*brand);
    }
    if (brand && whole.ends_with(name)) {
        const std::string_view before = std::string_view{whole}.substr(0, whole.size() - name.size());
        return trim(before, " -|:") == comparable_name(*brand);
    }
    // The shown name inside the structured one, word for word, with more on both sides (the
    // shop's name before it and its price after, as some shops write og:title): the heading's.
    for (std::size_t at = whole.find(name); at != std::string::npos && at > 0; at = whole.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (whole[at - 1] == ' ' && end < whole.size() && whole[end] == ' ') {
            return true;
        }
    }
    return false;
}

// Whether the structured name is the heading's whole text (the site's name after it or not),
// with what the shopper does not read as the name still in it: a line over the name, a text
// kept for screen readers, an id ("Details about Electric Massage Chair").
bool is_whole_heading(std::string_view written, std::string_view heading_text)
{
    const std::string whole = comparable_name(written);
    const std::string heading = comparable_name(heading_text);
    if (heading.empty() || !whole.starts_with(heading)) {
        return false;
    }
    const std::string_view after = std::string_view{whole}.substr(heading.size());
    return after.empty() ||
           std::ranges::any_of(name_separators, [after](std::string_view separator) { return after.starts_with(separator); });
}

// Whether the structured name is a shortening of the shown one: every word of it is one of the
// shown name's, which has more ("Lexmark MS317dn Printer - 35SC060" for the heading "Lexmark
// MS317dn Printer - 1200 x 1200 DPI, 35 PPM - 35SC060").
bool is_shortened_name(std::string_view written, std::string_view shown)
{
    const std::vector<std::string> written_words = folded_words(written);
    const std::vector<std::string> shown_words = folded_words(shown);
    return !written_words.empty() && shown_words.size() > written_words.size() &&
           std::ranges::all_of(written_words, [&shown_words](const std::string& word) {
               return std::ranges::find(shown_words, word) != shown_words.end();
           });
}

}  // namespace



// Whether the page shows the amount anywhere with a currency: near its heading (read already)
// or elsewhere (read now, as only a price the buy box contradicts is looked for).
bool page_shows_amount(const ShownProduct& shown, std::string_view amount)
{
    const auto same = [amount](const std::string& shown_amount) { return same_amount(shown_amount, amount); };
    if (std::ranges::any_of(shown.amounts, same)) {
        return true;
    }
    return std::ranges::any_of(shown.far_amounts, [&](const xmlNode* node) {
        const std::optional<std::string> far =
            node->type == XML_ELEMENT_NODE ? shown_amount(price_text(node), shown.language)
                                           : shown_amount(collapse_space(text_of(node->content), max_phrase_text), shown.language);
        return far && same(*far);
    });
}

bool shows_a_product(const ShownProduct& shown)
{
    // A letter: an ASCII one, or the lead byte of a letter of another script (the lead bytes
    // 0xE2 are of punctuation, arrows and symbols).
    const bool named = shown.name && std::ranges::any_of(*shown.name, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return is_ascii_letter(c) || (byte >= 0xC3 && byte != 0xE2 && byte < 0xF0);
    });
    return named && shown.price && !shown.card_price && (shown.has_cart || shown.availability);
}

void add_shown_product(ProductDetails& details, const ShownProduct& shown, std::span<const std::string> offered)
{
    for (std::optional<std::string>* id : {&details.sku, &details.mpn, &details.gtin}) {
        if (*id) {
            **id = without_id_label(std::move(**id));
        }
    }
    // A structured price the shopper sees nowhere on the page (another product's, a stale one, a
    // range's end) gives way to the buy box's.
    // Only a buy box that is one (a price under the heading with its add-to-cart control)
    // overrules; related products may write their prices as it does, so likeness to other
    // prices does not count against it here.
    const bool unseen_price = details.price && shown.price && shown.has_cart &&
                              !same_amount(*details.price, *shown.price) && !page_shows_amount(shown, *details.price);
    // Of the several amounts the structured data gives for the product (its offers, its sources),
    // the one the buy box shows beside its control is the one to pay.
    const bool offered_price = details.price && shown.price && shown.has_cart && !same_amount(*details.price, *shown.price) &&
                               std::ranges::any_of(offered, [&shown](const std::string& amount) { return same_amount(amount, *shown.price); });
    if (offered_price) {
        details.price = shown.price;
        if (!details.currency) {
            details.currency = shown.currency;
        }
    } else if (shown.price && (!details.price || unseen_price)) {
        details.price = shown.price;
        if (!details.currency || (!shown.shared_sign && shown.currency)) {
            details.currency = shown.currency;
        }
    } else if (!details.currency && shown.price && details.price && same_amount(*details.price, *shown.price)) {
        details.currency = shown.currency;  // the structured price as the buy box shows it, with its sign
    }
    if (shown.availability && (!details.availability || (shown.availability_certain && details.availability != shown.availability))) {
        details.availability = shown.availability;
    }
    for (const auto& [member, own] : {std::pair{&ProductDetails::sku, &shown.sku}, std::pair{&ProductDetails::mpn, &shown.mpn},
                                      std::pair{&ProductDetails::gtin, &shown.gtin}}) {
        if (!(details.*member) && *own) {
            details.*member = *own;
        }
    }
    if (shown.name) {
        if (!details.name) {
            details.name = shown.name;
        } else if (shown.name->size() >= min_name_inside && (is_name_with_more(*details.name, *shown.name, details.brand) ||
                                                              is_whole_heading(*details.name, shown.heading_text))) {
            details.name = shown.name;
        } else if (shown.heading_titled && (share_no_word(*details.name, *shown.name) || is_shortened_name(*details.name, *shown.name))) {
            // "Costco Wholesale" for a massage table the heading and the title name.
            details.name = shown.name;
        }
    }
}

ShownProduct read_shown_product(const Document& document, const PageMetadata& metadata, std::string_view language)
{
    ShownProduct shown;
    Seen seen = see_page(document, metadata, language, false);
    MainHeading main = main_heading(seen.headings, metadata);
    if (main.heading == nullptr || shown_text(main.heading, max_control_text).empty()) {
        // No h1 that shows words: the page is read again near its lower headings, for one that
        // heads a product's details.
        Seen lower = see_page(document, metadata, language, true);
        if (const xmlNode* found = details_heading(lower)) {
            main = main_heading(std::span{&found, 1}, metadata);
            seen = std::move(lower);
        }
    }
    const xmlNode* heading = main.heading;
    shown.heading_titled = main.titled;
    if (heading != nullptr) {
        shown.heading = heading;
        shown.name = heading_name(heading);
        shown.heading_text = shown_text(heading, max_phrase_text);
    }
    // The buy box: from the heading to just past the first add-to-cart control after it.
    const std::size_t start = heading == nullptr ? 0 : position_of(heading);
    const auto cart = std::ranges::find_if(seen.carts, [start](const CartSeen& c) {
        return c.position > start && c.position - start <= max_buy_box_elements;
    });
    const bool has_cart = heading != nullptr && cart != seen.carts.end();
    const std::size_t end = has_cart ? cart->position + elements_after_cart : start + buy_box_without_cart;
    const auto inside = [&](std::size_t position) { return heading != nullptr && position >= start && position <= end; };
    shown.has_cart = has_cart;

    // The price: of the buy box's price group, the first that says it is the sale price, else the
    // first plain one, else the regular one. A price whose element holds another price's is their
    // container, not a price.
    std::vector<const PriceSeen*> group;
    for (std::size_t i = 0; i < seen.prices.size() && group.size() < price_group_size; ++i) {
        const PriceSeen& price = seen.prices[i];
        const bool container = i + 1 < seen.prices.size() && seen.prices[i + 1].position <= price.last;
        const bool near = group.empty() || price.position - group.front()->position <= max_price_group_span;
        if (inside(price.position) && !container && near) {
            group.push_back(&price);
        }
    }
    const PriceSeen* chosen = nullptr;
    for (const auto wanted : {+[](const PriceSeen& p) { return !p.excluded && p.sale && !p.regular; },
                              +[](const PriceSeen& p) { return !p.excluded && !p.regular; },
                              +[](const PriceSeen& p) { return !p.excluded; }}) {
        const auto found = std::ranges::find_if(group, [wanted](const PriceSeen* p) { return wanted(*p); });
        if (found != group.end()) {
            chosen = *found;
            break;
        }
    }
    // A price written like several others (the same class), or soon followed by one of another
    // amount written alike (neither an old price), is a card's: a listing repeats its card's
    // markup, a product page writes its buy box once (and its related products further down).
    const auto cards_alike = [&seen](const PriceSeen& price) {
        if (trim(price.classes, ascii_white_space).empty()) {
            return false;
        }
        const auto alike = std::ranges::count_if(seen.price_classes, [&price](const auto& other) {
            return other.second == price.classes && (other.first < price.position || other.first > price.last);
        });
        const bool next_card = std::ranges::any_of(seen.prices, [&price](const PriceSeen& other) {
            return other.classes == price.classes && other.position > price.last &&
                   other.position - price.position <= max_card_span && !other.excluded &&
                   !same_amount(other.money.amount, price.money.amount);
        });
        return next_card || static_cast<std::size_t>(alike) >= min_cards_alike;
    };
    if (chosen != nullptr) {
        shown.card_price = cards_alike(*chosen);
        shown.price = chosen->money.amount;
        shown.currency = chosen->money.currency;
        shown.shared_sign = chosen->money.shared_sign;
        shown.price_position = chosen->position;
    }
    shown.amounts = std::move(seen.amounts);
    shown.far_amounts = std::move(seen.far_amounts);
    shown.language = language;

    // Availability from the buy box's words and its control.
    for (const xmlNode* text : seen.texts) {
        if (inside(position_of(text->parent))) {
            see_phrases(text, seen);
        }
    }
    std::ranges::stable_sort(seen.phrases, {}, &PhraseSeen::position);
    bool out_of_stock = false;
    bool strong_out_of_stock = false;
    bool in_stock_words = false;
    for (const PhraseSeen& phrase : seen.phrases) {
        if (inside(phrase.position)) {
            out_of_stock = out_of_stock || phrase.out_of_stock;
            strong_out_of_stock = strong_out_of_stock || (phrase.out_of_stock && phrase.strong);
            in_stock_words = in_stock_words || !phrase.out_of_stock;
        }
    }
    const bool enabled_cart = has_cart && std::ranges::any_of(seen.carts, [&](const CartSeen& c) {
                                  return c.enabled && inside(c.position);
                              });
    // A stock message right after the price is the buy box's own, whatever control follows.
    const bool out_of_stock_at_price = shown.price && std::ranges::any_of(seen.phrases, [&](const PhraseSeen& phrase) {
        return phrase.out_of_stock && phrase.position > shown.price_position &&
               phrase.position - shown.price_position <= stock_message_after_price &&
               (!has_cart || phrase.position < cart->position);
    });
    if (heading == nullptr) {
        // No heading, no buy box.
    } else if (out_of_stock_at_price || (strong_out_of_stock && (!enabled_cart || !in_stock_words))) {
        // The shop's own sold-out message (a control, or an element named for it) with no word of
        // stock against it outweighs a control left in place, often a bundle's or a related product's.
        shown.availability = "OutOfStock";
        shown.availability_certain = true;
    } else if (enabled_cart && !out_of_stock) {
        shown.availability = "InStock";
        shown.availability_certain = true;
    } else if (out_of_stock && !has_cart) {
        shown.availability = "OutOfStock";
        shown.availability_certain = true;
    } else if (has_cart || in_stock_words) {
        shown.availability = "InStock";
    } else if (out_of_stock) {
        shown.availability = "OutOfStock";
    }

    // Ids: labelled ones in the buy box first, then anywhere, then the product-id fields.
    const auto take = [&shown](const LabelledId& id) {
        std::optional<std::string>& member = id.kind == IdKind::sku ? shown.sku : id.kind == IdKind::mpn ? shown.mpn : shown.gtin;
        if (!member) {
            member = id.value;
        }
    };
    for (const IdSeen& id : seen.ids) {
        if (inside(id.position)) {
            take(id.id);
        }
    }
    for (const IdSeen& id : seen.ids) {
        take(id.id);
    }
    // A field counts in the buy box or in the form its add-to-cart control sends; elsewhere it is
    // a related product's. A field named for the sku is the shop's own id; one named for the
    // product id is the platform's, kept apart.
    const xmlNode* cart_form = has_cart ? cart->form : nullptr;
    for (const IdSeen& id : seen.id_fields) {
        if (inside(id.position) || (cart_form != nullptr && id.form == cart_form)) {
            if (id.sku_named) {
                take(id.id);
            } else if (!shown.product_id) {
                shown.product_id = id.id.value;
            }
        }
    }
    return shown;
}
