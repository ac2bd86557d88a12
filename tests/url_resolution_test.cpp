// References resolved to absolute URLs as a browser follows them, the filter that keeps only web
// URLs for the members that hold links, and a web page's links that never lead to files.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "report_check.h"
#include "run_process.h"
#include "url_resolution.h"

namespace {

using namespace std::string_view_literals;

struct Case {
    std::string_view reference;
    std::optional<std::string> want;
};

// RFC 3986's own examples (5.4.1 and 5.4.2) on its base URL: guards every step of the merge and
// of removing dot segments. An empty http path is written as "/" ("//g"), as 6.2.3 allows.
TEST(ResolveReference, TheRfcExamplesResolveAsTheRfcSays)
{
    constexpr std::string_view base = "http://a/b/c/d;p?q";
    const Case cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g/"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        // The base's own scheme without an authority is relative, as browsers read it.
        {"http:g", "http://a/b/c/g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(resolve_reference(c.reference, base), c.want);
    }
}

// Guards the links pages really write: protocol-relative CDN links, a scheme and host in capitals,
// an internationalised host kept as written, blanks and line breaks inside, backslashes, other
// schemes that are no web URL, and hosts that cannot be.
TEST(WebUrl, GivesAbsoluteHttpUrlsAndNothingElse)
{
    constexpr std::string_view base = "https://shop.example.com/en/shoes/index.html?page=2#top";
    const Case cases[] = {
        {"/img/a.jpg", "https://shop.example.com/img/a.jpg"},
        {"img/a.jpg", "https://shop.example.com/en/shoes/img/a.jpg"},
        {"../img/a.jpg", "https://shop.example.com/en/img/a.jpg"},
        {"//cdn.example.net/a.jpg", "https://cdn.example.net/a.jpg"},
        {"?page=3", "https://shop.example.com/en/shoes/index.html?page=3"},
        {"#reviews", "https://shop.example.com/en/shoes/index.html?page=2#reviews"},
        {"HTTPS://CDN.Example.NET/A.jpg", "https://cdn.example.net/A.jpg"},
        {"Http://example.org", "http://example.org/"},
        {"//b\xC3\xBC" "cher.example/\xC3\xA4.jpg", "https://b\xC3\xBC" "cher.example/\xC3\xA4.jpg"},
        {"http://user@Example.com:8080/a", "http://user@example.com:8080/a"},
        {"  /a b.jpg\n", "https://shop.example.com/a%20b.jpg"},
        {"/a\n/b\t.jpg", "https://shop.example.com/a/b.jpg"},
        {"\\img\\a.jpg", "https://shop.example.com/img/a.jpg"},
        {"/q?x=\"<1>\"", "https://shop.example.com/q?x=%22%3C1%3E%22"},
        {"javascript:void(0)", std::nullopt},
        {"JavaScript:alert(1)", std::nullopt},
        {"data:image/png;base64,iVBORw0KGgo=", std::nullopt},
        {"mailto:shop@example.com", std::nullopt},
        {"tel:+15551234", std::nullopt},
        {"ftp://example.com/a", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"https:example.com", "https://shop.example.com/en/shoes/example.com"},
        {"http:example.com", std::nullopt},
        {"http:///a", std::nullopt},
        {"http://example.com:80a/", std::nullopt},
        {"http://exa mple.com/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(web_url(c.reference, base), c.want);
    }
}

// Guards what a browser's URL parser strips before it reads a reference (C0 controls and blanks
// at the ends, tabs and line breaks anywhere) and the hosts and ports it reads as no URL at all:
// an unclosed or bad IPv6 bracket, a byte no host may hold, a number that is no IPv4 address, a
// port beyond 65535.
TEST(WebUrl, StripsAndRefusesAsABrowsersUrlParser)
{
    constexpr std::string_view base = "https://shop.example.com/en/index.html";
    const Case cases[] = {
        {"\x01javascript:alert(1)", std::nullopt},
        {"\x1F\x01/a.jpg\x02 \x7F\x02", "https://shop.example.com/a.jpg%02%20%7F"},
        {"\0/a.jpg\0"sv, "https://shop.example.com/a.jpg"},
        {"\x0B//cdn.example.net/a.jpg\x1B", "https://cdn.example.net/a.jpg"},
        {"/a\x01" "b.jpg", "https://shop.example.com/a%01b.jpg"},
        {"ht\ntp://cdn.example.net/a.jpg", "http://cdn.example.net/a.jpg"},
        {"http://h.example:99999999999/x", std::nullopt},
        {"http://h.example:65536/x", std::nullopt},
        {"http://h.example:65535/x", "http://h.example:65535/x"},
        {"http://h.example:+80/x", std::nullopt},
        {"http://[/x", std::nullopt},
        {"http://[::1/x", std::nullopt},
        {"http://[::1]x/", std::nullopt},
        {"http://[::1]:99999/", std::nullopt},
        {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
        {"http://[fe80::1%25eth0]/", std::nullopt},
        {"http://[::ffff:1.2.3.04]/", std::nullopt},
        {"http://[2001:DB8::1]:8080/x", "http://[2001:db8::1]:8080/x"},
        {"http://[::ffff:1.2.3.4]/", "http://[::ffff:1.2.3.4]/"},
        {"http://a[b]/", std::nullopt},
        {"http://a]b/", std::nullopt},
        {"http://a:b:c/", std::nullopt},
        {"http://a|b/", std::nullopt},
        {"http://a\x01" "b/", std::nullopt},
        {"http://1.2.3.256/", std::nullopt},
        {"http://1.2.3.4.5/", std::nullopt},
        {"http://999999999999/", std::nullopt},
        {"http://0x1.09/", std::nullopt},
        {"http://shop.example.123/", std::nullopt},
        {"http://1.2.3.4/", "http://1.2.3.4/"},
        {"http://1.2.3.4./", "http://1.2.3.4./"},
        {"http://4294967295/", "http://4294967295/"},
        {"http://0X7F.1/", "http://0x7f.1/"},
        {"http://shop.123.example/", "http://shop.123.example/"},
        {"http://user:pass@shop.example:8080/", "http://user:pass@shop.example:8080/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(web_url(c.reference, base), c.want);
        EXPECT_EQ(is_web_url(c.reference), c.want.has_value() && c.reference.starts_with("http://"));
    }
}

// A saved page's links resolve to file URLs, which no web URL member may hold; a base that is no
// absolute URL resolves nothing.
TEST(WebUrl, NothingResolvesToAWebUrlFromAFileOrFromNoBase)
{
    EXPECT_EQ(resolve_reference("img/a.jpg", "file:///home/me/page.html"), "file:///home/me/img/a.jpg");
    EXPECT_EQ(web_url("img/a.jpg", "file:///home/me/page.html"), std::nullopt);
    EXPECT_EQ(web_url("//cdn.example.net/a.jpg", "file:///home/me/page.html"), std::nullopt);
    EXPECT_EQ(web_url("https://cdn.example.net/a.jpg", "file:///home/me/page.html"), "https://cdn.example.net/a.jpg");
    EXPECT_EQ(web_url("img/a.jpg", ""), std::nullopt);
    EXPECT_EQ(web_url("img/a.jpg", "/relative/base"), std::nullopt);
    EXPECT_EQ(web_url("https://cdn.example.net/a.jpg", ""), "https://cdn.example.net/a.jpg");
}

// Guards the base a page's links are resolved against: its first <base href>, itself resolved
// against the final URL after redirects, unless it gives no usable base.
TEST(PageBaseUrl, TheBaseElementResolvedAgainstTheFinalUrl)
{
    constexpr std::string_view final_url = "https://www.example.com/news/2024/story.html";
    struct BaseCase {
        std::optional<std::string_view> href;
        std::string want;
    };
    const BaseCase cases[] = {
        {std::nullopt, std::string{final_url}},
        {"https://static.example.net/assets/", "https://static.example.net/assets/"},
        {"/archive/", "https://www.example.com/archive/"},
        {"../", "https://www.example.com/news/"},
        {"//mirror.example.org/", "https://mirror.example.org/"},
        {"", std::string{final_url}},
        {"javascript:void(0)", std::string{final_url}},
        {"mailto:me@example.com", std::string{final_url}},
    };
    for (const BaseCase& c : cases) {
        SCOPED_TRACE(c.href.value_or("(none)"));
        EXPECT_EQ(page_base_url(c.href, final_url), c.want);
    }
    EXPECT_EQ(web_url("a.jpg", page_base_url("/archive/", final_url)), "https://www.example.com/archive/a.jpg");
}

// Guards that a page fetched over http or https links to no file, whatever its base says, while a
// page read from a file links to the files beside it.
TEST(LinkUrl, FileUrlsOnlyOnPagesReadFromFiles)
{
    struct LinkCase {
        std::string_view reference;
        std::string_view base;
        std::string_view page_url;
        std::optional<std::string> want;
    };
    const LinkCase cases[] = {
        {"passwd", "file:///etc/", "http://shop.example/list.html", std::nullopt},
        {"file:///etc/passwd", "https://shop.example/", "https://shop.example/", std::nullopt},
        {"file:///etc/passwd", "file:///etc/", "HTTPS://shop.example/", std::nullopt},
        {"https://cdn.example/a.html", "file:///etc/", "http://shop.example/", "https://cdn.example/a.html"},
        {"mugs/blue.html", "https://shop.example/", "https://shop.example/", "https://shop.example/mugs/blue.html"},
        {"mugs/blue.html", "file:///home/me/shop/", "file:///home/me/shop/list.html",
         "file:///home/me/shop/mugs/blue.html"},
        {"mugs/blue.html", "https://shop.example/", "file:///home/me/list.html", "https://shop.example/mugs/blue.html"},
        {" \x01" "file:///home/me/a.html", "file:///home/me/", "FILE:///home/me/list.html", "file:///home/me/a.html"},
        {"javascript:void(0)", "file:///home/me/", "file:///home/me/list.html", std::nullopt},
        {" \x01", "file:///home/me/", "file:///home/me/list.html", std::nullopt},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(std::string{c.reference} + " on " + std::string{c.page_url});
        EXPECT_EQ(link_url(c.reference, c.base, c.page_url), c.want);
    }
}

// A page served over http whose base is a file URL, through kestrum as a user runs it: no member
// that holds a URL names a file, in either mode that resolves links.
TEST(LinkUrl, AWebPageWithAFileBaseGivesNoFileUrl)
{
    using json = nlohmann::ordered_json;
    LoopbackServer server;
    server.serve("/shop/mugs.html",
                 http_response(200, R"(<!DOCTYPE html><html lang="en-GB"><head><base href="file:///etc/">
<title>Mugs</title><meta property="og:url" content="passwd"><meta property="og:image" content="shadow.jpg">
<link rel="canonical" href="passwd"><link rel="icon" href="favicon.ico">
<link rel="alternate" type="application/rss+xml" href="feed.xml">
<script type="application/ld+json">{"@type":"Product","name":"Tea Mug","url":"passwd","image":"mug.jpg",
"offers":{"price":"12.5","priceCurrency":"GBP"}}</script>
</head><body><ul class="products">
<li class="product"><a href="passwd"><h2 class="woocommerce-loop-product__title">Blue Mug</h2></a><span class="price">£8.00</span></li>
<li class="product"><a href="file:///etc/hosts"><h2 class="woocommerce-loop-product__title">Red Mug</h2></a><span class="price">£9.00</span></li>
<li class="product"><a href="https://cdn.example/green.html"><h2 class="woocommerce-loop-product__title">Green Mug</h2></a><span class="price">£9.50</span></li>
</ul></body></html>)",
                               "Content-Type: text/html; charset=utf-8\r\n"));
    const std::string url = server.url("/shop/mugs.html");

    const ProcessResult shop = run_kestrum({"--products=auto", url});
    ASSERT_EQ(shop.status, 0) << shop.err;
    ASSERT_EQ(report_problem(shop.out, url), "");
    const json products = json::parse(shop.out)["products"];
    std::vector<std::string> links;
    for (const json& product : products) {
        links.push_back(product["url"]);
    }
    EXPECT_EQ(links, (std::vector<std::string>{"<no-link>", "<no-link>", "https://cdn.example/green.html"}));

    const ProcessResult preview = run_kestrum({"--preview", "--product", url});
    ASSERT_EQ(preview.status, 0) << preview.err;
    ASSERT_EQ(report_problem(preview.out, url), "");
    const json report = json::parse(preview.out);
    for (const auto& [member, value] : {std::pair{"preview", "url"}, {"preview", "image"}, {"preview", "favicon"},
                                        {"preview", "feed"}, {"product", "url"}, {"product", "image"}}) {
        SCOPED_TRACE(std::string{member} + "." + value);
        const json& found = report[member][value];
        EXPECT_TRUE(found.is_null() || found.get<std::string>().starts_with(server.url("/"))) << found;
    }
    EXPECT_EQ(report["preview"]["url"], url);
}

}  // namespace
