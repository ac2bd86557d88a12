// The schema.org vocabulary as pages write its terms: "Product", "schema:Product",
// "https://schema.org/Product", "http://schema.org/Product/", "//schema.org/product".
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include "ascii.h"

// The term without the vocabulary's prefix and without a trailing slash; any other text as it
// is. The prefix: "schema:", or the vocabulary's address with its scheme (http or https) or
// without one ("//schema.org/Product"), with or without "www.". Google's older vocabulary,
// data-vocabulary.org, names its Product and Offer as schema.org does and counts as the same.
inline std::string_view schema_term(std::string_view written) noexcept
{
    if (written.size() > 7 && iequals(written.substr(0, 7), "schema:")) {
        written.remove_prefix(7);
    } else {
        std::string_view rest = written;
        for (const std::string_view scheme : {"https:", "http:"}) {
            if (rest.size() > scheme.size() && iequals(rest.substr(0, scheme.size()), scheme)) {
                rest.remove_prefix(scheme.size());
                break;
            }
        }
        for (const std::string_view host : {"//schema.org/", "//www.schema.org/", "//data-vocabulary.org/",
                                            "//www.data-vocabulary.org/"}) {
            if (rest.size() > host.size() && iequals(rest.substr(0, host.size()), host)) {
                written = rest.substr(host.size());
                break;
            }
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

// Whether the written term is one of `terms` of schema.org (see is_schema_term).
inline bool is_schema_term_among(std::string_view written, std::span<const std::string_view> terms) noexcept
{
    return std::ranges::any_of(terms, [written](std::string_view term) { return is_schema_term(written, term); });
}

// The types of a product: Product and the types schema.org derives from it.
inline constexpr std::string_view product_types[] = {"Product", "ProductGroup", "IndividualProduct", "ProductModel",
                                                     "SomeProducts", "Vehicle", "Car", "Motorcycle"};
