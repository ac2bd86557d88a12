// Pages built to break a parser or a walk: extreme sizes and depths, every byte value, NUL bytes,
// thousands of attributes. Whatever arrives, kestrum prints one well formed report line and exits
// 0. Pages in broken or foreign encodings and pages without any element are in document_test.cpp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "report_check.h"
#include "run_process.h"
#include "test_bytes.h"

namespace {

using namespace std::string_literals;

// Every byte value from 0x00 to 0xFF inside element text, attribute values of the elements the
// extractors read, and a JSON-LD block. libxml2 stops reading at a NUL byte, so 0x00 comes last.
std::string every_byte_page()
{
    const auto all_but_nul = [](std::string_view before, std::string_view after) {
        std::string text;
        for (int byte = 1; byte < 256; ++byte) {
            text += before;
            text += static_cast<char>(byte);
            text += after;
        }
        return text;
    };
    std::string page = "<html><head><title>" + all_but_nul("", "") + "</title>";
    page += all_but_nul("<meta name=\"n", "\" content=\"v\">");
    page += all_but_nul("<meta property=\"og:", "\" content=\"x\">");
    page += all_but_nul("<meta name=\"m\" content=\"", "\">");
    page += "<script type=\"application/ld+json\">{\"@type\":\"Product\",\"name\":\"" + all_but_nul("", "") +
            "\"}</script></head><body>";
    const std::string named_product = "<li class=\"product\"><h2 class=\"product-title\">n";
    page += all_but_nul(named_product, "</h2><span class=\"price\">$1</span></li>");
    page += all_but_nul(named_product + "</h2><span class=\"price\">$", "</span></li>");
    page += all_but_nul(named_product + "</h2><a href=\"/p", "\">x</a></li>");
    return page + "<h1>" + all_but_nul("", "") + "</h1><p>\0</p></body></html>"s;
}

struct HostileCase {
    const char* name;
    std::string page;
    // What the report must say besides being well formed; nullopt where only the shape counts.
    std::optional<nlohmann::json> title;
    std::optional<nlohmann::json> h1;
    std::size_t products = 0;  // how many product entries the page holds, where it holds any
};

constexpr std::size_t deep_nesting = 100'000;
// libxml2 compares each attribute of an element with all before it, so 100,000 attributes cost
// it half a minute per parse; 10,000 take a quarter of a second and show the same faults.
constexpr std::size_t many_attributes = 10'000;
constexpr std::size_t huge_text_bytes = 20'000'000;

// Guards against a crash, an exhausted stack, a malformed line or a member of the wrong type on
// pages that are legal input for a lenient parser, however absurd.
TEST(HostilePages, EachGivesAWellFormedReport)
{
    const nlohmann::json null_value;
    const std::vector<HostileCase> cases = {
        // The parser gives up below a few hundred levels; what came before the depth is kept.
        {"nesting 100,000 elements deep",
         "<html><head><title>top</title></head><body>" + repeated("<div>", deep_nesting) + "<h1>bottom</h1>" +
             repeated("</div>", deep_nesting) + "</body></html>",
         "top", std::nullopt},
        {"nesting 100,000 elements deep, never closed",
         "<title>t</title>" + repeated("<span><b>", deep_nesting / 2), "t", null_value},
        // Each of the 3 x 255 product elements has a name, so each gives an entry.
        {"every byte value in texts and attribute values", every_byte_page(), std::nullopt, std::nullopt, 3 * 255},
    };
    const std::string url = "http://pages.example/hostile";
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = report_in_memory(url, c.page);
        ASSERT_EQ(report_problem(report, url), "");
        if (!c.title && !c.h1 && c.products == 0) {
            continue;
        }
        // These pages' texts all arrive as valid UTF-8, so the report parses as it stands.
        const auto parsed = nlohmann::json::parse(report);
        if (c.title) {
            EXPECT_EQ(parsed["title"], *c.title);
        }
        if (c.h1) {
            EXPECT_EQ(parsed["h1"], *c.h1);
        }
        if (c.products > 0) {
            EXPECT_EQ(parsed["products"].size(), c.products);
        }
    }
}

// Guards against pages that kill or corrupt the real program between download and output: NUL
// bytes in the body, a 20 MB text node, an element with thousands of attributes. The report is
// checked byte for byte where its contents are known.
TEST(HostilePages, TheProgramReportsThemAndSaysNothingElse)
{
    const std::string huge_text(huge_text_bytes, 'w');
    std::string attributes;
    for (std::size_t i = 0; i < many_attributes; ++i) {
        attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    struct Case {
        const char* name;
        std::string page;
        std::string members;  // the report after its url member; empty where only the shape counts
    };
    const Case cases[] = {
        // libxml2 stops reading at a NUL byte; the report still has to be whole and well formed.
        {"NUL bytes in the body",
         "<html><head><title>before</title>\0<meta name=\"a\0b\" content=\"\0\"></head><body>\0\0<h1>\0x</h1>"
         "\0</body></html>"s,
         ""},
        {"NUL byte as the very first byte", "\0<title>t</title>"s, ""},
        {"one text node of 20 MB", "<html><head><title>" + huge_text + "</title></head></html>", ""},
        {"10,000 attributes on one element", "<html><head><meta" + attributes +
                                                  " name=\"late\" content=\"found\"></head></html>",
         R"(,"title":null,"h1":null,"meta":{"late":"found"},"og":null,"jsonld_product":null,"products":null})"
         "\n"},
    };
    LoopbackServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/" + std::to_string(&c - cases);
        server.serve(path, http_response(200, c.page));
        const std::string url = server.url(path);
        const ProcessResult run = run_kestrum({url});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        ASSERT_EQ(report_problem(run.out, url), "");
        if (!c.members.empty()) {
            EXPECT_EQ(first_difference(run.out, "{\"url\":\"" + url + "\"" + c.members), "");
        }
    }
}

// Guards against a huge text cut short or mangled on its way into the report. libxml2 keeps the
// first 10,000,000 bytes of a single text node and stops there, so that much is the bound.
TEST(HostilePages, AHugeTitleIsReportedAsTheParserKeptIt)
{
    const std::string huge_text(huge_text_bytes, 'w');
    const std::string report = report_in_memory("u", "<title>" + huge_text + "</title>");
    ASSERT_EQ(report_problem(report, "u"), "");
    const std::string title = nlohmann::json::parse(report)["title"];
    EXPECT_GE(title.size(), 10'000'000u);
    EXPECT_EQ(title.find_first_not_of('w'), std::string::npos);
}

}  // namespace
