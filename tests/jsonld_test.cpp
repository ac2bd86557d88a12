// The JSON-LD Product block: which script is taken, and how its text reaches the report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "loopback_server.h"
#include "run_process.h"
#include "extract.h"

namespace {

// Has both "@type" and the word Product, so its text passes the Product test. The cases that vary
// only the script's place or its type attribute share it: a std::nullopt there comes from the
// place or the type, not from the text.
constexpr std::string_view product = R"({"@type":"Product","name":"Shoe"})";

// Nothing is escaped: a text holding "</script>" would end the element early, and a double quote
// in the type would end the attribute.
std::string ld_script(std::string_view text, std::string_view type = "application/ld+json")
{
    return "<script type=\"" + std::string{type} + "\">" + std::string{text} + "</script>";
}

// Guards the search over the whole document in document order, the type test on the whole
// value, and the loose Product test; the text must come back as the page holds it.
TEST(JsonLd, FirstScriptSpeakingOfAProductWins)
{
    struct Case {
        const char* name;
        std::string page;
        // std::nullopt means no block was taken, which is not the same as a block with empty text:
        // an empty script must give std::nullopt, not "".
        std::optional<std::string> want;
    };
    const std::string p{product};
    // The text is matched as plain text, not parsed, so the block cut off after "name": still
    // counts. {"@type":"Article","name":"Prod"} has @type but no "product" and fails;
    // {"kind":"product"} passes without @type because the word stands in quotes of its own;
    // {"kind":"Products"} has neither and fails.
    const Case cases[] = {
        {"in head", "<html><head>" + ld_script(p) + "</head><body></body></html>", p},
        {"in body", "<html><head></head><body><p>x</p>" + ld_script(p) + "</body></html>", p},
        {"deep inside divs",
         "<html><body><div><div><section><div>" + ld_script(p) + "</div></section></div></div></body></html>", p},
        {"directly under html", "<html><head></head>" + ld_script(p) + "<body></body></html>", p},
        {"a deep block before a shallow one",
         "<body><div><div>" + ld_script(R"({"@type":"Product","name":"Deep"})") + "</div></div>" +
             ld_script(R"({"@type":"Product","name":"Shallow"})") + "</body>",
         R"({"@type":"Product","name":"Deep"})"},
        {"an earlier non-Product block passed over",
         "<head>" + ld_script(R"({"@type":"Organization","name":"Acme"})") + "</head><body>" + ld_script(p) +
             "</body>",
         p},
        {"an empty script passed over", "<head>" + ld_script("") + ld_script(p) + "</head>", p},
        {"only an empty script", "<head>" + ld_script("") + "</head>", std::nullopt},
        {"type in mixed case", "<head>" + ld_script(p, "Application/LD+Json") + "</head>", p},
        {"type with a parameter", "<head>" + ld_script(p, "application/ld+json; charset=utf-8") + "</head>",
         std::nullopt},
        {"type with a blank before it", "<head>" + ld_script(p, " application/ld+json") + "</head>", std::nullopt},
        {"another script type", "<head>" + ld_script(p, "text/javascript") + "</head>", std::nullopt},
        {"a script without type", "<head><script>" + p + "</script></head>", std::nullopt},
        {"upper-case tag", "<HEAD><SCRIPT TYPE=\"application/ld+json\">" + p + "</SCRIPT></HEAD>", p},
        {"inside a comment", "<head><!-- " + ld_script(p) + " --></head>", std::nullopt},
        {"@type and a ProductGroup", "<head>" + ld_script(R"({"@type":"ProductGroup"})") + "</head>",
         R"({"@type":"ProductGroup"})"},
        {"@type and an IndividualProduct", "<head>" + ld_script(R"({"@type":"IndividualProduct"})") + "</head>",
         R"({"@type":"IndividualProduct"})"},
        {"@TYPE in capitals and products anywhere",
         "<head>" + ld_script(R"({"@TYPE":"Thing","note":"see our PRODUCTS"})") + "</head>",
         R"({"@TYPE":"Thing","note":"see our PRODUCTS"})"},
        {"@type without the word", "<head>" + ld_script(R"({"@type":"Article","name":"Prod"})") + "</head>",
         std::nullopt},
        {"no @type but a quoted product", "<head>" + ld_script(R"({"kind":"product"})") + "</head>",
         R"({"kind":"product"})"},
        {"no @type and the word unquoted", "<head>" + ld_script(R"({"kind":"Products"})") + "</head>",
         std::nullopt},
        {"not valid JSON", "<head>" + ld_script(R"({"@type": "Product", "name": )") + "</head>",
         R"({"@type": "Product", "name": )"},
        {"entities and markup left as written",
         "<head>" + ld_script(R"({"@type":"Product","name":"Fish &amp; <Chips>"})") + "</head>",
         R"({"@type":"Product","name":"Fish &amp; <Chips>"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs in the test's own process, without server or report, so a failure here lies in
        // parsing or extraction and not in JSON escaping. EXPECT lets the remaining cases run
        // after a mismatch.
        EXPECT_EQ(extract_jsonld_product(parse_page(c.page)), c.want);
    }
}

// Guards the report against a block that breaks it: newlines, quotes and backslashes must be
// escaped so that the report stays one line of valid JSON holding the script text exactly.
TEST(JsonLd, MultiLineBlockIsOneEscapedStringOfTheReport)
{
    // Mixes real line breaks and a tab with backslash sequences that belong to the script's own
    // JSON. A real newline must be written in the report as \n, while the two characters \n in the
    // description must become \\n; confusing the two would change the string read back.
    const std::string block = "\n  {\n    \"@context\": \"https://schema.org/\",\n"
                              "    \"@type\": \"Product\",\n"
                              "    \"name\": \"12\\\" \\\"Pro\\\" pan\",\n"
                              "\t\"description\": \"Line one\\nline two \\\\ C:\\\\pans\"\r\n  }\n";
    LoopbackServer server;
    server.serve("/pan", http_response(200, "<html><head><title>Pan</title>" + ld_script(block) +
                                                "</head><body><h1>Pan</h1></body></html>"));
    const ProcessResult run = run_kestrum({server.url("/pan")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Must come before the newline check: on empty output find gives npos and size() - 1 wraps
    // round to the same value, so that check would pass.
    ASSERT_FALSE(run.out.empty());
    // The first newline being the last byte shows both that the line is ended and that no raw
    // newline from the block got through.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "the report must be exactly one line";

    // With false as the last argument, bad JSON gives a discarded value instead of an exception,
    // so the test can fail with the output shown.
    const auto report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    // get<std::string>() throws on a value that is not a string, so the type is asserted first.
    ASSERT_TRUE(report["jsonld_product"].is_string()) << run.out;
    // Parsing has undone one level of escaping, so what remains must equal the block byte for
    // byte, with its outer whitespace and the carriage return kept.
    EXPECT_EQ(report["jsonld_product"].get<std::string>(), block);
}

}  // namespace
