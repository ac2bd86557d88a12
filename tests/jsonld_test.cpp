// The JSON-LD Product block: which script is taken, and how its text reaches the report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bounded_process.h"
#include "budgeted_extraction.h"
#include "extract.h"
#include "jsonld.h"
#include "loopback_server.h"
#include "run_process.h"
#include "sanitizers.h"
#include "test_bytes.h"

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

// A page of scripts of the largest size read, each an array of empty objects: the JSON that
// costs a reader the most memory for its size.
std::string empty_objects_page(std::size_t scripts)
{
    std::string page = "<html><head><title>Objects</title>";
    for (std::size_t i = 0; i < scripts; ++i) {
        page += ld_script("[" + repeated("{},", (max_jsonld_bytes - 8) / 3) + "{}]");
    }
    return page + "</head><body><h1>Objects</h1></body></html>";
}

// Guards against the structured data's values growing past the page's budget: reading them must
// be refused at the allocation that passes it, like the rest of the extraction, for every member
// that reads them.
TEST(JsonLdMemory, TheStructuredDataIsRefusedAtTheBudget)
{
    const std::string url = "http://shop.example/objects";
    const Document document = parse_page(empty_objects_page(4));
    const ReportMembers one_product{.product = true};
    const ReportMembers preview{.preview = true};
    const ReportMembers shop{.products = ProductsMode::shop};
    for (const ReportMembers& members : {one_product, preview, shop}) {
        SCOPED_TRACE(members.product ? "--product" : members.preview ? "--preview" : "--products=auto");
        const std::size_t needs = extraction_peak(url, document, members);
        ASSERT_GT(needs, 4 * max_jsonld_bytes) << "the values are what this test is about";
        expect_stopped_at_budget(needs / 4, needs, url, document, members);
    }
}

// Guards against a page of many large scripts taking the run's memory past its budget before it
// fails: in a list, it gets its error line, the small page after it its report, and the run's
// peak stays within the budget, what it holds of the page (its bytes, decoded, and its tree's
// texts) and a fixed margin.
TEST(JsonLdMemory, APageOfManyLargeScriptsFailsWithinItsBudget)
{
    constexpr std::size_t scripts = 16;
    const std::string heavy_page = empty_objects_page(scripts);
    LoopbackServer server;
    server.serve("/heavy", http_response(200, heavy_page));
    server.serve("/small", http_response(200, "<html><head>" + ld_script(product) + "</head></html>"));
    // Enough for the page's tree (about 60 MiB), far from enough for its values.
    constexpr std::size_t budget = std::size_t{96} << 20;
    const std::string heavy = server.url("/heavy");
    const std::string small = server.url("/small");
    const ProcessResult one = run_kestrum({"--product", small});
    ASSERT_EQ(one.status, 0);

    ProcessOptions batch;
    batch.stdin_bytes = heavy + "\n" + small + "\n";
    const ProcessResult run = run_kestrum({"-i", "-", "--product", "--max-page-memory=96M"}, batch);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "{\"url\":\"" + heavy + "\",\"error\":\"the page needs more than " + std::to_string(budget) +
                           " bytes of memory to parse and extract (--max-page-memory)\","
                           "\"error_kind\":\"too_much_memory\"}\n" + one.out);
#ifndef KESTRUM_UNDER_SANITIZER
    constexpr long margin_kib = 64 * 1024;
    const long page_kib = static_cast<long>(heavy_page.size() / 1024);
    EXPECT_LT(run.peak_rss_kib, static_cast<long>(budget / 1024) + 3 * page_kib + margin_kib)
        << "the JSON-LD was read past the page's budget";
#endif
}

// Guards against memory running out while a page's JSON-LD is read or taken apart ending the
// process (a destructor that allocates while std::bad_alloc unwinds: std::terminate, status 134):
// under address-space limits from 64 MiB to 1 GiB, one-URL mode on a page of large scripts gives
// its report or "Out of memory" with status 1, and both happen within the sweep.
TEST(JsonLdMemory, AddressSpaceLimitsEndAPageOfLargeScriptsCleanly)
{
#if defined(KESTRUM_UNDER_ASAN) || defined(KESTRUM_UNDER_TSAN)
    GTEST_SKIP() << "the sanitizers reserve far more address space than any limit swept here";
#else
    LoopbackServer server;
    server.serve("/heavy", http_response(200, empty_objects_page(16)));
    const std::string url = server.url("/heavy");
    int reports = 0;
    int out_of_memory = 0;
    constexpr std::uint64_t step = std::uint64_t{96} << 20;
    for (std::uint64_t limit = std::uint64_t{64} << 20; limit <= std::uint64_t{1} << 30; limit += step) {
        SCOPED_TRACE("address-space limit " + std::to_string(limit >> 20) + " MiB");
        const BoundedResult usage = run_bounded(KESTRUM_BINARY, {{KESTRUM_BINARY}, {}, limit});
        if (usage.status != 2 || usage.err.find("\nUsage: ") == std::string::npos) {
            continue;  // kestrum cannot start under it: the loader's or a library's failure, before main
        }
        const BoundedResult run =
            run_bounded(KESTRUM_BINARY, {{KESTRUM_BINARY, "--product", url}, {}, limit, std::chrono::seconds{20}});
        if (run.status == 0 && run.out.find("\"product\":") != std::string::npos) {
            ++reports;
        } else if (run.status == 1 && run.out.empty() && run.err == "Out of memory\n") {
            ++out_of_memory;
        } else {
            ADD_FAILURE() << describe(run);
        }
    }
    EXPECT_GT(reports, 0);
    EXPECT_GT(out_of_memory, 0);
#endif
}

// Guards against an allocation that fails while the structured data is read, used or taken
// apart ending the run any other way than "Out of memory": every allocation of a run over a page
// of JSON-LD (a graph, an item list, a wrapped script to mend) that reads it for every member
// fails once, and each run gives the whole report or the message with status 1. (With the values
// read by nlohmann_json, ten of them ended in std::terminate, status 134.) The OpenSSL
// configuration is an empty one, so that what the machine's own configures is no part of it.
TEST(JsonLdMemory, EveryAllocationFailingWhileTheStructuredDataIsReadEndsTheRunCleanly)
{
#ifdef KESTRUM_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer replaces the allocator that the preloaded library stands in front of";
#else
    const std::string page =
        "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Caf\u00e9</title>" +
        ld_script(R"({"@context":"https://schema.org","@graph":[{"@type":"WebPage","@id":"#page","name":"Caf\u00e9",)"
                  R"("mainEntity":{"@id":"#p"}},{"@type":"Product","@id":"#p","name":"Cr\u00e8me &amp; co","sku":123,)"
                  R"("offers":[{"@type":"Offer","price":12.5,"priceCurrency":"EUR","availability":"InStock"}],)"
                  R"("aggregateRating":{"ratingValue":4.5,"reviewCount":12},"brand":{"name":"Acme"},"image":["/a.jpg"]}]})") +
        ld_script("//<![CDATA[\n{\"@type\":\"ItemList\",\"itemListElement\":[{\"@type\":\"ListItem\",\"position\":1,"
                  "\"item\":{\"@type\":\"Product\",\"name\":\"A\",\"url\":\"/a\",\"offers\":{\"price\":\"9.90\"}}},"
                  "{\"@type\":\"ListItem\",\"position\":2,\"url\":\"/b\",\"name\":\"B\",}]}\n//]]>") +
        "</head><body><h1>Cr\u00e8me</h1></body></html>";
    LoopbackServer server;
    server.serve("/page", http_response(200, page, "Content-Type: text/html; charset=utf-8\r\n"));
    const std::vector<std::string> argv{KESTRUM_BINARY, "--preview", "--product", "--products=auto", server.url("/page")};
    const std::string preload = std::string{"LD_PRELOAD="} + FAIL_NTH_ALLOCATION_LIBRARY;
    const std::string openssl = "OPENSSL_CONF=/dev/null";
    const auto run_with = [&](std::vector<std::string> environment) {
        environment.push_back(openssl);
        return run_bounded(KESTRUM_BINARY, {argv, std::move(environment), std::nullopt, std::chrono::seconds{10}});
    };

    const BoundedResult whole = run_with({});
    ASSERT_EQ(whole.status, 0) << describe(whole);
    ASSERT_NE(whole.out.find("\"price\":\"12.50\""), std::string::npos) << whole.out;
    const std::string count_file = ::testing::TempDir() + "kestrum-jsonld-allocations";
    const BoundedResult counted = run_with({preload, "KESTRUM_ALLOCATION_COUNT_FILE=" + count_file});
    ASSERT_EQ(counted.out, whole.out) << describe(counted);
    const std::uint64_t total = std::stoull(file_bytes(count_file));
    // About 300 of kestrum's own and the parse's (libcurl's set-up is not counted): a count far
    // below that means the preloaded library no longer sees the allocations the sweep is about.
    ASSERT_GT(total, 200U);

    std::atomic<std::uint64_t> next{1};
    std::atomic<int> out_of_memory{0};
    std::mutex mutex;
    std::vector<std::string> wrong;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::clamp(std::thread::hardware_concurrency(), 2U, 16U); ++w) {
        workers.emplace_back([&] {
            for (std::uint64_t n = next++; n <= total; n = next++) {
                const BoundedResult run = run_with({preload, "KESTRUM_FAIL_ALLOCATION=" + std::to_string(n)});
                if (run.status == 1 && run.out.empty() && run.err == "Out of memory\n") {
                    ++out_of_memory;
                } else if (run.status != 0 || run.out != whole.out || !run.err.empty()) {
                    const std::lock_guard lock{mutex};
                    wrong.push_back("allocation " + std::to_string(n) + " failing: " + describe(run));
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_GT(out_of_memory.load(), 0);
    EXPECT_EQ(wrong.size(), 0U) << (wrong.empty() ? "" : wrong.front());
#endif
}

}  // namespace
