// References resolved to absolute URLs as a browser follows them, and the filter that keeps
// only web URLs for the members that hold links.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "url_resolution.h"

namespace {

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

}  // namespace
