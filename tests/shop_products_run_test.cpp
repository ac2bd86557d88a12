// kestrum --products=auto as a user runs it: the members of each product, links resolved against
// the page the redirects reached, the class rules' products unchanged beside it, and every page of
// the corpus: listings give products, articles none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "report_check.h"
#include "run_process.h"
#include "test_bytes.h"

namespace {

using json = nlohmann::ordered_json;

const std::string listing_page = R"(<!DOCTYPE html><html lang="en-GB"><head><meta charset="utf-8"><title>Mugs</title>
<script type="application/ld+json">{"@type":"Product","name":"Tea Mug","offers":{"price":"12.5","priceCurrency":"GBP"}}</script>
</head><body><ul class="products">
<li class="product"><a href="mugs/blue.html"><h2 class="woocommerce-loop-product__title">Blue Mug</h2></a><span class="price">£8.00</span></li>
<li class="product"><a href="../sale/red.html"><h2 class="woocommerce-loop-product__title">Red Mug</h2></a><span class="price">£9.50</span></li>
</ul></body></html>)";

// The products' members in their order, the links against the final URL after the redirect, and
// the default mode's products as the class rules give them, links as written.
TEST(ShopProductsRun, MembersAndLinksAgainstTheFinalUrl)
{
    LoopbackServer server;
    server.serve("/old", http_response(301, "", "Location: /shop/kitchen/mugs.html\r\n"));
    server.serve("/shop/kitchen/mugs.html",
                 http_response(200, listing_page, "Content-Type: text/html; charset=utf-8\r\n"));
    const std::string url = server.url("/old");

    const ProcessResult shop = run_kestrum({"--products=auto", url});
    ASSERT_EQ(shop.status, 0) << shop.err;
    ASSERT_EQ(report_problem(shop.out, url), "");
    const json products = json::parse(shop.out)["products"];
    EXPECT_EQ(products, json::parse(R"([
        {"name":"Tea Mug","price":"£12.50","url":"<no-link>","amount":"12.50","currency":"GBP"},
        {"name":"Blue Mug","price":"£8.00","url":")" + server.url("/shop/kitchen/mugs/blue.html") +
                                    R"(","amount":"8.00","currency":"GBP"},
        {"name":"Red Mug","price":"£9.50","url":")" + server.url("/shop/sale/red.html") +
                                    R"(","amount":"9.50","currency":"GBP"}])"));

    const ProcessResult classic = run_kestrum({url});
    ASSERT_EQ(classic.status, 0) << classic.err;
    ASSERT_EQ(report_problem(classic.out, url), "");
    EXPECT_EQ(json::parse(classic.out)["products"], json::parse(R"([
        {"name":"Blue Mug","price":"£8.00","url":"mugs/blue.html"},
        {"name":"Red Mug","price":"£9.50","url":"../sale/red.html"}])"));
}

// What the corpus's list of sources says each page is: listing, product, article or odd.
std::map<std::string, std::string> page_kinds(const std::filesystem::path& corpus)
{
    std::map<std::string, std::string> kinds;
    std::istringstream lines{file_bytes((corpus / "SOURCES.tsv").string())};
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        const std::size_t next = line.find('\t', tab + 1);
        if (tab != std::string::npos) {
            kinds[line.substr(0, tab)] = line.substr(tab + 1, next == std::string::npos ? next : next - tab - 1);
        }
    }
    return kinds;
}

// Every page of the corpus, served over http, through --products=auto: each line of the report's
// shape with every link an absolute http URL or none; no product on an article, products on
// every listing.
TEST(ShopProductsRun, CorpusListingsHaveProductsAndArticlesNone)
{
    const std::filesystem::path corpus = KESTRUM_SOURCE_DIR "/../shared/corpus";
    if (!std::filesystem::is_directory(corpus)) {
        GTEST_SKIP() << "no page corpus at " << corpus << " (the shared folder beside the checkout)";
    }
    const std::map<std::string, std::string> kinds = page_kinds(corpus);
    LoopbackServer server;
    std::vector<std::string> names;
    std::string list;
    for (const auto& entry : std::filesystem::directory_iterator{corpus}) {
        if (entry.path().extension() == ".html") {
            const std::string name = entry.path().filename().string();
            server.serve("/corpus/" + name, keep_alive_response(200, file_bytes(entry.path().string())));
            names.push_back(name);
            list += server.url("/corpus/" + name) + "\n";
        }
    }
    ProcessOptions options;
    options.stdin_bytes = list;
    const ProcessResult batch = run_kestrum({"-i", "-", "--products=auto"}, options);
    ASSERT_EQ(batch.status, 0) << batch.err;
    std::istringstream lines{batch.out};
    std::size_t articles = 0;
    std::size_t listings = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const std::string url = server.url("/corpus/" + name);
        ASSERT_EQ(report_problem(line + "\n", url), "");
        const json products = json::parse(line)["products"];
        for (const json& product : products.is_array() ? products : json::array()) {
            const std::string link = product["url"];
            EXPECT_TRUE(link == "<no-link>" || link.starts_with("http://") || link.starts_with("https://")) << link;
        }
        const auto kind = kinds.find(name);
        ASSERT_NE(kind, kinds.end()) << "not in SOURCES.tsv";
        if (kind->second == "article") {
            ++articles;
            EXPECT_TRUE(products.is_null()) << products.dump();
        } else if (kind->second == "listing") {
            ++listings;
            EXPECT_TRUE(products.is_array());
        }
    }
    EXPECT_GT(articles, 0U);
    EXPECT_GT(listings, 0U);
}

}  // namespace
