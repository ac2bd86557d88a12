// The products each source of the shop products detector gives (the cards, microdata, JSON-LD),
// and how the entries of several sources become one list: by the product's link, at the place
// its card has on the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "offers.h"
#include "shop_page.h"

namespace shop {

// One product as a source gives it; an empty field is one the source does not know.
struct Entry {
    std::uint32_t position = 0;  // where on the page (element position) the product is
    std::string name;
    std::string price;  // as the page shows it: a card's price, a microdata price written with its currency
    std::string url;    // as written
    bool hidden = false;
    OfferPrice offer;   // the price as the structured data gives it
    bool own_place = false;  // a card whose group shares one link: its own entry, whatever its link
    // A card named by the page's furniture (is_page_furniture), its name left empty: no product,
    // unless the structured data names one at its link.
    bool furniture = false;
};

// Adds the ISO 4217 code that a text is ("usd" too) to the currencies, unless they hold it.
void add_currency(std::vector<std::string>& currencies, std::string_view text);

// The schema.org types of one product a shopper buys: Product and the types derived from it, less
// a group of variants and a model, which are many products (each given as a product of its own).
inline constexpr std::string_view one_product_types[] = {"Product", "IndividualProduct", "SomeProducts", "Vehicle",
                                                         "Car", "Motorcycle"};
// The types of a page, or of its main entity, that say it lists things: a page that says so may
// show a single product card and still be a listing.
inline constexpr std::string_view listing_types[] = {"ItemList", "CollectionPage", "OfferCatalog", "SearchResultsPage"};

// What the page's structured data says beyond its products: the currencies it prices in (ISO
// 4217 codes, each once) and whether it calls the page a list of things.
struct StructuredEntries {
    std::vector<Entry> entries;
    std::vector<std::string> currencies;
    bool says_listing = false;
};

// One entry per product: the cards' entries (in page order) and then the structured data's
// folded into one list, in page order. A card whose link (or, without a link, whose name) is a
// known card's is that product shown again: the visible copy's fields win over a hidden one's,
// else the first fills in what it lacks from the later. A structured-data product is the known
// entry of its link, else of its name (a card that shows it, as the data links it elsewhere or
// not at all), and fills in what that entry lacks; any other product is an entry of its own, at
// its own place. A card of a group that links every card to one page is an entry of its own.
std::vector<Entry> merged_entries(std::vector<Entry> cards, std::vector<Entry> structured);

// A microdata product inside a card, or holding one, is that card's product: it takes the
// card's link, by which the merge then joins the two (not a card of the page's furniture).
// `cards` are in page order.
void join_microdata_to_cards(const Page& page, const std::vector<Entry>& cards, std::vector<Entry>& products);

}  // namespace shop
