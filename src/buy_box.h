// What a shopper sees of a product page's product, read from the visible page rather than its
// structured data: the main heading, the buy box beside it (the price to pay and the add-to-cart
// control), whether the product can be ordered, and the ids the page labels ("SKU: 123").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "labelled_ids.h"
#include "page_metadata.h"
#include "product.h"

struct ShownProduct {
    const xmlNode* heading = nullptr;  // the main heading (an h1), null when the page shows none
    std::optional<std::string> name;   // its text, less what is not the name in it
    std::string heading_text;          // its whole text, what is not the name in it too
    bool heading_titled = false;       // a title of the page begins with the heading's text
    std::optional<std::string> price;  // the buy box's price: digits and a decimal point
    std::optional<std::string> currency;  // the price's, from its sign or code and the page's language
    std::size_t price_position = 0;       // the price's element, in Document::elements
    bool shared_sign = false;             // the currency read from a sign several currencies use
    // The price's element is written like several other prices of other amounts: the page may be
    // a listing whose first card stands below its heading, so the price makes no product alone.
    bool card_price = false;
    // The amounts the page shows with a currency near its heading, and the elements and texts
    // elsewhere that may show more (read only when asked, see add_shown_product). Views into the
    // document, which must outlive them.
    std::vector<std::string> amounts;
    std::vector<const xmlNode*> far_amounts;
    std::string language;
    // "InStock" or "OutOfStock" from the page's words and its add-to-cart control; `certain`
    // when both agree (an enabled control and no word against it, or words against it and no
    // enabled control), which is what may overrule the page's structured data.
    std::optional<std::string> availability;
    bool availability_certain = false;
    bool has_cart = false;  // an add-to-cart control follows the heading
    // Ids from labelled text and sku fields, best first.
    std::optional<std::string> sku;
    std::optional<std::string> mpn;
    std::optional<std::string> gtin;
    // The platform's product id from a field named for it: the sku only where neither the page's
    // scripts nor its markup give one.
    std::optional<std::string> product_id;
};

// The product the visible page shows. Hidden elements (the hidden attribute, display:none,
// the classes frameworks hide with, templates) count for nothing.
ShownProduct read_shown_product(const Document& document, const PageMetadata& metadata, std::string_view language);

// Whether the page shows a product for sale by itself, with no structured data to say so: a main
// heading that names something (letters, not an arrow), a price that is no listing card's, and
// an add-to-cart control or a word on its stock.
bool shows_a_product(const ShownProduct& shown);

// The product's details with what the page shows: each member the structured data leaves out
// from the page; the price where the structured one is shown nowhere on the page and the buy
// box shows another; the name where the structured one is the shown name with more around it
// (a brand, the site's name), is the heading's whole text with what is not the name in it, is
// a shortening of the heading a title begins with, or shares no word with that heading; the
// availability where the page plainly says otherwise. `offered`: every amount the structured
// data gives for the product (see offers.h), the buy box's price taken when it is one of them.
void add_shown_product(ProductDetails& details, const ShownProduct& shown, std::span<const std::string> offered);

