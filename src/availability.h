// Whether a product can be had, as its markup writes it: the schema.org availability terms in
// every spelling shops use, and what each means to a shopper.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The schema.org availability term a text stands for ("https://schema.org/InStock", "instock",
// "in stock", "out of stock", "oos", "pre-order" ...); std::nullopt for any other text.
std::optional<std::string> availability_term(std::string_view text);

// What a term means to a shopper: "InStock" when the product can be ordered now (in stock, in
// limited stock, to pre-order or back-order, online only), "OutOfStock" when it cannot (sold out,
// discontinued, reserved, in shops only); std::nullopt for a term that says neither.
std::optional<std::string> shopper_availability(std::string_view term);
