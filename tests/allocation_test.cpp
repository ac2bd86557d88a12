// libxml2's memory across extractors: texts that grow through every allocation size, trees of
// several megabytes parsed one after another, and a document of the caller's own that lives
// across extractor calls. In the plain build libxml2 allocates from the scraper's arena during
// each extractor; the sanitizer build runs the same cases on the general allocator.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "extract.h"

namespace {

// A text in which every stretch differs, so that a piece copied short or to the wrong place
// cannot go unnoticed.
std::string varied_text(std::size_t length)
{
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; text.size() < length; ++i) {
        text += std::to_string(i);
        text += static_cast<char>('a' + i % 26);
    }
    text.resize(length);
    return text;
}

std::string listing(int count)
{
    std::string page = "<html><body><ul>";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        page += "<li class=\"product\"><h2 class=\"product-title\">Item " + n + "</h2><span class=\"price\">$" + n +
                ".99</span><a href=\"/p/" + n + "\"><img src=\"/i/" + n + ".jpg\" alt=\"\"></a></li>\n";
    }
    return page + "</ul></body></html>";
}

void expect_listing(const std::optional<std::vector<Product>>& products, int count)
{
    ASSERT_TRUE(products.has_value());
    ASSERT_EQ(products->size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const Product& product = (*products)[static_cast<std::size_t>(i)];
        ASSERT_EQ(product.name, "Item " + n) << "product " << i;
        ASSERT_EQ(product.price, "$" + n + ".99") << "product " << i;
        ASSERT_EQ(product.url, "/p/" + n) << "product " << i;
    }
}

// Guards against a text that libxml2 grows by reallocation losing bytes or being cut where it
// moves from one size of piece to the next.
TEST(Allocation, LongTextsComeBackWhole)
{
    struct Case {
        const char* name;
        std::size_t length;
    };
    const Case cases[] = {
        {"a few bytes", 7},
        {"a kilobyte", 1000},
        {"tens of kilobytes", 40'000},
        {"hundreds of kilobytes", 300'000},
        {"megabytes", 3'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = varied_text(c.length);
        const std::string page = "<html><head><title>" + text + "</title></head><body><h1>" + text + "</h1></body></html>";
        EXPECT_EQ(extract_title(parse_page(page)), text);
        EXPECT_EQ(extract_h1(parse_page(page)), text);
    }
}

// Guards against memory of one extractor's tree still being handed out by the next: large and
// small listings parsed in turn must each give every product as written.
TEST(Allocation, TreesParsedOneAfterAnotherStayApart)
{
    const int counts[] = {3000, 40, 1500, 3000, 1};
    for (const int count : counts) {
        SCOPED_TRACE(count);
        const std::string page = listing(count);
        expect_listing(extract_products(parse_page(page)), count);
        EXPECT_EQ(extract_title(parse_page(page)), std::nullopt);
    }
}

struct DocFree {
    void operator()(xmlDoc* document) const noexcept { xmlFreeDoc(document); }
};

// Guards against the extractors leaving libxml2 on memory of their own: a document the caller
// parsed before them must still be readable, extendable and freeable after them.
TEST(Allocation, CallersOwnDocumentOutlivesTheExtractors)
{
    const std::string own = "<html><body><p id=\"x\">kept</p></body></html>";
    const std::unique_ptr<xmlDoc, DocFree> document{
        htmlReadMemory(own.data(), static_cast<int>(own.size()), nullptr, nullptr, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING)};
    ASSERT_NE(document, nullptr);

    expect_listing(extract_products(parse_page(listing(500))), 500);

    xmlNode* body = xmlDocGetRootElement(document.get())->children;
    ASSERT_NE(body, nullptr);
    xmlNewTextChild(body, nullptr, reinterpret_cast<const xmlChar*>("p"), reinterpret_cast<const xmlChar*>("added"));
    const std::unique_ptr<xmlChar, decltype(xmlFree)> text{xmlNodeGetContent(body), xmlFree};
    EXPECT_STREQ(reinterpret_cast<const char*>(text.get()), "keptadded");
}

}  // namespace
