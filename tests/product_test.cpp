// --product: each member from each source, offers in every shape shops write them, and which
// pages describe one product.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "extract.h"
#include "page_metadata.h"
#include "offers.h"
#include "product.h"
#include "structured_data.h"

namespace {

constexpr std::string_view final_url = "https://shop.example.com/p/trail-shoe?ref=home";

// Takes one page through parsing, metadata, structured data and extraction, and returns
// std::nullopt when the page does not describe one product. The attributes are spliced in directly
// after "<html", so a non-empty value has to start with a space, as " lang=\"de\"" does.
std::optional<ProductDetails> product_of(std::string_view markup, std::string_view html_attributes = "")
{
    // The head is left open: markup with visible elements brings its own <body>, while scripts and
    // meta tags alone stay in the head. The views are turned into strings first because + does not
    // join a std::string and a std::string_view.
    const std::string page = "<!DOCTYPE html><html" + std::string{html_attributes} + "><head><meta charset=\"utf-8\">" +
                             std::string{markup} + "</html>";
    const Document document = parse_page(page);
    // Read before the structured data because both later steps take it as an argument; it is also
    // the only step that is given the URL.
    const PageMetadata metadata = read_page_metadata(document, final_url);
    const StructuredData data = read_structured_data(document, metadata);
    return extract_product(metadata, data);
}

// Puts the text into the script element unescaped and unchecked. That lets rows pass broken JSON
// on purpose, but a closing script tag inside the text would end the block early.
std::string jsonld(std::string_view json)
{
    return "<script type=\"application/ld+json\">" + std::string{json} + "</script>";
}

// A JSON-LD Product with these members besides its name.
std::string product_with(std::string_view members)
{
    // The fixed part ends in a comma, so the members must be written without a comma in front.
    // "sku":"1" gives an object that ends in "name":"Trail Shoe","sku":"1"}.
    return jsonld(std::string{R"({"@context":"https://schema.org","@type":"Product","name":"Trail Shoe",)"} +
                  std::string{members} + "}");
}

using Member = std::optional<std::string> ProductDetails::*;

// One page and the value expected for one member of its product. Rows are filled in by position,
// so reordering these fields would break the tables.
struct Case {
    const char* name;
    // Owned rather than viewed, because many rows build it from temporary strings that are gone
    // once the table is made.
    std::string markup;
    // A pointer to member lets one table check different fields. It fits only those of type
    // std::optional<std::string>, so prices, ratings and counts are compared as text, such as
    // "1299.00" and "4.6".
    Member member;
    // std::nullopt here means that the product is found but lacks this member. For pages without a
    // product there is a separate test, as check fails on them.
    std::optional<std::string> want;
    // Comes last and has a default so that rows which do not care about the page's language can
    // leave it out.
    std::string_view html_attributes = "";
};

// Runs each row through product_of. A row whose page gives no product ends the whole table, since
// ASSERT_TRUE returns from this function (which therefore has to return void); a wrong value is
// only recorded and the next row runs.
void check(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // A failure is reported at the same source line whichever row caused it, so the trace adds
        // the row's name.
        SCOPED_TRACE(c.name);
        const std::optional<ProductDetails> product = product_of(c.markup, c.html_attributes);
        ASSERT_TRUE(product.has_value());
        // The product is dereferenced first because std::optional has no ->* operator. Both sides
        // are optionals, so an empty string does not pass for a missing member.
        EXPECT_EQ((*product).*(c.member), c.want);
    }
}

// Short names for the two members that the offer rows ask for most; the tables of several tests
// use them.
const Member price = &ProductDetails::price;
const Member currency = &ProductDetails::currency;

// Guards the shapes a product's offers take: one Offer, an AggregateOffer by its lowPrice, an
// array (the first with a price), offers by @id, inner offers, and priceSpecification in its
// forms, the list price passed over for the one to pay.
TEST(Product, OffersInEveryShape)
{
    // Amounts come out with the currency's decimals: 19.9 in USD is "19.90", but 1299 in JPY stays
    // "1299". In "1.299,00 €" the dot groups thousands and the comma marks decimals, giving
    // "1299.00". Inner offers of 12.00 and 10.00 give 12.00, the first and not the lowest. A list
    // price of 99.00 loses to 79.00 although it comes first, yet is used when it stands alone. The
    // code "cad" wins over the sign in "$19.99" and is put in capitals. An offer without a price
    // still leaves a product, only without that member.
    check({
        {"an Offer", product_with(R"("offers":{"@type":"Offer","price":"1299.00","priceCurrency":"EUR"})"), price, "1299.00"},
        {"a number", product_with(R"("offers":{"price":1299,"priceCurrency":"EUR"})"), price, "1299.00"},
        {"a number with one decimal", product_with(R"("offers":{"price":19.9,"priceCurrency":"USD"})"), price, "19.90"},
        {"no decimals in yen", product_with(R"("offers":{"price":"1299","priceCurrency":"JPY"})"), price, "1299"},
        {"an AggregateOffer", product_with(R"("offers":{"@type":"AggregateOffer","lowPrice":"89.00","highPrice":"149.00","priceCurrency":"GBP"})"),
         price, "89.00"},
        {"an AggregateOffer's inner offers",
         product_with(R"("offers":{"@type":"AggregateOffer","offerCount":2,"offers":[{"@type":"Offer","price":"12.00"},{"price":"10.00"}],"priceCurrency":"EUR"})"),
         price, "12.00"},
        {"an array, the first with a price",
         product_with(R"("offers":[{"@type":"Offer","availability":"InStock"},{"@type":"Offer","price":"45.5","priceCurrency":"USD"}])"),
         price, "45.50"},
        {"an offer by @id",
         jsonld(R"({"@graph":[{"@type":"Product","name":"P","offers":{"@id":"#offer"}},{"@type":"Offer","@id":"#offer","price":"7.00","priceCurrency":"CHF"}]})"),
         price, "7.00"},
        {"a priceSpecification",
         product_with(R"("offers":{"@type":"Offer","priceSpecification":{"@type":"UnitPriceSpecification","price":"3.49","priceCurrency":"EUR"}})"),
         price, "3.49"},
        {"its currency", product_with(R"("offers":{"@type":"Offer","priceSpecification":{"@type":"UnitPriceSpecification","price":"3.49","priceCurrency":"EUR"}})"),
         currency, "EUR"},
        {"the sale price beside the list price",
         product_with(R"("offers":{"@type":"Offer","priceSpecification":[{"@type":"UnitPriceSpecification","priceType":"https://schema.org/ListPrice","price":"99.00"},{"@type":"UnitPriceSpecification","price":"79.00"}],"priceCurrency":"USD"})"),
         price, "79.00"},
        {"only a list price",
         product_with(R"("offers":{"priceSpecification":{"priceType":"https://schema.org/StrikethroughPrice","price":"99.00","priceCurrency":"USD"}})"),
         price, "99.00"},
        {"a compound price's components",
         product_with(R"("offers":{"priceSpecification":{"@type":"CompoundPriceSpecification","priceComponent":[{"@type":"UnitPriceSpecification","price":"20.00","priceCurrency":"EUR"}]}})"),
         price, "20.00"},
        {"a price written as the shop shows it", product_with(R"("offers":{"price":"1.299,00 \u20ac"})"), price, "1299.00"},
        {"and its currency from the sign", product_with(R"("offers":{"price":"1.299,00 \u20ac"})"), currency, "EUR"},
        {"a code beats a sign", product_with(R"("offers":{"price":"$19.99","priceCurrency":"cad"})"), currency, "CAD"},
        {"no price", product_with(R"("offers":{"@type":"Offer","availability":"InStock"})"), price, std::nullopt},
    });
}

// Guards against a price that JSON-LD writes as a number being read as other digits than the
// number's (0.00005 as 5, 1e21 as 1, -19.99 as 19.99, "0x10" as 0), and against a number that is
// no price (negative, unreadable, past price_limits) giving one; --product and --products=auto
// alike.
TEST(Product, JsonLdPriceNumbersAreTheNumbersTheyAre)
{
    // Separate from Case because each row is checked against two results. The text is pasted into
    // the JSON as it stands, so a row decides by its own quotes whether the price is a number or a
    // string.
    struct NumberCase {
        const char* written;
        std::optional<std::string> want;  // the amount in EUR
    };
    // Exponents are worked out: 1.5e3 is 1500.00 and 12E-1 is 1.20. Zero is a price, "0.00", and
    // not a missing one. 0.0001 keeps its four decimals while 0.00005 gives none instead of being
    // rounded. 1e12 is still accepted but 1.0000001e12, which is 1000000100000, is not. Strings
    // may carry spaces, a plus or a currency sign, but a minus is refused in them just as in
    // numbers.
    const NumberCase cases[] = {
        {"19.9", "19.90"},         {"1299", "1299.00"},  {"19.90", "19.90"},   {"1.5e3", "1500.00"},
        {"12E-1", "1.20"},         {"0", "0.00"},        {"0.0001", "0.0001"}, {"1e12", "1000000000000.00"},
        {R"("19.99")", "19.99"},   {R"(" 1e3 ")", "1000.00"}, {R"("+5")", "5.00"}, {R"("$19.99")", "19.99"},
        {"0.00005", std::nullopt}, {"1e21", std::nullopt}, {"0.1e-7", std::nullopt}, {"-19.99", std::nullopt},
        {"1.0000001e12", std::nullopt}, {R"("-19.99")", std::nullopt}, {R"("0x10")", std::nullopt},
        {R"("1e400")", std::nullopt},
    };
    // Passed as both URL arguments of extract_report. The product's "/p/shoe" resolves to this
    // same address, so it counts as the page's own product.
    const std::string url = "https://shop.example.com/p/shoe";
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.written);
        // Built by hand instead of with product_of, which returns only the product and not the
        // report that holds both results. The text after the price closes the offer and then the
        // product.
        const std::string page = "<html><head>" +
                                 jsonld(std::string{R"({"@type":"Product","name":"Shoe","url":"/p/shoe","offers":{"price":)"} +
                                        c.written + R"(,"priceCurrency":"EUR"}})") +
                                 "</head><body></body></html>";
        const Document document = parse_page(page);
        // One call asks for both outputs, so they are compared on the same parsed document.
        // Designated initialisers have to follow the order in which the options are declared.
        const Report report = extract_report(url, url, document, {.products = ProductsMode::shop, .product = true});
        // Two optionals are nested here: the outer one tells whether the report carries a product
        // result, the inner one whether a product was found. Both must hold before the dereference
        // below, also in rows with a refused price, where the product itself has to remain.
        ASSERT_TRUE(report.product.has_value() && report.product->has_value());
        EXPECT_EQ((*report.product)->price, c.want) << "--product";
        ASSERT_TRUE(report.products.has_value());
        // Has to come before front(), which is undefined on an empty list. A refused price must
        // not drop the product from the list either.
        ASSERT_EQ(report.products->size(), 1U);
        EXPECT_EQ(report.products->front().amount, c.want) << "--products=auto";
    }
}

// Identifiers are kept as text, so the leading zeros of "00012345600012" survive, and gtin wins
// over gtin13 although it is written after it. Entities inside JSON strings are decoded: "Acme
// &amp; Co" becomes "Acme & Co". Where brand is an array, its first entry counts.
TEST(Product, JsonLdMembers)
{
    // A comma is read according to the member: "4,6" as a rating is 4.6, while "1,234" as a count
    // is 1234. A count of "12.5" is dropped, not rounded. An image address without a scheme takes
    // the page's https. The product's own url comes before the canonical link, which is only the
    // fallback.
    check({
        {"name", product_with(R"("sku":"1")"), &ProductDetails::name, "Trail Shoe"},
        {"brand as a text", product_with(R"("brand":"Acme")"), &ProductDetails::brand, "Acme"},
        {"brand as a Brand", product_with(R"("brand":{"@type":"Brand","name":"Acme &amp; Co"})"), &ProductDetails::brand,
         "Acme & Co"},
        {"brand as an array", product_with(R"("brand":[{"@type":"Brand","name":"First"},{"name":"Second"}])"),
         &ProductDetails::brand, "First"},
        {"the manufacturer when no brand", product_with(R"("manufacturer":{"@type":"Organization","name":"Maker"})"),
         &ProductDetails::brand, "Maker"},
        {"sku as a number", product_with(R"("sku":12345)"), &ProductDetails::sku, "12345"},
        {"gtin13", product_with(R"("gtin13":"4006381333931")"), &ProductDetails::gtin, "4006381333931"},
        {"gtin before gtin13", product_with(R"("gtin13":"4006381333931","gtin":"00012345600012")"), &ProductDetails::gtin,
         "00012345600012"},
        {"mpn", product_with(R"("mpn":"TS-42")"), &ProductDetails::mpn, "TS-42"},
        {"availability", product_with(R"("offers":{"availability":"http://schema.org/OutOfStock"})"),
         &ProductDetails::availability, "OutOfStock"},
        {"image, relative", product_with(R"("image":"/img/shoe.jpg")"), &ProductDetails::image,
         "https://shop.example.com/img/shoe.jpg"},
        {"image as an ImageObject", product_with(R"("image":[{"@type":"ImageObject","contentUrl":"//cdn.example.net/s.jpg"}])"),
         &ProductDetails::image, "https://cdn.example.net/s.jpg"},
        {"a javascript: image is none", product_with(R"("image":"javascript:void")"), &ProductDetails::image, std::nullopt},
        {"url, relative", product_with(R"("url":"trail-shoe?colour=red")"), &ProductDetails::url,
         "https://shop.example.com/p/trail-shoe?colour=red"},
        {"the page's canonical URL when the product has none",
         R"(<link rel="canonical" href="/p/trail-shoe">)" + product_with(R"("sku":"1")"), &ProductDetails::url,
         "https://shop.example.com/p/trail-shoe"},
        {"rating", product_with(R"("aggregateRating":{"@type":"AggregateRating","ratingValue":"4.6","reviewCount":"127"})"),
         &ProductDetails::rating, "4.6"},
        {"rating as a number with a comma", product_with(R"("aggregateRating":{"ratingValue":"4,6"})"), &ProductDetails::rating,
         "4.6"},
        {"rating count from reviewCount", product_with(R"("aggregateRating":{"ratingValue":4.6,"reviewCount":127})"),
         &ProductDetails::rating_count, "127"},
        {"ratingCount first, thousands grouped", product_with(R"("aggregateRating":{"ratingCount":"1,234","reviewCount":"9"})"),
         &ProductDetails::rating_count, "1234"},
        {"a count that is not whole is none", product_with(R"("aggregateRating":{"ratingCount":"12.5"})"),
         &ProductDetails::rating_count, std::nullopt},
    });
}

// Guards where a Product may stand in the JSON-LD, and the leniency a NewsArticle's text or a
// shop's script wrapping does not get past.
TEST(Product, JsonLdProductAnywhereAndLeniently)
{
    // The name shows which of several products was chosen, so most rows below ask for it.
    const Member name = &ProductDetails::name;
    // Blocks with the same @id are merged, so the second one supplies the price though it has no
    // name. In a product group the first variant without an offer is passed over, and the sku
    // comes from the variant that has the price. Among several products, a url matching the page's
    // decides, even with a closing slash, or else a name equal to og:title. On a page typed
    // website the product must be at the page's URL; one typed product may hold a product at
    // another URL.
    check({
        {"in @graph", jsonld(R"({"@context":"https://schema.org","@graph":[{"@type":"WebSite","name":"S"},{"@type":"Product","name":"G"}]})"),
         name, "G"},
        {"in an array", jsonld(R"([{"@type":"BreadcrumbList"},{"@type":["Product","Thing"],"name":"A"}])"), name, "A"},
        {"as a web page's mainEntity", jsonld(R"({"@type":"ItemPage","mainEntity":{"@type":"Product","name":"M"}})"), name, "M"},
        {"with related products", jsonld(R"({"@type":"Product","name":"Main","isRelatedTo":[{"@type":"Product","name":"Other"}]})"),
         name, "Main"},
        {"in a CDATA section", "<script type=\"application/ld+json\">//<![CDATA[\n{\"@type\":\"Product\",\"name\":\"C\"}\n//]]></script>",
         name, "C"},
        {"with a trailing comma", jsonld("{\"@type\":\"Product\",\"name\":\"T\",\n}"), name, "T"},
        {"beside a broken block", jsonld("{\"@type\":\"Product\",\"name\":") + jsonld(R"({"@type":"Product","name":"B"})"), name, "B"},
        {"the same product in two blocks is one", jsonld(R"({"@type":"Product","@id":"#p","name":"Two"})") +
                                                      jsonld(R"({"@type":"Product","@id":"#p","offers":{"price":"5","priceCurrency":"EUR"}})"),
         price, "5.00"},
        {"a product group: its variants' first price",
         jsonld(R"({"@type":"ProductGroup","name":"Tee","productGroupID":"T1","hasVariant":[{"@type":"Product","sku":"T1-S"},{"@type":"Product","sku":"T1-M","offers":{"price":"15.00","priceCurrency":"EUR"}}]})"),
         price, "15.00"},
        {"and that variant's sku",
         jsonld(R"({"@type":"ProductGroup","name":"Tee","hasVariant":[{"@type":"Product","sku":"T1-M","offers":{"price":"15.00"}}]})"),
         &ProductDetails::sku, "T1-M"},
        {"of several, the one at the page's URL",
         R"(<link rel="canonical" href="https://shop.example.com/p/trail-shoe">)" +
             jsonld(R"([{"@type":"Product","name":"Sock","url":"/p/sock"},{"@type":"Product","name":"Shoe","url":"/p/trail-shoe/"}])"),
         name, "Shoe"},
        {"a site's page whose product is at its URL",
         R"(<meta property="og:type" content="website">)" + jsonld(R"({"@type":"Product","name":"Site","url":"https://shop.example.com/p/trail-shoe/"})"),
         name, "Site"},
        {"a product page's product at another URL",
         R"(<meta property="og:type" content="product">)" + jsonld(R"({"@type":"Product","name":"Variant","url":"/p/trail-shoe-v2"})"),
         name, "Variant"},
        {"of several, the one named as the page",
         R"(<meta property="og:title" content="Shoe">)" + jsonld(R"([{"@type":"Product","name":"Sock"},{"@type":"Product","name":"Shoe"}])"),
         name, "Shoe"},
    });
}

// Covers the sources other than JSON-LD one by one, then together, to fix which of them wins for a
// member that several supply.
TEST(Product, MicrodataOpenGraphAndLooseItemprops)
{
    // Opens its own <body>, as product_of leaves the head open. The brand is a nested item with a
    // name of its own, so "Acme" must not replace the product's "Micro Shoe". The price is visible
    // text, and its currency can come only from the euro sign.
    const std::string microdata =
        R"(<body><div itemscope itemtype="https://schema.org/Product"><h1 itemprop="name">Micro Shoe</h1>)"
        R"(<div itemprop="brand" itemscope itemtype="https://schema.org/Brand"><meta itemprop="name" content="Acme"></div>)"
        R"(<img itemprop="image" src="/m.jpg"><span itemprop="sku">MS-1</span>)"
        R"(<div itemprop="offers" itemscope itemtype="https://schema.org/Offer"><span itemprop="price">1.299,00 €</span>)"
        R"(<link itemprop="availability" href="https://schema.org/PreOrder"></div>)"
        R"(<div itemprop="aggregateRating" itemscope itemtype="https://schema.org/AggregateRating"><meta itemprop="ratingValue" content="4.5"><meta itemprop="reviewCount" content="10"></div></div>)";
    // The values are written as loosely as pages have them: "usd" has to come out as "USD" and "in
    // stock" as "InStock". The image address is relative and has to be resolved.
    const std::string open_graph =
        R"(<meta property="og:type" content="product"><meta property="og:title" content="OG Shoe">)"
        R"(<meta property="product:brand" content="OG Brand"><meta property="product:price:amount" content="49.95">)"
        R"(<meta property="product:price:currency" content="usd"><meta property="product:availability" content="in stock">)"
        R"(<meta property="product:retailer_item_id" content="OG-1"><meta property="og:image" content="/og.jpg">)";
    // A pre-order is reported as InStock here, whereas availability_term keeps PreOrder, so
    // extraction narrows the term further. Two loose prices of $955.00 count as one. JSON-LD's
    // 10.00 stands against Open Graph's 49.95, but currency does not simply follow that order: the
    // dollar sign in JSON-LD yields to the code CAD from Open Graph. Without any code,
    // lang="en-AU" turns the dollar into AUD.
    check({
        {"microdata name", microdata, &ProductDetails::name, "Micro Shoe"},
        {"microdata brand item", microdata, &ProductDetails::brand, "Acme"},
        {"microdata image", microdata, &ProductDetails::image, "https://shop.example.com/m.jpg"},
        {"microdata price as shown", microdata, price, "1299.00", " lang=\"de\""},
        {"microdata currency from the sign", microdata, currency, "EUR"},
        {"microdata availability: a pre-order is orderable", microdata, &ProductDetails::availability, "InStock"},
        {"microdata rating count", microdata, &ProductDetails::rating_count, "10"},
        {"Open Graph name", open_graph, &ProductDetails::name, "OG Shoe"},
        {"Open Graph brand", open_graph, &ProductDetails::brand, "OG Brand"},
        {"Open Graph price", open_graph, price, "49.95"},
        {"Open Graph currency", open_graph, currency, "USD"},
        {"Open Graph availability", open_graph, &ProductDetails::availability, "InStock"},
        {"Open Graph sku", open_graph, &ProductDetails::sku, "OG-1"},
        {"Open Graph image", open_graph, &ProductDetails::image, "https://shop.example.com/og.jpg"},
        {"og:price without og:type", R"(<meta property="og:price:amount" content="5"><meta property="og:price:currency" content="GBP">)",
         price, "5.00"},
        {"loose itemprops", R"(<meta itemprop="price" content="12.5"><meta itemprop="priceCurrency" content="GBP">)", price, "12.50"},
        {"a loose price shown twice", R"(<body><span itemprop="price">$955.00</span><p><span itemprop="price">$955.00</span>)",
         price, "955.00"},
        // Each source fills in only what the better ones leave out.
        {"JSON-LD's price over Open Graph's", product_with(R"("offers":{"price":"10.00","priceCurrency":"EUR"})") + open_graph, price,
         "10.00"},
        {"Open Graph's brand where JSON-LD has none", product_with(R"("offers":{"price":"10.00"})") + open_graph,
         &ProductDetails::brand, "OG Brand"},
        {"microdata's sku where JSON-LD has none", product_with(R"("brand":"B")") + microdata, &ProductDetails::sku, "MS-1"},
        {"a currency code from a later source beats an earlier sign",
         product_with(R"("offers":{"price":"$19.99"})") + R"(<meta property="product:price:currency" content="CAD">)", currency,
         "CAD"},
        {"a lone dollar is the page's region's", product_with(R"("offers":{"price":"$19.99"})"), currency, "AUD", " lang=\"en-AU\""},
    });
}

// Guards the pages that do not describe one product: a listing, an article that mentions
// products, several products that nothing tells apart, a page without any.
TEST(Product, NullUnlessThePageDescribesOneProduct)
{
    // Needs no member or expected value, since the whole result has to be std::nullopt.
    struct NullCase {
        const char* name;
        std::string markup;
    };
    // Several rows are near twins of pages accepted above. A single trailing comma is tolerated,
    // but the doubled one in "A",, loses the block. The featured product has a price but no url to
    // tie it to a page typed website. The sock is the only product on its page, yet its url points
    // elsewhere and no og:type says product. Loose prices of 1.00 and 2.00 differ, so they are not
    // one price shown twice.
    const NullCase cases[] = {
        {"nothing", "<title>Shoes</title>"},
        {"a news article that says product",
         jsonld(R"({"@type":"NewsArticle","headline":"Our product of the year","articleBody":"The \"Product\" of the year is..."})")},
        {"a listing's ItemList",
         jsonld(R"({"@type":"ItemList","itemListElement":[{"@type":"ListItem","position":1,"item":{"@type":"Product","name":"A","offers":{"price":"1"}}},{"@type":"ListItem","position":2,"item":{"@type":"Product","name":"B"}}]})")},
        {"an offer catalogue", jsonld(R"({"@type":"OfferCatalog","itemListElement":[{"@type":"Product","name":"A"}]})")},
        {"several products, nothing telling which",
         jsonld(R"({"@type":"Product","name":"A","offers":{"price":"1"}})") + jsonld(R"({"@type":"Product","name":"B"})")},
        {"a broken product block", jsonld(R"({"@type":"Product","name":"A",,})")},
        {"microdata cards of a listing",
         R"(<body><div itemscope itemtype="http://schema.org/Product"><span itemprop="name">A</span></div>)"
         R"(<div itemscope itemtype="http://schema.org/Product"><span itemprop="name">B</span></div>)"},
        {"a website", R"(<meta property="og:type" content="website"><meta property="og:title" content="Shop">)"},
        {"a product featured on a site's page",
         R"(<meta property="og:type" content="website">)" + jsonld(R"({"@type":"Product","name":"Featured","offers":{"price":"1"}})")},
        {"a product of another page", jsonld(R"({"@type":"Product","name":"Other","url":"https://shop.example.com/p/sock"})")},
        {"loose prices of a list", R"(<body><span itemprop="price">1.00</span><span itemprop="price">2.00</span>)"},
    };
    for (const NullCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Does not stop the loop, unlike the assertion in check, so one run reports each page that
        // wrongly yields a product.
        EXPECT_FALSE(product_of(c.markup).has_value());
    }
}

// Tests the term lookup directly, without a page, so the terms appear here before extraction
// narrows any of them.
TEST(AvailabilityTerm, TheSchemaTermOfEachSpelling)
{
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"https://schema.org/InStock", "InStock"},
        {"http://schema.org/OutOfStock", "OutOfStock"},
        {"schema:BackOrder", "BackOrder"},
        {"InStock", "InStock"},
        {"instock", "InStock"},
        {"in stock", "InStock"},
        {"In_Stock", "InStock"},
        {"out of stock", "OutOfStock"},
        {"oos", "OutOfStock"},
        {"pre-order", "PreOrder"},
        {"Discontinued", "Discontinued"},
        {"InStoreOnly", "InStoreOnly"},
        {"LimitedAvailability", "LimitedAvailability"},
        {"OnlineOnly", "OnlineOnly"},
        {"SoldOut", "SoldOut"},
        {"PreSale", "PreSale"},
        {"https://schema.org/Reserved/", "Reserved"},
        {"available for order", std::nullopt},
        {"maybe", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(availability_term(text), want);
    }
}

}  // namespace
