// The page's structured data read into values: JSON-LD leniently, as pages write it, and
// microdata as the HTML standard reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json_reader.h"
#include "structured_data.h"
#include "test_bytes.h"

namespace {

using json = nlohmann::json;
using namespace std::string_literals;

// The value as nlohmann_json holds it (which writes it in its own form, numbers in particular,
// for the comparisons below).
json as_nlohmann(const JsonValue& value)
{
    // There is no default case: each case returns, so the return after the switch is reached only
    // when the kind holds none of the listed values.
    switch (value.kind) {
    case JsonKind::null: return nullptr;
    case JsonKind::boolean_false: return false;
    case JsonKind::boolean_true: return true;
    // The number is parsed again from the text it was written with, so dump() later gives the
    // library's own spelling: 19.90 comes out as 19.9.
    case JsonKind::number: return json::parse(value.text());
    case JsonKind::text: return std::string{value.text()};
    case JsonKind::array: {
        // Built as an array from the start, since a default json is null: an element list with
        // nothing in it must dump as [] and not as null.
        json array = json::array();
        for (const JsonValue& element : value.elements()) {
            array.push_back(as_nlohmann(element));
        }
        return array;
    }
    case JsonKind::object: {
        json object = json::object();
        for (const JsonMember& member : value.members()) {
            // The library keeps an object's members sorted by name, whatever order they are put in
            // here, so the texts compared with these dumps must list their members by name.
            object[std::string{member.name}] = as_nlohmann(member.value);
        }
        return object;
    }
    }
    return nullptr;
}

// Gives one compact text per top-level value, in the order the values were read, so a test can
// compare a whole reading with a list of strings.
std::vector<std::string> dumped(const std::vector<JsonTree>& values)
{
    std::vector<std::string> texts;
    for (const JsonTree& value : values) {
        texts.push_back(as_nlohmann(value.root()).dump());
    }
    return texts;
}

// Where the value differs from nlohmann_json's reading of the same text, member by member in
// order (nlohmann_json's objects iterate by name, as read_json's members do), with numbers
// compared as normalized_number writes them; empty when nowhere.
std::string difference(const JsonValue& value, const json& theirs, const std::string& path = "$")
{
    // Puts the path reached so far in front of the message, so that a difference deep in a tree
    // names its place, as in "$.offers[1]: ...".
    const auto differs = [&](const std::string& what) { return path + ": " + what; };
    // Numbers are compared as texts, not as doubles, so 1299 and 1299.0 count as different and a
    // lost last digit shows. This branch always returns, which leaves only the other kinds for the
    // checks below.
    if (value.is_number()) {
        const std::string ours = normalized_number(value.text());
        return theirs.is_number() && ours == theirs.dump() ? "" : differs(ours + " against " + theirs.dump());
    }
    // Every kind is checked in both directions, so past this point the two values are of the same
    // kind. The get_ref below needs that, as it throws on a json that holds no string.
    if (value.is_object() != theirs.is_object() || value.is_array() != theirs.is_array() ||
        value.is_string() != theirs.is_string() || (value.kind == JsonKind::null) != theirs.is_null() ||
        (value.kind == JsonKind::boolean_true) != (theirs.is_boolean() && theirs.get<bool>()) ||
        (value.kind == JsonKind::boolean_false) != (theirs.is_boolean() && !theirs.get<bool>())) {
        return differs("another kind of value than " + theirs.dump());
    }
    if (value.is_string() && value.text() != theirs.get_ref<const std::string&>()) {
        return differs("another text than " + theirs.dump());
    }
    if (value.is_array()) {
        // The sizes are compared first because the loop indexes our elements by the other side's
        // count.
        if (value.elements().size() != theirs.size()) {
            return differs("another number of elements than " + theirs.dump());
        }
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            // Only the first difference is returned, with the index added to the path: the third
            // element of the top array is reported under "$[2]".
            if (auto found = difference(value.elements()[i], theirs[i], path + "[" + std::to_string(i) + "]");
                !found.empty()) {
                return found;
            }
        }
    }
    if (value.is_object()) {
        // A name written twice must already be one member here: {"a":1,"a":2} has to give one
        // member, as it does in the library. Equal counts also keep the index below within our
        // members.
        if (value.members().size() != theirs.size()) {
            return differs("another number of members than " + theirs.dump());
        }
        std::size_t i = 0;
        // Both sides are walked in step, the library's by iterator and ours by index, so a member
        // list in any order other than by name fails at the first name out of place.
        for (const auto& [name, member] : theirs.items()) {
            const JsonMember& ours = value.members()[i++];
            if (ours.name != name) {
                return differs("member " + std::string{ours.name} + " where " + name + " is");
            }
            if (auto found = difference(ours.value, member, path + "." + name); !found.empty()) {
                return found;
            }
            // The addresses are compared, not the values: find must lead to this very member. An
            // equal value under another name would otherwise hide a wrong lookup.
            if (value.find(name) != &ours.value) {
                return differs("find(\"" + name + "\") does not give its member");
            }
        }
    }
    return "";
}

// Guards the reader against taking a text that nlohmann_json (which read the JSON-LD before it,
// and whose readings the reports keep) rejects, or the other way round, and against reading one
// into other values: the grammar's corners, comments, escapes and UTF-8, numbers of every form,
// members out of order and written twice (the last kept).
TEST(ReadJson, ReadsAsNlohmannJsonDoes)
{
    // The strings ending in s hold a NUL byte and need that suffix, because a plain literal would
    // be cut at the NUL. A NUL after the complete value ends the text, so "after" is not read,
    // while one inside an array or a comment makes the text invalid. The number rows sit on the
    // edges of the types: 18446744073709551615 is the largest unsigned 64-bit integer and the next
    // one up becomes a double; 1e-400 sinks to zero and is taken, but 1e400 is out of range and
    // rejected.
    const std::string texts[] = {
        R"({"b":1,"a":[true,false,null],"c":{"z":"","y":{}}})",
        R"({"a":1,"a":2})",
        R"({"a":{"x":1},"b":0,"a":[3]})",
        R"({"k":1,"j":2,"i":3,"h":4,"g":5,"f":6,"e":7,"d":8,"c":9,"b":10,"a":11,"l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"r":18,"b":19})",
        R"({"":1,"":{}})",
        R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20AC\ud83d\ude00", "\u0000x", "é€😀"])",
        R"([0, -0, 1, -1, 19.99, 19.90, 1299, 1299.0, 0.1e-7, 1E21, 1e+2, 5e-1, 0.00005, 0.0001, -0.0])",
        R"([123456789012345678, 18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809])",
        R"([1e15, 1e16, 123456789012345.6, 1e-400, -1e-400, 2.4e-320, 1.7976931348623157e308])",
        R"([0.1, 0.2, 0.30000000000000004, 3.141592653589793, 100, 1e2, 4.35, 2.675, 1e-5, 12e-5])",
        "{\"a\" : 1 , /* one */ \"b\" // two\n : [ ] }",
        "[1 // to the end\r, 2]",
        "[1 /* a * star **/, 2]",
        "{\"a\":1}\0after"s,
        "[1]\n// the end",
        // What nlohmann_json rejects.
        R"({"a":1,})", R"([1,])", R"([,1])", R"({"a" 1})", R"({a:1})", R"({'a':1})", R"([01])", R"([1.])",
        R"([.5])", R"([+1])", R"([1e])", R"([-])", R"([1e400])", R"([-1e999])", R"([NaN])", R"([tru])",
        R"([truex])", R"(["\x"])", R"(["\'"])", R"(["\u12"])", R"(["\ud83d"])", R"(["\ud83dx"])",
        R"(["\ude00"])", R"(["\ud83d\u0041"])", "[\"a\nb\"]", "[\"\x01\"]", "[\"\xC3\"]", "[\"\xED\xA0\x80\"]",
        "[\"\xC0\xAF\"]", "[\"\xF4\x90\x80\x80\"]", R"(["open)", R"([1)", R"({"a":1)", "[1 /* open", "[1 / 2]",
        "[1]/", "[1] x", "[1][2]", "", "  ", "/* only */", "[\0]"s, "[1 /* \0 */]"s,
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The arguments after the range mean no callback, no exceptions and comments allowed. With
        // exceptions off, a rejected text comes back as a discarded value, which the next check
        // compares with our empty optional.
        const json theirs = json::parse(text.begin(), text.end(), nullptr, false, true);
        const std::optional<JsonTree> ours = read_json(text);
        // Fatal, so that the comparison below never sees a discarded value. A difference in values
        // is not fatal, and the remaining texts are still tried.
        ASSERT_EQ(ours.has_value(), !theirs.is_discarded());
        if (ours) {
            EXPECT_EQ(difference(ours->root(), theirs), "");
        }
    }
}

// Guards the same over texts no table lists: valid JSON-LD broken or bent one to three bytes at a
// time (a byte dropped, doubled, or one of JSON's own put in), from a fixed seed.
TEST(ReadJson, ReadsMutatedTextsAsNlohmannJsonDoes)
{
    // Between them the seeds hold escapes, nested objects and arrays, every literal, signed and
    // exponent numbers, both comment forms and UTF-8 sequences of two, three and four bytes, so
    // that a small change can land in any of these.
    const std::string seeds[] = {
        R"({"@context":"https://schema.org","@type":"Product","name":"Caf\u00e9 \"Cr\u00e8me\"","offers":{"price":19.99,"priceCurrency":"EUR"},"aggregateRating":{"ratingValue":4.5e0,"reviewCount":120}})",
        R"([{"@type":"ListItem","position":1,"item":{"@id":"#p1"}},{"@type":"ListItem","position":-2,"url":"/p/2"}, null, true, false])",
        "{\"a\" : [ 1.5E-3 , -0 , 0.1 ] , /* c */ \"b\" : \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\" // d\n}",
    };
    // Besides JSON's punctuation, digits and letters of its literals, this holds a control
    // character and single bytes of UTF-8 sequences, which mostly break the text they land in. It
    // must contain no NUL, since the view is made from a plain literal and would end there.
    constexpr std::string_view alphabet = "{}[],:\"\\/*-+.0123456789eEtrufalsn \t\n\r\x01\x7F\xC3\xA9\xED\xF0";
    // The standard fixes the output of mt19937 for a given seed, and the draws are reduced with %
    // rather than through a distribution, whose results may differ between libraries. The seed,
    // the order of the draws, the seeds above and the alphabet together decide which texts are
    // tried.
    std::mt19937 random{24};
    int accepted = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text = seeds[static_cast<std::size_t>(round) % std::size(seeds)];
        const int changes = 1 + round % 3;
        // The text may shrink with each change, and an empty one would make the remainder below a
        // division by zero.
        for (int change = 0; change < changes && !text.empty(); ++change) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
            case 0: text.erase(at, 1); break;
            case 1: text.insert(at, 1, text[at]); break;
            default: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            }
        }
        SCOPED_TRACE(text);
        const json theirs = json::parse(text.begin(), text.end(), nullptr, false, true);
        const std::optional<JsonTree> ours = read_json(text);
        // The first disagreement ends the test, with the changed text shown by the trace; the same
        // text comes up again on the next run.
        ASSERT_EQ(ours.has_value(), !theirs.is_discarded());
        if (ours) {
            ++accepted;
            ASSERT_EQ(difference(ours->root(), theirs), "");
        }
    }
    // If nearly every text were rejected by both readers, the loop would pass without comparing
    // any values. At least 601 of the 6000 rounds must therefore reach the comparison; a change to
    // the seeds or the alphabet can move this count.
    EXPECT_GT(accepted, 600) << "too few texts stayed JSON to compare their values";
}

// Guards each leniency pages need (what a consumer of structured data takes from them) and that
// a broken value costs only itself.
TEST(ParseJsonLd, ReadsWhatPagesReallyWrite)
{
    struct Case {
        const char* name;
        std::string text;
        // One compact text per value read, in page order, with members sorted by name as dumped
        // writes them; empty when nothing should be read.
        std::vector<std::string> want;
    };
    // Several of these texts, such as those with a trailing comma or the escaped apostrophe, are
    // ones read_json must reject in the tests above: the leniency belongs to parse_jsonld alone.
    // Only objects and arrays count as top-level values, so a lone string gives nothing. Brackets
    // and commas inside strings must neither split a value nor be dropped. The nesting limit is
    // met from both sides: 64 levels are read, 65 are not, and the object after the 65 is still
    // found.
    const Case cases[] = {
        {"plain", R"({"@type":"Product","name":"A"})", {R"({"@type":"Product","name":"A"})"}},
        {"a CDATA section", "<![CDATA[ {\"a\":1} ]]>", {R"({"a":1})"}},
        {"a CDATA section behind line comments", "//<![CDATA[\n{\"a\":1}\n//]]>", {R"({"a":1})"}},
        {"a CDATA section inside block comments", "/*<![CDATA[*/ {\"a\":1} /*]]>*/", {R"({"a":1})"}},
        {"an HTML comment around it", "<!--\n{\"a\":1}\n-->", {R"({"a":1})"}},
        {"a byte order mark", "\xEF\xBB\xBF{\"a\":1}", {R"({"a":1})"}},
        {"comments inside", "{\"a\": 1, // one\n \"b\": /* two */ 2}", {R"({"a":1,"b":2})"}},
        {"a trailing comma in an object and an array", "{\"a\": [1, 2,], \"b\": 3,\n}", {R"({"a":[1,2],"b":3})"}},
        {"a trailing comma before a comment", "{\"a\": 1, /* end */ }", {R"({"a":1})"}},
        {"a comma inside a string stays", "{\"a\": \"x,}\",}", {R"({"a":"x,}"})"}},
        {"a raw line break and tab in a string", "{\"d\": \"one\ntwo\tthree\"}", {R"({"d":"one\ntwo\tthree"})"}},
        {"an escaped apostrophe", R"({"n": "Men\'s shoe"})", {R"({"n":"Men's shoe"})"}},
        {"two objects one after the other", "{\"a\":1}{\"b\":2}", {R"({"a":1})", R"({"b":2})"}},
        {"objects separated by commas and lines", "{\"a\":1},\n{\"b\":2};", {R"({"a":1})", R"({"b":2})"}},
        {"an array and an object", "[{\"a\":1}] {\"b\":2}", {R"([{"a":1}])", R"({"b":2})"}},
        {"a broken value before a good one", "{\"a\": }{\"b\":2}", {R"({"b":2})"}},
        {"a value that never closes", "{\"b\":2} {\"a\": [1, 2", {R"({"b":2})"}},
        {"a bracket inside a string", "{\"a\": \"}{\"}", {R"({"a":"}{"})"}},
        {"no JSON at all", "var data = 1;", {}},
        {"a top-level string", "\"Product\"", {}},
        {"nothing", "   ", {}},
        {"64 levels deep", repeated("[", 64) + repeated("]", 64), {repeated("[", 64) + repeated("]", 64)}},
        {"65 levels deep", repeated("[", 65) + repeated("]", 65), {}},
        {"65 levels beside a good value", repeated("[", 65) + repeated("]", 65) + "{\"a\":1}", {R"({"a":1})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumped(parse_jsonld(c.text)), c.want);
    }
}

// Guards which scripts are read, where each block says it stands, the page's graph (a block's
// object, an array's elements, an @graph's members) and the nodes by @id.
TEST(ReadJsonLd, BlocksNodesAndIdsOfThePage)
{
    // Five scripts, of which two give blocks. The first has another type; the second counts
    // although its type has spaces and capitals; the fourth is broken; the last is valid JSON but,
    // with its padding, nine bytes over max_jsonld_bytes.
    const std::string page = page_around(
        "<script type=\"application/json\">{\"not\":\"ld\"}</script>"
        "<p>x</p><script type=\" Application/LD+JSON \">{\"@context\":\"https://schema.org\",\"@graph\":["
        "{\"@type\":\"WebPage\",\"@id\":\"#page\",\"name\":\"P\"},{\"@type\":\"Organization\",\"@id\":\"#org\","
        "\"name\":\"O\"}]}</script>"
        "<script type=\"application/ld+json\">[{\"@type\":\"Article\",\"publisher\":{\"@id\":\"#org\"}},"
        "{\"@type\":\"Person\",\"name\":\"Q\"}]</script>"
        "<script type=\"application/ld+json\">{broken</script>"
        "<script type=\"application/ld+json\">" + std::string(max_jsonld_bytes, ' ') + "{\"big\":1}</script>");
    const Document document = parse_page(page);
    const JsonLd jsonld = read_jsonld(document);
    // Fatal, as the lines below index both blocks.
    ASSERT_EQ(jsonld.blocks.size(), 2U);
    for (const JsonLdBlock& block : jsonld.blocks) {
        // A block's position is an index into the document's elements and must land on the script
        // itself.
        EXPECT_TRUE(is_element(document.elements[block.position], "script"));
    }
    EXPECT_LT(jsonld.blocks[0].position, jsonld.blocks[1].position);
    std::vector<std::string> types;
    for (const JsonLdNode& node : jsonld.nodes) {
        types.emplace_back(schema_type_of(*node.value));
    }
    // The nodes come in page order across blocks. The object around the @graph is not a node of
    // its own: only its two members are listed, followed by the two elements of the array.
    EXPECT_EQ(types, (std::vector<std::string>{"WebPage", "Organization", "Article", "Person"}));
    const JsonValue& article = *jsonld.nodes[2].value;
    ASSERT_TRUE(article.contains("publisher"));
    // The publisher holds only {"@id":"#org"}, while the node with that id stands in the other
    // block, so the reference has to be resolved over the whole page.
    const JsonValue* publisher = dereference(jsonld, *article.find("publisher"));
    ASSERT_NE(publisher, nullptr);
    EXPECT_EQ(member_text(*publisher, "name", 100), "O");
    // Given the unresolved reference on purpose: jsonld_names has to follow the @id itself to
    // reach the name.
    EXPECT_EQ(jsonld_names(jsonld, *article.find("publisher"), 100), "O");
}

// Guards the spellings of a type that must count as the same: bare, with the schema: prefix, as an
// http or https address with or without a closing slash, as one of a list, and in another case.
TEST(ReadJsonLd, TypesInEveryFormOfTheVocabulary)
{
    for (const char* type : {R"("Product")", R"("schema:Product")", R"("https://schema.org/Product")",
                             R"("http://schema.org/Product/")", R"(["Thing", "Product"])", R"("product")"}) {
        SCOPED_TRACE(type);
        // Each entry is a JSON value already, quotes or brackets included, and is set in as it
        // stands: the first gives {"@type":"Product"}. Should the text not parse, value() throws
        // and the test fails.
        EXPECT_TRUE(has_schema_type(read_json(std::string{R"({"@type":)"} + type + "}").value().root(), "Product"));
    }
    // The whole name has to match, not just its beginning, and the key has to be @type with its
    // sign.
    EXPECT_FALSE(has_schema_type(read_json(R"({"@type":"ProductGroup"})").value().root(), "Product"));
    EXPECT_FALSE(has_schema_type(read_json(R"({"type":"Product"})").value().root(), "Product"));
}

// Pages put HTML's character references into their JSON-LD as into their markup, and read them
// as HTML does: &#150; is the dash of Windows-1252 the page meant, not a control character.
TEST(ReadJsonLd, TextsDecodedAndCollapsed)
{
    // In this raw string \n is JSON's escape, so the reader turns it into a line break, which then
    // collapses with the spaces around it into one space. The tree stays in a variable because the
    // value below refers into it.
    const JsonTree tree = read_json(
        R"({"a":"Tom &amp; Jerry&#039;s  &#x263A;\n show &bogus; &amp","c":"2&#150;4 &#128;","n":12,"f":19.5,"b":true,"e":" "})")
                              .value();
    const JsonValue& value = tree.root();
    // A name that is no known reference and an &amp without its semicolon both stay as written.
    EXPECT_EQ(member_text(value, "a", 100), "Tom & Jerry's \xE2\x98\xBA show &bogus; &amp");
    // The literal is split before the 4 because a hex escape takes every hex digit that follows,
    // and \x934 would be read as one escape. Reference 150 becomes U+2013, and 128 becomes the
    // euro sign.
    EXPECT_EQ(member_text(value, "c", 100), "2\xE2\x80\x93" "4 \xE2\x82\xAC");
    EXPECT_EQ(member_text(value, "n", 100), "12");
    EXPECT_EQ(member_text(value, "f", 100), "19.5");
    // A boolean has no text, and a string of only white space counts the same as a missing member,
    // so callers need one check for all three.
    EXPECT_EQ(member_text(value, "b", 100), std::nullopt);
    EXPECT_EQ(member_text(value, "e", 100), std::nullopt);
    EXPECT_EQ(member_text(value, "missing", 100), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Microdata

const MicrodataItem& only_item(const Microdata& microdata)
{
    EXPECT_EQ(microdata.items.size(), 1U);
    return microdata.items.front();
}

// Guards the value each kind of element gives its property, as the HTML standard lists them.
TEST(ReadMicrodata, EachElementGivesItsValue)
{
    // Most elements carry a decoy beside their value, such as link text, alt text or words that
    // differ from the attribute, so that reading the wrong source shows. The second time element
    // has no datetime and falls back to its text.
    const Document document = parse_page(page_around(
        "<div itemscope itemtype=\"https://schema.org/Product\" itemid=\" urn:sku:1 \">"
        "<meta itemprop=\"sku\" content=\"S-1\">"
        "<a itemprop=\"url\" href=\" /p/1 \">link text</a>"
        "<link itemprop=\"availability\" href=\"https://schema.org/InStock\">"
        "<img itemprop=\"image\" src=\"/i.jpg\" alt=\"alt text\">"
        "<object itemprop=\"manual\" data=\"/m.pdf\"></object>"
        "<data itemprop=\"gtin\" value=\"0123\">zero one two three</data>"
        "<meter itemprop=\"ratingValue\" value=\"4.5\">4.5 stars</meter>"
        "<time itemprop=\"releaseDate\" datetime=\"2024-01-02\">2 January</time>"
        "<time itemprop=\"endDate\">tomorrow</time>"
        "<h1 itemprop=\"name\"> Trail\n  <b>shoe</b> <script>ignored()</script></h1>"
        "<span itemprop=\"color colour\">red</span>"
        "</div>"));
    const Microdata microdata = read_microdata(document);
    const MicrodataItem& item = only_item(microdata);
    EXPECT_EQ(item.types, (std::vector<std::string>{"https://schema.org/Product"}));
    EXPECT_EQ(item.id, "urn:sku:1");
    EXPECT_TRUE(has_item_type(item, "Product"));
    struct Want {
        const char* name;
        // Tells apart values taken from address attributes, which are expected as written and not
        // resolved against the page, from plain texts.
        MicrodataValue::Kind kind;
        std::string text;
    };
    const Want wants[] = {
        {"sku", MicrodataValue::Kind::text, "S-1"},
        {"url", MicrodataValue::Kind::url, "/p/1"},
        {"availability", MicrodataValue::Kind::url, "https://schema.org/InStock"},
        {"image", MicrodataValue::Kind::url, "/i.jpg"},
        {"manual", MicrodataValue::Kind::url, "/m.pdf"},
        {"gtin", MicrodataValue::Kind::text, "0123"},
        {"ratingValue", MicrodataValue::Kind::text, "4.5"},
        {"releaseDate", MicrodataValue::Kind::text, "2024-01-02"},
        {"endDate", MicrodataValue::Kind::text, "tomorrow"},
        {"name", MicrodataValue::Kind::text, "Trail shoe"},
        {"color", MicrodataValue::Kind::text, "red"},
        {"colour", MicrodataValue::Kind::text, "red"},
    };
    // Eleven elements give twelve properties, since itemprop="color colour" names two with one
    // value. The list is compared by index, so the order of the page matters as well.
    ASSERT_EQ(item.properties.size(), std::size(wants));
    for (std::size_t i = 0; i < std::size(wants); ++i) {
        SCOPED_TRACE(wants[i].name);
        EXPECT_EQ(item.properties[i].name, wants[i].name);
        EXPECT_EQ(item.properties[i].value.kind, wants[i].kind);
        EXPECT_EQ(item.properties[i].value.text, wants[i].text);
    }
}

// Guards the standard's crawl: nested items are values (and know their owner), their own
// properties stay theirs, itemref brings in elements from elsewhere in tree order, a cycle of
// references ends, and properties outside every item are kept apart.
TEST(ReadMicrodata, NestedItemsItemrefAndLooseProperties)
{
    // The brand's itemref points at its own child, so that span is reached twice, as a descendant
    // and by reference. The id "missing" exists nowhere and must simply add nothing.
    const Document document = parse_page(page_around(
        "<meta itemprop=\"price\" content=\"9.99\">"
        "<div itemscope itemtype=\"http://schema.org/Product\" itemref=\"extra missing\">"
        "<span itemprop=\"name\">Shoe</span>"
        "<div itemprop=\"offers\" itemscope itemtype=\"http://schema.org/Offer\">"
        "<span itemprop=\"price\">49.00</span></div>"
        "<div itemprop=\"brand\" itemscope itemtype=\"http://schema.org/Brand\" itemref=\"loop\">"
        "<span itemprop=\"name\" id=\"loop\">Acme</span></div>"
        "</div>"
        "<p id=\"extra\"><span itemprop=\"sku\">S-9</span></p>"));
    const Microdata microdata = read_microdata(document);
    ASSERT_EQ(microdata.items.size(), 3U);
    const MicrodataItem& product = microdata.items[0];
    std::vector<std::string> names;
    for (const MicrodataProperty& property : product.properties) {
        names.push_back(property.name);
    }
    // The sku comes last because its paragraph follows the div. The offer's price is not in the
    // list, as it belongs to the nested item.
    EXPECT_EQ(names, (std::vector<std::string>{"name", "offers", "brand", "sku"}));
    const MicrodataValue* offers = first_value(product, "offers");
    ASSERT_NE(offers, nullptr);
    ASSERT_EQ(offers->kind, MicrodataValue::Kind::item);
    // A nested value holds an index into microdata.items, and the item there names its owner by
    // index too: here 0, the product.
    EXPECT_EQ(microdata.items[offers->item].owner, 0U);
    EXPECT_EQ(first_value(microdata.items[offers->item], "price")->text, "49.00");
    EXPECT_EQ(first_value(product, "price"), nullptr);
    const MicrodataItem& brand = microdata.items[2];
    // One property, not two: the span reached by both ways counts once.
    ASSERT_EQ(brand.properties.size(), 1U);
    EXPECT_EQ(brand.properties[0].value.text, "Acme");
    EXPECT_EQ(product.owner, std::nullopt);
    // Only the price before the div is loose. The sku also stands outside the div, but the itemref
    // has claimed it for the product.
    ASSERT_EQ(microdata.loose.size(), 1U);
    EXPECT_EQ(microdata.loose[0].name, "price");
    EXPECT_EQ(microdata.loose[0].value.text, "9.99");
}

// Guards that a property named by its full schema.org address is found under its short name, even
// on an item without a type.
TEST(ReadMicrodata, PropertyNamesAsSchemaUrls)
{
    const Document document =
        parse_page(page_around("<div itemscope><span itemprop=\"https://schema.org/name\">N</span></div>"));
    const Microdata microdata = read_microdata(document);
    const MicrodataValue* name = first_value(only_item(microdata), "name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text, "N");
}

}  // namespace

namespace {

// The metadata pass looks at every element's attributes for microdata only when the parser read
// such a name: guards against a page whose microdata is missed because it writes the attribute
// in capitals, or without a value.
TEST(ReadMicrodata, FoundThroughTheMetadataPassHoweverWritten)
{
    const Document document = parse_page(page_around(
        "<DIV ITEMSCOPE ITEMTYPE=\"https://schema.org/Product\"><SPAN ITEMPROP=\"name\">Loud</SPAN></DIV>"));
    EXPECT_TRUE(may_have_name(document, "itemscope"));
    EXPECT_FALSE(may_have_name(document, "itemref"));
    const PageMetadata metadata = read_page_metadata(document, "https://a.example/");
    // This form is handed the elements that the metadata pass collected, so an element missed
    // there would be missing from the items too.
    const Microdata microdata = read_microdata(document, metadata.microdata_elements);
    ASSERT_EQ(microdata.items.size(), 1U);
    EXPECT_EQ(first_value(microdata.items[0], "name")->text, "Loud");
    // A page without microdata must collect no elements at all.
    EXPECT_TRUE(read_page_metadata(parse_page(page_around("<p>plain</p>")), "").microdata_elements.empty());
}

}  // namespace
