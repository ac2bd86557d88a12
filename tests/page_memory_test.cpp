// A page's memory budget (--max-page-memory): a page whose parse and extraction need more than it
// fails with its reason, alone, and a page within it gives the report it gives without one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "budgeted_extraction.h"
#include "decode.h"
#include "document.h"
#include "extract.h"
#include "loopback_server.h"
#include "page_memory.h"
#include "page_report.h"
#include "run_process.h"
#include "sanitizers.h"
#include "test_bytes.h"

namespace {

std::string budget_reason(std::size_t budget)
{
    return "the page needs more than " + std::to_string(budget) +
           " bytes of memory to parse and extract (--max-page-memory)";
}

// Everything the parser treats apart, so that a budget passed anywhere stops it inside each:
// comments, a processing instruction, a doctype, script and style text, entities, long
// attribute values, text in a declared charset that is not UTF-8, JSON-LD and product cards.
std::string markup_of_every_kind()
{
    std::string page = "<!DOCTYPE html><!-- before --><?pi data?><html><head>"
                       "<meta charset=\"windows-1252\"><title>Caf\xE9 &amp; cr\xE8me</title>"
                       "<meta property=\"og:title\" content=\"Shop\"><style>p { color: red }</style>"
                       "<script type=\"application/ld+json\">{\"@type\":\"ItemList\",\"itemListElement\":[";
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        page += (i > 0 ? "," : "") + std::string{"{\"@type\":\"ListItem\",\"item\":{\"@type\":\"Product\",\"name\":\"P"} +
                n + "\",\"url\":\"/p/" + n + "\",\"offers\":{\"price\":\"" + n + ".50\",\"priceCurrency\":\"EUR\"}}}";
    }
    page += "]}</script></head><body><h1>Tout &eacute;t&eacute;</h1><ul>";
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        page += "<!-- card " + n + repeated(" -", 40) + " --><li class=\"product card\" data-note=\"" +
                repeated("n", 300) + "\"><h2 class=\"product-title\">Item &#233; " + n +
                "</h2><p>Fresh <b>today</b> &lt;" + n + "&gt;</p><script>var s = \"</li>\";</script>"
                "<span class=\"price\">\x80" + n + ".50</span><a href=\"/p/" + n + "\">more</a></li>";
    }
    return page + "</ul><![CDATA[ x ]]></body></html>";
}

// Guards against a budget that lets a page through that needed more, fails one that needed less,
// or, when it stops the parse or the extraction wherever it is, leaves a broken tree, a crash, a
// leak or a hang behind (the sanitizer builds run this with libxml2 on its arena and without):
// for budgets from one byte to four times what the page needs, in steps of a hundredth, each run
// gives either the report the page gives without a budget, or the failure, and which of the two
// is decided by the budget alone.
TEST(PageMemory, ABudgetBelowWhatThePageNeedsFailsItAndOneAboveChangesNothing)
{
    const std::string url = "http://shop.example/list";
    const std::string page = markup_of_every_kind();
    for (const ProductsMode mode : {ProductsMode::classic, ProductsMode::shop}) {
        SCOPED_TRACE(mode == ProductsMode::shop ? "--products=auto" : "--products=classic");
        Options options;
        options.products = mode;
        const PageLine unbounded = page_report_line(url, FetchedPage{page, std::nullopt, url, std::nullopt}, options);
        ASSERT_TRUE(std::holds_alternative<std::string>(unbounded));
        const std::string& report = std::get<std::string>(unbounded);
        ASSERT_NE(report.find("\"products\":[{"), std::string::npos) << report;

        // What the page's parse and extraction take, as page_report_line counts them, and what
        // the extraction alone takes, which counts too.
        // The page is decoded before the parse, outside the budget, as page_report_line does.
        const PageText text = decode_page(page, "");
        const auto parse = [&] {
            return parse_page(text.text, text.encoding ? PageCharset::utf8 : PageCharset::undeclared);
        };
        std::size_t needed = 0;
        {
            const PageMemoryBudget measured{SIZE_MAX};
            const Document document = parse();
            const Report extracted = extract_report(url, url, document, {.products = mode});
            needed = measured.peak();
        }
        const std::size_t extraction_needs = extraction_peak(url, parse(), {.products = mode});
        ASSERT_GT(needed, page.size());
        EXPECT_GE(extraction_needs, 200 * sizeof(Product)) << "the 200 products are held at once";

        std::vector<std::size_t> budgets{1, 4096};
        for (std::size_t hundredths = 1; hundredths < 100; ++hundredths) {
            budgets.push_back(needed * hundredths / 100);
        }
        const std::size_t first_sufficient = budgets.size();
        budgets.insert(budgets.end(), {needed + needed / 50, needed * 3 / 2, needed * 4});
        for (std::size_t i = 0; i < budgets.size(); ++i) {
            SCOPED_TRACE("budget " + std::to_string(budgets[i]) + " of " + std::to_string(needed) + " needed");
            options.max_page_memory = budgets[i];
            const PageLine line = page_report_line(url, FetchedPage{page, std::nullopt, url, std::nullopt}, options);
            if (i < first_sufficient) {
                const auto* failure = std::get_if<Failure>(&line);
                ASSERT_NE(failure, nullptr);
                EXPECT_EQ(failure->kind, ErrorKind::too_much_memory);
                EXPECT_EQ(failure->reason, budget_reason(budgets[i]));
            } else {
                const auto* made = std::get_if<std::string>(&line);
                ASSERT_NE(made, nullptr) << std::get<Failure>(line).reason;
                EXPECT_EQ(*made, report);
            }
        }
    }
}

// Guards against a budget that counts what the arena holds in reserve rather than what the page
// uses: under 1M, the size the help gives as its example, each small example page gives the
// report it gives without a budget, in both products modes, and what it was charged at its
// peak is a fraction of that.
TEST(PageMemory, SmallPagesFitTheHelpsExampleBudget)
{
    constexpr std::size_t budget = std::size_t{1} << 20;
    for (const char* name : {"product-page.html", "shop-grid.html", "shop-listing.html"}) {
        const std::string page = file_bytes(std::string{KESTRUM_SOURCE_DIR "/examples/"} + name);
        const std::string url = std::string{"http://shop.example/"} + name;
        for (const ProductsMode mode : {ProductsMode::classic, ProductsMode::shop}) {
            SCOPED_TRACE(std::string{name} + (mode == ProductsMode::shop ? " --products=auto" : " --products=classic"));
            Options options;
            options.products = mode;
            const PageLine unbounded =
                page_report_line(url, FetchedPage{page, std::nullopt, url, std::nullopt}, options);
            ASSERT_TRUE(std::holds_alternative<std::string>(unbounded));
            options.max_page_memory = budget;
            const PageLine bounded = page_report_line(url, FetchedPage{page, std::nullopt, url, std::nullopt}, options);
            const auto* failure = std::get_if<Failure>(&bounded);
            ASSERT_EQ(failure, nullptr) << failure->reason;
            EXPECT_EQ(std::get<std::string>(bounded), std::get<std::string>(unbounded));

            const PageText text = decode_page(page, "");
            const PageMemoryBudget measured{SIZE_MAX};
            const Document document = parse_page(text.text, text.encoding ? PageCharset::utf8 : PageCharset::undeclared);
            const Report extracted = extract_report(url, url, document, {.products = mode});
            EXPECT_LT(measured.peak(), budget / 2);
        }
    }
}

// A page of nothing but paragraphs: its tree takes about sixty times its size.
std::string dom_heavy_page(std::size_t bytes)
{
    return "<html><body>" + repeated("<p>", bytes / 3) + "</body></html>";
}

// Guards against the shop scan's memory being counted but let grow past the budget: its tables
// of the page's elements take many times what the parse's tree does, so a page that passes its
// budget there must fail at the allocation that passes it, not when the scan has ended.
TEST(PageMemory, TheShopScanStopsAtTheBudget)
{
    const std::string url = "http://shop.example/list";
    const std::string page = dom_heavy_page(std::size_t{1} << 18);
    const Document document = parse_page(page, PageCharset::utf8);
    const ReportMembers shop{.products = ProductsMode::shop};
    const std::size_t scan_needs = extraction_peak(url, document, shop);
    ASSERT_GT(scan_needs, 16 * page.size()) << "the scan's tables are what this test is about";
    expect_stopped_at_budget(scan_needs / 4, scan_needs, url, document, shop);
}

// Guards against a page over its budget taking the run down with it, or another page's line
// with it, and against a memory budget that holds the page's memory only on paper: in a list
// among small pages, the heavy page alone gets an error line with its reason and kind, every
// other page the line one-URL mode prints for it without a budget, and the run stays far below
// what the heavy page takes unbounded (over 400 MiB). In one-URL mode the same page fails with
// status 1 and the same reason.
TEST(PageMemory, APageOverItsBudgetFailsAloneInBothModes)
{
    LoopbackServer server;
    const std::string shop = file_bytes(KESTRUM_SOURCE_DIR "/examples/shop-listing.html");
    const std::string grid = file_bytes(KESTRUM_SOURCE_DIR "/examples/shop-grid.html");
    server.serve("/shop", http_response(200, shop, "Content-Type: text/html; charset=utf-8\r\n"));
    server.serve("/grid", http_response(200, grid));
    server.serve("/heavy", http_response(200, dom_heavy_page(std::size_t{8} << 20)));
    const std::vector<std::string> paths{"/shop", "/heavy", "/grid", "/shop", "/grid"};
    constexpr std::size_t budget = std::size_t{32} << 20;
    const std::string budget_option = "--max-page-memory=32M";

    const std::string heavy = server.url("/heavy");
    const ProcessResult alone = run_kestrum({budget_option, heavy});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(fetch_failure_reason(alone.err, heavy), budget_reason(budget)) << alone.err;

    for (const char* products : {"--products=classic", "--products=auto"}) {
        SCOPED_TRACE(products);
        std::string list;
        for (const std::string& path : paths) {
            list += server.url(path) + "\n";
        }
        ProcessOptions batch;
        batch.stdin_bytes = list;
        const ProcessResult run = run_kestrum({"-i", "-", budget_option, products}, batch);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "");
#ifndef KESTRUM_UNDER_SANITIZER
        EXPECT_LT(run.peak_rss_kib, 200 * 1024) << "the heavy page was parsed past its budget";
#endif
        std::vector<std::string> expected;
        for (const std::string& path : paths) {
            const std::string url = server.url(path);
            if (path == "/heavy") {
                expected.push_back("{\"url\":\"" + url + "\",\"error\":\"" + budget_reason(budget) +
                                   "\",\"error_kind\":\"too_much_memory\"}\n");
            } else {
                const ProcessResult one = run_kestrum({products, url});
                EXPECT_EQ(one.status, 0) << url;
                expected.push_back(one.out);
            }
        }
        std::string all;
        for (const std::string& line : expected) {
            all += line;
        }
        EXPECT_EQ(run.out, all);
    }
}

}  // namespace
