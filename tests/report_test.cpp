// The report's value texts: JSON string escaping and the meta/og and product renderers, rendered
// into memory; the product renderer also on lists extracted from small pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "report.h"
#include "test_bytes.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

// Guards against a byte escaped that JSON takes raw (solidus, DEL, UTF-8), a control byte left raw
// or given upper-case hex, a text read past its first NUL, and bytes that are not UTF-8 making the
// line invalid JSON or swallowing the valid text after them.
TEST(JsonEscape, EscapesExactlyWhatJsonRequires)
{
    struct Case {
        const char* name;
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"empty", "", R"("")"},
        {"plain words", "Hello, world", R"("Hello, world")"},
        {"double quote", "\"", R"("\"")"},
        {"backslash", "\\", R"("\\")"},
        {"backspace", "\b", R"("\b")"},
        {"form feed", "\f", R"("\f")"},
        {"line feed", "\n", R"("\n")"},
        {"carriage return", "\r", R"("\r")"},
        {"tab", "\t", R"("\t")"},
        {"0x01", "\x01", R"("\u0001")"},
        {"0x1b", "\x1b", R"("\u001b")"},
        {"0x1f", "\x1f", R"("\u001f")"},
        {"vertical tab", "\v", R"("\u000b")"},
        {"every control byte",
         "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
         "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
         R"("\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
         R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")"},
        {"space, solidus and DEL unchanged", " /\x7f", "\" /\x7f\""},
        {"two-byte UTF-8 unchanged", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        // Every piece that is not UTF-8 is one U+FFFD (a maximal subpart): a stray continuation
        // byte, a byte that starts nothing, a sequence broken off by an ASCII byte or by the end,
        // an overlong form, a surrogate, a code point above U+10FFFF.
        {"bytes 0x80 and 0xff", "\x80-\xff", "\"\xEF\xBF\xBD-\xEF\xBF\xBD\""},
        {"maximal subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD" "d\""},
        {"Latin-1 in a title", "caf\xE9 \xFF", "\"caf\xEF\xBF\xBD \xEF\xBF\xBD\""},
        {"a sequence cut by the end", "ab\xE2\x82", "\"ab\xEF\xBF\xBD\""},
        {"overlong, surrogate, above U+10FFFF", "\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"the largest code points kept", "\xF4\x8F\xBF\xBF \xEF\xBF\xBF", "\"\xF4\x8F\xBF\xBF \xEF\xBF\xBF\""},
        {"ends at the first NUL", "ab\0cd"s, R"("ab")"},
        {"NUL first", "\0tail"s, R"("")"},
        {"mixed", "say \"hi\"\\\n\tbye", R"("say \"hi\"\\\n\tbye")"},
        {"five tabs, 12 bytes", "\t\t\t\t\t", R"("\t\t\t\t\t")"},
        {"all escaped two-byte", "\"\\\"\\", R"("\"\\\"\\")"},
        {"one hundred 0x01, 602 bytes", std::string(100, '\x01'), "\"" + repeated(R"(\u0001)", 100) + "\""},
        {"accented title unchanged", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e \xE2\x80\x93 5 \xE2\x82\xAC",
         "\"Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e \xE2\x80\x93 5 \xE2\x82\xAC\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_escape(c.text), c.literal);
    }
    EXPECT_EQ(json_escape(std::string(100, '\x01')).size(), 602u);
}

// Guards against a list whose key is cut at its colon, whose value loses more than its leading
// blanks and tabs, whose members are merged, reordered or separated by stray commas or blanks,
// and against "null" and "{}" being confused.
TEST(KvJson, RendersEachEntryAsOneMember)
{
    struct Case {
        const char* name;
        std::optional<std::vector<KeyValue>> list;
        std::string json;
    };
    const Case cases[] = {
        {"no list", std::nullopt, "null"},
        {"empty list", std::vector<KeyValue>{}, "{}"},
        {"one entry", std::vector<KeyValue>{{"description", "A shop"}}, R"({"description":"A shop"})"},
        {"two entries", std::vector<KeyValue>{{"a", "1"}, {"b", "2"}}, R"({"a":"1","b":"2"})"},
        {"whole keys with colons",
         std::vector<KeyValue>{{"og:title", "Foo"}, {"twitter:card", "summary"}, {"app:card", "x"}},
         R"({"og:title":"Foo","twitter:card":"summary","app:card":"x"})"},
        {"colons in the value", std::vector<KeyValue>{{"time", "10:30"}}, R"({"time":"10:30"})"},
        {"newline in the value stays one member", std::vector<KeyValue>{{"description", "first\nNote: more"}},
         R"({"description":"first\nNote: more"})"},
        {"leading blanks and tabs removed, trailing kept", std::vector<KeyValue>{{"key", " \t indented \t"}},
         R"({"key":"indented \t"})"},
        {"key kept whole", std::vector<KeyValue>{{"  name ", "x"}}, R"({"  name ":"x"})"},
        {"carriage return kept", std::vector<KeyValue>{{"key", "v\r"}}, R"({"key":"v\r"})"},
        {"other white space kept", std::vector<KeyValue>{{"key", "\xC2\xA0\v x"}}, "{\"key\":\"\xC2\xA0\\u000b x\"}"},
        {"empty key and value", std::vector<KeyValue>{{"", ""}}, R"({"":""})"},
        {"value of blanks only", std::vector<KeyValue>{{"key", " \t "}}, R"({"key":""})"},
        {"duplicates kept in order", std::vector<KeyValue>{{"robots", "index"}, {"x", "y"}, {"robots", "follow"}},
         R"({"robots":"index","x":"y","robots":"follow"})"},
        {"escaped key and value", std::vector<KeyValue>{{"a\"b", "c\\d"}}, R"({"a\"b":"c\\d"})"},
        {"UTF-8 unchanged", std::vector<KeyValue>{{"caf\xC3\xA9", "\xE2\x82\xAC"}}, "{\"caf\xC3\xA9\":\"\xE2\x82\xAC\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rendered([&](std::string& out) { render_kv_json(out, c.list); }), c.json);
    }
}

// What a product list to render comes from: a page, whose body markup is given, from which it is
// extracted.
struct Markup {
    std::string body;
};

// Guards against trimming the wrong end of a field, a bar or newline inside a field splitting
// the product, fields swapped or dropped, and against "null" and "[]" being confused; the lists
// extracted from pages carry what real names hold (the lines of indented markup, bars, quotes),
// which used to split one product into several objects or shift its fields.
TEST(ProductsJson, RendersEachProductAsOneObject)
{
    struct Case {
        const char* name;
        std::variant<std::optional<std::vector<Product>>, Markup> products;
        std::string json;
    };
    const Case cases[] = {
        {"no list", std::nullopt, "null"},
        {"empty list", std::vector<Product>{}, "[]"},
        {"one product", std::vector<Product>{{"Blue Shoe", "$5", "/p/1"}},
         R"([{"name":"Blue Shoe","price":"$5","url":"/p/1"}])"},
        {"two products", std::vector<Product>{{"A", "1", "/a"}, {"B", "2", "/b"}},
         R"([{"name":"A","price":"1","url":"/a"},{"name":"B","price":"2","url":"/b"}])"},
        {"outer blanks and tabs trimmed", std::vector<Product>{{"A \t", "\t $5 \t", "\t /x"}},
         R"([{"name":"A","price":"$5","url":"/x"}])"},
        {"name's start and url's end kept", std::vector<Product>{{"  A", "$5", "/x  "}},
         R"([{"name":"  A","price":"$5","url":"/x  "}])"},
        {"fields of blanks only", std::vector<Product>{{" \t", "   ", "\t "}},
         R"([{"name":"","price":"","url":""}])"},
        {"empty fields", std::vector<Product>{{"", "", ""}}, R"([{"name":"","price":"","url":""}])"},
        {"bars stay inside their field", std::vector<Product>{{"A|B", "$5 | $6", "/x?a=1|2"}},
         R"([{"name":"A|B","price":"$5 | $6","url":"/x?a=1|2"}])"},
        {"newline stays inside its field", std::vector<Product>{{"Big\nShoe", "$5", "/x\r"}},
         R"([{"name":"Big\nShoe","price":"$5","url":"/x\r"}])"},
        {"placeholders pass through", std::vector<Product>{{"<no-name>", "<no-price>", "<no-link>"}},
         R"([{"name":"<no-name>","price":"<no-price>","url":"<no-link>"}])"},
        {"escaped fields", std::vector<Product>{{"12\" \"Pro\"", "\\5", "/a\"b"}},
         R"([{"name":"12\" \"Pro\"","price":"\\5","url":"/a\"b"}])"},
        {"UTF-8 prices unchanged", std::vector<Product>{{"Mug", "\xC2\xA3" "5", "/m"}, {"Cup", "5 \xE2\x82\xAC", "/c"}},
         "[{\"name\":\"Mug\",\"price\":\"\xC2\xA3" "5\",\"url\":\"/m\"},"
         "{\"name\":\"Cup\",\"price\":\"5 \xE2\x82\xAC\",\"url\":\"/c\"}]"},
        {"extracted: indented woocommerce item",
         Markup{"<ul class=\"products\">\n"
                "  <li class=\"product type-product\">\n"
                "    <a href=\" \t/p/blue-shirt \" class=\"woocommerce-LoopProduct-link\">\n"
                "      <h2 class=\"woocommerce-loop-product__title\">\n"
                "        Blue\n"
                "        Shirt \t</h2>\n"
                "    </a>\n"
                "    <span class=\"price\"> \t\xC2\xA3" "20.00\t </span>\n"
                "  </li>\n"
                "  <li class=\"product type-product\">\n"
                "    <a href=\"/p/sock\"><h2 class=\"woocommerce-loop-product__title\">  Sock\t</h2></a>\n"
                "    <span class=\"price\">\r\n\xC2\xA3" "5.00</span>\n"
                "  </li>\n"
                "</ul>\n"},
         R"([{"name":"\n        Blue\n        Shirt","price":"£20.00","url":"/p/blue-shirt "},)"
         R"({"name":"  Sock","price":"\r\n£5.00","url":"/p/sock"}])"},
        {"extracted: name with bars",
         Markup{"<li class=\"product\"><h2 class=\"product-name\">Shirt | Blue | XL</h2><span "
                "class=\"price\">$5</span><a href=\"/p|1\">x</a></li>"},
         R"([{"name":"Shirt | Blue | XL","price":"$5","url":"/p|1"}])"},
        {"extracted: quotes and backslashes", Markup{"<li class=\"product\"><h3>Fell \"Lite\" \\ 2</h3></li>"},
         R"([{"name":"Fell \"Lite\" \\ 2","price":"<no-price>","url":"<no-link>"}])"},
        {"extracted: no products", Markup{"<p>Nothing</p>"}, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* markup = std::get_if<Markup>(&c.products);
        const auto products = markup != nullptr ? extract_products(parse_page(page_around(markup->body)))
                                                : std::get<std::optional<std::vector<Product>>>(c.products);
        EXPECT_EQ(rendered([&](std::string& out) { render_products_json(out, products); }), c.json);
    }
}
