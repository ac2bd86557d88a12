// Whole reports of whole pages: each tests/golden/NAME.json holds the exact bytes the report of
// its page must be, for the URL below.
#include <gtest/gtest.h>

#include <string>

#include "report_check.h"
#include "test_bytes.h"

namespace {

constexpr const char* page_url = "https://shop.example.com/page?sort=price";

}  // namespace

// Guards against any change in what a whole page reports: a member found, lost or altered, an
// encoding not converted, a separator out of place.
TEST(Golden, ReportsMatchTheirPagesByteForByte)
{
    const std::string golden = KESTRUM_SOURCE_DIR "/tests/golden/";
    struct Case {
        const char* name;
        std::string page;
        std::string report;
    };
    const Case cases[] = {
        // The bundled example, so that what the README shows stays true.
        {"shop listing example", KESTRUM_SOURCE_DIR "/examples/shop-listing.html", golden + "shop-listing.json"},
        // Meta edge cases (an empty content, a name beside an og property, a content without a
        // key), two h1s, no product and a JSON-LD block of another type: the report ends in nulls.
        {"article with meta edge cases", golden + "article-meta-edge-cases.html",
         golden + "article-meta-edge-cases.json"},
        // Tags in capitals, empty first title and h1, nested product elements, edge cases of meta.
        {"capitals and nesting", golden + "capitals-and-nesting.html", golden + "capitals-and-nesting.json"},
        // A page in ISO-8859-1 with CRLF line ends: every text comes out in UTF-8.
        {"latin-1 page", golden + "latin1-page.html", golden + "latin1-page.json"},
        // Scripts holding markup in strings and templates ("</head><title></title>", a card built
        // after "</ul>", a JSON-LD description with end tags, a template h1 after "</div>"): read
        // the strict way, where script text ends at the first "</" and a letter, the page gave an
        // empty title, the template's h1, a JSON-LD block without its end tags and a bogus first
        // product.
        {"script text holding markup", golden + "script-text-with-markup.html",
         golden + "script-text-with-markup.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report_in_memory(page_url, file_bytes(c.page)), file_bytes(c.report));
    }
}
