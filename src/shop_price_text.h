// Reading a price's text for the shop products detector: the currency markers shops write next
// to an amount, the part of a text that is the price, a bare amount, a range's separator.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shop {

// The longest text read as a price, in bytes. The longest a card of the shared listings shows is
// 20 ("From €1.650,00 EUR"); a range with its labels fits too, a sentence about the product not.
constexpr std::size_t max_price_text = 96;

// The part of a text that is the price: from the first currency marker or digit to the last
// one, so labels around it ("Sale price", "incl. VAT") are left out and a range stays whole.
// Empty when the text holds no amount with a currency within a few characters of it.
std::string_view price_core(std::string_view text) noexcept;

// The amount of an element that says it holds a price (class "price") but writes no currency:
// digits with at most a few letters around them.
bool is_bare_amount(std::string_view text) noexcept;

// Whether the text between two prices joins them into a range: a dash, "to" and the like.
bool is_range_separator(std::string_view text);

// How a page writes its prices, as one price it shows tells: the currency's marker and on which
// side of the amount it stands, with what between, the decimal mark, the thousands separator.
struct PriceStyle {
    std::string currency;  // the ISO 4217 code of the shown price: the style writes amounts in it
    std::string marker;    // "$", "€", "CHF", "USD"
    bool marker_first = true;
    std::string gap;       // between the marker and the amount: nothing, a blank, a no-break space
    char decimal_mark = '.';
    std::string group_mark;  // nothing, ",", ".", a blank, an apostrophe
    bool decimals = true;    // whether whole amounts are written with their decimals
};

// The style of a shown price in `currency` (the code read from it); std::nullopt when the text is
// no single amount with its marker (a range, a bare number).
std::optional<PriceStyle> price_style(std::string_view shown, std::string_view currency);

// A plain decimal amount ("1299.00", in the style's currency) written in the style: "$1,299.00",
// "1.299,00 €".
std::string styled_price(const PriceStyle& style, std::string_view amount);

}  // namespace shop
