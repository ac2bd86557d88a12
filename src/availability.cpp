#include "availability.h"

#include "ascii.h"
#include "schema_org.h"
#include "text.h"

namespace {

// The schema.org availability terms, by their letters in lower case; and the words shops and
// Open Graph use for them.
struct Availability {
    std::string_view letters;
    std::string_view term;
};
constexpr Availability availability_terms[] = {
    {"instock", "InStock"},         {"outofstock", "OutOfStock"},         {"preorder", "PreOrder"},
    {"backorder", "BackOrder"},     {"discontinued", "Discontinued"},     {"instoreonly", "InStoreOnly"},
    {"limitedavailability", "LimitedAvailability"}, {"onlineonly", "OnlineOnly"}, {"soldout", "SoldOut"},
    {"presale", "PreSale"},         {"reserved", "Reserved"},             {"oos", "OutOfStock"},
    {"available", "InStock"},       {"unavailable", "OutOfStock"},        {"backordered", "BackOrder"},
};

// The terms under which a shopper can order the product now: a pre-order or a back-order is an
// order taken, limited stock is stock. The others are terms under which the shop takes none.
constexpr std::string_view orderable_terms[] = {"InStock", "LimitedAvailability", "PreOrder", "PreSale",
                                                "BackOrder", "OnlineOnly"};
constexpr std::string_view unorderable_terms[] = {"OutOfStock", "SoldOut", "Discontinued", "Reserved", "InStoreOnly"};

}  // namespace

std::optional<std::string> availability_term(std::string_view text)
{
    std::string letters;
    for (const char c : schema_term(trim(text, ascii_white_space))) {
        if (is_ascii_letter(c)) {
            letters += ascii_lower(c);
        }
    }
    for (const Availability& known : availability_terms) {
        if (letters == known.letters) {
            return std::string{known.term};
        }
    }
    return std::nullopt;
}

std::optional<std::string> shopper_availability(std::string_view term)
{
    for (const std::string_view orderable : orderable_terms) {
        if (term == orderable) {
            return "InStock";
        }
    }
    for (const std::string_view unorderable : unorderable_terms) {
        if (term == unorderable) {
            return "OutOfStock";
        }
    }
    return std::nullopt;
}
