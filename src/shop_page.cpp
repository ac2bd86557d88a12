#include "shop_page.h"

#include <algorithm>
#include <array>
#include <iterator>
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
// A card's own text (the text outside the elements inside it) is a word or a few: a label, a
// dash between prices. An element whose own text runs to more words than this is running text, a
// paragraph with links and prices in it, not a card.
constexpr std::size_t max_card_own_words = 16;
// A heading shows a price when its words besides the price are a label at the most ("From",
// "Now", "Price"): with more, the price is part of a title.
constexpr std::size_t max_heading_price_letters = 6;
// Whether an image's alt text shows words is told by its first bytes: one that is no white space
// is enough.
constexpr std::size_t alt_probe_bytes = 64;

// The words of stickers, ribbons, ratings and buttons that a card shows beside its product's
// name, each written as is_badge_text compares them: lower case, digits and signs left out,
// words one blank apart ("Only 3 left!" is "only left", "-20% off" is "off"). In English and the
// languages of the shops the detector meets most: German, French, Spanish, Italian, Dutch,
// Portuguese and Polish. A name made of these words alone is no product's name.
constexpr std::string_view badge_phrases[] = {
    // English
    "sale", "on sale", "new", "new in", "new arrival", "just in", "hot", "hot deal", "deal", "top", "top seller",
    "bestseller", "best seller", "sold out", "out of stock", "in stock", "low stock", "only left", "limited",
    "exclusive", "online only", "free shipping", "free delivery", "clearance", "discount", "special offer",
    "offer", "promo", "pre order", "preorder", "coming soon", "back in stock", "trending", "popular", "featured",
    "off", "save", "up to off", "add to cart", "add to basket", "add to bag", "buy now", "buy", "shop now",
    "view", "view product", "quick view", "quick look", "quick shop", "details", "more", "read more", "learn more",
    "select options", "choose options", "review", "reviews", "rating", "out of",
    // German
    "neu", "neuheit", "angebot", "aktion", "ausverkauft", "in den warenkorb", "auf lager", "sparen", "reduziert",
    // French
    "nouveau", "nouveaut\xC3\xA9", "promotion", "soldes", "\xC3\xA9puis\xC3\xA9", "ajouter au panier", "en stock",
    "rupture de stock", "meilleure vente",
    // Spanish
    "nuevo", "novedad", "oferta", "rebajas", "agotado", "a\xC3\xB1" "adir al carrito", "comprar",
    "m\xC3\xA1s vendido",
    // Italian
    "novit\xC3\xA0", "offerta", "saldi", "esaurito", "aggiungi al carrello",
    // Dutch
    "nieuw", "aanbieding", "uitverkocht", "in winkelwagen", "op voorraad", "actie",
    // Portuguese
    "novo", "novidade", "promo\xC3\xA7\xC3\xA3o", "esgotado", "adicionar ao carrinho", "lan\xC3\xA7" "amento",
    // Polish
    "nowo\xC5\x9B\xC4\x87", "promocja", "wyprzeda\xC5\xBC", "do koszyka"};
// What a badge or a rating shows besides digits: a percentage, stars (black, white, half).
constexpr std::string_view rating_marks[] = {"%", "\xE2\x98\x85", "\xE2\x98\x86", "\xE2\xAF\xAA", "\xE2\xAD\x90"};
// The same in byte order, to be searched by halves.
constexpr auto sorted_badge_phrases = [] {
    std::array<std::string_view, std::size(badge_phrases)> sorted{};
    std::ranges::copy(badge_phrases, sorted.begin());
    std::ranges::sort(sorted);
    return sorted;
}();
// A badge's text is short: a longer one that happens to hold those words is a name.
constexpr std::size_t max_badge_bytes = 48;

// The words of a page's own controls, panels and section headings that a product page or an
// article repeats in blocks shaped like cards (a share box, the options panel beside the buy
// button, the other sellers' box, a review's score), written as badge_phrases writes them. A
// card named only by these words, the site's own name aside ("Other Sellers on Amazon",
// "Engadget Score"), is page furniture, no product. In the languages of badge_phrases.
constexpr std::string_view furniture_phrases[] = {
    // English
    "share", "share this", "share via e mail", "share via email", "email", "e mail", "email a friend",
    "tell a friend", "print", "options", "option", "product options", "selected option", "selected option s",
    "selected options", "choose an option", "select an option", "other sellers", "other sellers on",
    "more buying choices", "buying choices", "compare offers", "score", "our score", "review score", "user score",
    "verdict", "our verdict", "quantity", "qty", "total", "subtotal", "total price", "your price", "price",
    "order summary", "product details", "description", "specifications", "related items", "related products",
    "you may also like", "recently viewed", "item you viewed", "items you viewed", "customers also bought",
    "customers also viewed", "trade in", "trade in your item", "add items to cart", "add to wish list",
    "add to wishlist", "wish list", "wishlist", "sign in", "log in", "size guide", "size chart", "size charts",
    // German
    "teilen", "optionen", "menge", "gesamt", "gesamtpreis", "zwischensumme", "produktdetails", "beschreibung",
    "\xC3\xA4hnliche artikel", "zuletzt angesehen", "wunschliste", "merkzettel",
    // French
    "partager", "quantit\xC3\xA9", "sous total", "produits similaires",
    // Spanish
    "compartir", "opciones", "cantidad", "descripci\xC3\xB3n", "productos relacionados",
    // Italian
    "condividi", "opzioni", "quantit\xC3\xA0", "totale", "descrizione", "prodotti correlati",
    // Dutch
    "delen", "opties", "aantal", "totaal", "omschrijving", "beschrijving", "gerelateerde producten",
    // Portuguese
    "compartilhar", "partilhar", "op\xC3\xA7\xC3\xB5" "es", "quantidade", "descri\xC3\xA7\xC3\xA3o",
    "produtos relacionados",
    // Polish
    "udost\xC4\x99pnij", "opcje", "ilo\xC5\x9B\xC4\x87", "razem", "opis", "podobne produkty"};
constexpr auto sorted_furniture_phrases = [] {
    std::array<std::string_view, std::size(furniture_phrases)> sorted{};
    std::ranges::copy(furniture_phrases, sorted.begin());
    std::ranges::sort(sorted);
    return sorted;
}();

// The length of the character at `at` when it is a letter: an ASCII letter, or a character of
// two bytes or more outside the punctuation and symbol blocks (U+0080..U+00BF, U+2000..U+2BFF,
// where the stars, arrows and dashes are); 0 for anything else.
std::size_t letter_length(std::string_view text, std::size_t at) noexcept
{
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        return is_ascii_letter(text[at]) ? 1 : 0;
    }
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - at);
    const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0U;
    const bool symbol = byte < 0xC0 || byte == 0xC2 || (byte == 0xE2 && next < 0xB0);
    return symbol ? 0 : length;
}

bool has_letter(std::string_view text) noexcept
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (letter_length(text, at) > 0) {
            return true;
        }
    }
    return false;
}

// The text's words written as badge_phrases writes them, into `form`; empty when the text is
// longer than a badge's.
std::string_view phrase_form(std::string_view text, std::array<char, max_badge_bytes>& form) noexcept
{
    if (text.size() > max_badge_bytes) {
        return {};
    }
    std::size_t size = 0;  // a form is never longer than its text
    bool word_ended = false;  // a blank is written only before the next word
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t letter = letter_length(text, at); letter > 0) {
            if (word_ended && size > 0) {
                form[size++] = ' ';
            }
            word_ended = false;
            for (std::size_t i = 0; i < letter; ++i) {
                form[size++] = ascii_lower(text[at + i]);
            }
            at += letter;
        } else {
            word_ended = true;
            ++at;
        }
    }
    return {form.data(), size};
}

// Whether the text's words, written as badge_phrases writes them, are one of those phrases.
bool is_badge_phrase(std::string_view text)
{
    std::array<char, max_badge_bytes> room{};
    const std::string_view form = phrase_form(text, room);
    return !form.empty() && std::ranges::binary_search(sorted_badge_phrases, form);
}

// The words of a text (runs of bytes that are no white space and hold a letter), as far as `most`.
std::size_t words_in(std::string_view text, std::size_t most) noexcept
{
    std::size_t words = 0;
    bool in_word = false;
    bool letter = false;
    for (std::size_t at = 0; at <= text.size() && words < most; ++at) {
        if (at == text.size() || space_length(text, at) > 0) {
            words += in_word && letter ? 1 : 0;
            in_word = false;
            letter = false;
            continue;
        }
        in_word = true;
        letter = letter || is_ascii_letter(text[at]) || static_cast<unsigned char>(text[at]) >= 0xC0;
    }
    return words;
}

// Whether an element inside a name shows a badge of its own: its words are a badge's, or it has
// none and shows a percentage or stars ("-20%", "★★★★☆"). Digits alone stay: they are as often
// part of the name ("iPhone <b>15</b>").
bool is_badge_piece(std::string_view text)
{
    if (is_badge_phrase(text)) {
        return true;
    }
    return !has_letter(text) && std::ranges::any_of(rating_marks, [text](std::string_view mark) {
               return text.find(mark) != std::string_view::npos;
           });
}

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
        summary.names_brand = traits.facts.names_brand || traits.brand_property;
        summary.name_property = traits.name_property;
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
// What an element's text says of a price.
enum class PriceShown { none, price, title };

PriceShown shows_price(const Page& page, Summary& element, bool price_inside, bool price_in_own_piece,
                       bool title_inside)
{
    if (price_inside || element.unshown) {
        return PriceShown::none;
    }
    if (price_in_own_piece) {
        return PriceShown::price;
    }
    if (element.text_long) {
        return PriceShown::none;
    }
    const std::string_view text = trim(summary_text(page, element));
    if (const std::string_view core = element.core_empty ? std::string_view{} : price_core(text); !core.empty()) {
        // A title that names a price among its words ("Tents under $200"), and what holds it
        // without a price of its own, shows no price.
        if (title_inside) {
            return PriceShown::title;
        }
        if (element.tag == Tag::heading && !element.says_price) {
            const auto letters = static_cast<std::size_t>(std::ranges::count_if(text, is_ascii_letter) -
                                                          std::ranges::count_if(core, is_ascii_letter));
            return letters <= max_heading_price_letters ? PriceShown::price : PriceShown::title;
        }
        return PriceShown::price;
    }
    element.core_empty = true;
    return element.says_price && is_bare_amount(text) ? PriceShown::price : PriceShown::none;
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
        bool title_inside = false;  // a title naming a price is inside
        std::size_t text_children = 0;       // the elements inside whose text is in its text
        bool text_child_core_empty = false;  // the last of them holds no price's text
        const Summary* text_child = nullptr;  // the last of them
        bool price_in_own_piece = false;
        bool words = false;         // in the elements inside
        bool own_words = false;     // in its own text pieces
        std::size_t running_words = 0;  // the words of its own text pieces, as far as the bound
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
        if (self.tag == Tag::img) {
            const std::string_view alt = attribute(node, "alt").value_or("").substr(0, alt_probe_bytes);
            for (std::size_t at = 0; at < alt.size() && !words; at += std::max<std::size_t>(space_length(alt, at), 1)) {
                words = space_length(alt, at) == 0;
            }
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
                title_inside = title_inside || inner.titles_price;
                words = words || inner.shows_words;
                text_long = text_long || inner.text_long;
                if (!text_long) {
                    text.add_collapsed(summary_text(page, inner));
                }
                if (inner.text_long || inner.text_size > 0) {
                    ++text_children;
                    text_child_core_empty = inner.core_empty;
                    text_child = &inner;
                }
            } else if (is_text_piece(child) && !self.unshown) {
                const std::string_view piece = text_of(child->content);
                // Markup's indentation between elements is a piece of ASCII white space: a blank.
                if (piece.find_first_not_of(ascii_white_space) == std::string_view::npos) {
                    if (!text_long && !piece.empty()) {
                        text.add(" ");
                    }
                } else {
                    if (!text_long) {
                        text.add(piece);
                    }
                    if (!own_words) {
                        for (std::size_t at = 0; at < piece.size() && !own_words; ++at) {
                            own_words = space_length(piece, at) == 0;
                        }
                    }
                    if (running_words <= max_card_own_words) {
                        running_words += words_in(piece, max_card_own_words + 1 - running_words);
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
            // A wrapper's text is often the one element's inside it: kept once.
            if (text_children == 1 && !own_words && summary_text(page, *text_child) == text.view()) {
                self.text_start = text_child->text_start;
            } else {
                page.texts += text.view();
            }
        }
        self.href = href;
        self.several_hrefs = several_hrefs;
        self.running_text = running_words > max_card_own_words;
        self.links = static_cast<std::uint8_t>(std::min<std::size_t>(links, std::numeric_limits<std::uint8_t>::max()));
        // A wrapper whose whole text is one element's shows that element's price text, or none.
        self.core_empty = text_children == 1 && text_child_core_empty && !own_words && !text_long;
        const PriceShown shown = shows_price(page, self, price_inside, price_in_own_piece, title_inside);
        self.price_here = shown == PriceShown::price;
        self.titles_price = shown == PriceShown::title;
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

std::string shown_text(const Page& page, std::uint32_t position)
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
                if (inner.unshown || inner.hides || inner.decoration || inner.price_here ||
                    (!inner.text_long && (inner.text_size == 0 || is_badge_piece(summary_text(page, inner))))) {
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

bool is_badge_text(std::string_view text)
{
    return !has_letter(text) || is_badge_phrase(text);
}

SiteNames site_names_of(std::span<const std::string_view> names)
{
    SiteNames site;
    for (const std::string_view name : names) {
        std::array<char, max_badge_bytes> room{};
        const std::string_view form = phrase_form(name, room);
        if (form.empty() || std::ranges::find(site.forms, form) != site.forms.end()) {
            continue;
        }
        site.forms.emplace_back(form);
        for (std::size_t at = 0; at < form.size();) {
            const std::size_t end = std::min(form.find(' ', at), form.size());
            std::string word{form.substr(at, end - at)};
            if (std::ranges::find(site.words, word) == site.words.end()) {
                site.words.push_back(std::move(word));
            }
            at = end + 1;
        }
    }
    return site;
}

bool is_page_furniture(std::string_view text, const SiteNames& site)
{
    std::array<char, max_badge_bytes> room{};
    const std::string_view form = phrase_form(text, room);
    if (form.empty()) {
        return false;
    }
    if (std::ranges::find(site.forms, form) != site.forms.end()) {
        return true;  // the site's name alone
    }
    // The form without the site's words, one blank apart.
    std::string rest;
    for (std::size_t at = 0; at < form.size();) {
        const std::size_t end = std::min(form.find(' ', at), form.size());
        const std::string_view word = form.substr(at, end - at);
        if (std::ranges::find(site.words, word) == site.words.end()) {
            rest += rest.empty() ? "" : " ";
            rest += word;
        }
        at = end + 1;
    }
    return std::ranges::binary_search(sorted_furniture_phrases, std::string_view{rest});
}

}  // namespace shop
