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

// The URLs of a folder of shared pages: .html pages served and saved (served_and_saved), and
// gzipped .html.gz pages served as a server sends them compressed (Content-Encoding: gzip) and
// saved unpacked into `unpacked`.
std::vector<std::string> shared_page_urls(LoopbackServer& server, const std::filesystem::path& folder,
                                          const std::filesystem::path& unpacked)
{
    std::vector<std::string> urls = served_and_saved(server, folder);
    for (const auto& entry : std::filesystem::directory_iterator{folder}) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".html.gz")) {
            server.serve("/gzipped/" + name, keep_alive_response(200, file_bytes(entry.path().string()),
                                                                 "Content-Encoding: gzip\r\n"));
            urls.push_back(server.url("/gzipped/" + name));
            const std::string saved = (unpacked / entry.path().stem()).string();
            write_file(saved, gunzipped_file(entry.path().string()));
            urls.push_back("file://" + saved);
        }
    }
    return urls;
}

// Every shared page (the corpus, the shop listings, the product pages), saved (file://) and
// served (http://), through --preview --product: each line whole, valid strict UTF-8 JSON of the
// report's shape, every URL member an absolute http or https URL; the same line from batch mode
// as from one-URL mode; and product pages giving their product.
TEST(PreviewProductRun, EverySharedPageGivesAWellFormedPreviewAndProduct)
{
    // The share of a folder's lines with a product. A shop's listing is no one product; the
    // corpus holds a few product pages among articles, listings and home pages; each product page
    // has one main product, and a miss on more than one in ten is the member gone wrong, not a
    // hard page.
    struct Folder {
        const char* path;
        double least_with_product;
        double most_with_product;
    };
    const Folder folders[] = {
        {"corpus", 0.05, 0.5},
        {"listing/pages", 0.0, 0.0},
        {"product/pages", 0.9, 1.0},
    };
    for (const Folder& folder : folders) {
        SCOPED_TRACE(folder.path);
        const std::filesystem::path pages = std::filesystem::path{KESTRUM_SOURCE_DIR "/../shared"} / folder.path;
        if (!std::filesystem::is_directory(pages)) {
            GTEST_SKIP() << "no shared pages at " << pages << " (the shared folder beside the checkout)";
        }
        LoopbackServer server;
        const TestDirectory unpacked;
        const std::vector<std::string> urls = shared_page_urls(server, pages, unpacked.path);
        ASSERT_GE(urls.size(), 2U);
        ProcessOptions options;
        options.stdin_bytes = list_of(urls);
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
        const double share = static_cast<double>(products) / static_cast<double>(urls.size());
        EXPECT_GE(share, folder.least_with_product);
        EXPECT_LE(share, folder.most_with_product);
    }
}

}  // namespace
