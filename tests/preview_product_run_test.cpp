// kestrum --preview --product as a user runs it: where the members go in the line, the final URL
// after redirects as the base of relative links, and every page of the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "report_check.h"
#include "run_process.h"
#include "test_bytes.h"

namespace {

using json = nlohmann::ordered_json;

std::vector<std::string> member_names(const json& report)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : report.items()) {
        names.push_back(name);
    }
    return names;
}

// Guards the place of the new members (after the seven, before what the server said, in the
// order preview, product) and that relative links resolve against the page the redirects
// reached, not the URL given.
TEST(PreviewProductRun, MembersInOrderAndLinksAgainstTheFinalUrl)
{
    LoopbackServer server;
    server.serve("/old", http_response(301, "", "Location: /shop/items/shoe.html\r\n"));
    server.serve("/shop/items/shoe.html",
                 http_response(200,
                               "<html lang=\"en-GB\"><head><title>Shoe</title>"
                               "<meta property=\"og:image\" content=\"../img/shoe.jpg\">"
                               "<script type=\"application/ld+json\">{\"@type\":\"Product\",\"name\":\"Shoe\","
                               "\"offers\":{\"price\":\"49\",\"priceCurrency\":\"GBP\",\"availability\":\"InStock\"}}"
                               "</script></head><body><h1>Shoe</h1></body></html>",
                               "Content-Type: text/html; charset=utf-8\r\n"));
    const std::string url = server.url("/old");
    const ProcessResult run = run_kestrum({"--http-info", "--product", "--preview", url});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(report_problem(run.out, url), "");
    const json report = json::parse(run.out);
    EXPECT_EQ(member_names(report), (std::vector<std::string>{"url", "title", "h1", "meta", "og", "jsonld_product",
                                                              "products", "preview", "product", "http_status",
                                                              "final_url", "content_type"}));
    EXPECT_EQ(report["preview"]["image"], server.url("/shop/img/shoe.jpg"));
    EXPECT_EQ(report["preview"]["url"], server.url("/shop/items/shoe.html"));
    EXPECT_EQ(report["preview"]["favicon"], server.url("/favicon.ico"));
    EXPECT_EQ(member_names(report["preview"]).back(), "blocked");
    EXPECT_TRUE(report["preview"]["blocked"].is_null());
    EXPECT_EQ(report["product"]["price"], "49.00");
    EXPECT_EQ(report["product"]["url"], server.url("/shop/items/shoe.html"));

    const ProcessResult product_only = run_kestrum({"--product", url});
    ASSERT_EQ(product_only.status, 0) << product_only.err;
    EXPECT_EQ(member_names(json::parse(product_only.out)).back(), "product");
}

// Every page of the corpus, saved (file://) and served (http://), through --preview --product:
// each line whole, valid strict UTF-8 JSON of the report's shape, every URL member an absolute
// http or https URL; the same line from batch mode as from one-URL mode.
TEST(PreviewProductRun, EveryCorpusPageGivesAWellFormedPreviewAndProduct)
{
    const std::filesystem::path corpus = KESTRUM_SOURCE_DIR "/../shared/corpus";
    if (!std::filesystem::is_directory(corpus)) {
        GTEST_SKIP() << "no page corpus at " << corpus << " (the shared folder beside the checkout)";
    }
    LoopbackServer server;
    const std::vector<std::string> urls = served_and_saved(server, corpus);
    ASSERT_GE(urls.size(), 2U);
    std::string list;
    for (const std::string& url : urls) {
        list += url + "\n";
    }
    ProcessOptions options;
    options.stdin_bytes = list;
    const ProcessResult batch = run_kestrum({"-i", "-", "--allow-file", "--preview", "--product"}, options);
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err, "");
    std::size_t start = 0;
    std::size_t products = 0;
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const std::size_t end = batch.out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = batch.out.substr(start, end + 1 - start);
        start = end + 1;
        ASSERT_EQ(report_problem(line, url), "");
        products += json::parse(line)["product"].is_object() ? 1U : 0U;
        if (url.starts_with("file://")) {
            const ProcessResult one = run_kestrum({"--preview", "--product", url});
            EXPECT_EQ(one.out, line);
        }
    }
    EXPECT_EQ(start, batch.out.size());
    EXPECT_GT(products, 0U);  // the corpus holds product pages
}

}  // namespace
