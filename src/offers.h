// A product's offers as its structured data writes them: the price to pay, its currency and
// whether it can be had, read alike for --product and for the products of --products=auto.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "availability.h"
#include "jsonld.h"
#include "microdata.h"
#include "money.h"

// A price as an offer gives it.
struct OfferPrice {
    std::optional<std::string> amount;         // a plain decimal as written, the currency's decimals not added
    std::optional<std::string> high;           // an AggregateOffer's highPrice, when it is above the amount
    std::optional<std::string> currency;       // from a currency code (priceCurrency)
    std::optional<std::string> sign_currency;  // read from a sign in the price's own text
};

struct Offer {
    OfferPrice price;
    std::optional<std::string> availability;  // the schema.org term
    // The other amounts the product's offers state beside the price (its other offers', a second
    // price in one offer), as plain decimals: one of them may be the one the page shows.
    std::vector<std::string> other_amounts;
};

// The price in a text, read as money.h reads it; the currency of its sign, if any, as the sign's.
OfferPrice read_offer_price(std::string_view text, PriceForm form, std::string_view language);

// Fills in what `offer` lacks from `more`: the price with its range and sign as one, unless it
// has a price; the currency code and the availability each.
void fill_offer(Offer& offer, Offer more);

// The offer a JSON-LD product's offers member gives: an Offer; an AggregateOffer by its lowPrice
// (and highPrice); the first offer of an array that has a price (the later offers' prices as its
// other amounts); a price read from a
// priceSpecification (not a list price, unless it is the only one) when the offer writes none.
// `language` reads the signs that several currencies share (see read_price).
Offer jsonld_offer(const JsonLd& jsonld, const JsonValue& offers, std::string_view language);

// The offer of a microdata product with these properties: its first offers item with a price,
// what the others say filling in, then its own price properties; a second price of that item
// and the prices of its other offers items as other amounts.
Offer microdata_offer(const Microdata& microdata, std::span<const MicrodataProperty> properties,
                      std::string_view language);
