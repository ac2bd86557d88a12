// The report shape check that the hostile-page tests and the fuzzer rely on: if it let a
// malformed line pass, neither would ever find anything.
#include <gtest/gtest.h>

#include <string>

#include "report_check.h"

namespace {

// Both tests pass this as the URL to match. The hand-written lines spell the same URL out, so a
// change here has to be made there too.
const std::string url = "http://a.example/";

// A report line for `url` with the given member values (JSON text) and the rest null.
std::string line(const std::string& title = "null", const std::string& meta = "null",
                 const std::string& og = "null", const std::string& products = "null")
{
    // The arguments go in as raw JSON text without escaping, so a string needs its own quotes: "1"
    // makes a number, and "nul" makes the whole line unparsable.
    return R"({"url":")" + url + R"(","title":)" + title + R"(,"h1":null,"meta":)" + meta + R"(,"og":)" + og +
           R"(,"jsonld_product":null,"products":)" + products + "}\n";
}

}  // namespace

// Guards against a check that accepts a broken report: each line below breaks one rule, and the
// check must name a problem for it, while the well formed lines pass.
TEST(ReportShapeCheck, AcceptsWellFormedLinesAndRejectsEveryBrokenRule)
{
    const std::string all_null = line();
    // Starts at meta without a leading comma and closes the object, but has no newline: each case
    // writes the members before it and appends "\n" itself.
    const std::string tail = R"("meta":null,"og":null,"jsonld_product":null,"products":null})";
    // With three fields the entry gets the class-rule shape, where only member names and string
    // type are checked, so "u" passes as a url.
    const std::string product = R"({"name":"n","price":"p","url":"u"})";
    struct Case {
        const char* name;
        std::string report;
        bool well_formed;
    };
    // The bytes sit at the edges of the UTF-8 rules: C0 AF decodes to 0x2F, below the 0x80 a
    // two-byte form needs; ED A0 80 gives 0xD800, the first surrogate; F4 90 80 80 gives 0x110000,
    // one past the limit; after E2 82 the closing quote stands where a continuation byte belongs.
    // A C++ hex escape takes in all hex digits that follow, so the character after each must not
    // be one.
    const Case cases[] = {
        {"all members null", all_null, true},
        {"every kind of value, a repeated meta key, raw UTF-8",
         line("\"caf\xC3\xA9 \xF0\x9F\x8D\xB5\\u0001\"", R"({"a":"1","a":"2"})", R"({"og:t":"x"})", "[" + product + "]"),
         true},
        {"a Latin-1 byte", line("\"caf\xE9\""), false},
        {"a byte 0xFF", line("\"\xFF\""), false},
        {"an overlong form", line("\"\xC0\xAF\""), false},
        {"a surrogate", line("\"\xED\xA0\x80\""), false},
        {"above U+10FFFF", line("\"\xF4\x90\x80\x80\""), false},
        {"a sequence cut short", line("\"\xE2\x82\""), false},
        {"invalid bytes in a member name", line("null", "{\"\xFF\":\"v\"}"), false},
        {"no newline at the end", all_null.substr(0, all_null.size() - 1), false},
        {"two newlines at the end", all_null + "\n", false},
        {"a line break inside a string", line("\"a\nb\""), false},
        {"a raw control byte inside a string", line("\"\x01\""), false},
        {"not JSON", line("nul"), false},
        {"a JSON array instead of an object", "[1]\n", false},
        {"two members swapped", R"({"url":"http://a.example/","h1":null,"title":null,)" + tail + "\n", false},
        {"a member missing", R"({"url":"http://a.example/","title":null,)" + tail + "\n", false},
        {"a member named twice", R"({"url":"http://a.example/","title":null,"title":null,)" + tail + "\n", false},
        {"a member too many", R"({"url":"http://a.example/","title":null,"h1":null,"x":1,)" + tail + "\n", false},
        {"another URL", R"({"url":"http://b.example/","title":null,"h1":null,)" + tail + "\n", false},
        {"a title that is a number", line("1"), false},
        {"an empty meta object", line("null", "{}"), false},
        {"an og value that is not a string", line("null", "null", R"({"og:a":null})"), false},
        {"an empty product list", line("null", "null", "null", "[]"), false},
        {"a product without its url", line("null", "null", "null", R"([{"name":"n","price":"p"}])"), false},
        {"product fields out of order", line("null", "null", "null", R"([{"price":"p","name":"n","url":"u"}])"),
         false},
        {"a product price that is null", line("null", "null", "null", R"([{"name":"n","price":null,"url":"u"}])"),
         false},
        {"a product that is a string", line("null", "null", "null", "[" + product + ",\"x\"]"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = report_problem(c.report, url);
        if (c.well_formed) {
            EXPECT_EQ(problem, "");
        } else {
            // Only the presence of a problem is checked, not its wording, so a case that also
            // breaks a second rule would still pass if the rule it is named for were no longer
            // checked.
            EXPECT_NE(problem, "");
        }
    }
}

namespace {

// A preview whose members are null but those given (name, JSON value) in its order.
std::string preview(const std::string& member = "", const std::string& value = "null")
{
    std::string text = "{";
    // Names and order must match the rules in preview_problem, which accepts neither a missing
    // member nor a swapped one.
    for (const char* name : {"url", "title", "description", "image", "site_name", "lang", "favicon", "author",
                             "published", "type", "feed", "oembed", "video", "logo", "image_alt", "blocked"}) {
        // The comma is left out only while the text is still "{". A member name that matches
        // nothing leaves all values null, so a misspelt name in a well formed case would pass
        // without testing its value.
        text += std::string{text.size() > 1 ? "," : ""} + "\"" + name + "\":" + (member == name ? value : "null");
    }
    return text + "}";
}

std::string product(const std::string& member = "", const std::string& value = "null")
{
    std::string text = "{";
    // The same order as the rules in product_problem; the value is JSON text here too, so "12"
    // without inner quotes is a number and is rejected.
    for (const char* name : {"name", "brand", "sku", "gtin", "mpn", "price", "currency", "availability", "image", "url",
                             "rating", "rating_count"}) {
        text += std::string{text.size() > 1 ? "," : ""} + "\"" + name + "\":" + (member == name ? value : "null");
    }
    return text + "}";
}

// The line with more members after the seven ("," and name:value pairs).
std::string line_with(const std::string& more)
{
    const std::string seven = line();
    // Cuts the closing "}\n" and puts it back after the addition, which is why the added text must
    // begin with its own comma.
    return seven.substr(0, seven.size() - 2) + more + "}\n";
}

}  // namespace

// Guards against a check that lets a preview or a product of the wrong shape pass: a relative
// URL, a price as a shop shows it, members out of their places.
TEST(ReportShapeCheck, HoldsPreviewAndProductToTheirShape)
{
    // These three are accepted only together and after preview and product. Their values are not
    // checked, so a null content_type is fine.
    const std::string http = R"(,"http_status":200,"final_url":"http://a.example/","content_type":null)";
    struct Case {
        const char* name;
        std::string more;
        bool well_formed;
    };
    // In the title with a line break, \n stands in a raw string, so it is a JSON escape: the
    // report stays one line and the decoded title is what fails. The price "1.299,00 €" fails
    // because what follows its first point is not all digits. A null product is accepted but a
    // null preview is not, since only product_problem lets null through.
    const Case cases[] = {
        {"all of them", ",\"preview\":" + preview("image", R"("https://c.example/a.jpg")") + ",\"product\":" +
                            product("price", R"("1299.00")") + http, true},
        {"a null product", ",\"product\":null", true},
        {"a preview alone", ",\"preview\":" + preview("published", R"("2024-05-01T08:00Z")"), true},
        {"what the server said alone", http, true},
        {"a relative image", ",\"preview\":" + preview("image", R"("/a.jpg")"), false},
        {"a relative video", ",\"preview\":" + preview("video", R"("/v.mp4")"), false},
        {"a data: logo", ",\"preview\":" + preview("logo", R"("data:image/png;base64,AA==")"), false},
        {"an alt text", ",\"preview\":" + preview("image_alt", R"("A red bike")"), true},
        {"a javascript: url", ",\"preview\":" + preview("url", R"("javascript:x")"), false},
        {"a file favicon", ",\"preview\":" + preview("favicon", R"("file:///favicon.ico")"), false},
        {"a title with blanks at its end", ",\"preview\":" + preview("title", R"("T ")"), false},
        {"a title with a line break", ",\"preview\":" + preview("title", R"("a\nb")"), false},
        {"an empty description", ",\"preview\":" + preview("description", R"("")"), false},
        {"a date in words", ",\"preview\":" + preview("published", R"("May 1")"), false},
        {"a preview that is null", ",\"preview\":null", false},
        {"a preview member missing", ",\"preview\":{\"url\":null}", false},
        {"a price as shown", ",\"product\":" + product("price", R"("1.299,00 €")"), false},
        {"a currency in lower case", ",\"product\":" + product("currency", R"("eur")"), false},
        {"an availability that is no term", ",\"product\":" + product("availability", R"("in stock")"), false},
        {"a rating count with a point", ",\"product\":" + product("rating_count", R"("12.5")"), false},
        {"a number for a price", ",\"product\":" + product("price", "12"), false},
        {"product before preview", ",\"product\":null,\"preview\":" + preview(), false},
        {"preview after what the server said", http + ",\"preview\":" + preview(), false},
        {"the server's status alone", R"(,"http_status":200)", false},
        {"another member", R"(,"extra":1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = report_problem(line_with(c.more), url);
        if (c.well_formed) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem, "");
        }
    }
}
