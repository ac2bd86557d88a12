// What the parse makes of a page, seen through the extractors, the report and the program: pages
// without elements, a page too long for the parser, pages in foreign or broken encodings, and
// script and style text, which runs to its own end tag whatever markup it holds.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document.h"
#include "extract.h"
#include "loopback_server.h"
#include "report_check.h"
#include "run_process.h"

bool operator==(const Product& a, const Product& b)
{
    return a.name == b.name && a.price == b.price && a.url == b.url;
}

void PrintTo(const Product& product, std::ostream* out)
{
    *out << "{name=" << testing::PrintToString(product.name) << ", price=" << testing::PrintToString(product.price)
         << ", url=" << testing::PrintToString(product.url) << "}";
}

namespace {

void expect_nothing_found(std::string_view page)
{
    EXPECT_EQ(extract_title(parse_page(page)), std::nullopt);
    EXPECT_EQ(extract_h1(parse_page(page)), std::nullopt);
    EXPECT_FALSE(extract_meta(parse_page(page)).has_value());
    EXPECT_FALSE(extract_og(parse_page(page)).has_value());
    EXPECT_EQ(extract_jsonld_product(parse_page(page)), std::nullopt);
    EXPECT_FALSE(extract_products(parse_page(page)).has_value());
}

// ---------------------------------------------------------------------------------------------
// Pages without elements

// Guards against a walk that looks into comments, or that mistakes the parser's empty document
// (no root element) for something to report, in the extractors, in the report built from them
// and in what the program prints.
TEST(EmptyPages, GiveNothingAndAReportOfNulls)
{
    struct Case {
        const char* name;
        std::string_view page;
    };
    const Case cases[] = {
        {"empty page", ""},
        {"only a doctype", "<!DOCTYPE html>"},
        {"only blanks and newlines", "  \n\t\n "},
        {"only blanks, a carriage return and a tab", " \r\n\t "},
        {"only text", "just some words, no markup at all"},
        {"only a comment", "<!-- nothing but a comment -->"},
        {"only a one-word comment", "<!-- nothing -->"},
        {"everything inside one comment",
         "<!-- <html><head><title>T</title><meta name=\"d\" content=\"c\">"
         "<meta property=\"og:title\" content=\"o\">"
         "<script type=\"application/ld+json\">{\"@type\":\"Product\"}</script></head>"
         "<body><h1>H</h1><ul><li class=\"product\"><h2>Shoe</h2><span class=\"price\">$5</span></li></ul>"
         "</body></html> -->"},
        {"an unterminated comment swallowing the page", "<!-- <title>hidden</title><h1>hidden</h1>"},
    };
    LoopbackServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_nothing_found(c.page);
        const std::string path = "/" + std::to_string(&c - cases);
        server.serve(path, http_response(200, c.page));
        const std::string url = server.url(path);
        const std::string report = "{\"url\":\"" + url +
                                   R"(","title":null,"h1":null,"meta":null,"og":null,"jsonld_product":null,)"
                                   R"("products":null})"
                                   "\n";
        EXPECT_EQ(report_in_memory(url, c.page), report);
        const ProcessResult run = run_kestrum({url});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, report);
    }
}

// Owns an anonymous mapping; untouched pages of it cost no memory.
struct Mapping {
    void* address = MAP_FAILED;
    std::size_t size = 0;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    explicit Mapping(std::size_t bytes)
        : address{mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)},
          size{bytes}
    {
    }
    ~Mapping()
    {
        if (address != MAP_FAILED) {
            munmap(address, size);
        }
    }
};

// The parser takes an int length: a page of 4 GiB + 4 KiB would reach it as 4 KiB and report
// whatever stands at its start. Such a page must give nothing, and must not be read at all.
TEST(Document, APageTooLongForTheParserGivesNothing)
{
    const std::string start = "<title>T</title><h1>H</h1><meta name=\"d\" content=\"c\">"
                              "<meta property=\"og:title\" content=\"o\">"
                              "<script type=\"application/ld+json\">{\"@type\":\"Product\"}</script>"
                              "<ul><li class=\"product\"><h2>Shoe</h2><span class=\"price\">$5</span></li></ul>";
    ASSERT_TRUE(extract_title(parse_page(start)).has_value()) << "the page's start alone must be a page with findings";

    const std::size_t size = (std::size_t{1} << 32) + 4096;
    const Mapping mapping{size};
    if (mapping.address == MAP_FAILED) {
        GTEST_SKIP() << "cannot map " << size << " bytes";
    }
    std::memcpy(mapping.address, start.data(), start.size());
    expect_nothing_found({static_cast<const char*>(mapping.address), size});
}

// The page-wide scans find the elements they look for by each element's name byte: it must say
// of every element what is_element says, whatever the name's case, for names that share a first
// letter or begin like one (abbr and a, aside; base and b; h1 and h2, hr; meta and main, meta-x),
// for the elements the parser adds itself, and inside svg; next_named must visit exactly those.
TEST(Document, EachElementsNameByteSaysWhatIsElementSays)
{
    const std::pair<ElementName, std::string_view> named[] = {
        {ElementName::a, "a"},       {ElementName::abbr, "abbr"},     {ElementName::base, "base"},
        {ElementName::h1, "h1"},     {ElementName::img, "img"},       {ElementName::link, "link"},
        {ElementName::meta, "meta"}, {ElementName::script, "script"}, {ElementName::title, "title"},
    };
    const std::string_view pages[] = {
        "",
        "just text",
        "<TITLE>T</TITLE><META name=d content=c><Script>x</Script><BASE href=/><LINK rel=icon href=i>"
        "<H1>H</H1><ABBR title=t>a</ABBR><A href=/>l</A><IMG src=i.png>",
        "<b>b</b><aside><address>x</address><area></aside><abbrx>y</abbrx><h2>2</h2><hr><h10>x</h10>"
        "<i>i</i><input><image><li>l</li><main><meta-x>m</meta-x></main><s>s</s><span>p</span><scripts></scripts>"
        "<table><td>t</td></table><titles>t</titles><a-b>ab</a-b><svg><title>s</title><a>in svg</a></svg>",
        "<html><head><meta charset=utf-8><title>one</title><title>two</title></head><body><h1>a</h1><h1>b</h1>"
        "<p><a>1</a><a>2</a><abbr>3</abbr></p></body></html>",
    };
    for (const std::string_view page : pages) {
        SCOPED_TRACE(page);
        const Document document = parse_page(page);
        ASSERT_EQ(document.element_names.size(), document.elements.size());
        for (std::size_t at = 0; at < document.elements.size(); ++at) {
            const xmlNode* element = document.elements[at];
            ElementName expected = ElementName::other;
            for (const auto& [name, text] : named) {
                if (is_element(element, text)) {
                    expected = name;
                }
            }
            EXPECT_EQ(document.element_names[at], expected) << "element " << at << " <" << element->name << ">";
        }
        for (const auto& [name, text] : named) {
            std::vector<std::size_t> expected;
            for (std::size_t at = 0; at < document.elements.size(); ++at) {
                if (is_element(document.elements[at], text)) {
                    expected.push_back(at);
                }
            }
            std::vector<std::size_t> visited;
            for (std::size_t at = next_named(document, name, 0); at < document.elements.size(); at = next_named(document, name, at + 1)) {
                visited.push_back(at);
            }
            EXPECT_EQ(visited, expected) << text;
            EXPECT_EQ(next_named(document, name, document.elements.size() + 1), document.elements.size());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Encodings

// The text as UTF-16, little or big endian, behind its byte order mark.
std::string utf16_with_bom(std::u16string_view text, bool big_endian)
{
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// Guards against a page's own encoding not being honoured (its texts must reach the report as
// UTF-8), against bytes invalid in their encoding crashing the parse or breaking the report's
// shape, and standard error against the parser's encoding messages, which it reports past the
// options that silence its other diagnostics. The program must print the report built in memory.
TEST(Encoding, PagesInForeignOrBrokenEncodingsGiveACleanReport)
{
    const nlohmann::json null_value;
    struct Case {
        const char* name;
        std::string page;
        // What the report must say besides being well formed; nullopt where only the shape counts.
        std::optional<nlohmann::json> title;
        std::optional<nlohmann::json> h1;
    };
    const Case cases[] = {
        {"invalid UTF-8 declared as UTF-8",
         "<html><head><meta charset=\"utf-8\"><title>a\xC3\x28 b\xF0\x28\x8C\x28 c\xED\xA0\x80 \xFF\xFE</title>"
         "</head><body><h1>\xE2\x82</h1><li class=\"product\"><span class=\"price\">\xC0\xAF$</span></li></body>",
         std::nullopt, std::nullopt},
        {"invalid UTF-8 without a declared charset", "<title>\x80\x81\xFE</title><h1>\xC3</h1>", std::nullopt,
         std::nullopt},
        {"UTF-16 little endian with its byte order mark",
         utf16_with_bom(u"<html><head><title>Gr\u00fc\u00dfe \u20ac</title></head><body><h1>h</h1></body></html>",
                        false),
         "Gr\u00fc\u00dfe \u20ac", "h"},
        {"UTF-16 little endian with an unpaired surrogate",
         utf16_with_bom(u"<html><head><title>Hi</title></head><body><h1>A\xD800" u"B</h1><p>after</p></body></html>",
                        false),
         "Hi", std::nullopt},
        {"UTF-16 big endian with its byte order mark",
         utf16_with_bom(u"<html><head><title>\u20ac5</title></head></html>", true), "\u20ac5", null_value},
        {"windows-1252 declared by meta charset",
         "<html><head><meta charset=\"windows-1252\"><title>caf\xE9 \x80 \x93q\x94</title></head>"
         "<body><h1>\xC4rger</h1></body></html>",
         "caf\u00e9 \u20ac \u201cq\u201d", "\u00c4rger"},
        {"windows-1252 declared by meta charset, an empty body",
         "<html><head><meta charset=\"windows-1252\"><title>Caf\xE9 \x80" "5 \x93quoted\x94</title></head>"
         "<body></body></html>",
         "Caf\xC3\xA9 \xE2\x82\xAC" "5 \xE2\x80\x9Cquoted\xE2\x80\x9D", std::nullopt},
        {"Shift_JIS declared by meta charset",
         "<html><head><meta charset=\"Shift_JIS\"><title>\x93\xFA\x96\x7B</title></head>"
         "<body><h1>\x83\x4A\x83\x69</h1></body></html>",
         "\u65e5\u672c", "\u30ab\u30ca"},
        {"Shift_JIS holding bytes invalid in it",
         "<html><head><meta charset=\"Shift_JIS\"><title>\x93\xfa\x96\x7b</title></head>"
         "<body><h1>broken \x81\x20 here \xa0\xfd\xff</h1><p>after</p></body></html>",
         "\xE6\x97\xA5\xE6\x9C\xAC", std::nullopt},
    };
    LoopbackServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/" + std::to_string(&c - cases);
        server.serve(path, http_response(200, c.page));
        const std::string url = server.url(path);
        const std::string report = report_in_memory(url, c.page);
        ASSERT_EQ(report_problem(report, url), "");
        const ProcessResult run = run_kestrum({url});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(first_difference(run.out, report), "");
        // The pages whose texts are checked all arrive as valid UTF-8, so the report parses as
        // it stands.
        if (c.title || c.h1) {
            const auto parsed = nlohmann::json::parse(report);
            if (c.title) {
                EXPECT_EQ(parsed["title"], *c.title);
            }
            if (c.h1) {
                EXPECT_EQ(parsed["h1"], *c.h1);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Script and style text
//
// The parser reads script and style text up to the element's own end tag, as browsers do. Read
// the strict way, the text ended at the first "</" and a letter: the end tag found there was
// dropped, and one that matched an element around the script closed that element, so that the
// rest of the script was parsed as markup. Each fixture below came out wrong that way.

// Guards a JSON-LD block against losing the end tags inside its strings: the strict reading gave
// the description as "<p>Soft <b>leather." (still JSON, but not the page's).
TEST(ScriptText, EndTagsInsideAJsonLdStringStayInTheBlock)
{
    const std::string block =
        R"({"@type":"Product","name":"Boot","description":"<p>Soft <b>leather</b>.</p>","offers":{"price":"5"}})";
    const std::string page = "<html><head><title>Boot</title><script type=\"application/ld+json\">" + block +
                             "</script></head><body><h1>Boot</h1></body></html>";
    const auto text = extract_jsonld_product(parse_page(page));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, block);
    const auto parsed = nlohmann::json::parse(*text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << *text;
    EXPECT_EQ(parsed["description"], "<p>Soft <b>leather</b>.</p>");
}

// Guards the h1 against markup that a template script or a style sheet only holds as text: its
// "</div>" closed the div around the script, and the strict reading took the h1 after it
// ("{{title}}", "Sale") for the page's first.
TEST(ScriptText, MarkupInsideAScriptOrAStyleIsNoH1)
{
    struct Case {
        const char* name;
        std::string_view page;
    };
    const Case cases[] = {
        {"template script",
         "<body><div id=\"app\"><script type=\"text/template\"><div class=\"card\"></div><h1>{{title}}</h1>"
         "</script></div><h1>Real</h1></body>"},
        {"style sheet",
         "<body><div><style>.badge::after { content: \"</div><h1>Sale</h1>\"; }</style></div><h1>Real</h1></body>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_h1(parse_page(c.page)), "Real");
    }
}

// Guards the title against a title element that a script only writes as a string: its "</head>"
// closed the head, and the strict reading found the empty title after it first (title "").
TEST(ScriptText, ATitleWrittenByAScriptIsNoTitle)
{
    EXPECT_EQ(extract_title(parse_page("<script>s=\"</head><title></title>\"</script><title>Real</title>")), "Real");
}

// Guards the product list against a card that a script only builds as a string: its "</ul>"
// closed the list around the script, and the strict reading took the card for a product named
// "' + p.name + '", priced "$' + p.price + '", ahead of the real one.
TEST(ScriptText, ACardBuiltByAScriptIsNoProduct)
{
    const std::string page =
        "<body><ul class=\"products\"><script>grid.innerHTML = \"</ul>\"; function card(p) { return "
        "'<li class=\"product\"><h2 class=\"product-name\">' + p.name + '</h2><span class=\"price\">$' + p.price + "
        "'</span></li>'; }</script>"
        "<li class=\"product\"><h2 class=\"product-name\">Boot</h2><span class=\"price\">$40</span></li></ul></body>";
    EXPECT_EQ(extract_products(parse_page(page)), (std::vector<Product>{{"Boot", "$40", "<no-link>"}}));
}

}  // namespace
