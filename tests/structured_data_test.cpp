// The page's structured data read into values: JSON-LD leniently, as pages write it, and
// microdata as the HTML standard reads it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "structured_data.h"
#include "test_bytes.h"

namespace {

using json = nlohmann::json;

// Values are compared as compact JSON text. nlohmann's default object keeps its keys sorted, so a
// wanted string has to list its keys in alphabetical order and without spaces, whatever order and
// spacing the page used.
std::vector<std::string> dumped(const std::vector<json>& values)
{
    std::vector<std::string> texts;
    for (const json& value : values) {
        texts.push_back(value.dump());
    }
    return texts;
}

// Guards each leniency pages need (what a consumer of structured data takes from them) and that
// a broken value costs only itself.
TEST(ParseJsonLd, ReadsWhatPagesReallyWrite)
{
    // One row per leniency: want holds one compact text per top-level value, in the order they
    // stand in the input, and stays empty where nothing may be read.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> want;
    };
    // Only objects and arrays count as values, so a top-level string gives nothing. The last three
    // rows pin the nesting limit: 64 brackets come back whole, 65 give nothing, and 65 followed by
    // {"a":1} still give that object, so a value that is too deep has to be skipped to its end
    // without stopping the reading.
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
        // All rows share one assertion, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumped(parse_jsonld(c.text)), c.want);
    }
}

// Guards which scripts are read, where each block says it stands, the page's graph (a block's
// object, an array's elements, an @graph's members) and the nodes by @id.
TEST(ReadJsonLd, BlocksNodesAndIdsOfThePage)
{
    // Five scripts, of which two may become blocks. The first has another type, the fourth doesn't
    // parse, and the last is valid JSON pushed 9 bytes over max_jsonld_bytes by leading spaces, so
    // its size alone rules it out. The second also shows that the type is matched without regard
    // to case or surrounding spaces.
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
    // Stops the test here on a mismatch, since blocks 0 and 1 are indexed below.
    ASSERT_EQ(jsonld.blocks.size(), 2U);
    // A block's position is an index into document.elements, so it is only meaningful together
    // with the document it was read from.
    for (const JsonLdBlock& block : jsonld.blocks) {
        EXPECT_TRUE(is_element(document.elements[block.position], "script"));
    }
    EXPECT_LT(jsonld.blocks[0].position, jsonld.blocks[1].position);
    std::vector<std::string> types;
    for (const JsonLdNode& node : jsonld.nodes) {
        types.emplace_back(schema_type_of(*node.value));
    }
    // The object that holds @graph is not a node itself, only its two members are. The array of
    // the next block adds its two elements, while the publisher nested in the Article adds none.
    EXPECT_EQ(types, (std::vector<std::string>{"WebPage", "Organization", "Article", "Person"}));
    const json& article = *jsonld.nodes[2].value;
    // The Article's publisher is just {"@id":"#org"}, and the Organization with that id stands in
    // the other block, so ids have to be looked up across the whole page.
    const json* publisher = dereference(jsonld, article["publisher"]);
    ASSERT_NE(publisher, nullptr);
    EXPECT_EQ((*publisher)["name"], "O");
    // Takes the bare reference, not the resolved pointer, and so has to follow the @id itself to
    // reach the name.
    EXPECT_EQ(jsonld_names(jsonld, article["publisher"], 100), "O");
}

TEST(ReadJsonLd, TypesInEveryFormOfTheVocabulary)
{
    // Each raw string keeps its JSON quotes or brackets, so it can be spliced in as the value of
    // @type. In the array form the match is the second entry, so looking at the first alone would
    // fail.
    for (const char* type : {R"("Product")", R"("schema:Product")", R"("https://schema.org/Product")",
                             R"("http://schema.org/Product/")", R"(["Thing", "Product"])", R"("product")"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(has_schema_type(json::parse(std::string{R"({"@type":)"} + type + "}"), "Product"));
    }
    // The type must match as a whole name, not as a prefix, and the key must be @type with its
    // sign.
    EXPECT_FALSE(has_schema_type(json::parse(R"({"@type":"ProductGroup"})"), "Product"));
    EXPECT_FALSE(has_schema_type(json::parse(R"({"type":"Product"})"), "Product"));
}

// Pages put HTML's character references into their JSON-LD as into their markup.
TEST(ReadJsonLd, TextsDecodedAndCollapsed)
{
    // In a raw string the \n reaches the JSON parser as an escape, which turns it into a real line
    // break inside the text.
    const json value = json::parse(R"({"a":"Tom &amp; Jerry&#039;s  &#x263A;\n show &bogus; &amp","n":12,"f":19.5,"b":true,"e":" "})");
    // &amp; becomes &, &#039; an apostrophe and &#x263A; the three bytes E2 98 BA. The two spaces,
    // and the line break with its space, each shrink to one space. An unknown name and a reference
    // without its semicolon stay as written.
    EXPECT_EQ(member_text(value, "a", 100), "Tom & Jerry's \xE2\x98\xBA show &bogus; &amp");
    EXPECT_EQ(member_text(value, "n", 100), "12");
    EXPECT_EQ(member_text(value, "f", 100), "19.5");
    // A boolean, a text that is empty once collapsed and a missing member all give nullopt, so a
    // caller needs one check for "no text".
    EXPECT_EQ(member_text(value, "b", 100), std::nullopt);
    EXPECT_EQ(member_text(value, "e", 100), std::nullopt);
    EXPECT_EQ(member_text(value, "missing", 100), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Microdata

const MicrodataItem& only_item(const Microdata& microdata)
{
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and doesn't compile
    // in a function that returns one.
    EXPECT_EQ(microdata.items.size(), 1U);
    // The reference points into the caller's Microdata, which therefore has to be a named object
    // that outlives it.
    return microdata.items.front();
}

// Guards the value each kind of element gives its property, as the HTML standard lists them.
TEST(ReadMicrodata, EachElementGivesItsValue)
{
    // Where an element has both an attribute value and text, the two differ ("/p/1" against "link
    // text", "4.5" against "4.5 stars"), so taking the wrong source shows up.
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
        MicrodataValue::Kind kind;
        std::string text;
    };
    // In document order. URLs lose their outer spaces but stay relative, a time without datetime
    // falls back to its text, the name leaves out the script's content, and "color colour" gives
    // two properties with the same value: 11 elements, 12 rows.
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
    // Must hold before the loop, which uses one index for both lists.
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
    // The itemref "missing" matches no id and has to be passed over. The brand's itemref names its
    // own child, which is thus reached twice but may count only once.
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
    // The sku comes last because its paragraph follows the item in the tree. The offer's price is
    // absent, as it belongs to the nested item.
    EXPECT_EQ(names, (std::vector<std::string>{"name", "offers", "brand", "sku"}));
    const MicrodataValue* offers = first_value(product, "offers");
    ASSERT_NE(offers, nullptr);
    // The item index is used only after the kind says that the value is an item.
    ASSERT_EQ(offers->kind, MicrodataValue::Kind::item);
    // An owner is an index into items, here the product at 0; an item that is no property's value
    // has nullopt.
    EXPECT_EQ(microdata.items[offers->item].owner, 0U);
    EXPECT_EQ(first_value(microdata.items[offers->item], "price")->text, "49.00");
    EXPECT_EQ(first_value(product, "price"), nullptr);
    const MicrodataItem& brand = microdata.items[2];
    ASSERT_EQ(brand.properties.size(), 1U);
    EXPECT_EQ(brand.properties[0].value.text, "Acme");
    EXPECT_EQ(product.owner, std::nullopt);
    // Only the leading meta is loose. The sku also stands outside the product's element, but
    // itemref claims it.
    ASSERT_EQ(microdata.loose.size(), 1U);
    EXPECT_EQ(microdata.loose[0].name, "price");
    EXPECT_EQ(microdata.loose[0].value.text, "9.99");
}

TEST(ReadMicrodata, PropertyNamesAsSchemaUrls)
{
    const Document document =
        parse_page(page_around("<div itemscope><span itemprop=\"https://schema.org/name\">N</span></div>"));
    const Microdata microdata = read_microdata(document);
    // The short name finds a property written as a full schema URL, even on an item without an
    // itemtype.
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
    // Shows that the answer depends on the page: a name that no element carries is reported as
    // absent here.
    EXPECT_FALSE(may_have_name(document, "itemref"));
    const PageMetadata metadata = read_page_metadata(document, "https://a.example/");
    // This overload gets its elements from the metadata pass, so an element that pass left out
    // could not turn up as an item or property here.
    const Microdata microdata = read_microdata(document, metadata.microdata_elements);
    ASSERT_EQ(microdata.items.size(), 1U);
    EXPECT_EQ(first_value(microdata.items[0], "name")->text, "Loud");
    EXPECT_TRUE(read_page_metadata(parse_page(page_around("<p>plain</p>")), "").microdata_elements.empty());
}

}  // namespace
