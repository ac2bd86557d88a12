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
