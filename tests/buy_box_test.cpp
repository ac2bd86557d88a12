// --product on what the shopper sees: the buy box's price beside the main heading, whether the
// product can be ordered, the ids the page labels, the name the heading shows; each a small page.
// (The shared product pages go through the binary in preview_product_run_test.cpp.)
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buy_box.h"
#include "page_metadata.h"
#include "product.h"
#include "structured_data.h"

namespace {

// Builds a whole page around the case's fragments and takes it through the four steps in the order
// their inputs demand: parse the text, read the metadata, read the structured data with that
// metadata, then extract the product from both plus the document itself. An empty result means the
// page was judged to show no product, which some tests want and others count as a failure. The
// defaults give an English page for the United States with nothing in its head but the charset, so
// a case that needs a title or a meta tag has to bring it.
std::optional<ProductDetails> product_of(std::string_view body, std::string_view head = "", std::string_view lang = "en-US")
{
    // The fragments go in unescaped, so a case writes real markup and is itself responsible for
    // entities such as &amp;. The charset is declared before `head`, because many cases hold text
    // beyond ASCII. The text is a named local declared before the document, so it is destroyed
    // after everything made from it.
    const std::string page = "<!DOCTYPE html><html lang=\"" + std::string{lang} + "\"><head><meta charset=\"utf-8\">" +
                             std::string{head} + "</head><body>" + std::string{body} + "</body></html>";
    const Document document = parse_page(page);
    // The address is the same for every case and looks like a product's, also for the listings. A
    // case that expects no product therefore has to get that answer from the page's content.
    const PageMetadata metadata = read_page_metadata(document, "https://shop.example.com/p/trail-shoe");
    const StructuredData data = read_structured_data(document, metadata);
    // The document goes in by address, next to what was read from it, so that the extraction can
    // compare the structured data with what the page shows. The pointer is to a local and is good
    // for the length of this call.
    return extract_product(metadata, data, &document);
}

// A product page's buy box: its heading, then `box`, then an add-to-cart control.
std::string buy_box(std::string_view box, std::string_view control = "<button>Add to Cart</button>")
{
    // The heading is always "Trail Shoe", with a link in a nav before it, and `box` and `control`
    // are siblings in one div below it. Passing "" as `control` leaves the page with no way to
    // order, so that words alone must settle the availability. A case about another heading can't
    // use this helper and writes its own h1, since a second one would change what is tested.
    return "<nav><a href=/>Home</a></nav><h1>Trail Shoe</h1><div class=\"buy\">" + std::string{box} + std::string{control} +
           "</div>";
}

using Member = std::optional<std::string> ProductDetails::*;
// Pointers to members let one table check different fields through one loop, which works because
// the fields share the type of an optional string. The four used most get short names here; the
// tables write out &ProductDetails::name, mpn and gtin in full.
const Member price = &ProductDetails::price;
const Member currency = &ProductDetails::currency;
const Member availability = &ProductDetails::availability;
const Member sku = &ProductDetails::sku;

// An aggregate filled by position: name, body, member, wanted value, then head and language. A
// case that sets the language must therefore give a head too, if only "", as the Canadian one does
// with "CAD", "", "en-CA". A new member belongs at the end with a default, or the existing rows
// shift.
struct Case {
    const char* name;
    std::string body;
    Member member;
    // Empty means that the field must be absent while the product is still found. A page that
    // should give no product at all can't be written as a Case, because check() counts a missing
    // product as a failure.
    std::optional<std::string> want;
    std::string head = "";
    std::string lang = "en-US";
};

// Runs each case through product_of and compares the one member it names. Other members go
// unchecked, so a page whose price and currency both matter appears twice, as the $59.95 one does.
void check(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // The trace holds to the end of this turn of the loop, so both failures below are reported
        // with the case's name; without it they would all point at the same lines.
        SCOPED_TRACE(c.name);
        const std::optional<ProductDetails> product = product_of(c.body, c.head, c.lang);
        if (!product) {
            // A failure is recorded and the loop goes on. An ASSERT would return from the function
            // here and leave the remaining cases untried, and going on without the `continue`
            // would dereference an empty optional.
            ADD_FAILURE() << "no product";
            continue;
        }
        // Both sides are optionals, so an absent field equals only std::nullopt: a field that is
        // present but holds an empty string would fail a case that wants none.
        EXPECT_EQ((*product).*(c.member), c.want);
    }
}

// Prices are wanted as plain decimal text, whatever the page's own notation: "1.299,00 €" on a
// German page becomes "1299.00", with the point dropped as a grouping mark and the comma turned
// into the decimal point. The currency is a separate member, and the same $ must give USD on an
// en-US page and CAD on an en-CA one.
TEST(BuyBox, ThePriceToPay)
{
    // Three kinds of case meet here. Some set a rival amount beside the right one, such as $80.00
    // struck through before $60.00. Some split one amount over elements: "$31" and "57" must join
    // as 31.57 and not 3157, while "$7" and ".99" already bring their point. The last ones set
    // structured data against the page: 26.50 appears nowhere in the body and yields to the 94.00
    // shown, 89.00 does appear and stays, and of offers at 15.0 and 32.0, both shown, the one in
    // the buy box wins.
    check({
        {"the price beside the heading", buy_box(R"(<span class="price">$59.95</span>)"), price, "59.95"},
        {"its currency from the sign", buy_box(R"(<span class="price">$59.95</span>)"), currency, "USD"},
        {"a dollar on a Canadian page", buy_box(R"(<span class="price">$59.95</span>)"), currency, "CAD", "", "en-CA"},
        {"a German price", buy_box(R"(<span class="price">1.299,00 €</span>)"), price, "1299.00", "", "de"},
        {"struck through", buy_box(R"(<del class="price">$80.00</del> <span class="price">$60.00</span>)"), price, "60.00"},
        {"an old price's class",
         buy_box(R"(<span class="old-price"><span class="price">$94.95</span></span><span class="price">$59.95</span>)"), price,
         "59.95"},
        {"the sale price of two",
         buy_box(R"(<h5 class="product-price">$64.95</h5><h5 class="product-price product-price--highlight">Now $52.00</h5>)"),
         price, "52.00"},
        {"the regular price when alone", buy_box(R"(<span class="price regular-price">$44.99</span>)"), price, "44.99"},
        {"a saving", buy_box(R"(<span class="price-savings">Save $20.00</span><span class="price">$79.00</span>)"), price,
         "79.00"},
        {"an instalment", buy_box(R"(<span class="price-monthly">$10.00/mo</span><span class="price">$120.00</span>)"), price,
         "120.00"},
        {"a per-unit price", buy_box(R"(<span class="price">$12.00</span><span class="unit-price">$1.20 / 100 g</span>)"),
         price, "12.00"},
        {"cents in their own element", buy_box(R"(<span class="price">$31<sup>57</sup></span>)"), price, "31.57"},
        {"cents bringing their mark", buy_box(R"(<span class="price">$7<span class="cents">.99</span></span>)"), price, "7.99"},
        {"the content attribute's amount",
         buy_box(R"(<span class="price" content="31.57"><span>$</span><span>31</span><span>57</span></span>)"), price,
         "31.57"},
        {"a hidden price counts for nothing",
         buy_box(R"(<div style="color: red; display : none"><span class="price">$5.00</span></div><span class="price">$7.00</span>)"),
         price, "7.00"},
        {"a style that hides nothing",
         buy_box(R"(<div style="-webkit-backface-visibility: hidden"><span class="price">$5.00</span></div>)"), price, "5.00"},
        {"no zero placeholder", buy_box(R"(<span class="price">$0.00</span><span class="price">$9.00</span>)"), price, "9.00"},
        {"a structured price shown nowhere gives way",
         buy_box(R"(<span class="price">$94.00</span>)"), price, "94.00",
         R"(<meta property="og:type" content="product"><meta property="og:price:amount" content="26.50">)"},
        {"the currency of the structured price as the page shows it",
         R"(<div itemscope itemtype="https://schema.org/Product"><meta itemprop="name" content="Trail Shoe">)" +
             buy_box(R"(<div itemprop="offers" itemscope itemtype="https://schema.org/Offer">)"
                     R"(<span class="price" itemprop="price" content="9.99">£9.99</span></div>)") +
             "</div>",
         currency, "GBP"},
        {"the second price of one offer, as the buy box shows it",
         R"(<div itemscope itemtype="https://schema.org/Product"><meta itemprop="name" content="Trail Shoe">)" +
             buy_box(R"(<div class="product-price" itemprop="offers" itemscope itemtype="https://schema.org/Offer">)"
                     R"(<span itemprop="priceCurrency" content="USD">$</span><span class="price-standard" itemprop="price">39.90</span>)"
                     R"(<span itemprop="priceCurrency" content="USD">$</span><span class="price-sales" itemprop="price">1.90</span></div>)") +
             "<p>Regular price: $39.90</p></div>",
         price, "1.90"},
        {"of several offers, the one the buy box shows",
         buy_box(R"(<span class="price">$32.00</span>)") + "<p>Travel size: $15.00</p>", price, "32.00",
         R"(<script type="application/ld+json">{"@context":"https://schema.org","@type":"Product","name":"Trail Shoe","offers":[)"
         R"({"@type":"Offer","price":"15.0","priceCurrency":"USD"},{"@type":"Offer","price":"32.0","priceCurrency":"USD"}]}</script>)"},
        {"a structured price the page shows stays",
         buy_box(R"(<span class="price">$94.00</span><p>Members pay $89.00</p>)"), price, "89.00",
         R"(<meta property="og:type" content="product"><meta property="og:price:amount" content="89.00">)"},
    });
}

// Availability is weighed from several signs, and these cases fix which one wins. An enabled
// control alone means InStock, and so does a disabled "Add to Bag", since it only waits for a
// choice of size. A message right after the price beats the control, but not when it is hidden,
// inside a template, about one size in a list, or conditional ("If sold out, ...").
TEST(BuyBox, WhetherItCanBeOrdered)
{
    // A price with no stock word of its own, so that the answer in each case comes from what is
    // added after it or from the control.
    const std::string priced = R"(<span class="price">$25.00</span>)";
    // Enough elements that what follows is no longer the price's own message.
    std::string details;
    // The twenty paragraphs separate two rules. A plain "out of stock" heading directly after the
    // price is enough to outweigh the control; behind this padding, the text is recognised as a
    // sold-out element instead, and there a plain "In stock" paragraph beside it turns the answer
    // back to InStock. With fewer paragraphs the first two cases could pass or fail by the wrong
    // rule.
    for (int i = 0; i < 20; ++i) {
        details += "<p>Detail</p>";
    }
    // Rows that pass "" as the control leave the words to decide, and the others make the words
    // compete with a button. The notify-me row replaces the cart button, so its page has a button
    // and still wants OutOfStock. In the last row the structured data says OutOfStock while the
    // page offers an enabled button, and the page wins.
    check({
        {"a sold-out element outweighs a control", buy_box(priced + details + R"(<span class="soldout">Item sold out</span>)"),
         availability, "OutOfStock"},
        {"... unless words of stock stand against it",
         buy_box(priced + details + R"(<span class="soldout">Item sold out</span><p>In stock</p>)"), availability, "InStock"},
        {"an enabled control", buy_box(priced), availability, "InStock"},
        {"a control waiting for a size", buy_box(priced, "<button disabled>Add to Bag</button>"), availability, "InStock"},
        {"sold out and no control", buy_box(priced + "<p>Sold out</p>", ""), availability, "OutOfStock"},
        {"notify me and no control", buy_box(priced, "<button>Notify me when available</button>"), availability,
         "OutOfStock"},
        {"a stock message at the price", buy_box(priced + "<h5>We're sorry, this plant is out of stock.</h5>"), availability,
         "OutOfStock"},
        {"in German", buy_box(priced + "<p>Ausverkauft</p>", ""), availability, "OutOfStock", "", "de"},
        {"a hidden message counts for nothing",
         buy_box(priced + R"(<div class="hidden">Out of stock</div>)"), availability, "InStock"},
        {"a message in a template", buy_box(priced + "<template><p>Sold out</p></template>"), availability, "InStock"},
        {"a sold-out size beside the price", buy_box(priced + "<ul><li>S</li><li>XL - Sold out</li></ul>"), availability,
         "InStock"},
        {"a conditional message", buy_box(priced + "<p>If sold out, choose a size to join the waitlist.</p>"), availability,
         "InStock"},
        {"the page overrules structured data that says out of stock",
         R"(<div itemscope itemtype="https://schema.org/Product"><meta itemprop="name" content="Trail Shoe">)"
         R"(<div itemprop="offers" itemscope itemtype="https://schema.org/Offer"><meta itemprop="price" content="25">)"
         R"(<link itemprop="availability" href="https://schema.org/OutOfStock"></div></div>)" +
             buy_box(priced),
         availability, "InStock"},
    });
}

// Stock words in capitals beyond ASCII, and an out-of-stock phrase that holds an in-stock one
// ("Немає в наявності" holds "в наявності"): read as the shopper reads them, whatever the case.
TEST(BuyBox, StockWordsInEveryCase)
{
    const std::string priced = R"(<span class="price">$25.00</span>)";
    // Puts the words in a paragraph after the price and passes no control, because an enabled
    // button would by itself give InStock and hide a phrase that was not recognised. `priced` is
    // captured by reference and outlives the lambda, as both are locals of this test.
    const auto said = [&priced](std::string_view words) { return buy_box(priced + "<p>" + std::string{words} + "</p>", ""); };
    // The two spellings of the French word end in different bytes, \xA9 and \x89, so lower-casing
    // ASCII letters alone would not make them match. "Indisponible" and "No disponible" each
    // contain "disponible", which alone means InStock in the Spanish row, so the longer phrase has
    // to win. When adding a row, remember that a \x escape swallows every hex digit after it: a
    // letter from A to F there needs the literal split in two, in the way the German row is. The
    // last row tests a button's wording, so it uses buy_box directly.
    check({
        {"English in capitals", said("SOLD OUT"), availability, "OutOfStock"},
        {"French", said("\xC3\x89puis\xC3\xA9"), availability, "OutOfStock", "", "fr"},
        {"French in capitals", said("\xC3\x89PUIS\xC3\x89"), availability, "OutOfStock", "", "fr"},
        {"French, unavailable", said("Indisponible"), availability, "OutOfStock", "", "fr"},
        {"Spanish, not available", said("No disponible"), availability, "OutOfStock", "", "es"},
        {"Spanish, available", said("Disponible"), availability, "InStock", "", "es"},
        {"German in capitals", said("NICHT VERF\xC3\x9C" "GBAR"), availability, "OutOfStock", "", "de"},
        {"Portuguese in capitals", said("INDISPON\xC3\x8DVEL"), availability, "OutOfStock", "", "pt-BR"},
        {"Ukrainian, not in stock",
         said("\xD0\x9D\xD0\xB5\xD0\xBC\xD0\xB0\xD1\x94 \xD0\xB2 \xD0\xBD\xD0\xB0\xD1\x8F\xD0\xB2\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD1\x96"),
         availability, "OutOfStock", "", "uk"},
        {"Ukrainian, in stock", said("\xD0\x92 \xD0\xBD\xD0\xB0\xD1\x8F\xD0\xB2\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD1\x96"),
         availability, "InStock", "", "uk"},
        {"Russian in capitals, not in stock",
         said("\xD0\x9D\xD0\x95\xD0\xA2 \xD0\x92 \xD0\x9D\xD0\x90\xD0\x9B\xD0\x98\xD0\xA7\xD0\x98\xD0\x98"),
         availability, "OutOfStock", "", "ru"},
        {"Russian, in stock", said("\xD0\x92 \xD0\xBD\xD0\xB0\xD0\xBB\xD0\xB8\xD1\x87\xD0\xB8\xD0\xB8"), availability,
         "InStock", "", "ru"},
        {"Serbian in capitals, not in stock",
         said("\xD0\x9D\xD0\x95\xD0\x9C\xD0\x90 \xD0\x9D\xD0\x90 \xD0\xA1\xD0\xA2\xD0\x90\xD0\x8A\xD0\xA3"),
         availability, "OutOfStock", "", "sr"},
        {"a Ukrainian control in capitals", buy_box(priced, "<button>\xD0\x9A\xD0\xA3\xD0\x9F\xD0\x98\xD0\xA2\xD0\x98</button>"),
         availability, "InStock", "", "uk"},
    });
}

// For ids, the cases set an order among sources: an id labelled in the text or given as a sku by a
// script or control comes before a bare data-product-id, which counts only where nothing better is
// found (8307629123 in one row, passed over for HB002-BU in another). The shop's own name before a
// # works as a label too, but the name must be known from the title or og:site_name; "Order #:
// 5531" gives no sku.
TEST(BuyBox, LabelledIdsAndTheName)
{
    // Kept apart from buy_box because many of the name cases below write their own h1, then add
    // this price and a button by hand. Both are needed there: a heading with a price but no
    // control or stock word is not taken for a product.
    const std::string priced = R"(<span class="price">$25.00</span>)";
    // The second half is about the name, where heading, structured name and title correct one
    // another. "Trail Shoe - Size 9" gives way to the heading "Trail Shoe", yet "Trail Shoe Pro"
    // stays, being another text and not the same one with a variant added. A heading cut off with
    // "..." is completed from a title that begins the same way, and kept as it is when no title
    // does. A heading that is only the brand "Hill" yields to "Trail Shoe 2" from the title, but
    // not to "XL", which is too short for a name.
    check({
        {"SKU", buy_box(priced + "<p>SKU: AB-123</p>"), sku, "AB-123"},
        {"a label in its own element", buy_box(priced + "<p><span>Item #:</span> <span>13945617</span></p>"), sku, "13945617"},
        {"a model number", buy_box(priced + "<p>Model # 6202-22-00</p>"), &ProductDetails::mpn, "6202-22-00"},
        {"a UPC", buy_box(priced + "<p>UPC: 012345678905</p>"), &ProductDetails::gtin, "012345678905"},
        {"an ISBN labelled in a term", buy_box(priced + "<dl><dt>ISBN-13:</dt><!-- x --><dd>9780393609394</dd></dl>"),
         &ProductDetails::gtin, "9780393609394"},
        {"Art.-Nr.", buy_box(priced + "<p>Art.-Nr. 4711-0815</p>"), sku, "4711-0815", "", "de"},
        {"Réf.", buy_box(priced + "<p>Réf. 81070185</p>"), sku, "81070185", "", "fr"},
        {"ASIN", buy_box(priced + "<p>ASIN B01KLOA1PI</p>"), sku, "B01KLOA1PI"},
        {"a word after a label is no id", buy_box(priced + "<p>Style</p><p>Selected</p>"), sku, std::nullopt},
        {"an id in parts around a drawn mark", buy_box(priced + R"(<p>Item #489021<span class="dash"></span>A55</p>)"), sku,
         "489021A55"},
        {"... not the words after it", buy_box(priced + R"(<p>SKU: 12345<span class="dash"></span> In stock</p>)"), sku,
         "12345"},
        {"the scripts' sku before a field's product id",
         buy_box(priced, R"(<button>Add to Cart</button><div data-product-id="8307629123"></div>)") +
             R"(<script>var meta = {"product":{"name":"Trail Shoe","variants":[{"sku":"HB002-BU"}]}};</script>)",
         sku, "HB002-BU"},
        {"a field's product id where nothing else gives one",
         buy_box(priced, R"(<button>Add to Cart</button><div data-product-id="8307629123"></div>)"), sku, "8307629123"},
        {"a control's sku before its product id",
         buy_box(priced, R"(<button data-product-id="prd9780393609394" data-sku-id="9780393609394">Add to Cart</button>)"), sku,
         "9780393609394"},
        // The shop's own name labels its own id; the script's platform key is no sku beside it.
        {"the shop's name and # alone",
         buy_box(priced + "<div>Walmart #:<!-- a --> <!-- b -->553503329</div>" +
                 R"(<script>window.__STATE__ = {"product":{"name":"Trail Shoe","productId":"6G8VUXNBR3L5"}};</script>)"),
         sku, "553503329", "<title>Trail Shoe - Walmart.com</title>"},
        {"the shop's name and # before the id", buy_box(priced + "<p>B&amp;H # CAE5D4 MFR # 1483C002</p>"), sku, "CAE5D4",
         "<title>Canon EOS 5D Mark IV B&amp;H Photo</title>"},
        {"the shop's name from og:site_name", buy_box(priced + "<p>OfficeMax # 24637127</p>"), sku, "24637127",
         R"(<meta property="og:site_name" content="Office Depot &amp; OfficeMax">)"},
        {"a # after another name is no id of the shop's", buy_box(priced + "<p>Order #: 5531</p>"), sku, std::nullopt,
         "<title>Trail Shoe - Walmart.com</title>"},
        {"a field of the cart's form",
         "<h1>Trail Shoe</h1>" + priced + R"(<form><input type="hidden" name="product_id" value="5894513">)" +
             "<button>Add to Cart</button></form>",
         sku, "5894513"},
        {"a structured id without its label",
         R"(<div itemscope itemtype="https://schema.org/Product"><span itemprop="sku">Item # 101095</span>)" + buy_box(priced) +
             "</div>",
         sku, "101095"},
        {"the heading's name", buy_box(priced), &ProductDetails::name, "Trail Shoe"},
        {"an id inside the heading is not the name",
         R"(<h1>Magellan Desk<span class="item-number">Item # 101095</span></h1>)" + priced + "<button>Add to Cart</button>",
         &ProductDetails::name, "Magellan Desk"},
        {"a structured name with a variant after it",
         R"(<div itemscope itemtype="https://schema.org/Product"><meta itemprop="name" content="Trail Shoe - Size 9">)" +
             buy_box(priced) + "</div>",
         &ProductDetails::name, "Trail Shoe"},
        {"a structured name that is the site's", buy_box(priced), &ProductDetails::name, "Trail Shoe",
         R"(<title>Trail Shoe | Hill Outfitters</title><meta property="og:type" content="product">)"
         R"(<meta property="og:title" content="Hill Outfitters">)"},
        {"a structured name that is another text stays",
         R"(<div itemscope itemtype="https://schema.org/Product"><meta itemprop="name" content="Trail Shoe Pro">)" +
             buy_box(priced) + "</div>",
         &ProductDetails::name, "Trail Shoe Pro"},
        {"a link to the brand's page in the heading is not the name",
         R"(<h1><a href="/hill-outfitters">Hill Outfitters</a> Trail Shoe</h1>)" + priced + "<button>Add to Cart</button>",
         &ProductDetails::name, "Trail Shoe"},
        {"a logo's heading before the product's is not the name",
         R"(<h1><a href="/"><img src="/logo.png" alt="Hill Outfitters"></a></h1><h1>Trail Shoe</h1>)" + priced +
             "<button>Add to Cart</button>",
         &ProductDetails::name, "Trail Shoe"},
        {"a heading that is a link is the name",
         R"(<h1><a href="/p/trail-shoe">Trail Shoe</a></h1>)" + priced + "<button>Add to Cart</button>",
         &ProductDetails::name, "Trail Shoe"},
        {"a short word beside a linked heading leaves the link the name",
         R"(<h1><a href="/p/trail-shoe">Trail Shoe</a> New</h1>)" + priced + "<button>Add to Cart</button>",
         &ProductDetails::name, "Trail Shoe New"},
        {"a structured name with the shop before and the price after",
         buy_box(priced), &ProductDetails::name, "Trail Shoe",
         R"(<meta property="og:type" content="product"><meta property="og:title" content="Hill Trail Shoe $25.00">)"},
        {"a structured name that only begins the same stays",
         R"(<div itemscope itemtype="https://schema.org/Product"><meta itemprop="name" content="Hill Trail Shoes">)" +
             buy_box(priced) + "</div>",
         &ProductDetails::name, "Hill Trail Shoes"},
        {"a section's heading before the product's: the one the title names",
         "<h1>Running Shoes</h1><h1>Hill Trail Shoe 2</h1>" + priced + "<button>Add to Cart</button>", &ProductDetails::name,
         "Hill Trail Shoe 2", "<title>Trail Shoe 2 by Hill | Outfitters</title>"},
        {"a line break parts words", "<h1>Trail Shoe<br>Blue Suede</h1>" + priced + "<button>Add to Cart</button>",
         &ProductDetails::name, "Trail Shoe Blue Suede"},
        {"a line in capitals over the name is not the name",
         "<h1>HEART CLUB<br>Heart Button Cardigan</h1>" + priced + "<button>Add to Cart</button>", &ProductDetails::name,
         "Heart Button Cardigan"},
        {"a heading in capitals is the name", "<h1>TRAIL SHOE<br>XL</h1>" + priced + "<button>Add to Cart</button>",
         &ProductDetails::name, "TRAIL SHOE XL"},
        {"a text for screen readers in the heading is not the name",
         R"(<h1><span class="screen-reader-text">Details about</span> Trail Shoe</h1>)" + priced + "<button>Add to Cart</button>",
         &ProductDetails::name, "Trail Shoe"},
        {"a structured name that is the heading's whole text",
         "<h1>HEART CLUB<br>Heart Button Cardigan</h1>" + priced + "<button>Add to Cart</button>", &ProductDetails::name,
         "Heart Button Cardigan",
         R"(<meta property="og:type" content="product"><meta property="og:title" content="HEART CLUBHeart Button Cardigan | Hill">)"},
        {"a structured name that shortens the heading a title begins with",
         R"(<div itemscope itemtype="https://schema.org/Product"><meta itemprop="name" content="Lexmark MS317dn Printer - 35SC060">)"
         "<h1>Lexmark MS317dn Printer - 1200 DPI, 35 PPM - 35SC060</h1>" + priced + "<button>Add to Cart</button></div>",
         &ProductDetails::name, "Lexmark MS317dn Printer - 1200 DPI, 35 PPM - 35SC060",
         "<title>Lexmark MS317dn Printer - 1200 DPI, 35 PPM - 35SC060 at Hill</title>"},
        {"a heading cut short: the title that goes on",
         "<h1>Memory Foam Seat Cushion Car Seat Pad...</h1>" + priced + "<button>Add to Cart</button>", &ProductDetails::name,
         "Memory Foam Seat Cushion Car Seat Pad Pain Relief Pillow",
         "<title>Memory Foam Seat Cushion Car Seat Pad Pain Relief Pillow - Hill Outfitters</title>"},
        {"a heading cut short that no title goes on",
         "<h1>Memory Foam Seat Cushion Car Seat Pad...</h1>" + priced + "<button>Add to Cart</button>", &ProductDetails::name,
         "Memory Foam Seat Cushion Car Seat Pad...", "<title>Seat Cushions - Hill Outfitters</title>"},
        {"a lower heading over the product's details on a page with no h1",
         R"(<div class="product__details__text"><h3>Trail Shoe</h3><div class="product__details__price">$50.00</div>)"
         R"(<input type="text" value="1"><a href="#" class="primary-btn">Add to Cart</a></div>)",
         &ProductDetails::name, "Trail Shoe"},
        {"a heading that is only the brand: the title's name after it",
         "<h1>Hill</h1>" + priced + "<button>Add to Cart</button>", &ProductDetails::name, "Trail Shoe 2",
         R"(<title>Hill Trail Shoe 2 - Hill Outfitters</title><meta property="product:brand" content="Hill">)"},
        {"a title after the brand too short to be a name",
         "<h1>Hill</h1>" + priced + "<button>Add to Cart</button>", &ProductDetails::name, "Hill",
         R"(<title>Hill XL | Hill Outfitters</title><meta property="product:brand" content="Hill">)"},
    });
}

// Of several microdata products that neither heading nor title tells apart, the one whose markup
// holds the buy box's price.
TEST(BuyBox, TheProductWhoseOfferIsInTheBuyBox)
{
    // `amount` goes into a meta element, which a reader of the page doesn't see, and `shown` is
    // the visible markup inside the same offer. Keeping them apart lets an item state a price in
    // its data without showing one.
    const auto item = [](std::string_view name, std::string_view amount, std::string_view shown) {
        return R"(<div itemscope itemtype="https://schema.org/Product"><meta itemprop="name" content=")" + std::string{name} +
               R"("><div itemprop="offers" itemscope itemtype="https://schema.org/Offer"><meta itemprop="price" content=")" +
               std::string{amount} + R"("><meta itemprop="priceCurrency" content="USD">)" + std::string{shown} + "</div></div>";
    };
    // All three items are complete products with a price, but only the first passes visible
    // markup, and the button follows it directly. The heading is a sentence that equals none of
    // the names, so the choice has to come from where the shown price stands.
    const std::optional<ProductDetails> product =
        product_of("<h1>Our espresso maker, reviewed</h1>" + item("Espresso Maker", "99", R"(<span class="price">$99.00</span>)") +
                   "<button>Add to Cart</button>" + item("Travel Mug", "12", "") + item("Grinder", "45", ""));
    // ASSERT and not EXPECT, because the lines below dereference the optional and must not run
    // when it is empty.
    ASSERT_TRUE(product.has_value());
    EXPECT_EQ(product->name, "Espresso Maker");
    // The data says "99" and the page "$99.00"; the wanted text has the two decimals.
    EXPECT_EQ(product->price, "99.00");
}

// A listing of microdata products under a heading that names their kind: the first card stands
// below the heading as a buy box would, but the page is no one product (it gave "Teapots" at
// the first card's price).
TEST(BuyBox, AListingOfProductsIsNoProduct)
{
    // Unlike the items of the previous test, each card shows its price as text and its name in an
    // h2, so every card looks complete by itself. The control is a parameter because a listing
    // must be recognised with buttons and without.
    const auto card = [](std::string_view name, std::string_view amount, std::string_view control) {
        return R"(<div itemscope itemtype="https://schema.org/Product"><h2 itemprop="name">)" + std::string{name} +
               R"(</h2><div itemprop="offers" itemscope itemtype="https://schema.org/Offer"><span itemprop="price" content=")" +
               std::string{amount} + R"(">$)" + std::string{amount} + R"(</span><meta itemprop="priceCurrency" content="USD"></div>)" +
               std::string{control} + "</div>";
    };
    // The rows take away one clue after another. In the first two, heading and title agree on
    // "Teapots", as they would on a real product page, and the second adds a button to each card.
    // In the third, the heading "Teapot" is also a word in both cards' names, so a partial match
    // with a product's name must not be enough.
    const struct {
        const char* name;
        std::string body;
        std::string head;
    } cases[] = {
        {"title and heading one word", "<h1>Teapots</h1>" + card("Blue Teapot", "25.00", "") + card("Red Teapot", "30.00", ""),
         "<title>Teapots</title>"},
        {"each card with its control",
         "<h1>Teapots</h1>" + card("Blue Teapot", "25.00", "<button>Add to cart</button>") +
             card("Red Teapot", "30.00", "<button>Add to cart</button>"),
         "<title>Teapots</title>"},
        {"the heading a word every card's name holds",
         "<h1>Teapot</h1>" + card("Blue Teapot", "25.00", "") + card("Red Teapot", "30.00", ""), "<title>Teapot | Shop</title>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ProductDetails> product = product_of(c.body, c.head);
        // The message dereferences the optional, which is sound because gtest evaluates what is
        // streamed only when the expectation fails, and it fails only when there is a product.
        // value_or covers a product that lacks a name or a price.
        EXPECT_FALSE(product.has_value()) << product->name.value_or("") << " at " << product->price.value_or("");
    }
}

// The counterpart to the tests above: each page has a heading and a price, as a product page does,
// but lacks something or has too much of it. Several are close neighbours of pages that do give a
// product. A price with a sold-out message and no button is one, a price alone is not; an h3
// inside a product details block can name a product, the same h3 in a bare div can't.
TEST(BuyBox, NoProductWhereThePageShowsNone)
{
    // The repeated cards are built by lambdas called on the spot, so each row stays one expression
    // in the table.
    const std::pair<const char*, std::string> cases[] = {
        {"a listing's cards",
         "<h1>Chocolates</h1><div class=card><a href=/a>Dark</a><span class=\"product-price\">$14.00</span>"
         "<button>Add to Cart</button></div><div class=card><a href=/b>Milk</a><span class=\"product-price\">$16.75</span>"
         "<button>Add to Cart</button></div>"},
        {"cards of one price", "<h1>Sale</h1>" + [] {
             std::string cards;
             // All four cards have the same price, so a check that looked only for differing
             // amounts would take this listing for one product.
             for (int i = 0; i < 4; ++i) {
                 cards += "<div><a href=/x>Card</a><span class=\"money\">$18.95</span><button>Add to Cart</button></div>";
             }
             return cards;
         }()},
        {"a listing of microdata cards", "<h1>Unsere Highlights</h1>" + [] {
             std::string cards;
             // The counter is written in front of "9,99 EUR", which gives prices from 19,99 to
             // 49,99 and links from /p1 to /p4. These cards carry microdata but no name property,
             // and their page has a heading of its own.
             for (int i = 1; i <= 4; ++i) {
                 cards += R"(<div itemscope itemtype="http://schema.org/Product"><a href="/p)" + std::to_string(i) +
                          R"(">Card</a><span class="theprice" itemprop="offers" itemscope itemtype="http://schema.org/Offer">)"
                          R"(<span itemprop="price">)" + std::to_string(i) + R"(9,99 EUR</span></span><button>In den Warenkorb</button></div>)";
             }
             return cards;
         }()},
        {"lower headings over cards' details", [] {
             std::string cards;
             // Here the prices run from $11.00 to $13.00 and the page has no h1 at all. Each card
             // is a details block with an h3, the shape that is accepted when it stands alone, so
             // only the repetition marks it as a listing.
             for (int i = 1; i <= 3; ++i) {
                 cards += R"(<div class="product-details" itemscope itemtype="https://schema.org/Product"><h3 itemprop="name">Card )" +
                          std::to_string(i) + R"(</h3><span class=price itemprop="offers" itemscope itemtype="https://schema.org/Offer">)"
                          R"(<span itemprop="price">$1)" + std::to_string(i) + ".00</span></span><button>Add to Cart</button></div>";
             }
             return cards;
         }()},
        {"a listing's quick view of a product's details",
         R"(<div class="modal fade" aria-hidden="true"><div class="product-details-info"><h3>Trail Shoe</h3>)"
         R"(<span class=price>$27.68</span><button>Add to Cart</button></div></div>)"},
        {"a lower heading outside a details block", "<div><h3>Trail Shoe</h3><span class=price>$27.68</span><button>Add to Cart</button></div>"},
        {"a heading without letters", "<h1>\xE2\x80\xBA</h1><span class=price>$27.68</span><button>Add to Cart</button>"},
        {"a price and no control or stock word", "<h1>Trail Shoe</h1><span class=price>$27.68</span>"},
        {"an article that names a price", "<h1>Trail shoes reviewed</h1><p>The best one costs $120 and is in stock.</p>"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        // Uses the default head and language, so the German listing is read on a page marked en-US
        // and has no title to help.
        EXPECT_FALSE(product_of(body).has_value());
    }
}

// Calls the label reader directly on single lines of text, without a page, so a failure here
// points at the reading of the label and not at the choice between sources.
TEST(BuyBox, LabelledIdReadsTheValueAfterTheLabel)
{
    // The last row is a number of the right length with a wrong check digit. For 01234567890,
    // three times the digits in odd places is 60 and the others add 25, which makes 85, so the
    // final digit must be 5: 012345678905 is accepted in the page cases and 012345678901 is not. A
    // bare "ISBN-13:" must give nothing, and not the 13 of its own label. "Items in your cart: 3"
    // begins like the label "Item" but is none.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"SKU # 60104427", "60104427"},
        {"Item No. 1234041280814P", "1234041280814P"},
        {"Part Number:EMERMUS", "EMERMUS"},
        {"Items in your cart: 3", std::nullopt},
        {"Style: classic", std::nullopt},
        {"ISBN-13: 9780393609394", "9780393609394"},
        {"ISBN-13:", std::nullopt},
        {"UPC: 012345678901", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        const std::optional<LabelledId> id = labelled_id(text);
        // Reduces the result to its value, so that an absent id and an absent expectation compare
        // equal. Which member an id ends up in is left to the page cases.
        EXPECT_EQ(id ? std::optional<std::string>{id->value} : std::nullopt, want);
    }
    EXPECT_EQ(without_id_label("sku:CAE5D4"), "CAE5D4");
    // Text with no label in front must come back whole, although its letters before the hyphen
    // could look like one.
    EXPECT_EQ(without_id_label("AB-12"), "AB-12");
}

}  // namespace
