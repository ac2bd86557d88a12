// The page as the shop products detector reads it: the document's elements, each with what its
// own markup says and a summary of what it shows, computed once from the elements inside it (its
// text as far as a price's length, its prices, its links to products). The summaries are kept by
// the elements' positions in the document's list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "document.h"
#include "shop_price_text.h"
#include "shop_traits.h"

namespace shop {

// The position of no element: the parent of the root.
constexpr std::uint32_t none = UINT32_MAX;

// An element's summary keeps its shown text as far as a price's text can run: a longer text is
// no price, and the summaries of a whole page stay small.
constexpr std::size_t summary_text_limit = max_price_text;
// The longest name, or any other text a product entry keeps, in bytes; a longer text is cut at a
// character boundary. The longest name on a card of the shared listings is 179 bytes.
constexpr std::size_t max_name_bytes = 400;
// Every text walk inside a card visits at most this many nodes, so that nested candidates cannot
// make the work grow with the square of the page. The largest card of the shared listings and
// pages holds 114 nodes.
constexpr std::size_t walk_budget = 2048;

// A share of a count, compared without division.
struct Share {
    std::size_t part;
    std::size_t of;
};

constexpr bool at_least(std::size_t count, std::size_t total, Share share) noexcept
{
    return count * share.of >= share.part * total;
}

// What the detector knows of one element.
struct Summary {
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
    bool titles_price = false;  // a title that names a price among its words, or what holds only it
    bool core_empty = false;    // its text is known to hold no price's text (see price_core)
    bool shows_words = false;   // shows text, or an image's alt text, besides prices
    bool several_hrefs = false;
    bool running_text = false;  // its own text is running text, many words long
    std::uint8_t links = 0;     // product links in it, itself included, at most 255
    std::uint32_t prices = 0;   // shown price elements in it, itself included
    std::string_view href;      // the first product link in it, itself included
    // Its own markup
    Tag tag = Tag::other;
    PriceMark mark = PriceMark::current;
    bool names_product = false;  // its class or itemprop says it holds the name
    bool decoration = false;     // a badge, button or rating
    bool names_brand = false;    // its class or itemprop says it holds the brand
    bool name_property = false;  // itemprop="name": the markup's own word that it holds the name whole
    bool product_name = false;   // the name property of a microdata product (set by the caller)
    bool says_price = false;     // its class or itemprop says it holds a price
    bool aria_hidden = false;
    std::string_view own_href;   // a link to a product: its href
};

struct Page {
    // The document's elements from its root element to the last one inside it: the detector
    // reads only the root's tree, not an element that libxml2 put after it (of a page that
    // opens a second html element). Each element's position is the document's.
    std::span<xmlNode* const> elements;
    std::vector<Summary> summaries;  // by position
    std::string texts;               // every element's summary text, one after another
};

// The elements of the document's root tree, summarised; no elements when it has no root.
Page read_page(const Document& document);

inline std::string_view summary_text(const Page& page, const Summary& summary) noexcept
{
    return std::string_view{page.texts}.substr(summary.text_start, summary.text_size);
}

// Whether the element, or anything holding it, hides it from the eye.
inline bool inside_hidden(const Page& page, std::uint32_t position) noexcept
{
    return page.summaries[position].hides || page.summaries[position].in_hidden;
}

// The shown text of an element, white space collapsed and trimmed, leaving out what hides
// itself, the card's decorations, its prices and the elements inside that show nothing but a
// badge's text (see is_badge_text). Bounded in length and in the nodes it visits.
std::string shown_text(const Page& page, std::uint32_t position);

// Whether a text is no product's name but a badge's, a ribbon's, a rating's or a button's: it
// holds no letter ("-20%", "★★★★☆ (12)"), or its words are those of a sticker or a button
// ("Sale", "New", "20% off", "Sold out", "Add to cart"), in one of the languages shops write.
bool is_badge_text(std::string_view text);

// The site's own names (its host's name, og:site_name, the site's part of the page's title), each
// written as badge phrases are compared (lower case, without digits and signs), and their words.
struct SiteNames {
    std::vector<std::string> forms;
    std::vector<std::string> words;
};
SiteNames site_names_of(std::span<const std::string_view> names);

// Whether a card's name is no product's but the page's own furniture: the words of its controls,
// panels and section headings ("Share via e-mail", "Selected Option(s)"), the site's own words
// aside ("Other Sellers on Amazon", "Engadget Score"), or one of the site's names alone.
bool is_page_furniture(std::string_view text, const SiteNames& site);

}  // namespace shop
