// The schema.org vocabulary as pages write its terms: "Product", "schema:Product",
// "https://schema.org/Product", "http://schema.org/Product/".
#pragma once

#include <string_view>

#include "ascii.h"

// The term without the vocabulary's prefix (http or https, with or without "www.", or "schema:")
// and without a trailing slash; any other text as it is.
inline std::string_view schema_term(std::string_view written) noexcept
{
    for (const std::string_view prefix : {"https://schema.org/", "http://schema.org/", "https://www.schema.org/",
                                          "http://www.schema.org/", "schema:"}) {
        if (written.size() > prefix.size() && iequals(written.substr(0, prefix.size()), prefix)) {
            written.remove_prefix(prefix.size());
            break;
        }
    }
    while (written.ends_with('/')) {
        written.remove_suffix(1);
    }
    return written;
}

// Whether the written term is `term` of schema.org; terms are compared ignoring ASCII case, as
// pages write "product" and "Product" alike.
inline bool is_schema_term(std::string_view written, std::string_view term) noexcept
{
    while (written.ends_with('/')) {
        written.remove_suffix(1);
    }
    // The term's own letters first: most comparisons end there, before any prefix is read.
    if (written.size() < term.size() || !iequals(written.substr(written.size() - term.size()), term)) {
        return false;
    }
    return schema_term(written).size() == term.size();
}

// The types of a product: Product and the types schema.org derives from it.
inline constexpr std::string_view product_types[] = {"Product", "ProductGroup", "IndividualProduct", "ProductModel",
                                                     "SomeProducts", "Vehicle", "Car", "Motorcycle"};
