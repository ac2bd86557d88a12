// The title and h1 extractors, and the meta and Open Graph collectors with the objects the report
// makes of them, on small pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"
#include "extract.h"
#include "test_bytes.h"

// Runs the title, h1, meta and Open Graph extractors over small literal pages and compares what
// they return with expected values held in tables. Title and h1 rows share one checker that takes
// the extractor as an argument, while meta and Open Graph rows carry two expected lists for the
// same page. The last test goes one step further and passes the collected entries to the JSON
// renderer. Equality and printing for KeyValue stand outside the unnamed namespace so that the
// comparisons inside std::optional and std::vector, and GoogleTest's printer, find them by
// argument-dependent lookup.
bool operator==(const KeyValue& a, const KeyValue& b)
{
    return a.key == b.key && a.value == b.value;
}

// GoogleTest calls this when a comparison fails. Passing both strings through PrintToString quotes
// them and escapes control characters, so a stray tab or newline in a key or value shows up in the
// failure message.
void PrintTo(const KeyValue& entry, std::ostream* os)
{
    *os << '{' << testing::PrintToString(entry.key) << ", " << testing::PrintToString(entry.value) << '}';
}

namespace {

using Entries = std::vector<KeyValue>;

// What a list extractor should give: no entries stands for "nothing found".
std::optional<Entries> found(Entries entries)
{
    // An optional holding an empty list is not equal to nullopt, so an extractor that returned one
    // for a page without matches would fail the comparison.
    if (entries.empty()) {
        return std::nullopt;
    }
    return entries;
}

// ---------------------------------------------------------------------------------------------
// Title and h1

struct TextCase {
    // Shown through SCOPED_TRACE when the row fails.
    const char* name;
    std::string_view page;
    // nullopt means that no such element exists, while "" means that the first one exists but has
    // no text. The comparison keeps the two apart.
    std::optional<std::string> want;
};

// Extract is deduced from the function passed in, so one loop serves both extract_title and
// extract_h1.
template <typename Extract>
void check_texts(Extract extract, const std::vector<TextCase>& cases)
{
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The page is parsed afresh for each row, and EXPECT_EQ lets the remaining rows run after
        // a mismatch.
        EXPECT_EQ(extract(parse_page(c.page)), c.want);
    }
}

// Guards the first-in-document-order search and the untouched text: no trimming, no skipping
// of empty elements, no reading of comments, whole-name matches only.
TEST(Title, FirstTitleElementAnywhereWithItsWholeText)
{
    // In the entities row, &#8364; is U+20AC, which is E2 82 AC in UTF-8. The expected literal is
    // split before the 5 because a hex escape takes as many hex digits as follow, so \xAC5 would
    // be read as one escape.
    check_texts(extract_title, {
        {"no title", "<html><head></head><body><h1>Heading</h1></body></html>", std::nullopt},
        {"empty title", "<html><head><title></title></head></html>", ""},
        {"an empty first title wins over a later one", "<title></title><title>Second</title>", ""},
        {"upper-case tag", "<HTML><HEAD><TITLE>Loud</TITLE></HEAD></HTML>", "Loud"},
        {"mixed-case tag", "<TiTlE>Mixed</tItLe>", "Mixed"},
        {"a longer name with the same start", "<titles>No</titles><title>Yes</title>", "Yes"},
        {"a title inside a comment", "<!-- <title>Hidden</title> --><title>Shown</title>", "Shown"},
        {"in the body", "<body><p>text</p><div><title>Late</title></div></body>", "Late"},
        {"lines and indentation kept", "<title>\n    Blue\n      Shoes  \n  </title>", "\n    Blue\n      Shoes  \n  "},
        {"entities decoded", "<title>Fish &amp; Chips &#8364;5</title>", "Fish & Chips \xE2\x82\xAC" "5"},
        {"inner elements joined", "<title> A <b>B</b> C</title>", " A B C"},
    });
}

// The nested row tells depth-first from level-by-level search: "Inner" lies deeper than "Sibling"
// but starts earlier in the page, so it must win. The last row shows that the pieces are joined
// without a separator: "a", "b", "c" and "\n  d " give "abc\n  d ".
TEST(H1, FirstH1ElementAnywhereWithItsWholeText)
{
    check_texts(extract_h1, {
        {"no h1", "<html><head><title>T</title></head><body><h2>Two</h2></body></html>", std::nullopt},
        {"empty h1", "<h1></h1>", ""},
        {"an empty first h1 wins over a later one", "<body><h1></h1><p>x</p><h1>Later</h1></body>", ""},
        {"a first h1 of blanks only", "<h1>  </h1><h1>Later</h1>", "  "},
        {"upper-case tag", "<BODY><H1>Loud</H1></BODY>", "Loud"},
        {"h2 before h1", "<h2>Two</h2><h1>One</h1>", "One"},
        {"nested inside a section before the section's later sibling",
         "<body><section><div><h1>Inner</h1></div></section><h1>Sibling</h1></body>", "Inner"},
        {"an h1 inside a comment", "<body><!--<h1>Hidden</h1>--><h1>Shown</h1></body>", "Shown"},
        {"a word and an inner element", "<h1> Big <em>Shoe</em></h1>", " Big Shoe"},
        {"pieces joined with nothing added", "<h1>a<span>b</span><span>c</span>\n  d </h1>", "abc\n  d "},
    });
}

// ---------------------------------------------------------------------------------------------
// Meta and Open Graph

// Guards the key rules (name even when empty, else property), the og: test on the property
// alone, the attributes that must be present, and the document order with duplicates.
TEST(MetaAndOpenGraph, EveryQualifyingMetaElementInDocumentOrder)
{
    // Rows are filled by position, and the two lists have the same type, so swapping them still
    // compiles and only shows as a failing row.
    struct Case {
        const char* name;
        std::string_view page;
        Entries meta;
        // Not simply a subset of meta: with name="app:title" and property="og:title", the same
        // element is listed under app:title there and under og:title here.
        Entries og;
    };
    // In the prefix row, all five properties serve as meta keys, but only "OG:Image" and "og:"
    // count as Open Graph. The test ignores case, keeps the page's spelling, needs the colon,
    // accepts nothing after it, and does not skip a leading blank.
    const Case cases[] = {
        {"a description only", R"(<meta name="description" content="A shop">)", {{"description", "A shop"}}, {}},
        {"an og property without a name is in both lists", R"(<meta property="og:title" content="Shoe">)",
         {{"og:title", "Shoe"}}, {{"og:title", "Shoe"}}},
        {"a name and an og property", R"(<meta name="app:title" property="og:title" content="X">)",
         {{"app:title", "X"}}, {{"og:title", "X"}}},
        {"an empty name still wins over the property", R"(<meta name="" property="og:title" content="X">)",
         {{"", "X"}}, {{"og:title", "X"}}},
        {"og prefix cases",
         R"(<meta property="OG:Image" content="i"><meta property="og" content="a">)"
         R"(<meta property="ogx:foo" content="b"><meta property="og:" content="c">)"
         R"(<meta property=" og:pad" content="d">)",
         {{"OG:Image", "i"}, {"og", "a"}, {"ogx:foo", "b"}, {"og:", "c"}, {" og:pad", "d"}},
         {{"OG:Image", "i"}, {"og:", "c"}}},
        {"a name beginning with og: is no Open Graph property", R"(<meta name="og:x" content="n">)",
         {{"og:x", "n"}}, {}},
        {"no content or no key",
         R"(<meta charset="utf-8"><meta name="robots"><meta property="og:title">)"
         R"(<meta content="orphan"><meta http-equiv="refresh" content="5">)",
         {}, {}},
        {"an empty or valueless content still counts",
         R"(<meta name="keywords" content=""><meta property="og:description" content>)",
         {{"keywords", ""}, {"og:description", ""}}, {{"og:description", ""}}},
        {"a content with a newline", "<meta name=\"description\" content=\"first\nsecond: more\">",
         {{"description", "first\nsecond: more"}}, {}},
        {"values as the page holds them",
         "<meta name=\"d\" content=\" \tFish &amp; Chips &#233; \"><meta name=\"first\" name=\"second\" content=\"x\">",
         {{"d", " \tFish & Chips \xC3\xA9 "}, {"first", "x"}}, {}},
        {"upper-case tags and attribute names",
         R"(<META NAME="Author" CONTENT="Ann"><Meta PROPERTY="og:site_name" CONTENT="S">)",
         {{"Author", "Ann"}, {"og:site_name", "S"}}, {{"og:site_name", "S"}}},
        {"a meta inside a comment", R"(<!-- <meta name="hidden" content="x"> --><meta name="shown" content="y">)",
         {{"shown", "y"}}, {}},
        {"anywhere in the tree, duplicates kept",
         R"(<html><head><meta name="a" content="1"></head><body><div><p><meta name="b" content="2"></p></div>)"
         R"(<meta name="a" content="1"><meta property="og:image" content="x.png">)"
         R"(<meta property="og:image" content="x.png"></body></html>)",
         {{"a", "1"}, {"b", "2"}, {"a", "1"}, {"og:image", "x.png"}, {"og:image", "x.png"}},
         {{"og:image", "x.png"}, {"og:image", "x.png"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_meta(parse_page(c.page)), found(c.meta));
        // For a row such as name="og:x", the expected list is empty, so found() turns it into
        // nullopt here although the meta check above expects an entry.
        EXPECT_EQ(extract_og(parse_page(c.page)), found(c.og));
    }
}

// Guards the report against a line-based hand-over between collector and renderer: a newline
// that the page puts in a key or a content must stay inside its member, and the member must
// keep its whole key.
TEST(MetaAndOpenGraph, NewlinesFromThePageStayInsideTheirMember)
{
    // An ordinary literal, so the page holds real newlines and a real tab. The second element has
    // no name, which puts it in both lists under its property.
    const std::string_view page = "<meta name=\"a\nb\" content=\"line 1\nNote: line 2\">"
                                  "<meta property=\"og:x\" content=\" \t y\n\">";
    // The expected text is a raw string, so each \n in it is the two-character JSON escape and not
    // a line break. The blanks and tab before "y" are gone while the newline after it stays; the
    // collector itself keeps leading blanks, as the " \tFish" row above shows, so they are dropped
    // on the way to the output.
    EXPECT_EQ(rendered([&](std::string& out) { render_kv_json(out, extract_meta(parse_page(page))); }), R"({"a\nb":"line 1\nNote: line 2","og:x":"y\n"})");
    // The first element has a name but no property, so only og:x is left.
    EXPECT_EQ(rendered([&](std::string& out) { render_kv_json(out, extract_og(parse_page(page))); }), R"({"og:x":"y\n"})");
}

}  // namespace
