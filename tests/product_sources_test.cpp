// --product's sources beyond the plain markup: JSON-LD as pages write it, the main product
// among several JSON-LD products, the brand where the structured data names none, and the
// product data of the page's scripts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "brand.h"
#include "page_metadata.h"
#include "product.h"
#include "script_state.h"
#include "structured_data.h"

namespace {

// The product of a page of this body and head, read with its document (as the binary reads it).
std::optional<ProductDetails> product_of(std::string_view body, std::string_view head = "")
{
    const std::string page = "<!DOCTYPE html><html lang=\"en-US\"><head><meta charset=\"utf-8\">" + std::string{head} +
                             "</head><body>" + std::string{body} + "</body></html>";
    const Document document = parse_page(page);
    // This address has no number in it, so a sku expected below must come from the page itself:
    // its markup, its scripts or its canonical link. Relative image addresses are expected to
    // resolve against this host.
    const PageMetadata metadata = read_page_metadata(document, "https://shop.example.com/p/drill");
    const StructuredData data = read_structured_data(document, metadata);
    // The document is passed by address, so it has to live until the call returns, as this local
    // does. The cases on labels, logos, images and scripts turn on what the document holds beyond
    // its structured data.
    return extract_product(metadata, data, &document);
}

std::string script(std::string_view json)
{
    // The text is pasted in as it stands, which lets a case hold JSON that is not strictly valid.
    // It must not contain a closing script tag, since that would end the block early.
    return R"(<script type="application/ld+json">)" + std::string{json} + "</script>";
}

using Member = std::optional<std::string> ProductDetails::*;
// Each constant picks the field a case checks. Tests that need another field, such as the sku or
// the image, declare a local one of the same kind.
const Member price = &ProductDetails::price;
const Member currency = &ProductDetails::currency;
const Member brand = &ProductDetails::brand;
const Member name = &ProductDetails::name;

// One page and one expected field. A want of nullopt means that a product is found with this field
// empty, so a page that yields no product fails such a case too.
struct Case {
    const char* what;
    std::string body;
    Member member;
    std::optional<std::string> want;
    std::string head = "";
};

// Runs one case. Since this is a function of its own, the return on a missing product ends that
// case and the caller's loop goes on to the next. The trace lasts until the function returns, so
// it labels both possible failures.
void check(const Case& c)
{
    SCOPED_TRACE(c.what);
    const std::optional<ProductDetails> product = product_of(c.body, c.head);
    if (!product) {
        ADD_FAILURE() << "no product";
        return;
    }
    // Compares optionals, so nullopt matches just an empty field; an empty string would fail.
    EXPECT_EQ((*product).*(c.member), c.want);
}

TEST(ProductSources, JsonLdAsPagesWriteIt)
{
    // JSON forbids a raw line break inside a string, yet the first block must still be read, with
    // the break and the tab folded into one space. An offer without a price is passed over, and
    // the number 42 becomes "42.00". In the priceSpecification case the list price of 120.00
    // stands first in the array, and the 99.00 that is not marked as a list price must win. An
    // AggregateOffer gives its low price, 19.99, not its high one.
    const Case cases[] = {
        {"a raw line break and tab inside a string",
         script("{\"@context\":\"https://schema.org\",\"@type\":\"Product\",\"name\":\"Cordless\n\tDrill\","
                "\"offers\":{\"@type\":\"Offer\",\"price\":\"89.50\",\"priceCurrency\":\"USD\"}}"),
         name, "Cordless Drill"},
        {"offers as an array, the first without a price",
         script(R"({"@type":"Product","name":"Drill","offers":[{"@type":"Offer","availability":"InStock"},)"
                R"({"@type":"Offer","price":42,"priceCurrency":"EUR"}]})"),
         price, "42.00"},
        {"a priceSpecification, its list price after the sale price",
         script(R"({"@type":"Product","name":"Drill","offers":{"@type":"Offer","priceSpecification":[)"
                R"({"@type":"UnitPriceSpecification","priceType":"https://schema.org/ListPrice","price":"120.00","priceCurrency":"USD"},)"
                R"({"@type":"UnitPriceSpecification","price":"99.00","priceCurrency":"USD"}]}})"),
         price, "99.00"},
        {"an AggregateOffer's lowPrice",
         script(R"({"@type":"Product","name":"Drill","offers":{"@type":"AggregateOffer","lowPrice":"19.99",)"
                R"("highPrice":"39.99","priceCurrency":"GBP"}})"),
         price, "19.99"},
        {"an AggregateOffer's currency",
         script(R"({"@type":"Product","name":"Drill","offers":{"@type":"AggregateOffer","lowPrice":5,"priceCurrency":"CAD"}})"),
         currency, "CAD"},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

TEST(ProductSources, TheMainJsonLdProductAmongSeveral)
{
    // The offers here state no type of their own and must be read all the same. Each product sits
    // in its own script block, so the choice is made across blocks and not within one.
    const std::string others =
        script(R"({"@type":"Product","name":"Travel Mug","offers":{"price":"12","priceCurrency":"USD"}})") +
        script(R"({"@type":"Product","name":"Coffee Grinder Deluxe","offers":{"price":"45","priceCurrency":"USD"}})");
    // Kept apart from the others so that a case can put it before or after them. Its price of 99
    // is the mark by which the checks recognise it.
    const std::string main =
        script(R"({"@type":"Product","name":"Espresso Maker","offers":{"price":"99","priceCurrency":"USD"}})");
    // The wanted product comes last in the first page and first in the second, so neither a rule
    // of "take the first" nor one of "take the last" passes both.
    const std::pair<const char*, std::string> cases[] = {
        {"named as the heading", "<h1>Espresso Maker</h1>" + others + main},
        {"the heading with the brand before the name", "<h1>Bialetti Espresso Maker</h1>" + main + others},
    };
    for (const auto& [what, body] : cases) {
        SCOPED_TRACE(what);
        const std::optional<ProductDetails> product = product_of(body);
        // Unlike check, this leaves the whole test on a failure, so the pages after a missing
        // product are not tried. It has to stop here because the next line dereferences the
        // product.
        ASSERT_TRUE(product.has_value());
        EXPECT_EQ(product->price, "99.00");
    }
    // Nothing tells which: no price rather than a guess.
    const std::optional<ProductDetails> unknown = product_of("<h1>Our picks</h1>" + others + main);
    // Passes both when there is no product and when there is one without a price. The left side
    // guards the access to the right. The microdata test for the same situation is stricter and
    // wants no product at all.
    EXPECT_FALSE(unknown && unknown->price);
}

// A brand may come from a label, the description, a data-brand attribute, a product meta tag, the
// site's name or a trade mark sign. Several of the cases are near misses that must leave the brand
// empty, since a wrong brand is worse here than none.
TEST(ProductSources, BrandWhereTheMarkupNamesNone)
{
    // Names no brand, so a brand found on a page with this block was read from somewhere else on
    // it.
    const std::string product =
        script(R"({"@type":"Product","name":"Oven Mitt","offers":{"price":"20","priceCurrency":"USD"}})");
    // The lambda is called at once to build a block whose brand is given in the markup and ends in
    // a trade mark sign, which the result must not keep.
    const std::string branded = [](std::string_view written) {
        return script(R"({"@type":"Product","name":"Oven Mitt","brand":{"@type":"Brand","name":")" + std::string{written} +
                      R"("},"offers":{"price":"20","priceCurrency":"USD"}})");
    }("Room Essentials\u2122");
    // A value read after a label must stop where its field stops: at the line break before "Size:
    // M", or at the comma in the description. The German label is expected to work although the
    // page says en-US. Two different data-brand values cancel each other out. A site name counts
    // when the heading begins with it, without a ".com" at its end, and not when it stands later.
    // A trade mark sign counts after the heading's first word; after a later word it marks a
    // product line and gives nothing.
    const Case cases[] = {
        {"a label in its own element", "<h1>Oven Mitt</h1><p><span class=b>Brand:</span> Earthlite <br>Size: M</p>" + product,
         brand, "Earthlite"},
        {"a label and a link after it", R"(<h1>Oven Mitt</h1><div>Brand: <a href="/b/acme">Acme Tools</a></div>)" + product,
         brand, "Acme Tools"},
        {"a label with its brand in one text", "<h1>Oven Mitt</h1><li>Marke: Fissler</li>" + product, brand, "Fissler"},
        {"a label in a script is no label", "<h1>Oven Mitt</h1><script>var x = 'Brand: Other';</script>" + product, brand,
         std::nullopt},
        {"a description that begins with a brand label", "<h1>Oven Mitt</h1>" + product, brand, "Kryptonite",
         R"(<meta name="description" content="Brand: Kryptonite, Product: KryptoLok Series 2">)"},
        {"a description that names a brand later", "<h1>Oven Mitt</h1>" + product, brand, std::nullopt,
         R"(<meta name="description" content="Our brand: quality, since 1950">)"},
        {"one data-brand", R"(<h1>Oven Mitt</h1><div data-brand="Hausbell"></div>)" + product, brand, "Hausbell"},
        {"two data-brands tell none",
         R"(<h1>Oven Mitt</h1><div data-brand="Hausbell"></div><div data-brand="Other"></div>)" + product, brand,
         std::nullopt},
        {"the site's name that begins the heading", "<h1>Williams Sonoma Oven Mitt</h1>" + product, brand,
         "Williams Sonoma", R"(<meta property="og:site_name" content="Williams Sonoma">)"},
        {"the site's address that begins the heading", "<h1>Staples One-Touch Stapler</h1>" + product, brand, "Staples",
         R"(<meta property="og:site_name" content="Staples.com">)"},
        {"the site's name elsewhere tells nothing", "<h1>Oven Mitt by Williams Sonoma</h1>" + product, brand, std::nullopt,
         R"(<meta property="og:site_name" content="Williams Sonoma">)"},
        {"a trade mark sign after the brand", branded, brand, "Room Essentials"},
        {"a title template's separator before the brand", product, brand, "Urban Outfitters",
         R"(<meta property="og:type" content="product"><meta property="product:brand" content=" | Urban Outfitters">)"},
        {"a trade mark sign after the heading's first word", "<h1>YesHom\u2122 Memory Foam Cushion</h1>" + product, brand,
         "YesHom"},
        {"a trade mark sign after a blank", "<h1>Nespresso \u00AE by Breville VertuoLine</h1>" + product, brand,
         "Nespresso"},
        {"a sign after a later word marks a product line", "<h1>Acme One-Touch\u2122 Stapler</h1>" + product, brand,
         std::nullopt},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// A page of a shop that names itself in its site name, its title, its logo and its copyright line
// as `head` and `places` write it.
std::string shop_page(std::string_view places)
{
    // The heading and the product's name are the same and neither holds a shop's name, so a brand
    // found here comes from `places` or from the head that a case adds.
    return "<h1>Oven Mitt</h1>" + std::string{places} +
           script(R"({"@type":"Product","name":"Oven Mitt","offers":{"price":"20","priceCurrency":"USD"}})");
}

// The shop's own name is taken as the brand when two places on the page agree on it; a title alone
// is not enough. It is withheld when the page shows signs of selling other makers' goods, such as
// links to brands or designers, an invitation to sellers, a brand label with no value, or a script
// that names another brand.
TEST(ProductSources, ShopsOwnBrand)
{
    // The title and the site name agree here, which is enough for a brand, as the first case
    // shows. The later cases with this head add one sign against it each and expect nothing, so
    // they fail if that sign is overlooked.
    const std::string gap = R"(<title>Oven Mitt | Gap</title><meta property="og:site_name" content="Gap">)";
    const std::string logo = R"(<a class="site-logo" href="/"><img src="/i/top.png" alt="La-Z-Boy"></a>)";
    // Places may write the name differently and still agree: the word "logo", a company form such
    // as "Inc" or a country after the name is dropped. The word "Store" goes when one place writes
    // the name without it and stays when they all have it. "Us" as part of the name itself must
    // stay. Names that are web addresses give no brand, even though three places agree.
    const Case cases[] = {
        {"the site name and the title agree", shop_page(""), brand, "Gap", gap},
        {"the logo and the copyright line agree", shop_page(logo + "<footer>\u00A9 2016 La-Z-Boy Incorporated</footer>"),
         brand, "La-Z-Boy"},
        {"a logo's text with its word for a logo", shop_page(R"(<img src="/logo.svg" alt="H&amp;M logo">)"), brand, "H&M",
         "<title>Oven Mitt | H&amp;M US</title>"},
        {"a company form after the name", shop_page(R"(<a href="/" class="header--logo" title="Tesla, Inc">Tesla</a>)"),
         brand, "Tesla", "<title>Model S | Tesla</title>"},
        {"one place writes it without the word for a shop",
         shop_page("<footer>\u00A9Disney. All rights reserved.</footer>"), brand, "Disney",
         R"(<title>Plush | Disney Store</title><meta property="og:site_name" content="Disney Store">)"},
        {"a word of the name is no market", shop_page(""), brand, "Toys R Us",
         R"(<title>Oven Mitt | Toys R Us</title><meta property="og:site_name" content="Toys R Us">)"},
        {"every place writes the word for a shop", shop_page(""), brand, "The Chess Store",
         R"(<title>Chess Set | The Chess Store</title><meta property="og:site_name" content="The Chess Store">)"},
        {"one place alone", shop_page(""), brand, std::nullopt, "<title>Oven Mitt | Gap</title>"},
        {"names that are web addresses", shop_page("<p>Copyright 2017 Stupid.com. All Rights Reserved.</p>"), brand,
         std::nullopt, R"(<title>Oven Mitt | Stupid.com</title><meta property="og:site_name" content="stupid.com">)"},
        {"a link to the shop's brands", shop_page(R"(<a href="/b/toys/brands/melissa-doug/">Melissa &amp; Doug</a>)"), brand,
         std::nullopt, gap},
        {"a link to the shop's designers", shop_page(R"(<a href="/c/designers/stuart-weitzman">Stuart Weitzman</a>)"), brand,
         std::nullopt, gap},
        {"a link that invites sellers", shop_page(R"(<a href="/merchant">Join the Gap Marketplace</a>)"), brand,
         std::nullopt, gap},
        {"a brand field left empty",
         shop_page(R"(<div class="row"><div class="label">Brand:</div><div class="value"><a href=""></a></div></div>)"),
         brand, std::nullopt, gap},
        {"the scripts name another maker", shop_page(R"(<script>var item = {"name":"Oven Mitt","brand":"BK"};</script>)"),
         brand, std::nullopt, gap},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// An image that the page itself shows as the main one goes before the image the markup states, and
// the markup's image is what remains when the page marks none.
TEST(ProductSources, TheImageThePageShows)
{
    const Member image = &ProductDetails::image;
    // Added to the head of each case, so a result from the shop's own host shows that the page's
    // image was preferred. The last case expects this address back.
    const std::string marked = R"(<meta property="og:image" content="https://cdn.example.com/share/drill-1200.jpg">)";
    // States no image, which leaves the page's img elements and the og:image as the candidates.
    const std::string product =
        script(R"({"@type":"Product","name":"Cordless Drill","offers":{"price":"99","priceCurrency":"USD"}})");
    // An image qualifies by an id or class that names it the main one, or by alt text that begins
    // with the heading. "product-image-thumb" contains a fitting name and must still lose to
    // "product-image". A data: source is a placeholder, so data-src is used instead. Hidden with
    // display: none rules an image out, while visibility: hidden does not, because that image
    // still holds its place in the layout.
    const Case cases[] = {
        {"an image named the main one", R"(<h1>Cordless Drill</h1><img id="mainImage" src="/img/drill-500.jpg">)" + product,
         image, "https://shop.example.com/img/drill-500.jpg", marked},
        {"an image whose alt text begins with the heading",
         R"(<h1>Cordless Drill</h1><img src="/img/a.jpg" alt="Logo"><img src="/img/b.jpg" alt="Cordless Drill, front">)" +
             product,
         image, "https://shop.example.com/img/b.jpg", marked},
        {"a thumbnail is no main image",
         R"(<h1>Cordless Drill</h1><img class="product-image-thumb" src="/img/t.jpg"><img class="product-image" src="/img/m.jpg">)" +
             product,
         image, "https://shop.example.com/img/m.jpg", marked},
        {"a lazy image's source", R"(<h1>Cordless Drill</h1><img class="main-image" src="data:image/gif;base64,R0lGOD" data-src="/img/l.jpg">)" + product,
         image, "https://shop.example.com/img/l.jpg", marked},
        {"a zoom layer kept out of sight",
         R"(<h1>Cordless Drill</h1><img id="zoom_main_img" style="display: none" src="/s.gif"><img id="main-image" src="/img/z.jpg">)" +
             product,
         image, "https://shop.example.com/img/z.jpg", marked},
        // A viewer keeps its picture invisible in its place until its script has loaded.
        {"a main image kept invisible in its place",
         R"(<h1>Cordless Drill</h1><img id="productImage" style="visibility: hidden" src="/img/v.jpg">)" + product,
         image, "https://shop.example.com/img/v.jpg", marked},
        {"no image the page names: the markup's", R"(<h1>Cordless Drill</h1><img src="/img/banner.jpg" alt="Sale">)" + product,
         image, "https://cdn.example.com/share/drill-1200.jpg", marked},
    };
    for (const Case& c : cases) {
        check(c);
    }
    // A saved page: a reference without a scheme is the site's, where the page came from.
    const std::string saved = R"(<!DOCTYPE html><html><head><link rel="canonical" href="https://shop.example.com/p/drill">)"
                              R"(</head><body><h1>Cordless Drill</h1><img id="mainImage" src="//cdn.example.com/d.jpg">)" +
                              product + "</body></html>";
    // product_of is not used here because its address is an https one, and this case needs a page
    // opened from disk.
    const Document document = parse_page(saved);
    // With a file: address as the base, "//cdn.example.com/d.jpg" would take the file scheme. The
    // https expected below has to come from the canonical link in the page's head.
    const PageMetadata metadata = read_page_metadata(document, "file:///tmp/saved/drill.html");
    // The structured data is a temporary that lives until the end of this statement, long enough
    // for the call that reads it.
    const std::optional<ProductDetails> read = extract_product(metadata, read_structured_data(document, metadata), &document);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->image, "https://cdn.example.com/d.jpg");
}

// A page whose markup names the product and states nothing else, and whose scripts say more;
// `maker` is what its visible page shows beside the heading.
std::string with_state(std::string_view scripts, std::string_view maker = "")
{
    // The markup gives a name and nothing more, so a price, sku, image or availability in the
    // result was read from the scripts. The maker stands in a paragraph after the heading, visible
    // on the page but outside the product's name. The JSON-LD comes before the scripts under test.
    return "<h1>Trail Shoe</h1><p>" + std::string{maker} + "</p>" + script(R"({"@type":"Product","name":"Trail Shoe"})") +
           std::string{scripts};
}

// An object in a script counts when it names the page's product. A brand from a script is held to
// more: the visible page must show it as a whole word, so "Fellrunners" does not confirm
// "Fellrunner", though a difference in capitals does no harm.
TEST(ProductSources, ProductDataInThePageScripts)
{
    const Member sku = &ProductDetails::sku;
    const Member gtin = &ProductDetails::gtin;
    const Member availability = &ProductDetails::availability;
    const Member image = &ProductDetails::image;
    // One object used in several wrappings: a JSON block, an assignment, and a literal deep inside
    // a function. It holds forms that need converting: a boolean false that must become
    // OutOfStock, a brand that is an object with a name, and an image path that must be resolved
    // against the page.
    const std::string state = R"({"product":{"name":"Trail Shoe","price":"89.95","currency":"EUR","sku":"TS-100",)"
                              R"("available":false,"brand":{"name":"Fellrunner"},"image":"/img/ts.jpg"}})";
    // A whole number such as 8995 may be in cents, so it gives no price, while 12.5 gives 12.50.
    // Empty skus are passed over for the next variant or the product's id. That id, 10840460295,
    // does not fit in 32 bits and must keep its digits. The fourteen-digit sku has a valid check
    // digit and becomes the GTIN with its leading zeros. For a brand in a variable, a comparison
    // is no assignment, two different values cancel out, and a name that speaks of the site's
    // brand is ignored.
    const Case cases[] = {
        {"a JSON block", with_state(R"(<script type="application/json" id="state">)" + state + "</script>"), price, "89.95"},
        {"a JSON block's currency", with_state(R"(<script type="application/json">)" + state + "</script>"), currency, "EUR"},
        {"a state object assigned", with_state("<script>window.__INITIAL_STATE__ = " + state + ";</script>"), sku, "TS-100"},
        {"a state object in a block of code",
         with_state("<script>(function () { var x = 1; if (x) { init({debug: true}); var meta = " + state +
                    "; } })();</script>",
                    "Fellrunner"),
         brand, "Fellrunner"},
        {"an analytics event",
         with_state(R"(<script>track("Viewed", {"name":"Trail Shoe","brand":"Fellrunner"});</script>)", "Fellrunner"), brand,
         "Fellrunner"},
        {"a brand the visible page does not show",
         with_state(R"(<script>track("Viewed", {"name":"Trail Shoe","brand":"Fellrunner"});</script>)", "Fellrunners"),
         brand, std::nullopt},
        {"a boolean availability", with_state("<script>var s = " + state + ";</script>"), availability, "OutOfStock"},
        {"an image resolved against the page", with_state("<script>var s = " + state + ";</script>"), image,
         "https://shop.example.com/img/ts.jpg"},
        {"a data-product attribute",
         with_state(R"(<div data-product='{"title":"Trail Shoe","price":12.5,"currency":"USD"}'></div>)"), price, "12.50"},
        {"a price in cents is no price",
         with_state(R"(<script>var meta = {"product":{"title":"Trail Shoe","price":8995,"vendor":"X"}};</script>)"), price,
         std::nullopt},
        {"another product's object tells nothing",
         with_state(R"(<script>var s = {"name":"Trail Sock","price":"4.50","currency":"USD","sku":"SOCK"};</script>)"), sku,
         std::nullopt},
        {"a template is no script",
         with_state(R"(<script type="text/template">var s = {"name":"Trail Shoe","sku":"TS-100","x":1};</script>)"), sku,
         std::nullopt},
        {"a fourteen-digit sku is a GTIN",
         with_state(R"(<script>var s = {"name":"Trail Shoe","sku":"00032884187614"};</script>)"), gtin, "00032884187614"},
        {"a later object fills in what the first leaves out",
         with_state(R"(<script>var a = {"name":"Trail Shoe","price":8995,"sku":""}; var b = {"name":"Trail Shoe",)"
                    R"("brand":"Fellrunner"};</script>)",
                    "Fellrunner"),
         brand, "Fellrunner"},
        {"the first variant's sku", with_state(R"(<script type="application/json">{"title":"Trail Shoe","variants":[)"
                                                 R"({"id":1,"sku":""},{"id":2,"sku":"TS-42"}]}</script>)"),
         sku, "TS-42"},
        {"the product's id where no sku is given",
         with_state(R"(<script>track("Viewed", {"productId":10840460295,"name":"Trail Shoe","sku":""});</script>)"), sku,
         "10840460295"},
        {"a brand assigned to a variable",
         with_state(R"(<script>var brandId = 149; var brandName = "SKECHERS";</script>)", "Skechers"), brand, "SKECHERS"},
        {"a brand assigned to a member", with_state("<script>utag_data.product_brand = 'Ray-Ban';</script>", "Ray-Ban"), brand,
         "Ray-Ban"},
        {"a brand compared is not assigned", with_state(R"(<script>if (brand == "Acme") { go(); }</script>)"), brand,
         std::nullopt},
        {"two brands assigned tell none",
         with_state(R"(<script>var a = {brand: "Acme"}; var b = {brand: "Other"};</script>)"), brand, std::nullopt},
        {"the site's brand is no product's", with_state(R"(<script>Config.siteBrand = "crate";</script>)"), brand,
         std::nullopt},
    };
    for (const Case& c : cases) {
        check(c);
    }
    // The markup's price stands: the scripts only fill in.
    const std::optional<ProductDetails> marked = product_of(
        "<h1>Trail Shoe</h1>" +
        script(R"({"@type":"Product","name":"Trail Shoe","offers":{"price":"70.00","priceCurrency":"USD"}})") +
        "<script>var s = " + state + ";</script>");
    // The fields below are read through the optional, so the test has to stop here if it is empty.
    ASSERT_TRUE(marked.has_value());
    // The script's object says 89.95 for the same product; the markup's 70.00 must not be
    // replaced.
    EXPECT_EQ(marked->price, "70.00");
    // The same object still supplies the sku. Filling in goes field by field, so a price already
    // known does not shut out the rest of the object.
    EXPECT_EQ(marked->sku, "TS-100");
}

// Checks that reading scripts has a limit in bytes, and that reaching it costs the script data and
// not the product.
TEST(ProductSources, ScriptsAreReadWithinTheirBound)
{
    const std::string state = R"(<script>var s = {"name":"Trail Shoe","sku":"TS-100"};</script>)";
    // Puts a script with a string of the given length before the one that holds the sku, so the
    // padding uses up the bound first. The filler names no product and can add nothing to the
    // result itself.
    const auto padded = [&](std::size_t bytes) {
        return with_state(R"(<script>var pad = {"x":")" + std::string(bytes, 'a') + R"("};</script>)" + state);
    };
    // Half the bound leaves ample room for the short script that follows, so its sku must be
    // found.
    const std::optional<ProductDetails> within = product_of(padded(max_script_state_bytes / 2));
    // The filler string alone is as long as the bound, and its script text is longer still, so the
    // sku after it lies beyond what is read.
    const std::optional<ProductDetails> past = product_of(padded(max_script_state_bytes));
    // Both pages must yield a product, since the name is in the JSON-LD. It also guards the two
    // accesses below.
    ASSERT_TRUE(within && past);
    EXPECT_EQ(within->sku, "TS-100");
    // Empty and not wrong: the page's address ends in "drill", so no id can be taken from there in
    // place of the unread sku.
    EXPECT_EQ(past->sku, std::nullopt);
    // Brackets that never close, each after a colon: the page is still read, the rest passed over.
    std::string open = "<script>x = (";
    // Gives 100000 nested openings in 300000 bytes. A reader that recursed for each bracket, or
    // searched to the end of the text from each one, would run out of stack or take far too long.
    for (int i = 0; i < 100000; ++i) {
        open += "{a:";
    }
    const std::optional<ProductDetails> unclosed = product_of(with_state(open + "</script>" + state));
    ASSERT_TRUE(unclosed.has_value());
    // The name comes from the JSON-LD, so it shows that the page was read in spite of the broken
    // script. Whether the sku after it is found is left open.
    EXPECT_EQ(unclosed->name, "Trail Shoe");
}

// The id a product's own address ends with, where nothing else on the page gives one.
TEST(ProductSources, TheIdTheAddressEndsWith)
{
    // Has a price but no sku, so an id in the result can come from the address. The last case uses
    // a block with a sku of its own instead, and that one must win.
    const std::string product = script(R"({"@type":"Product","name":"Drill","offers":{"price":"10.00","priceCurrency":"USD"}})");
    // The id is read from this canonical link, because the address that product_of gives the page
    // has none.
    const auto canonical = [](std::string_view url) { return R"(<link rel="canonical" href=")" + std::string{url} + "\">"; };
    const Member sku = &ProductDetails::sku;
    // The ending .html and the query are set aside before the id is looked for. A small p directly
    // before the number, as in "_p76723", is a mark and is dropped, while the capital in "-P76723"
    // belongs to the id. A number like 2017 is taken for a year, both at the end and before a
    // slug, and "p100d" has too few digits to count.
    const Case cases[] = {
        {"after the slug's last hyphen", product, sku, "30399048", canonical("https://shop.example.com/rings/novo-ring-30399048")},
        {"a segment of its own before .html", product, sku, "CE5145", canonical("https://shop.example.com/us/poncho/CE5145.html")},
        {"after a tilde, with a query", product, sku, "GOR1153", canonical("https://shop.example.com/Swing-Set~GOR1153.html?x=1")},
        {"a year is no id", product, sku, std::nullopt, canonical("https://shop.example.com/p/drill-2017")},
        {"a number before a slug", product, sku, "252423036", canonical("https://shop.example.com/listing/252423036/soba-tee")},
        {"a year before a slug is no id", product, sku, std::nullopt, canonical("https://shop.example.com/2017/soba-tee")},
        {"without the mark before the number", product, sku, "76723", canonical("https://shop.example.com/Gel-Dispenser_p76723.html")},
        {"a capital is the id's own", product, sku, "P76723", canonical("https://shop.example.com/Gel-Dispenser-P76723.html")},
        {"a word with few digits is no id", product, sku, std::nullopt, canonical("https://shop.example.com/p/model-p100d")},
        {"the markup's sku first",
         script(R"({"@type":"Product","name":"Drill","sku":"DR-1","offers":{"price":"10.00","priceCurrency":"USD"}})"), sku,
         "DR-1", canonical("https://shop.example.com/p/drill-30399048")},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// Tests clean_brand on its own, apart from where on a page the text was found.
TEST(ProductSources, CleanBrand)
{
    // Blanks around the name and a registered sign after it are removed, and the hyphens inside a
    // name stay. Text that cannot be a brand is refused whole, not trimmed into shape: a search
    // path, a web address, a lone digit, and a sentence of ten words.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"  Acme  ", "Acme"},
        {"Acme\u00AE", "Acme"},
        {"/search?q.query=brand:marmont-hill&q.display=Marmont Hill", std::nullopt},
        {"https://example.com/brand/acme", std::nullopt},
        {"1", std::nullopt},
        {"Shop the latest styles colours and brands for you here", std::nullopt},
        {"La-Z-Boy", "La-Z-Boy"},
        {"", std::nullopt},
    };
    for (const auto& [written, want] : cases) {
        SCOPED_TRACE(written);
        // Text that is refused must give an empty optional and not an empty string, so that a
        // caller can tell that there is no brand.
        EXPECT_EQ(clean_brand(written), want);
    }
}

}  // namespace
