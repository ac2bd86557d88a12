/*
 * Boils the offers of a product, written as JSON-LD or as microdata, down to one Offer. The
 * JSON-LD path recurses through arrays, offers inside offers and price specifications, going a
 * level deeper only while no price has been found. The microdata path reads each offers item flat
 * and then the product's own properties. Both turn price texts into amounts through
 * read_offer_price and join partial results with fill_offer. An earlier price is kept over a later
 * one, except that a list price gives way to a price of another kind.
 */
#include "offers.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

#include "schema_org.h"
#include "text.h"

namespace {

using namespace std::string_view_literals;

// The bound on a text read from an offer: more than any price, code or availability.
constexpr std::size_t offer_text_limit = 256;
// Offers inside offers, and price specifications inside price specifications, are read this many
// levels down: real pages nest one or two.
constexpr int max_offer_depth = 4;

// Prices that are not the one to pay: a list price beside the sale price.
constexpr std::string_view list_price_types[] = {"ListPrice", "StrikethroughPrice", "SRP", "MSRP", "InvoicePrice",
                                                 "MinimumAdvertisedPrice"};

// The first value wins: a field that is set stays as it is, and an empty value changes nothing, so
// the order of the calls is the order of preference.
template <typename Value>
void fill(std::optional<Value>& field, std::optional<Value> value)
{
    if (!field && value) {
        field = std::move(value);
    }
}

std::optional<std::string> text_member(const JsonValue& object, const char* name)
{
    return member_text(object, name, offer_text_limit);
}

// A price that structured data writes as a number, in JSON or in a text, is the number it is.
OfferPrice json_price(const JsonValue& value, std::string_view language)
{
    // Of several prices in an array only the first counts, even when it cannot be read and a later
    // one could.
    if (value.is_array()) {
        return value.elements().empty() ? OfferPrice{} : json_price(value.elements().front(), language);
    }
    // A plain number carries no currency sign, so it skips the text reader and `language` plays no
    // part; sign_currency stays empty.
    if (value.is_number() || (value.is_string() && is_written_number(value.text()))) {
        return {number_amount(value.text()), std::nullopt, std::nullopt, std::nullopt};
    }
    if (value.is_string()) {
        return read_offer_price(value.text(), PriceForm::structured, language);
    }
    return {};
}

// The price of a priceSpecification (one, an array, a compound one's components): the first
// that is not a list price, else the first list price.
Offer read_specification(const JsonLd& jsonld, const JsonValue& value, std::string_view language, int depth)
{
    Offer list_price;
    std::vector<const JsonValue*> specifications;
    if (value.is_array()) {
        for (const JsonValue& element : value.elements()) {
            specifications.push_back(&element);
        }
    } else {
        specifications.push_back(&value);
    }
    // With a ListPrice of 120 followed by an untyped price of 90, the 120 is put aside in
    // `list_price` and the 90 is returned; with the 120 alone, the loop runs out and the 120 is
    // returned.
    for (const JsonValue* written : specifications) {
        const JsonValue* specification = dereference(jsonld, *written);
        if (specification == nullptr) {
            continue;
        }
        Offer facts;
        // The components are read first, so their price goes before the specification's own. Past
        // the depth limit they are ignored, but the specification's own price is still read.
        if (const JsonValue* components = specification->find("priceComponent");
            components != nullptr && depth < max_offer_depth) {
            facts = read_specification(jsonld, *components, language, depth + 1);
        }
        // `minPrice` is reached only when neither the components nor `price` gave an amount.
        for (const char* name : {"price", "minPrice"}) {
            if (const JsonValue* found = specification->find(name); found != nullptr && !facts.price.amount) {
                facts.price = json_price(*found, language);
            }
        }
        // This comes after the loop because assigning a whole OfferPrice there would wipe a code
        // set earlier. A code from the components is kept.
        fill(facts.price.currency, currency_code(text_member(*specification, "priceCurrency").value_or("")));
        // A specification without an amount adds nothing, not even its currency.
        if (!facts.price.amount) {
            continue;
        }
        const auto type = text_member(*specification, "priceType");
        const bool is_list_price = type && std::ranges::any_of(list_price_types, [&type](std::string_view list) {
                                       return is_schema_term(*type, list);
                                   });
        if (!is_list_price) {
            return facts;
        }
        if (!list_price.price.amount) {
            list_price = std::move(facts);
        }
    }
    return list_price;
}

Offer read_offers(const JsonLd& jsonld, const JsonValue& value, std::string_view language, int depth)
{
    // This ends the recursion however the data nest. An array and an offer each use up a level: in
    // an array of offers that hold arrays of offers, the outer array is level 0, its offers 1, the
    // inner arrays 2 and their offers 3.
    if (depth > max_offer_depth) {
        return {};
    }
    if (value.is_array()) {
        Offer first;
        for (const JsonValue& element : value.elements()) {
            Offer facts = read_offers(jsonld, element, language, depth + 1);
            // Once a price is held, later elements add only their amounts: offers of 10, 12 and 15
            // give the price 10 and the other amounts 12 and 15.
            if (first.price.amount) {
                if (facts.price.amount) {
                    first.other_amounts.push_back(std::move(*facts.price.amount));
                }
                continue;
            }
            if (facts.price.amount) {
                // The first offer with a price replaces what the unpriced ones before it gave, so
                // price, currency and availability come from the same offer. The amounts gathered
                // so far must be moved out before `first` is overwritten.
                std::ranges::move(first.other_amounts, std::back_inserter(facts.other_amounts));
                first = std::move(facts);
                continue;
            }
            // Offers without a price pool their currency and availability, which matters only if
            // no element has a price.
            fill_offer(first, std::move(facts));
        }
        return first;
    }
    const JsonValue* offer = dereference(jsonld, value);
    if (offer == nullptr) {
        return {};
    }
    Offer facts;
    // A `lowPrice` is enough to make an offer an aggregate, whatever its type says. A `lowPrice`
    // of 10 beside a `price` of 12 then gives 10.
    const bool aggregate = has_schema_type(*offer, "AggregateOffer") || offer->contains("lowPrice");
    static constexpr std::array<const char*, 3> aggregate_prices = {"lowPrice", "price", "highPrice"};
    static constexpr std::array<const char*, 3> offer_prices = {"price", "lowPrice", "highPrice"};
    for (const char* name : aggregate ? aggregate_prices : offer_prices) {
        if (const JsonValue* found = offer->find(name); found != nullptr && !facts.price.amount) {
            facts.price = json_price(*found, language);
        }
    }
    // A range needs two different amounts: 10 and 25 give a high of 25, while 10 and 10 give none.
    // Nor is there one when the amount itself came from `highPrice`.
    if (const JsonValue* high = offer->find("highPrice"); aggregate && facts.price.amount && high != nullptr) {
        std::optional<std::string> top = json_price(*high, language).amount;
        if (top && *top != *facts.price.amount) {
            facts.price.high = std::move(top);
        }
    }
    // Set only after the prices are read, as each json_price result replaces the whole price,
    // currency included.
    facts.price.currency = currency_code(text_member(*offer, "priceCurrency").value_or(""));
    if (const auto availability = text_member(*offer, "availability")) {
        facts.availability = availability_term(*availability);
    }
    // Inner offers are tried before the price specification, and each only while there is no
    // amount. A currency code that comes with the inner price wins over this offer's own.
    if (const JsonValue* inner = offer->find("offers"); inner != nullptr && !facts.price.amount) {
        fill_offer(facts, read_offers(jsonld, *inner, language, depth + 1));
    }
    // Specifications count their depth from 0 again, independent of how deep this offer lies.
    if (const JsonValue* specification = offer->find("priceSpecification"); specification != nullptr && !facts.price.amount) {
        fill_offer(facts, read_specification(jsonld, *specification, language, 0));
    }
    return facts;
}

// The text of a property that is no item; std::nullopt when it has none or an empty one.
std::optional<std::string> property_text(std::span<const MicrodataProperty> properties, std::string_view name)
{
    const std::string* text = first_text(properties, name);
    return text == nullptr ? std::nullopt : std::optional<std::string>{collapse_space(*text, offer_text_limit)};
}

// What one offer's (or a product's own) properties say.
Offer own_microdata_offer(std::span<const MicrodataProperty> properties, std::string_view language)
{
    Offer facts;
    // Here `price` goes before `lowPrice`, with no aggregate case, and the text is read in its
    // shown form rather than the structured one.
    for (const std::string_view name : {"price"sv, "lowPrice"sv}) {
        if (const auto text = property_text(properties, name); text && !facts.price.amount) {
            facts.price = read_offer_price(*text, PriceForm::shown, language);
        }
    }
    // A second price of one offer (a standard price and the sale price beside it).
    bool first_price = true;
    // Prices of 80 and 100 in one offer give the amount 80 and the other amount 100. A price that
    // is an item is passed over without counting as the first.
    for (const MicrodataProperty& property : properties) {
        if (property.name != "price" || property.value.kind == MicrodataValue::Kind::item) {
            continue;
        }
        // std::exchange returns the old flag, so just the first text price is skipped; the loop
        // above has dealt with it.
        if (std::exchange(first_price, false)) {
            continue;
        }
        if (auto more = read_offer_price(collapse_space(property.value.text, offer_text_limit), PriceForm::shown, language).amount) {
            facts.other_amounts.push_back(std::move(*more));
        }
    }
    facts.price.currency = currency_code(property_text(properties, "priceCurrency").value_or(""));
    if (const auto availability = property_text(properties, "availability")) {
        facts.availability = availability_term(*availability);
    }
    return facts;
}

}  // namespace

OfferPrice read_offer_price(std::string_view text, PriceForm form, std::string_view language)
{
    const std::optional<Money> money = read_markup_price(text, form, language);
    if (!money) {
        return {};
    }
    // The currency of a sign is kept apart from `currency`, which stays empty here for the callers
    // to fill from a currency code.
    OfferPrice price{money->amount, std::nullopt, std::nullopt, std::nullopt};
    if (!money->currency.empty()) {
        price.sign_currency = money->currency;
    }
    return price;
}

void fill_offer(Offer& offer, Offer more)
{
    if (!offer.price.amount) {
        // The code is saved before the price is replaced as a whole, and comes back only if the
        // new price brings none of its own.
        std::optional<std::string> currency = std::move(offer.price.currency);
        offer.price = std::move(more.price);
        fill(offer.price.currency, std::move(currency));
        std::ranges::move(more.other_amounts, std::back_inserter(offer.other_amounts));
    } else {
        // The range and the sign of `more` are left out, since they belong to a price that is not
        // used, and so are its other amounts.
        fill(offer.price.currency, std::move(more.price.currency));
    }
    fill(offer.availability, std::move(more.availability));
}

Offer jsonld_offer(const JsonLd& jsonld, const JsonValue& offers, std::string_view language)
{
    return read_offers(jsonld, offers, language, 0);
}

Offer microdata_offer(const Microdata& microdata, std::span<const MicrodataProperty> properties,
                      std::string_view language)
{
    Offer offer;
    for (const MicrodataProperty& candidate : properties) {
        // The kind must be checked first: `value.item` is used as an index into the page's items
        // just below.
        if (candidate.name == "offers" && candidate.value.kind == MicrodataValue::Kind::item) {
            Offer more = own_microdata_offer(microdata.items[candidate.value.item].properties, language);
            // After the first item with a price, later items add amounts alone; their currency and
            // availability are not looked at.
            if (offer.price.amount) {
                if (more.price.amount) {
                    offer.other_amounts.push_back(std::move(*more.price.amount));
                }
                std::ranges::move(more.other_amounts, std::back_inserter(offer.other_amounts));
                continue;
            }
            std::ranges::move(more.other_amounts, std::back_inserter(offer.other_amounts));
            fill_offer(offer, std::move(more));
        }
    }
    // The product's own properties come last, so their price counts only when no offers item gave
    // one, though their currency and availability can still fill gaps.
    Offer own = own_microdata_offer(properties, language);
    std::ranges::move(own.other_amounts, std::back_inserter(offer.other_amounts));
    fill_offer(offer, std::move(own));
    return offer;
}
