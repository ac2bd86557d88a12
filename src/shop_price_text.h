// Reading a price's text for the shop products detector: the currency markers shops write next
// to an amount, the part of a text that is the price, a bare amount, a range's separator.
#pragma once

#include <cstddef>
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

}  // namespace shop
