// Product listings: which elements are products, and how each one's name, price and link are
// found. How a list is rendered is in report_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "extract.h"
#include "test_bytes.h"

// Feeds small HTML fragments through the page parser and the product extractor and compares the
// whole list that comes back. Each test is a table of rows handed to expect_products, which wraps
// the fragment in a page, parses it, extracts the products and compares. That comparison ends in
// the operator below, and a mismatch is printed through PrintTo. A page that yields no entry is
// expected as std::nullopt, while an entry lacking one part holds "<no-name>", "<no-price>" or
// "<no-link>" in that field. An empty string in a field means something else: the part was found
// and had no text.
bool operator==(const Product& a, const Product& b)
{
    // Comparing two optional vectors comes down to this test for each pair of entries, so one
    // stray byte or a wrong placeholder in a single field fails the whole row.
    return a.name == b.name && a.price == b.price && a.url == b.url;
}

// GoogleTest finds this by argument-dependent lookup in the namespace of Product, so it has to
// stay out of the unnamed namespace below. Printing each field through PrintToString puts quotes
// around it and escapes control characters, which lets a reader tell "" from "<no-price>" and see
// a kept newline.
void PrintTo(const Product& product, std::ostream* out)
{
    *out << "{name=" << testing::PrintToString(product.name) << ", price=" << testing::PrintToString(product.price)
         << ", url=" << testing::PrintToString(product.url) << "}";
}

namespace {

using Products = std::optional<std::vector<Product>>;

// One table row. It is filled by position, so reordering the fields breaks the rows.
struct Case {
    // Shown as the trace of a failing row, so it should be distinct within its table.
    const char* name;
    // Only the fragment under test, since page_around supplies the rest of the page. It is a
    // std::string because many rows are joined from shared pieces and long runs of bytes.
    std::string body;
    // A plain vector converts to this. An engaged but empty vector does not equal std::nullopt, so
    // rows without products also pin down which of the two is returned.
    Products expected;
};

// Uses EXPECT_EQ rather than ASSERT_EQ, so a failing row is reported and the rows after it still
// run.
void expect_products(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // All rows fail at the same source line, so without this trace the output would not say
        // which one did. The trace ends with each turn of the loop.
        SCOPED_TRACE(c.name);
        // The parsed page is a temporary that lives until the comparison is done, so it outlasts
        // the call to extract_products.
        EXPECT_EQ(extract_products(parse_page(page_around(c.body))), c.expected);
    }
}

const std::string e_acute = "\xC3\xA9";  // two bytes in UTF-8

// A name and a price any product test can use.
const std::string name_and_price = "<h2 class=\"product-name\">Shoe</h2><span class=\"price\">$5</span>";
// What name_and_price must give when its wrapper counts as a product. The snippet holds no link,
// hence the placeholder; change the two together.
const std::vector<Product> shoe{{"Shoe", "$5", "<no-link>"}};

// Three signs are covered: an li whose class holds "product", a data-products value that holds
// "item", and an itemtype that holds "product", with letter case ignored in the rows for each.
TEST(ProductElement, IsRecognisedByItsAttributesAndNothingElse)
{
    // The refused wrappers hold the same name and price as the accepted ones, so std::nullopt
    // there can only come from the wrapper. The ul row expects one entry: had the ul counted too,
    // there would be two. The last row is different: its li is a product, but a link alone does
    // not make an entry.
    expect_products({
        {"li whose class holds product in another case", "<li class=\"Product-Card\">" + name_and_price + "</li>",
         shoe},
        {"LI written in capitals", "<LI CLASS=\"PRODUCT\">" + name_and_price + "</LI>", shoe},
        {"div with class product", "<div class=\"product\">" + name_and_price + "</div>", std::nullopt},
        {"li without a product class", "<li class=\"menu-item\">" + name_and_price + "</li>", std::nullopt},
        {"ul with class products is no product, its li.product is",
         "<ul class=\"products\"><li class=\"product\">" + name_and_price + "</li></ul>", shoe},
        {"ol with class products holding plain items",
         "<ol class=\"products\"><li>" + name_and_price + "</li></ol>", std::nullopt},
        {"data-products naming an item, any element",
         "<section data-products=\"ITEM-LIST\">" + name_and_price + "</section>", shoe},
        {"data-products naming a grid", "<section data-products=\"grid\">" + name_and_price + "</section>",
         std::nullopt},
        {"itemtype Product", "<div itemscope itemtype=\"https://schema.org/Product\">" + name_and_price + "</div>",
         shoe},
        {"itemtype ProductGroup", "<div itemtype=\"https://schema.org/ProductGroup\">" + name_and_price + "</div>",
         shoe},
        {"itemtype IndividualProduct",
         "<article itemtype=\"https://schema.org/IndividualProduct\">" + name_and_price + "</article>", shoe},
        {"itemtype product in lower case",
         "<div itemtype=\"http://data-vocabulary.org/product\">" + name_and_price + "</div>", shoe},
        {"itemtype Offer", "<div itemtype=\"https://schema.org/Offer\">" + name_and_price + "</div>", std::nullopt},
        {"no product element at all", "<p>Nothing for sale</p>", std::nullopt},
        {"product elements with neither name nor price", "<li class=\"product\"><a href=\"/p/1\">more</a></li>",
         std::nullopt},
    });
}

// Guards against a scan that skips the inside of a product element once it has its entry, and
// against entries coming out in any other order than their start tags.
TEST(ProductEntry, NestedProductElementsEachGiveAnEntryOuterFirst)
{
    // In the first row the ul has no name heading or price as a direct child, so both searches go
    // inside and meet the li first. Its class holds "product", which passes as a name, and its
    // text holds "$", which passes as a price, so the 16 bytes "Blue shirt$20.00" fill both
    // fields. The li then gives its own entry from its direct children.
    expect_products({
        {"itemtype list holding a product item",
         "<ul itemtype=\"https://schema.org/Product\"><li class=\"product\"><h2 class=\"product-title\">Blue "
         "shirt</h2><span class=\"price\">$20.00</span></li></ul>",
         std::vector<Product>{{"Blue shirt$20.00", "Blue shirt$20.00", "<no-link>"},
                              {"Blue shirt", "$20.00", "<no-link>"}}},
        {"woocommerce item with its link",
         "<li class=\"product\"><h2 class=\"woocommerce-loop-product__title\">Blue shirt</h2><span "
         "class=\"price\">$20.00</span><a href=\"/p/1\">View</a></li>",
         std::vector<Product>{{"Blue shirt", "$20.00", "/p/1"}}},
    });
}

// A name is looked for in two steps: first an h2 with a product name or title class among the
// direct children, then a search through the descendants in document order.
TEST(ProductName, DirectChildHeadingBeforeTheSearch)
{
    // The h4 "Brand" stands first on purpose. A result of "Shoe" shows that the direct pass ran
    // before the search, and "Brand" shows that the direct pass found nothing. In the last row the
    // empty name still yields an entry although there is no price, because being found is what
    // counts, not having text.
    expect_products({
        {"name heading inside a link",
         "<li class=\"product\"><a href=\"/p\"><h2 class=\"product-name\">Shoe</h2></a><span "
         "class=\"price\">$5</span></li>",
         std::vector<Product>{{"Shoe", "$5", "/p"}}},
        {"plain h2 inside a div", "<li class=\"product\"><div><h2>Shoe</h2></div><span class=\"price\">$5</span></li>",
         shoe},
        // A direct pass over every heading would take "Boot"; the search meets "Brand" first.
        {"direct h3 product-title is left to the search",
         "<li class=\"product\"><h4>Brand</h4><h3 class=\"product-title\">Boot</h3><span "
         "class=\"price\">$5</span></li>",
         std::vector<Product>{{"Brand", "$5", "<no-link>"}}},
        {"direct h2 product-name wins over an earlier heading",
         "<li class=\"product\"><h4>Brand</h4><h2 class=\"product-name\">Shoe</h2><span "
         "class=\"price\">$5</span></li>",
         shoe},
        {"direct h2 with another class is left to the search",
         "<li class=\"product\"><h4>Brand</h4><h2 class=\"headline\">Shoe</h2><span class=\"price\">$5</span></li>",
         std::vector<Product>{{"Brand", "$5", "<no-link>"}}},
        {"two direct name headings: the first",
         "<li class=\"product\"><h2 class=\"product-name\">Shoe</h2><h2 class=\"product-name\">Boot</h2><span "
         "class=\"price\">$5</span></li>",
         shoe},
        // The search would reject the empty heading and find "Sub"; the direct pass takes it.
        {"empty direct name heading counts as found",
         "<li class=\"product\"><h2 class=\"product-title\"></h2><h3>Sub</h3></li>",
         std::vector<Product>{{"", "<no-price>", "<no-link>"}}},
    });
}

// Prices follow the same two steps as names. The direct pass sets neither a lower nor an upper
// bound on the text, unlike the search.
TEST(ProductPrice, DirectChildBeforeTheSearch)
{
    // 1 + 299 = 300 bytes, well past the 199 the search accepts, so only the direct pass can
    // return it.
    const std::string long_price = "$" + std::string(299, '9');
    // The "20.00" in the first row has no currency and its div has no price class or id, so it is
    // the data-products value that marks it. The last row expects "" and not "<no-price>", as the
    // empty child was found.
    expect_products({
        {"data-products price without a class",
         "<li class=\"product\"><h2 class=\"product-name\">Shoe</h2><div data-products=\"price\">20.00</div></li>",
         std::vector<Product>{{"Shoe", "20.00", "<no-link>"}}},
        {"300-byte direct price taken whole",
         "<li class=\"product\"><h2 class=\"product-name\">Shoe</h2><span class=\"regular-price\">" + long_price +
             "</span></li>",
         std::vector<Product>{{"Shoe", long_price, "<no-link>"}}},
        // The search would find "$9" inside; the direct pass takes the first price child whole.
        {"first direct price child, even an empty one",
         "<li class=\"product\"><h2 class=\"product-name\">Shoe</h2><span class=\"price\"></span><div>$9</div></li>",
         std::vector<Product>{{"Shoe", "", "<no-link>"}}},
    });
}

// Every bound counts bytes of UTF-8, not characters, and a rejected element's inside is still
// searched.
TEST(ProductFinders, AcceptTextsUpTo199Bytes)
{
    // Keeps the entry alive when a name is refused, so the refusal shows as "<no-name>". The row
    // with a 200-byte name class leaves it out and therefore expects no entry at all.
    const std::string price = "<span class=\"price\">$1</span>";
    const std::string bytes199 = std::string(199, 'a');
    const std::string bytes200 = std::string(200, 'a');
    // 99 * 2 + 1 = 199 bytes in 100 characters.
    const std::string accents199 = repeated(e_acute, 99) + "a";
    // 100 * 2 = 200 bytes, also in 100 characters. Since both accented texts have the same number
    // of characters, only a count of bytes can accept one and refuse the other.
    const std::string accents200 = repeated(e_acute, 100);
    // Has no currency sign, so only the price class can get it accepted. Its rows put the span
    // inside a div to keep it away from the direct pass, which would take 200 bytes as well.
    const std::string digits199 = std::string(199, '9');
    // 1 + 198 = 199 bytes. Its span has no class, which leaves the currency test as the only way
    // in.
    const std::string dollars199 = "$" + std::string(198, '9');
    // In the row with the nested heading the h1 holds 95 * 2 = 190 bytes plus the 10 of "Inner
    // name", 200 in all, so it is refused and the search goes on to the h4 inside it.
    expect_products({
        {"heading of 199 bytes", "<li class=\"product\"><h3>" + bytes199 + "</h3>" + price + "</li>",
         std::vector<Product>{{bytes199, "$1", "<no-link>"}}},
        {"heading of 200 bytes", "<li class=\"product\"><h3>" + bytes200 + "</h3>" + price + "</li>",
         std::vector<Product>{{"<no-name>", "$1", "<no-link>"}}},
        {"heading of 99 two-byte characters and one letter",
         "<li class=\"product\"><h3>" + accents199 + "</h3>" + price + "</li>",
         std::vector<Product>{{accents199, "$1", "<no-link>"}}},
        {"heading of 100 two-byte characters", "<li class=\"product\"><h3>" + accents200 + "</h3>" + price + "</li>",
         std::vector<Product>{{"<no-name>", "$1", "<no-link>"}}},
        {"rejected heading is searched inside",
         "<li class=\"product\"><h1>" + repeated(e_acute, 95) + "<h4>Inner name</h4></h1>" + price + "</li>",
         std::vector<Product>{{"Inner name", "$1", "<no-link>"}}},
        {"name class of 199 bytes", "<li class=\"product\"><span class=\"item-name\">" + bytes199 + "</span></li>",
         std::vector<Product>{{bytes199, "<no-price>", "<no-link>"}}},
        {"name class of 200 bytes", "<li class=\"product\"><span class=\"item-name\">" + bytes200 + "</span></li>",
         std::nullopt},
        {"price class of 199 bytes",
         "<li class=\"product\"><h3>Shoe</h3><div><span class=\"price\">" + digits199 + "</span></div></li>",
         std::vector<Product>{{"Shoe", digits199, "<no-link>"}}},
        {"price class of 200 bytes",
         "<li class=\"product\"><h3>Shoe</h3><div><span class=\"price\">" + digits199 + "9</span></div></li>",
         std::vector<Product>{{"Shoe", "<no-price>", "<no-link>"}}},
        {"currency text of 199 bytes", "<li class=\"product\"><h3>Shoe</h3><span>" + dollars199 + "</span></li>",
         std::vector<Product>{{"Shoe", dollars199, "<no-link>"}}},
        {"currency text of 200 bytes", "<li class=\"product\"><h3>Shoe</h3><span>" + dollars199 + "9</span></li>",
         std::vector<Product>{{"Shoe", "<no-price>", "<no-link>"}}},
    });
}

// Guards the bound against miscounting a text made of many pieces: pieces in nested and empty
// elements all count, script text counts, comments do not.
TEST(ProductFinders, BoundCountsTheTextOfEveryPieceInside)
{
    const std::string price = "<span class=\"price\">$1</span>";
    // 100 single bytes, each followed by an empty element, then a run of 99: 199 bytes, the
    // largest text accepted.
    const std::string split199 = repeated("<b>a</b><i></i>", 100) + std::string(99, 'a');
    // One byte more in the final run makes 200, which must be refused even though no single piece
    // is long.
    const std::string split200 = repeated("<b>a</b><i></i>", 100) + std::string(100, 'a');
    // The lone space between two elements in the first row counts as text and is kept. In the last
    // row the price spans sit inside divs, out of reach of the direct pass, and the search passes
    // over empty ones, so neither a name nor a price is found.
    expect_products({
        {"pieces around empty elements",
         "<li class=\"product\"><h3><b></b>Blue<i><u></u></i> <em>shirt</em><span></span></h3>" + price + "</li>",
         std::vector<Product>{{"Blue shirt", "$1", "<no-link>"}}},
        {"199 bytes in 200 pieces", "<li class=\"product\"><h3>" + split199 + "</h3>" + price + "</li>",
         std::vector<Product>{{std::string(199, 'a'), "$1", "<no-link>"}}},
        {"200 bytes in 201 pieces", "<li class=\"product\"><h3>" + split200 + "</h3>" + price + "</li>",
         std::vector<Product>{{"<no-name>", "$1", "<no-link>"}}},
        {"a long comment is no text", "<li class=\"product\"><h3>Sh<!--" + std::string(300, 'c') + "-->oe</h3>" + price + "</li>",
         std::vector<Product>{{"Shoe", "$1", "<no-link>"}}},
        {"script text carries a currency sign",
         "<li class=\"product\"><h3>Shoe</h3><div><script>var price = \"$7\";</script></div></li>",
         std::vector<Product>{{"Shoe", "var price = \"$7\";", "<no-link>"}}},
        {"no text anywhere inside", "<li class=\"product\">" + repeated("<div><span class=\"price\"></span></div>", 50) + "</li>",
         std::nullopt},
    });
}

// The search goes element by element and tries its tests on each one, so an earlier element wins
// whichever test it passes. Headings h1 to h4 pass by their tag; other elements need a fitting
// class or id.
TEST(ProductName, SearchTestsInDocumentOrder)
{
    // The class "price" passes no name test, so this span cannot turn up as the name.
    const std::string price = "<span class=\"price\">$1</span>";
    auto named = [](std::string name) { return std::vector<Product>{{std::move(name), "$1", "<no-link>"}}; };
    // Expected when the name tests refuse the candidate; the price alone still makes the entry.
    const std::vector<Product> unnamed{{"<no-name>", "$1", "<no-link>"}};
    // The single letter "X" is too short for the heading test but passes by its title class, so
    // the two tests have different lower bounds. In the last row the span is taken as the name
    // because its class holds "product", and the h2 after it is not reached; the same span is also
    // the price.
    expect_products({
        {"one-byte heading", "<li class=\"product\"><h3>X</h3>" + price + "</li>", unnamed},
        {"one-byte heading with a title class", "<li class=\"product\"><h3 class=\"product-title\">X</h3>" + price + "</li>",
         named("X")},
        {"blank heading of three bytes kept as is", "<li class=\"product\"><h3>\n  </h3>" + price + "</li>",
         named("\n  ")},
        {"h5 is no heading", "<li class=\"product\"><h5>Five</h5>" + price + "</li>", unnamed},
        {"h6 is no heading", "<li class=\"product\"><h6>Six</h6>" + price + "</li>", unnamed},
        {"strong is no heading", "<li class=\"product\"><strong>Bold</strong>" + price + "</li>", unnamed},
        {"h5 with a name class", "<li class=\"product\"><h5 class=\"card-name\">Five</h5>" + price + "</li>",
         named("Five")},
        {"class ProductName", "<li class=\"product\"><span class=\"ProductName\">Shoe</span>" + price + "</li>",
         named("Shoe")},
        {"id item-TITLE", "<li class=\"product\"><span id=\"item-TITLE\">Shoe</span>" + price + "</li>",
         named("Shoe")},
        {"empty product-classed element passed over",
         "<li class=\"product\"><span class=\"product-name\"></span><h3>Shoe</h3>" + price + "</li>", named("Shoe")},
        {"link with a title class is passed over, its heading is not",
         "<li class=\"product\"><a class=\"product-title\"><span>Plain</span><h3>Shoe</h3></a>" + price + "</li>",
         named("Shoe")},
        {"document order before the order of the tests",
         "<li class=\"product\"><span class=\"product-price\">$10</span><h2>Shoe</h2></li>",
         std::vector<Product>{{"$10", "$10", "<no-link>"}}},
    });
}

// An element passes by a class or id that holds "price", with no currency needed, or by a currency
// sign or code in its text. The second test leaves out h1, h2 and links, though elements inside a
// link are still tried.
TEST(ProductPrice, SearchTestsInDocumentOrder)
{
    // An h4 without a currency gives the entry its name, so a refused price shows as "<no-price>"
    // instead of losing the entry.
    const std::string name = "<h4>Shoe</h4>";
    auto priced = [](std::string price) { return std::vector<Product>{{"Shoe", std::move(price), "<no-link>"}}; };
    const std::vector<Product> unpriced{{"Shoe", "<no-price>", "<no-link>"}};
    // The link in the first row keeps its spans from the direct pass, which takes a price child
    // even when it is empty. The long wrapper holds 244 + 6 = 250 bytes, over the bound, so its
    // span is reached; the short one is taken whole. The pound literal is split in two because a
    // hex escape runs on through following hex digits, and "\xA320" would be read as one escape.
    expect_products({
        {"empty price class passed over, a later one taken",
         "<li class=\"product\">" + name + "<a><span class=\"Price\"></span><span class=\"price\">$3</span></a></li>",
         priced("$3")},
        {"price id without a currency", "<li class=\"product\">" + name + "<div id=\"sale-price\">19.99</div></li>",
         priced("19.99")},
        {"wrapper with a currency taken before its price span",
         "<li class=\"product\"><div>Blue shirt <span class=\"price\">$20.00</span></div></li>",
         std::vector<Product>{{"<no-name>", "Blue shirt $20.00", "<no-link>"}}},
        {"wrapper of 250 bytes gives way to its price span",
         "<li class=\"product\"><div>" + std::string(244, 'x') + "<span class=\"price\">$20.00</span></div></li>",
         std::vector<Product>{{"<no-name>", "$20.00", "<no-link>"}}},
        {"h2 is not searched for a currency", "<li class=\"product\"><h2>Shirt $20</h2></li>",
         std::vector<Product>{{"Shirt $20", "<no-price>", "<no-link>"}}},
        {"h1 is not searched for a currency", "<li class=\"product\">" + name + "<h1>$20</h1></li>", unpriced},
        {"h3 is", "<li class=\"product\"><h3>Shirt $20</h3></li>",
         std::vector<Product>{{"Shirt $20", "Shirt $20", "<no-link>"}}},
        {"link is not", "<li class=\"product\">" + name + "<a>$5</a></li>", unpriced},
        {"span inside a link is", "<li class=\"product\">" + name + "<a><span>$5</span></a></li>", priced("$5")},
        {"USD", "<li class=\"product\">" + name + "<span>20 USD</span></li>", priced("20 USD")},
        {"EUR", "<li class=\"product\">" + name + "<span>EUR 20</span></li>", priced("EUR 20")},
        {"pound sign", "<li class=\"product\">" + name + "<span>\xC2\xA3" "20</span></li>", priced("\xC2\xA3" "20")},
        {"euro sign", "<li class=\"product\">" + name + "<span>20 \xE2\x82\xAC</span></li>",
         priced("20 \xE2\x82\xAC")},
        {"usd in lower case", "<li class=\"product\">" + name + "<span>20 usd</span></li>", unpriced},
        {"Eur in mixed case", "<li class=\"product\">" + name + "<span>20 Eur</span></li>", unpriced},
        {"bare number", "<li class=\"product\">" + name + "<span>20.00</span></li>", unpriced},
    });
}

// The product element's own href comes first, then the first one among its descendants. The search
// must stop at the end of the element.
TEST(ProductLink, FirstHrefInsideTheProductElementOnly)
{
    // A link alone gives no entry, so the rows need this name for their link to be seen.
    const std::string name = "<h3>Shoe</h3>";
    auto linked = [](std::string url) { return std::vector<Product>{{"Shoe", "<no-price>", std::move(url)}}; };
    // Having the attribute is what counts: an empty href gives "" and ends the search, while a
    // link without one is passed over. The href is returned as written, not resolved against the
    // page. In the last row the first li is dropped and its "/p/1" must not move to the second.
    expect_products({
        {"product element that is itself a link",
         "<a href=\"/self\" data-products=\"item\">" + name + "<a href=\"/inner\">x</a></a>", linked("/self")},
        {"first link in document order, at any depth",
         "<li class=\"product\">" + name + "<div><span><a href=\"/deep\">x</a></span></div><a href=\"/next\">y</a></li>",
         linked("/deep")},
        {"link without href passed over, its inside searched",
         "<li class=\"product\">" + name + "<a name=\"top\"><span><a href=\"/inner\">x</a></span></a></li>",
         linked("/inner")},
        {"empty href", "<li class=\"product\">" + name + "<a href=\"\">x</a><a href=\"/later\">y</a></li>",
         linked("")},
        {"relative href as written", "<li class=\"product\">" + name + "<a href=\"../item?id=7\">x</a></li>",
         linked("../item?id=7")},
        {"a link before the product element is not its own",
         "<div><a href=\"/before\">x</a><li class=\"product\">" + name + "</li></div>", linked("<no-link>")},
        // A product without a link of its own must not take the next product's link.
        {"three siblings, only the third with a link",
         "<ul><li class=\"product\"><h3>One</h3></li><li class=\"product\"><h3>Two</h3></li><li "
         "class=\"product\"><h3>Three</h3><a href=\"/p/3\">x</a></li></ul>",
         std::vector<Product>{{"One", "<no-price>", "<no-link>"},
                              {"Two", "<no-price>", "<no-link>"},
                              {"Three", "<no-price>", "/p/3"}}},
        {"a product with only a link gives no entry",
         "<ul><li class=\"product\"><a href=\"/p/1\">x</a></li><li class=\"product\">" + name + "</li></ul>",
         linked("<no-link>")},
    });
}

}  // namespace
