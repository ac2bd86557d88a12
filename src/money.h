// Prices as numbers: a price as a page shows it ("1.299,00 €", "CHF 1'299.00", "₹1,29,999") or
// as its structured data gives it ("1299.00", 1299) read into a plain decimal amount and an ISO
// 4217 currency code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct Money {
    std::string amount;    // digits, then "." and the decimals when the price has any: "1299.00"
    std::string currency;  // an ISO 4217 code, empty when the text names none
    // Whether the currency was read from a sign several currencies use ("$", "¥", "kr", "Rs"),
    // by the language or by the reading most shops mean, so that a code said elsewhere is better.
    bool shared_sign = false;
};

// How a price is written: shown to a reader, in the separators of the shop's locale; or given in
// structured data, where a lone "." is always the decimal point ("1.299" is one and a bit).
enum class PriceForm : unsigned char { shown, structured };

// The price in a text: the first amount written next to a currency sign or code, else the
// first amount; a code or a sign of one currency beside it comes before a shared sign on its
// other side. Separators: the last of "." and "," is the decimal mark when both are used; one
// that is used more than once, or once before exactly three digits (in shown prices, after a
// non-zero integer part), groups thousands; blanks, no-break spaces and apostrophes group
// thousands. ",-" after the amount means no decimals. A sign several currencies use ("$", "¥",
// "kr", "Rs") is read by the region or language of `language` (a BCP 47 tag such as "en-CA" or
// "sv"): "$" is USD unless the region says otherwise, "¥" JPY unless Chinese, "Rs" INR, and "kr"
// no currency at all unless the language or region tells which krone or krona. std::nullopt
// when the text holds no amount.
std::optional<Money> read_price(std::string_view text, PriceForm form, std::string_view language = {});

// Whether a text is a number as programs write one, blanks around it allowed: a decimal with an
// optional sign and exponent ("19.99", "-19.99", "1e21", ".5"), or a hexadecimal one ("0x10").
// Structured data that writes a price so means the number, which number_amount reads.
bool is_written_number(std::string_view text) noexcept;

// The amount of a price that structured data writes as a number (a JSON number, or a text that
// is_written_number), read as the number it is, locale-free: "1.5e3" is "1500", "19.90" stays
// "19.90". std::nullopt for a number that is no price: negative, unreadable (hexadecimal), or
// outside price_limits.
std::optional<std::string> number_amount(std::string_view written);

// The prices a number in structured data may stand for; outside them a number is a placeholder,
// a code or a slip, and no price.
struct PriceLimits {
    // A trillion: far above the dearest things sold on line (aircraft, houses), and where the
    // numbers that are not prices begin (timestamps, article numbers, 999999999999999).
    double largest;
    // The smallest minor unit of any currency (four decimals: CLF, UYW): a price below it, but
    // not nothing, rounds to nothing in every currency ("0.00005" is no price). Zero itself is
    // a price: what is given away.
    double smallest;
};
inline constexpr PriceLimits price_limits{1e12, 0.0001};

// The ISO 4217 code a text is (blanks around it and lower case allowed): "usd" gives "USD";
// std::nullopt for a text that is not an active code.
std::optional<std::string> currency_code(std::string_view text);

// The amount with as many decimals as the currency has minor units (two for most, none for
// JPY or KRW, three for KWD): "1299" in EUR is "1299.00". Decimals beyond them are kept, never
// rounded; an unknown currency leaves the amount as it is.
std::string with_minor_units(std::string amount, std::string_view currency);

// A price as a product's markup writes it, where shops put more than the amount in the text: an
// old and a new price run together ("$79.99$39.99", "$24.99 $13.74": each amount with its sign
// and nothing else between them) give the last, the price paid, as shops write the old price
// first; zeros past the second decimal are dropped ("69.990000000000" is 69.99). Any other text
// reads as read_price reads it.
std::optional<Money> read_markup_price(std::string_view text, PriceForm form, std::string_view language = {});

// Whether two plain decimal amounts are one: "94" and "94.00".
bool same_amount(std::string_view a, std::string_view b);
