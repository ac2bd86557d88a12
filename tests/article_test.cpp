// The whole report of a realistic article, served over HTTP and read by the kestrum binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "loopback_server.h"
#include "run_process.h"
#include "test_bytes.h"

namespace {

using namespace std::string_literals;
using Json = nlohmann::ordered_json;

// Serves the page, runs kestrum on it and returns the report, checking what every run must
// give: status 0, nothing on standard error, one line of valid JSON. A broken report comes back
// as a discarded value.
Json report_of(std::string_view page)
{
    LoopbackServer server;
    server.serve("/page", http_response(200, page));
    const ProcessResult run = run_kestrum({server.url("/page")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "the report must be exactly one line";
    Json report = Json::parse(run.out, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << run.out;
    if (!report.is_discarded()) {
        EXPECT_EQ(report["url"], server.url("/page"));
    }
    return report;
}

std::vector<std::string> member_names(const Json& object)
{
    std::vector<std::string> names;
    for (const auto& member : object.items()) {
        names.push_back(member.key());
    }
    return names;
}

// Guards the report of an ordinary article: every member in its place, meta and Open Graph
// properties under their full names (colons kept), no Article block taken for a Product, no
// navigation list taken for products.
TEST(Article, ReportHoldsEveryMemberUnderItsFullName)
{
    const Json report = report_of(file_bytes(KESTRUM_SOURCE_DIR "/tests/data/realistic-news-article.html"));
    ASSERT_FALSE(report.is_discarded());

    EXPECT_EQ(member_names(report),
              (std::vector<std::string>{"url", "title", "h1", "meta", "og", "jsonld_product", "products"}));
    EXPECT_EQ(report["title"], "\n    How Kestrels Hover in Still Air | Field Notes\n  ");
    EXPECT_EQ(report["h1"], "How Kestrels Hover in Still Air");
    EXPECT_EQ(report["meta"], Json::parse(R"({
        "viewport": "width=device-width, initial-scale=1",
        "description": "Wind-hovering explained: how a kestrel holds its head still while its wings work \u2014 notes from a caf\u00e9 terrace.",
        "author": "Rosa Lindqvist",
        "og:title": "How Kestrels Hover & Why It Works",
        "og:image": "https://fieldnotes.example/img/kestrel-1200.jpg",
        "og:type": "article",
        "og:url": "https://fieldnotes.example/birds/kestrel-hover",
        "article:published_time": "2024-05-02T08:30:00+02:00",
        "twitter:card": "summary_large_image",
        "twitter:title": "How Kestrels Hover"
    })"));
    EXPECT_EQ(report["og"], Json::parse(R"({
        "og:title": "How Kestrels Hover & Why It Works",
        "og:image": "https://fieldnotes.example/img/kestrel-1200.jpg",
        "og:type": "article",
        "og:url": "https://fieldnotes.example/birds/kestrel-hover"
    })"));
    EXPECT_TRUE(report["jsonld_product"].is_null());
    EXPECT_TRUE(report["products"].is_null());
}

}  // namespace
