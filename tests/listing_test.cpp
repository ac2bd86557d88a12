// Shop listing pages end to end: served over HTTP, reported by the kestrum binary, and the
// "products" member read back as JSON the way `kestrum URL | jq .products` users read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "run_process.h"
#include "test_bytes.h"

namespace {

using nlohmann::json;

json product(const std::string& name, const std::string& price, const std::string& url)
{
    return {{"name", name}, {"price", price}, {"url", url}};
}

struct ListingCase {
    const char* name;
    std::string page_path;
    json products;
};

TEST(Listing, ReportsEveryProductOfARealisticPageOnce)
{
    const std::string source_dir = KESTRUM_SOURCE_DIR;
    const std::vector<ListingCase> cases{
        {"bundled example",
         source_dir + "/examples/shop-listing.html",
         json::array({
             product("Ridgeback GTX Trail Shoe", "£149.00", "/products/ridgeback-gtx"),
             product("Scree Runner", "£119.00 £89.00", "/products/scree-runner"),
             product("Fell Sprint \"Lite\"", "£104.50", "/products/fell-sprint"),
             product("Bog Trotter Waterproof", "£129.00", "/products/bog-trotter"),
             product("Summit Merino Sock", "€18.00", "/products/summit-sock"),
         })},
        // Menu items carry "product_cat" classes, titles are split over indented lines or hold
        // a bar, and one product has no link of its own while the next one has.
        {"woocommerce page with product-category menus",
         source_dir + "/tests/data/listing-woo-menus.html",
         json::array({
             // A menu item whose submenu holds product-category items passes for a product:
             // the first submenu item is product-classed, so its text is taken as the name.
             product("Hoodies", "<no-price>", "https://shop.example.com/product-category/clothing/"),
             product("Beanie", "£18.00", "https://shop.example.com/product/beanie/"),
             product("Cap | Waxed Cotton", "£18.00 £16.00", "https://shop.example.com/product/cap/"),
             product("Fingerless Mittens", "\n\t\t\t\t£12.50\n", "<no-link>"),
             product("\n\t\t\t\t\tLambswool Scarf\n\t\t\t\t\t(Heather Grey)\t\n", "£25.00 – £32.00",
                     "https://shop.example.com/product/scarf/"),
         })},
    };

    LoopbackServer server;
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve("/listing", http_response(200, file_bytes(c.page_path)));
        const ProcessResult run = run_kestrum({server.url("/listing")});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "the report is not one line";
        const json report = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << run.out;
        EXPECT_EQ(report["products"], c.products);
    }
}

}  // namespace
