// --product on the markup forms shops write: microdata values in content attributes, vocabulary
// addresses in every spelling, prices as shops write them, availability as a shopper reads it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "availability.h"
#include "money.h"
#include "page_metadata.h"
#include "product.h"
#include "structured_data.h"

namespace {

// Wraps the body and head in a whole page and takes it through parsing, page metadata, structured
// data and product, so a case tests the full path rather than one reader. extract_product gets no
// document here, so what these tests see comes from the metadata and the structured data. The
// result is empty when the page yields no product, and a caller must check that before it reads a
// field.
std::optional<ProductDetails> product_of(std::string_view body, std::string_view head = "")
{
    // The charset stands before the case's own head, and the language is en-US, which is why
    // 1,069.00 is expected to read as one thousand and sixty-nine.
    const std::string page = "<!DOCTYPE html><html lang=\"en-US\"><head><meta charset=\"utf-8\">" + std::string{head} +
                             "</head><body>" + std::string{body} + "</body></html>";
    const Document document = parse_page(page);
    // The metadata comes before the structured data because the next call takes it as an argument.
    // The address is fixed, and the case "at the page's address" depends on it: its product links
    // to /p/drill?colour=red, which must match /p/drill in spite of the query.
    const PageMetadata metadata = read_page_metadata(document, "https://shop.example.com/p/drill");
    const StructuredData data = read_structured_data(document, metadata);
    return extract_product(metadata, data);
}

// A microdata Product of this type whose offer holds these properties.
std::string microdata_product(std::string_view offer, std::string_view type = "https://schema.org/Product")
{
    // Both arguments are pasted in unescaped, so a type must hold no double quote and an offer
    // must be balanced markup. The offer keeps one full schema.org type, so a case that varies the
    // spelling of the address varies the product's type and nothing else.
    return R"(<div itemscope itemtype=")" + std::string{type} + R"("><h1 itemprop="name">Drill</h1>)" +
           R"(<div itemprop="offers" itemscope itemtype="https://schema.org/Offer">)" + std::string{offer} + "</div></div>";
}

// A microdata Product with this gtin13 and a price.
std::string gtin_product(std::string_view digits)
{
    // The offer carries a price and a currency, so the product is complete without its gtin and an
    // empty gtin is the gtin's own doing. The weighted sum of 400638133393 is 89, so the check
    // digit is 1: the number ending in 1 is kept and the one ending in 2 is dropped.
    return R"(<div itemscope itemtype="https://schema.org/Product"><h1 itemprop="name">Drill</h1><meta itemprop="gtin13" content=")" +
           std::string{digits} + R"(">)" + R"(<div itemprop="offers" itemscope itemtype="https://schema.org/Offer">)" +
           R"(<meta itemprop="price" content="12"><meta itemprop="priceCurrency" content="USD"></div></div>)";
}

using Member = std::optional<std::string> ProductDetails::*;
// Pointers to members make the field under test a value in the table, so one loop can check
// different fields. They work for members of type std::optional<std::string>; a field of another
// type needs its own check.
const Member price = &ProductDetails::price;
const Member currency = &ProductDetails::currency;
const Member availability = &ProductDetails::availability;
const Member gtin = &ProductDetails::gtin;

// One page and the one field expected of it. A want of nullopt still requires a product: it says
// that the product is found and this field is empty. The head comes last with a default, so a case
// that needs just a body can leave it out.
struct Case {
    const char* name;
    std::string body;
    Member member;
    std::optional<std::string> want;
    std::string head = "";
};

// Prices of a product are expected with two decimals whatever the markup wrote: "5" gives 5.00,
// "24.5" gives 24.50 and 69.990000000000 gives 69.99. Two prices run together give the second,
// while a range gives its low end.
TEST(ProductMarkup, EachFormShopsWrite)
{
    // States the currency for offers whose price has no sign of its own. Cases with a dollar sign
    // in the price leave it out.
    const std::string usd = R"(<meta itemprop="priceCurrency" content="USD">)";
    // A gtin of zeros has a valid check digit, since its sum is 0, so it takes a rule of its own
    // to refuse it. The two cases with several offers share offers of 15.0 and 32.0: a meta price
    // of 32 equals the second and selects it, while 40 equals neither, so the first offer's 15.00
    // stands.
    const Case cases[] = {
        {"content on a span, its text in parts",
         microdata_product(R"(<span itemprop="price" content="31.57"><span>$</span><span>31</span><span>57</span></span>)" + usd),
         price, "31.57"},
        {"priceCurrency in a span's content",
         microdata_product(R"(<span itemprop="priceCurrency" content="USD">$</span><span itemprop="price">12.00</span>)"),
         currency, "USD"},
        {"priceCurrency in a link's content",
         microdata_product(R"(<link itemprop="priceCurrency" content="CAD"><span itemprop="price">$12.00</span>)"), currency,
         "CAD"},
        {"a blank content gives way to the text",
         microdata_product(R"(<span itemprop="price" content=" ">$8.50</span>)" + usd), price, "8.50"},
        {"data value", microdata_product(R"(<data itemprop="price" value="12.50">twelve fifty</data>)" + usd), price,
         "12.50"},
        {"itemtype without a scheme", microdata_product(R"(<meta itemprop="price" content="339.99">)" + usd,
                                                        "//schema.org/Product"), price, "339.99"},
        {"itemtype over http with www", microdata_product(R"(<meta itemprop="price" content="5">)" + usd,
                                                          "http://www.schema.org/Product"), price, "5.00"},
        {"data-vocabulary.org", microdata_product(R"(<meta itemprop="price" content="7.25">)" + usd,
                                                  "http://data-vocabulary.org/Product"), price, "7.25"},
        {"a type in lower case", microdata_product(R"(<meta itemprop="price" content="9">)" + usd,
                                                   "https://schema.org/product"), price, "9.00"},
        {"thousands grouped", microdata_product(R"(<meta itemprop="price" content="1,069.00">)" + usd), price, "1069.00"},
        {"a sign in the content", microdata_product(R"(<meta itemprop="price" content="$179.99">)"), price, "179.99"},
        {"zeros past the cent", microdata_product(R"(<meta itemprop="price" content="69.990000000000">)" + usd), price,
         "69.99"},
        {"old and sale price run together", microdata_product(R"(<span itemprop="price">$79.99$39.99</span>)"), price,
         "39.99"},
        {"a range keeps its low end", microdata_product(R"(<span itemprop="price">$19.95 - $24.95</span>)"), price,
         "19.95"},
        {"a gtin of zeros is none", gtin_product("00000000000000"), gtin, std::nullopt},
        {"a gtin failing its check digit is none", gtin_product("4006381333932"), gtin, std::nullopt},
        {"a gtin with its check digit", gtin_product("4006381333931"), gtin, "4006381333931"},
        {"In Stock with a space",
         microdata_product(R"(<link itemprop="availability" href="http://schema.org/In Stock">)"), availability, "InStock"},
        {"limited availability is orderable",
         microdata_product(R"(<link itemprop="availability" href="https://schema.org/LimitedAvailability">)"), availability,
         "InStock"},
        {"back-order is orderable",
         microdata_product(R"(<meta itemprop="availability" content="BackOrder">)"), availability, "InStock"},
        {"sold out is not", microdata_product(R"(<link itemprop="availability" href="https://schema.org/SoldOut">)"),
         availability, "OutOfStock"},
        {"in shops only is not orderable",
         microdata_product(R"(<link itemprop="availability" href="https://schema.org/InStoreOnly">)"), availability,
         "OutOfStock"},
        {"Open Graph product price", "", price, "24.50",
         R"(<meta property="og:type" content="product"><meta property="product:price:amount" content="24.5">)"
         R"(<meta property="product:price:currency" content="EUR">)"},
        {"Facebook's product:price", "", price, "24.50",
         R"(<meta property="og:type" content="product"><meta property="product:price" content="24.5">)"
         R"(<meta property="product:price:currency" content="EUR">)"},
        {"of several offers, the one another source states",
         R"(<script type="application/ld+json">{"@context":"https://schema.org","@type":"Product","name":"Drill","offers":[)"
         R"({"@type":"Offer","price":"15.0","priceCurrency":"USD"},{"@type":"Offer","price":"32.0","priceCurrency":"USD"}]}</script>)",
         price, "32.00", R"(<meta property="og:type" content="product"><meta property="product:price:amount" content="32">)"},
        {"another source's price that is no offer's gives way",
         R"(<script type="application/ld+json">{"@context":"https://schema.org","@type":"Product","name":"Drill","offers":[)"
         R"({"@type":"Offer","price":"15.0","priceCurrency":"USD"},{"@type":"Offer","price":"32.0","priceCurrency":"USD"}]}</script>)",
         price, "15.00", R"(<meta property="og:type" content="product"><meta property="product:price:amount" content="40">)"},
        {"Open Graph og:price", "", currency, "GBP",
         R"(<meta property="og:price:amount" content="3"><meta property="og:price:currency" content="gbp">)"},
        {"Open Graph availability", "", availability, "InStock",
         R"(<meta property="og:type" content="product"><meta property="product:availability" content="preorder">)"},
    };
    for (const Case& c : cases) {
        // The cases share the same expectation line, so the trace is what tells which one failed.
        SCOPED_TRACE(c.name);
        const std::optional<ProductDetails> product = product_of(c.body, c.head);
        // Records the failure and goes on with the next case. Falling through would dereference an
        // empty optional, which is undefined behaviour.
        if (!product) {
            ADD_FAILURE() << "no product";
            continue;
        }
        // std::optional has no ->* operator, so the product is dereferenced first and the member
        // pointer applied with .* in parentheses.
        EXPECT_EQ((*product).*(c.member), c.want);
    }
}

// A microdata Product named so, priced so, with its url when given.
std::string related(std::string_view name, std::string_view amount, std::string_view url = "")
{
    // The name stands in a span, not a heading, so each case decides what the page's heading says.
    // An empty url leaves the link out altogether, so that no product matches the page by its
    // address unless a case asks for it.
    return R"(<div itemscope itemtype="https://schema.org/Product"><span itemprop="name">)" + std::string{name} +
           "</span>" + (url.empty() ? "" : R"(<a itemprop="url" href=")" + std::string{url} + R"(">more</a>)") +
           R"(<div itemprop="offers" itemscope itemtype="https://schema.org/Offer"><meta itemprop="price" content=")" +
           std::string{amount} + R"("><meta itemprop="priceCurrency" content="USD"></div></div>)";
}

// Each page holds three products with different prices, so the price alone shows which was chosen:
// 99.00 is the espresso maker, 12 and 45 are the others.
TEST(ProductMarkup, TheMainProductAmongSeveral)
{
    // These stand before the wanted product in the cases below, so simply taking the first product
    // would give 12.00 and fail.
    const std::string others = related("Travel Mug", "12") + related("Coffee Grinder Deluxe", "45");
    // Each entry holds a label, then the body and the head. In the first, the heading and the
    // product's name differ in case and in a doubled space, and must still count as the same name.
    const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
        {"named as the heading", {"<h1>Espresso Maker</h1>" + others + related("Espresso  maker", "99"), ""}},
        {"at the page's address", {others + related("Espresso Maker", "99", "/p/drill?colour=red"), ""}},
        {"holding the heading",
         {others + R"(<div itemscope itemtype="https://schema.org/Product"><h1 itemprop="name">Espresso Maker 2000</h1>)"
                   R"(<meta itemprop="price" content="99"><meta itemprop="priceCurrency" content="USD"></div>)",
          ""}},
        {"og:title with the site's name after it",
         {others + related("Espresso Maker", "99"), R"(<meta property="og:title" content="Espresso Maker | Cafe Shop">)"}},
        {"the heading with the brand before the name",
         {"<h1>Bialetti Espresso Maker</h1>" + others + related("Espresso Maker", "99"), ""}},
    };
    for (const auto& [name, page] : cases) {
        SCOPED_TRACE(name);
        const std::optional<ProductDetails> product = product_of(page.first, page.second);
        if (!product) {
            ADD_FAILURE() << "no product";
            continue;
        }
        EXPECT_EQ(product->price, "99.00");
    }
    // Nothing tells which: no product rather than a guess.
    EXPECT_FALSE(product_of("<h1>Our picks</h1>" + others + related("Espresso Maker", "99")).has_value());
    // A short name inside a longer heading tells nothing.
    EXPECT_FALSE(product_of("<h1>Red Espresso Maker Black</h1>" + related("Black", "1") + others).has_value());
}

// Calls read_markup_price directly, so a failure here points at the reading of the text and not at
// the choice of product or offer.
TEST(ProductMarkup, PricesAsMarkupWritesThem)
{
    // "1.2" stays "1.2" here, though a product's price is expected with two decimals: padding is
    // not asked of this function. Zeros past the cent are still cut, as 26.5000 becomes 26.50.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"$79.99$39.99", "39.99"},
        {"$24.99 $13.74", "13.74"},
        {"US $649.99", "649.99"},      // a label before the sign: one price
        {"$10.00 - $20.00", "10.00"},  // a range
        {"Was $30 Now $20", "30"},     // words between: not run together, read as read_price reads it
        {"26.5000", "26.50"},
        {"1.2", "1.2"},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        const std::optional<Money> money = read_markup_price(text, PriceForm::shown, "en-US");
        // The explicit optional gives both arms of the conditional one type; a plain string and
        // nullopt have none in common.
        EXPECT_EQ(money ? std::optional<std::string>{money->amount} : std::nullopt, want);
    }
}

TEST(ProductMarkup, AvailabilityAsAShopperReadsIt)
{
    // The terms are bare words; full addresses and the spelling with a space are tested through
    // whole pages above. A term that is not known, such as "Maybe", must give an empty result, not
    // OutOfStock, so that an unknown state is not reported as sold out.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"InStock", "InStock"},        {"PreOrder", "InStock"},    {"PreSale", "InStock"},
        {"BackOrder", "InStock"},      {"OnlineOnly", "InStock"},  {"LimitedAvailability", "InStock"},
        {"OutOfStock", "OutOfStock"},  {"SoldOut", "OutOfStock"},  {"Discontinued", "OutOfStock"},
        {"InStoreOnly", "OutOfStock"}, {"Reserved", "OutOfStock"}, {"Maybe", std::nullopt},
    };
    for (const auto& [term, want] : cases) {
        SCOPED_TRACE(term);
        EXPECT_EQ(shopper_availability(term), want);
    }
}

}  // namespace
