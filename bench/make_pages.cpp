// make_pages DIR: writes the benchmark pages into DIR, the same bytes on every run.
// make_pages --smoke DIR: writes only small pages (a listing of three products and a small
// many-inline-titles page), enough to see that the benchmark works.
//
// The pages:
//   listing-1000.html, listing-10000.html  shop listings as a shop system renders them
//   shopify-listing-1000.html,             the same in the markup of another platform's common
//   shopify-listing-10000.html             theme: a Shopify collection page, with its facets,
//                                          nested cards, hidden price labels and quick-add forms
//   article.html                           a 100 KB article without products
//   deep-products.html                     120 nested ul > li.product around one 1 MB text
//   wide-products.html                     20,000 li.product with a name and a price, only the
//                                          last one with a link
//   many-spans.html                        one li.product holding 100,000 small spans
//   nested-empty-products.html             200 nested product divs, each holding 1,000 empty
//                                          elements before the next, and no text at all
//   nested-priced-products.html            200 nested product divs, each holding 2,000 short
//                                          spans before the next and its price after it
//   many-inline-titles.html                five li.product whose h2.product-title each holds
//                                          12,000 small spans (about 1 MB): libxml2 builds each
//                                          title's text a few bytes at a time
//   many-inline-titles-10mb.html           the same five products, each title ten times as long
//   equal-blocks.html                      20,000 sibling divs of one shape without product
//                                          classes, each with a link, a name and a price
//   deep-cards.html                        250 nested blocks, each with a link, a name and a
//                                          price beside a block of the same shape
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// A fixed-seed generator, so that every run writes the same pages on every machine.
struct Random {
    // Seeds the whole sequence. The page builders that need random text each create their own
    // Random, so a page's content doesn't depend on which pages were built before it. Because the
    // sequence starts afresh, listing(3) and listing(1000) have the same menu and the same first
    // three cards.
    std::uint64_t state = 0x2545F4914F6CDD1DULL;

    // A linear congruential step: the multiplication and addition wrap modulo 2^64, which is well
    // defined for unsigned integers. The low bits of such a generator repeat after short periods,
    // so the result is taken from the top 31 bits and lies below 2^31.
    std::uint32_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
    // Gives 0 to bound - 1; a bound of 0 would divide by zero. The remainder favours small values
    // very slightly where bound doesn't divide 2^31, which doesn't matter for page text. Code such
    // as below(5) == 0 is true about once in five calls.
    std::uint32_t below(std::uint32_t bound) { return next() % bound; }

    // The array is taken by reference so that N is deduced from it and the index can't pass its
    // end. One call uses one number of the sequence, so an added or removed pick shifts every
    // later choice on that page.
    template <std::size_t N>
    std::string_view pick(const std::string_view (&choices)[N])
    {
        // The view points into a string literal, so it stays valid after the call. Callers wrap it
        // in std::string only where they join it with +.
        return choices[below(N)];
    }
};

// The number and order of entries in these three tables are part of the output: below(N) depends
// on the length, so one more word changes names all over the pages and makes timings hard to
// compare with earlier ones.
constexpr std::string_view adjectives[] = {"Trail", "Summit", "Alpine", "Coastal", "Urban", "Classic",
                                           "Ultralight", "Rugged", "Heritage", "Nordic", "Desert", "Storm"};
// Some nouns hold a space, which shopify_card has to turn into a hyphen for its handles. The menus
// add a plain "s" to an entry, so "Boot" is shown as "Boots".
constexpr std::string_view nouns[] = {"Tent", "Backpack", "Jacket", "Boot", "Lantern", "Sleeping Bag",
                                      "Water Bottle", "Fleece", "Trekking Pole", "Stove", "Hammock", "Cap"};
// Entries must be non-empty and start with a lower-case ASCII letter, since sentence() makes the
// capital by arithmetic on the first character. They may be shorter than three letters: substr(0,
// 3) leaves "a" as it is.
constexpr std::string_view words[] = {"the", "river", "valley", "morning", "light", "across", "and", "of",
                                      "walked", "quiet", "stone", "bridge", "over", "slowly", "weather",
                                      "north", "a", "long", "season", "through", "forest", "camp", "in"};

// Formats whole cents without floating point, so no rounding can creep in: 999 gives "9.99" and
// 100005 gives "1000.05". There is no thousands separator and no currency sign; callers write the
// sign in the markup of their own shop system.
std::string money(std::uint32_t cents)
{
    // The largest 32-bit value gives "42949672.95", 11 characters and the terminator, so the text
    // is never cut.
    char text[32];
    std::snprintf(text, sizeof text, "%u.%02u", cents / 100, cents % 100);
    return text;
}

// `count` words of running text, starting with a capital and ending with a full stop.
std::string sentence(Random& random, int count)
{
    // Uses one random number a word. A count of 0 would give just the full stop.
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string_view word = random.pick(words);
        if (i > 0) {
            text += ' ';
        }
        // Only the first word is changed: "river" becomes 'R' followed by "iver". For the
        // one-letter word "a", substr(1) starts at the end of the view, which is allowed and gives
        // an empty rest.
        if (i == 0) {
            text += static_cast<char>(word[0] - 'a' + 'A');
            text += word.substr(1);
        } else {
            text += word;
        }
    }
    return text + '.';
}

// Writes everything from the doctype to </head> and leaves <html> open; the caller adds the body
// and both closing tags. The title goes in as it stands, so it must already be valid HTML:
// listing() passes a dash as "&#8211;".
void head(std::string& page, std::string_view title, bool with_product_block)
{
    page += "<!DOCTYPE html>\n<html lang=\"en-US\">\n  <head>\n    <meta charset=\"utf-8\">\n";
    page += "    <title>";
    page += title;
    page += "</title>\n";
    // This part is the same on every page that calls head(), so the article carries the shop's
    // metadata too. Its JSON-LD block describes a site and a breadcrumb list, not a product, which
    // gives a reader of structured data something to pass over.
    page += "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "    <meta name=\"description\" content=\"Tents, packs and clothing for every season. Free shipping over $50.\">\n"
            "    <meta name=\"keywords\" content=\"outdoor, camping, hiking, tents, backpacks\">\n"
            "    <meta name=\"robots\" content=\"index, follow, max-image-preview:large\">\n"
            "    <meta name=\"author\" content=\"Example Outfitters\">\n"
            "    <meta name=\"generator\" content=\"WooCommerce 8.2.1\">\n"
            "    <meta name=\"theme-color\" content=\"#2d5a27\">\n"
            "    <meta name=\"format-detection\" content=\"telephone=no\">\n"
            "    <meta name=\"msapplication-TileColor\" content=\"#2d5a27\">\n"
            "    <meta name=\"apple-mobile-web-app-title\" content=\"Outfitters\">\n"
            "    <meta name=\"google-site-verification\" content=\"k3Jd8aQ0x-7fLq2ZpW9rT4yB6nV1cM5eH0sG3uIoA8E\">\n"
            "    <meta property=\"og:locale\" content=\"en_US\">\n"
            "    <meta property=\"og:type\" content=\"website\">\n"
            "    <meta property=\"og:title\" content=\"Outdoor Gear | Example Outfitters\">\n"
            "    <meta property=\"og:description\" content=\"Tents, packs and clothing for every season.\">\n"
            "    <meta property=\"og:url\" content=\"https://shop.example.com/category/outdoor/\">\n"
            "    <meta property=\"og:site_name\" content=\"Example Outfitters\">\n"
            "    <meta property=\"og:image\" content=\"https://shop.example.com/img/og-outdoor.jpg\">\n"
            "    <meta property=\"og:image:width\" content=\"1200\">\n"
            "    <meta property=\"og:image:height\" content=\"630\">\n"
            "    <meta property=\"og:image:type\" content=\"image/jpeg\">\n"
            "    <meta property=\"article:publisher\" content=\"https://social.example.com/outfitters\">\n"
            "    <meta property=\"article:modified_time\" content=\"2024-03-18T09:12:44+00:00\">\n"
            "    <meta name=\"twitter:card\" content=\"summary_large_image\">\n"
            "    <meta name=\"twitter:site\" content=\"@outfitters\">\n"
            "    <meta name=\"twitter:title\" content=\"Outdoor Gear | Example Outfitters\">\n"
            "    <meta name=\"twitter:description\" content=\"Tents, packs and clothing for every season.\">\n"
            "    <meta name=\"twitter:image\" content=\"https://shop.example.com/img/og-outdoor.jpg\">\n"
            "    <meta name=\"twitter:label1\" content=\"Est. reading time\">\n"
            "    <meta name=\"twitter:data1\" content=\"2 minutes\">\n"
            "    <link rel=\"stylesheet\" href=\"/wp-content/themes/outfitters/style.css?ver=3.1\" media=\"all\">\n"
            "    <link rel=\"canonical\" href=\"https://shop.example.com/category/outdoor/\">\n"
            "    <script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@graph\":[{\"@type\":"
            "\"WebSite\",\"@id\":\"https://shop.example.com/#website\",\"url\":\"https://shop.example.com/\","
            "\"name\":\"Example Outfitters\"},{\"@type\":\"BreadcrumbList\",\"itemListElement\":[{\"@type\":"
            "\"ListItem\",\"position\":1,\"name\":\"Home\"},{\"@type\":\"ListItem\",\"position\":2,\"name\":"
            "\"Outdoor\"}]}]}</script>\n";
    // Adds a second JSON-LD block that does describe a product. listing() asks for it; article()
    // doesn't, since that page is to have no products.
    if (with_product_block) {
        page += "    <script type=\"application/ld+json\">\n    {\"@context\": \"https://schema.org/\", \"@type\": "
                "\"Product\", \"name\": \"Trail Tent 2P\", \"sku\": \"TT-2P\", \"offers\": {\"@type\": \"Offer\", "
                "\"priceCurrency\": \"USD\", \"price\": \"129.00\", \"availability\": "
                "\"https://schema.org/InStock\"}}\n    </script>\n";
    }
    page += "    <script src=\"/wp-includes/js/jquery/jquery.min.js?ver=3.7.1\"></script>\n  </head>\n";
}

// A site menu whose entries carry "product" in their classes, as shop themes write them.
void navigation(std::string& page, Random& random)
{
    // The header, nav and outer list opened here are closed after the loop. With 8 entries of 6
    // sub-entries each the menu holds 56 list items and uses 56 random numbers, whatever the
    // number of products on the page.
    page += "    <header class=\"site-header\">\n      <nav class=\"main-navigation\" aria-label=\"Shop\">\n"
            "        <ul id=\"menu-shop\" class=\"menu\">\n";
    for (int top = 0; top < 8; ++top) {
        // This item stays open while its sub-menu is written, so the nested list lies inside it
        // and not beside it. It has a link and a class with "product" in it, but no price.
        page += "          <li class=\"menu-item menu-item-type-taxonomy menu-item-object-product_cat "
                "menu-item-has-children\"><a href=\"/product-category/" +
                std::to_string(top) + "/\">" + std::string{random.pick(nouns)} + "s</a>\n";
        page += "            <ul class=\"sub-menu\">\n";
        for (int sub = 0; sub < 6; ++sub) {
            page += "              <li class=\"menu-item menu-item-object-product_cat\"><a href=\"/product-category/" +
                    std::to_string(top) + "/" + std::to_string(sub) + "/\">" + std::string{random.pick(adjectives)} +
                    "</a></li>\n";
        }
        page += "            </ul>\n          </li>\n";
    }
    page += "        </ul>\n      </nav>\n    </header>\n";
}

// One product card in WooCommerce's markup; a few carry a sale price, a few their title inside
// the link, as real listings mix them.
void product_card(std::string& page, Random& random, int id)
{
    // The id at the end keeps names distinct even when the same adjective and noun come up again,
    // as they must with 12 x 12 = 144 pairs and a thousand cards or more.
    const std::string name = std::string{random.pick(adjectives)} + " " + std::string{random.pick(nouns)} + " " +
                             std::to_string(id);
    const std::string link = "https://shop.example.com/product/item-" + std::to_string(id) + "/";
    // Gives 999 to 40998 cents, that is 9.99 to 409.98.
    const std::uint32_t cents = 999 + random.below(40000);
    // This and the next choice are drawn for each card whether or not they come out true, so a
    // card uses five random numbers in all. Card n therefore starts at a fixed place in the
    // sequence, whatever the cards before it look like.
    const bool on_sale = random.below(5) == 0;
    const bool title_in_link = random.below(4) == 0;

    page += "          <li class=\"product type-product post-" + std::to_string(id) +
            " status-publish instock product_cat-outdoor has-post-thumbnail shipping-taxable purchasable\">\n";
    // The product link is left open here: the image goes inside it, and for about one card in four
    // the title does too. It is the first link in the card; the add-to-cart link comes last.
    page += "            <a href=\"" + link + "\" class=\"woocommerce-LoopProduct-link woocommerce-loop-product__link\">";
    page += "<img width=\"300\" height=\"300\" src=\"/img/" + std::to_string(id) +
            "-300x300.jpg\" class=\"attachment-woocommerce_thumbnail\" alt=\"" + name + "\" loading=\"lazy\">";
    // The two tests of title_in_link are on either side of the closing </a>, so exactly one of
    // them writes the heading. Keep them opposite, or a card gets two titles or none.
    if (title_in_link) {
        page += "\n              <h2 class=\"woocommerce-loop-product__title\">" + name + "</h2>\n            ";
    }
    page += "</a>\n";
    if (!title_in_link) {
        page += "            <h2 class=\"woocommerce-loop-product__title\">" + name + "</h2>\n";
    }
    page += "            <span class=\"price\">";
    // An opening piece that leaves a <span> and a <bdi> open: whoever uses it adds the number and
    // then "</bdi></span>". The dollar sign is a character reference in an element of its own, so
    // the sign and the number are separate texts in the parsed tree.
    const std::string amount = "<span class=\"woocommerce-Price-amount amount\"><bdi><span "
                               "class=\"woocommerce-Price-currencySymbol\">&#36;</span>";
    // On sale, the old price comes first, 15.00 above the current one, and both lie inside the
    // same span.price. A card at 9.99 reads "$24.99 $9.99", so the first amount is not the one to
    // pay; the <del> and <ins> elements tell them apart.
    if (on_sale) {
        page += "<del aria-hidden=\"true\">" + amount + money(cents + 1500) + "</bdi></span></del> <ins>" + amount +
                money(cents) + "</bdi></span></ins>";
    } else {
        page += amount + money(cents) + "</bdi></span>";
    }
    page += "</span>\n";
    // A second link in the same card, with an address that is just a query string. Code looking
    // for the product's own address has to choose between the two.
    page += "            <a href=\"?add-to-cart=" + std::to_string(id) +
            "\" data-quantity=\"1\" class=\"button product_type_simple add_to_cart_button ajax_add_to_cart\" "
            "data-product_id=\"" +
            std::to_string(id) + "\" rel=\"nofollow\">Add to cart</a>\n";
    page += "          </li>\n";
}

// Builds the page in document order, and that is also the order in which the random numbers are
// used: menu, cards, footer. The footer texts therefore depend on product_count, while the menu
// and the cards that two listings share are the same.
std::string listing(int product_count)
{
    Random random;
    std::string page;
    // The title is passed with its dash as a character reference because head() doesn't escape
    // anything.
    head(page, "Outdoor Gear &#8211; Example Outfitters", true);
    page += "  <body class=\"archive tax-product_cat woocommerce woocommerce-page\">\n";
    navigation(page, random);
    page += "    <main id=\"main\" class=\"site-main\">\n      <header class=\"woocommerce-products-header\">\n"
            "        <h1 class=\"page-title\">Outdoor Gear</h1>\n      </header>\n"
            "      <p class=\"woocommerce-result-count\">Showing all " +
            std::to_string(product_count) + " results</p>\n        <ul class=\"products columns-4\">\n";
    // Ids start at 1001, so the first card links to item-1001 and its name ends in 1001.
    for (int id = 1; id <= product_count; ++id) {
        product_card(page, random, 1000 + id);
    }
    page += "        </ul>\n    </main>\n    <footer class=\"site-footer\">\n      <ul class=\"footer-links\">\n";
    // Twelve list items with links but no price, outside the product list.
    for (int i = 0; i < 12; ++i) {
        page += "        <li><a href=\"/page-" + std::to_string(i) + "/\">" + sentence(random, 2) + "</a></li>\n";
    }
    page += "      </ul>\n      <p>&copy; 2024 Example Outfitters</p>\n    </footer>\n  </body>\n</html>\n";
    return page;
}

// One product card as a Shopify theme renders a collection grid: the stylesheets each card
// links again, nested card blocks, the image twice (a second for hover), the title twice (the
// media-less copy and the shown one), the price block with its labels for screen readers and an
// empty unit price, a badge for the products on sale and a quick-add form; ids and an animation
// order of its own on every card.
void shopify_card(std::string& page, Random& random, int index, std::uint64_t product_id)
{
    const std::string name = std::string{random.pick(adjectives)} + " " + std::string{random.pick(nouns)} + " " +
                             std::to_string(index);
    // Makes the name fit for an address: "Trail Sleeping Bag 7" becomes "trail-sleeping-bag-7".
    // The index at the end of the name keeps handles distinct. The cast is needed because
    // arithmetic on char gives an int.
    std::string handle;
    for (const char c : name) {
        handle += c == ' ' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    // Most element ids in the card are a prefix and this string. It is distinct as long as the
    // caller passes a different product_id for each card; the links' aria-labelledby attributes
    // refer to ids built from it.
    const std::string id = "template--23087074476378__product-grid-" + std::to_string(product_id);
    const std::uint32_t cents = 999 + random.below(40000);
    const bool on_sale = random.below(4) == 0;
    // An address without a scheme, which takes that of the page. The index is joined straight onto
    // the version digits: card 12 ends in "v=1759912".
    const std::string image = "//shop.example.com/cdn/shop/files/" + handle + ".jpg?v=17599" + std::to_string(index);
    std::string srcset;
    // Writes one entry for each width, such as "...&width=165 165w,". The last entry ends in a
    // comma as well. The resulting string is used for both images, so long attributes make up a
    // good part of each card.
    for (const int width : {165, 360, 533, 720, 940, 1066}) {
        srcset += image + "&width=" + std::to_string(width) + " " + std::to_string(width) + "w,";
    }
    const std::string price = "$" + money(cents) + " USD";
    // On sale, the regular price is 20.00 above the current one: 1049 cents give "$10.49 USD" and
    // "$30.49 USD". Otherwise the two strings are equal. The price block below relies on this, as
    // it writes both in either case.
    const std::string regular = on_sale ? "$" + money(cents + 2000) + " USD" : price;

    page += "<li\n                  class=\"grid__item scroll-trigger animate--slide-in\"\n                  data-cascade\n"
            "                  style=\"--animation-order: " + std::to_string(index) + ";\"\n                >\n";
    page += "<link href=\"/cdn/shop/t/2/assets/component-rating.css\" rel=\"stylesheet\" type=\"text/css\" media=\"all\" />\n"
            "  <link href=\"/cdn/shop/t/2/assets/component-volume-pricing.css\" rel=\"stylesheet\" type=\"text/css\" media=\"all\" />\n"
            "  <link href=\"/cdn/shop/t/2/assets/component-price.css\" rel=\"stylesheet\" type=\"text/css\" media=\"all\" />\n";
    // Opens the wrapper and the card, which stay open until the last line of this function, and
    // the inner block for the images and the first title, which is closed after the first badge.
    // The class attribute spans several lines, so its names are separated by newlines and runs of
    // spaces.
    page += "<div class=\"card-wrapper product-card-wrapper underline-links-hover\">\n    <div\n      class=\"\n"
            "        card card--standard\n         card--media\n      \"\n      style=\"--ratio-percent: 100%;\"\n    >\n"
            "      <div\n        class=\"card__inner color-scheme-1 gradient ratio\"\n        style=\"--ratio-percent: 100%;\"\n"
            "      ><div class=\"card__media\">\n            <div class=\"media media--transparent media--hover-effect\">\n";
    page += "              <img\n                srcset=\"" + srcset + "\"\n                src=\"" + image +
            "&width=533\"\n                sizes=\"(min-width: 1200px) 267px, (min-width: 990px) calc((100vw - 130px) / 4), "
            "calc((100vw - 35px) / 2)\"\n                alt=\"" + name +
            "\"\n                class=\"motion-reduce\"\n                width=\"3051\"\n                height=\"2179\"\n              >\n";
    // The hover image repeats the addresses of the first but has an empty alt text, so the
    // product's name comes from the first image alone. This piece also closes the two media
    // blocks.
    page += "<img\n                  srcset=\"" + srcset + "\"\n                  src=\"" + image +
            "&width=533\"\n                  alt=\"\"\n                  class=\"motion-reduce\"\n                  loading=\"lazy\"\n"
            "                  width=\"3264\"\n                  height=\"2332\"\n                ></div>\n          </div>";
    // The first of two headings with the same name and the same link. They differ in their ids and
    // in the h5 class of the second, so a reader that doesn't apply the stylesheet sees the title
    // twice in one card.
    page += "<div class=\"card__content\">\n          <div class=\"card__information\">\n            <h3\n              "
            "class=\"card__heading\"\n            >\n              <a\n                href=\"/products/" + handle +
            "\"\n                id=\"StandardCardNoMediaLink-" + id + "\"\n                class=\"full-unstyled-link\"\n"
            "                aria-labelledby=\"StandardCardNoMediaLink-" + id + " NoMediaStandardBadge-" + id +
            "\"\n              >\n                " + name + "\n              </a>\n            </h3>\n          </div>\n"
            "          <div class=\"card__badge bottom left\">";
    // The badge's <div> is written in any case and stays empty when the product isn't on sale. The
    // link above names the badge in aria-labelledby either way.
    if (on_sale) {
        page += "<span id=\"NoMediaStandardBadge-" + id + "\" class=\"badge badge--bottom-left color-scheme-4\">Sale</span>";
    }
    page += "</div>\n        </div>\n      </div>\n";
    // Opens the second content block, outside the inner one. It holds the shown title, the prices,
    // the quick-add form and the second badge, and is closed at the end of the function.
    page += "      <div class=\"card__content\">\n        <div class=\"card__information\">\n          <h3\n"
            "            class=\"card__heading h5\"\n              id=\"title-" + id + "\"\n          >\n            <a\n"
            "              href=\"/products/" + handle + "\"\n              id=\"CardLink-" + id +
            "\"\n              class=\"full-unstyled-link\"\n              aria-labelledby=\"CardLink-" + id + " Badge-" + id +
            "\"\n            >\n              " + name + "\n            </a>\n          </h3>\n";
    // Both price groups are written for every product; the price--on-sale class tells which one
    // applies. Without a sale the same price stands in both groups and the <s> element is empty.
    // On sale the regular price appears twice, in the first group and in <s>, and the current one
    // once, at the end. Reading the first amount in the block therefore gives the wrong price for
    // a product on sale.
    page += "          <div class=\"card-information\"><span class=\"caption-large light\"></span>\n<div\n  class=\"\n    price " +
            std::string{on_sale ? " price--on-sale" : ""} + "\"\n>\n  <div class=\"price__container\">"
            "<div class=\"price__regular\"><span class=\"visually-hidden visually-hidden--inline\">Regular price</span>\n"
            "        <span class=\"price-item price-item--regular\">\n          " + regular + "\n        </span></div>\n"
            "    <div class=\"price__sale\">\n        <span class=\"visually-hidden visually-hidden--inline\">Regular price</span>\n"
            "        <span>\n          <s class=\"price-item price-item--regular\">\n            " +
            std::string{on_sale ? regular : ""} + "\n          </s>\n        </span>"
            "<span class=\"visually-hidden visually-hidden--inline\">Sale price</span>\n"
            "      <span class=\"price-item price-item--sale price-item--last\">\n        " + price + "\n      </span>\n    </div>\n"
            "    <small class=\"unit-price caption hidden\">\n      <span class=\"visually-hidden\">Unit price</span>\n"
            "      <span class=\"price-item price-item--last\">\n        <span></span>\n        <span aria-hidden=\"true\">/</span>\n"
            "        <span class=\"visually-hidden\">&nbsp;per&nbsp;</span>\n        <span>\n        </span>\n      </span>\n"
            "    </small>\n  </div></div>\n\n</div>\n        </div>\n";
    // The form's hidden id is that of a variant, product_id + 7, and not of the product. The
    // caller spaces product ids 97 apart, so a variant id never equals another card's product id.
    page += "        <div class=\"quick-add no-js-hidden\"><product-form data-section-id=\"product-grid\"><form method=\"post\" "
            "action=\"/cart/add\" id=\"quick-add-" + id + "\" accept-charset=\"UTF-8\" class=\"form\" "
            "enctype=\"multipart/form-data\" novalidate=\"novalidate\" data-type=\"add-to-cart-form\">"
            "<input type=\"hidden\" name=\"form_type\" value=\"product\" /><input type=\"hidden\" name=\"utf8\" value=\"&#10003;\" />"
            "<input type=\"hidden\" name=\"id\" value=\"" + std::to_string(product_id + 7) + "\" class=\"product-variant-id\">"
            "<button id=\"quick-add-" + id + "-submit\" type=\"submit\" name=\"add\" class=\"quick-add__submit button button--full-width "
            "button--secondary\" aria-haspopup=\"dialog\"><span>Add to cart</span><div class=\"loading__spinner hidden\">"
            "<svg aria-hidden=\"true\" focusable=\"false\" class=\"spinner\" viewBox=\"0 0 66 66\"><circle class=\"path\" "
            "fill=\"none\" stroke-width=\"6\" cx=\"33\" cy=\"33\" r=\"30\"></circle></svg></div></button></form></product-form></div>\n";
    page += "        <div class=\"card__badge bottom left\">";
    if (on_sale) {
        page += "<span id=\"Badge-" + id + "\" class=\"badge badge--bottom-left color-scheme-4\">Sale</span>";
    }
    // Closes, from the inside out, the badge, the second content block, the card, the wrapper and
    // the list item. A block added above must close itself, or the next card ends up nested in
    // this one.
    page += "</div>\n      </div>\n    </div>\n  </div>\n                </li>\n";
}

// A Shopify collection page: its head of theme metadata and scripts, the header with its menu
// drawer, the facets' filter form, the product grid, pagination and the footer.
std::string shopify_listing(int product_count)
{
    // The order of the random numbers is menu, facets, cards, footer. The menu takes 8 and the
    // facets 4 x (1 + 6 x 2) = 52, so the cards start after 60 numbers whatever product_count is,
    // and each of them uses four.
    Random random;
    // Doesn't use head(): this platform's metadata differs, and there is no JSON-LD on the page,
    // so the products can be found through their markup alone.
    std::string page = "<!doctype html>\n<html class=\"js\" lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\">\n"
                       "    <meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">\n"
                       "    <meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
                       "    <meta name=\"theme-color\" content=\"\">\n"
                       "    <link rel=\"canonical\" href=\"https://shop.example.com/collections/all\">\n"
                       "    <link rel=\"icon\" type=\"image/png\" href=\"//shop.example.com/cdn/shop/files/favicon.png?crop=center&height=32&v=1\">\n"
                       "    <title>\n      Products\n &ndash; Example Outfitters</title>\n"
                       "    <meta property=\"og:site_name\" content=\"Example Outfitters\">\n"
                       "    <meta property=\"og:url\" content=\"https://shop.example.com/collections/all\">\n"
                       "    <meta property=\"og:title\" content=\"Products\">\n    <meta property=\"og:type\" content=\"website\">\n"
                       "    <meta property=\"og:description\" content=\"Tents, packs and clothing for every season.\">\n"
                       "    <meta name=\"twitter:card\" content=\"summary_large_image\">\n"
                       "    <meta name=\"twitter:title\" content=\"Products\">\n";
    // The inline script and style hold text that isn't page content, among it a currency code and
    // a theme name.
    page += "    <script src=\"//shop.example.com/cdn/shop/t/2/assets/constants.js?v=1\" defer=\"defer\"></script>\n"
            "    <script src=\"//shop.example.com/cdn/shop/t/2/assets/pubsub.js?v=1\" defer=\"defer\"></script>\n"
            "    <script src=\"//shop.example.com/cdn/shop/t/2/assets/global.js?v=1\" defer=\"defer\"></script>\n"
            "    <script>window.Shopify = window.Shopify || {};\nShopify.shop = \"example-outfitters.myshopify.com\";\n"
            "Shopify.locale = \"en\";\nShopify.currency = {\"active\":\"USD\",\"rate\":\"1.0\"};\nShopify.country = \"US\";\n"
            "Shopify.theme = {\"name\":\"Dawn\",\"id\":160000000000,\"schema_name\":\"Dawn\",\"schema_version\":\"15.2.0\"};\n"
            "</script>\n    <style data-shopify>\n      :root {\n        --font-body-family: Assistant, sans-serif;\n"
            "        --page-width: 120rem;\n        --grid-desktop-horizontal-spacing: 8px;\n      }\n    </style>\n"
            "    <link href=\"//shop.example.com/cdn/shop/t/2/assets/base.css?v=1\" rel=\"stylesheet\" type=\"text/css\" media=\"all\" />\n"
            "  </head>\n\n  <body class=\"gradient\">\n    <a class=\"skip-to-content-link button visually-hidden\" href=\"#MainContent\">\n"
            "      Skip to content\n    </a>\n";
    // Ends with the drawer's list open; the loop below adds its eight entries, and the piece after
    // the loop closes the list and everything around it.
    page += "<div id=\"shopify-section-header\" class=\"shopify-section section-header\"><sticky-header class=\"header-wrapper "
            "color-scheme-1 gradient header-wrapper--border-bottom\"><header class=\"header header--middle-left header--mobile-center "
            "page-width header--has-menu\"><header-drawer data-breakpoint=\"tablet\"><details id=\"Details-menu-drawer-container\" "
            "class=\"menu-drawer-container\"><summary class=\"header__icon header__icon--menu header__icon--summary link focus-inset\" "
            "aria-label=\"Menu\"><span>Menu</span></summary><div id=\"menu-drawer\" class=\"gradient menu-drawer motion-reduce "
            "color-scheme-1\"><div class=\"menu-drawer__inner-container\"><nav class=\"menu-drawer__navigation\"><ul class=\"menu-drawer__menu "
            "has-submenu list-menu\" role=\"list\">";
    for (int top = 0; top < 8; ++top) {
        page += "<li><a id=\"HeaderDrawer-" + std::to_string(top) + "\" href=\"/collections/" + std::to_string(top) +
                "\" class=\"menu-drawer__menu-item list-menu__item link link--text focus-inset\">" +
                std::string{random.pick(nouns)} + "s</a></li>";
    }
    page += "</ul></nav></div></div></details></header-drawer><a href=\"/\" class=\"header__heading-link link link--text "
            "focus-inset\"><span class=\"h2\">Example Outfitters</span></a><a href=\"/cart\" class=\"header__icon header__icon--cart "
            "link focus-inset\" id=\"cart-icon-bubble\"><span class=\"visually-hidden\">Cart</span></a></header></sticky-header></div>\n";
    page += "<main id=\"MainContent\" class=\"content-for-layout focus-none\" role=\"main\" tabindex=\"-1\">\n"
            "<div class=\"collection-hero\"><div class=\"collection-hero__inner page-width\"><div class=\"collection-hero__text-wrapper\">"
            "<h1 class=\"collection-hero__title\"><span class=\"visually-hidden\">Collection: </span>Products</h1></div></div></div>\n";
    page += "<div class=\"facets-container\"><facet-filters-form class=\"facets small-hide\"><form id=\"FacetFiltersForm\" "
            "class=\"facets__form\"><div id=\"FacetsWrapperDesktop\" class=\"facets__wrapper\"><h2 class=\"facets__heading "
            "caption-large text-body\">Filter:</h2>";
    // Four groups of six checkboxes: list items that name products, such as "Tent (17)", but have
    // neither a link nor a price. The number in brackets is from 1 to 90.
    for (int facet = 0; facet < 4; ++facet) {
        page += "<details id=\"Details-" + std::to_string(facet) + "\" class=\"disclosure-has-popup facets__disclosure "
                "js-filter\"><summary class=\"facets__summary caption-large focus-offset\"><span>" +
                std::string{random.pick(adjectives)} + "</span></summary><div class=\"facets__display\"><ul class=\"facets__list "
                "list-unstyled\" role=\"list\">";
        for (int option = 0; option < 6; ++option) {
            page += "<li class=\"list-menu__item facets__item\"><label class=\"facets__label facet-checkbox\"><input "
                    "type=\"checkbox\" name=\"filter.p.m." + std::to_string(facet) + "\" value=\"" + std::to_string(option) +
                    "\"><span class=\"facet-checkbox__text\">" + std::string{random.pick(nouns)} + " (" +
                    std::to_string(random.below(90) + 1) + ")</span></label></li>";
        }
        page += "</ul></div></details>";
    }
    // A price filter with a bare "$" in two spans and amounts in the placeholder attributes. It
    // looks like price markup to a careless search, yet belongs to no product.
    page += "<details class=\"disclosure-has-popup facets__disclosure js-filter\"><summary class=\"facets__summary\"><span>Price"
            "</span></summary><div class=\"facets__display\"><div class=\"facets__price\"><span class=\"field-currency\">$</span>"
            "<input class=\"field__input\" name=\"filter.v.price.gte\" type=\"text\" placeholder=\"0\"><span class=\"field-currency\">"
            "$</span><input class=\"field__input\" name=\"filter.v.price.lte\" type=\"text\" placeholder=\"450.00\"></div></div>"
            "</details></div></form></facet-filters-form></div>\n";
    // The list and the containers around it have "product" in their ids or classes without being
    // products themselves. The cards are the list items within.
    page += "<div class=\"product-grid-container\" id=\"ProductGridContainer\"><div class=\"collection page-width\">\n"
            "            <ul\n              id=\"product-grid\"\n              data-id=\"template--23087074476378__product-grid\"\n"
            "              class=\"\n                grid product-grid grid--2-col-tablet-down\n                grid--4-col-desktop\n"
            "              \"\n            >\n";
    for (int index = 1; index <= product_count; ++index) {
        // The ids don't fit in 32 bits, so the arithmetic is done in 64 bits, with index cast
        // before the multiplication. The first card gets 9805235749307 and each later one 97 more.
        shopify_card(page, random, index, 9805235749210ULL + static_cast<std::uint64_t>(index) * 97);
    }
    page += "</ul>\n<nav class=\"pagination-wrapper\" role=\"navigation\" aria-label=\"Pagination\"><ul class=\"pagination "
            "list-unstyled\" role=\"list\"><li><span class=\"pagination__item pagination__item--current\" aria-current=\"page\">1"
            "</span></li><li><a href=\"/collections/all?page=2\" class=\"pagination__item link\">2</a></li></ul></nav>\n"
            "</div></div>\n</main>\n<footer class=\"footer color-scheme-1 gradient section-sections--footer-padding\">"
            "<ul class=\"footer-block__details-content list-unstyled\">";
    for (int i = 0; i < 12; ++i) {
        page += "<li><a href=\"/pages/page-" + std::to_string(i) + "\" class=\"link link--text list-menu__item--link\">" +
                sentence(random, 2) + "</a></li>";
    }
    page += "</ul><p class=\"copyright__content\">&copy; 2024, Example Outfitters</p></footer>\n  </body>\n</html>\n";
    return page;
}

std::string article()
{
    Random random;
    std::string page;
    // Leaves out the product block, so neither the JSON-LD nor the body describes a product.
    head(page, "Ten days along the northern ridge", false);
    page += "  <body class=\"post-template-default single single-post\">\n    <article class=\"post\">\n"
            "      <h1 class=\"entry-title\">Ten days along the northern ridge</h1>\n"
            "      <p class=\"byline\">By <a href=\"/author/kim/\">Kim Lee</a>, <time datetime=\"2024-03-18\">March 18, "
            "2024</time></p>\n";
    int section = 0;
    // The size is tested before each section and a section is always finished once begun, so the
    // page ends with whole elements and is somewhat larger than 102,400 bytes. The head counts
    // towards the size.
    while (page.size() < 100 * 1024) {
        // Counts from 1, and the increment comes before the other uses of section in this pass, so
        // the heading, the note links and the image share one number.
        page += "      <h2 id=\"section-" + std::to_string(++section) + "\">" + sentence(random, 4) + "</h2>\n";
        for (int paragraph = 0; paragraph < 4; ++paragraph) {
            page += "      <p>" + sentence(random, 18) + " <em>" + sentence(random, 3) + "</em> " +
                    sentence(random, 12) + " <a href=\"/notes/" + std::to_string(section) + "-" +
                    std::to_string(paragraph) + "/\">" + sentence(random, 2) + "</a> " + sentence(random, 15) +
                    "</p>\n";
        }
        page += "      <ul>\n";
        for (int item = 0; item < 4; ++item) {
            page += "        <li>" + sentence(random, 6) + "</li>\n";
        }
        page += "      </ul>\n      <blockquote><p>" + sentence(random, 20) + "</p></blockquote>\n"
                "      <figure><img src=\"/img/ridge-" + std::to_string(section) + ".jpg\" alt=\"\"><figcaption>" +
                sentence(random, 8) + "</figcaption></figure>\n";
    }
    page += "    </article>\n  </body>\n</html>\n";
    return page;
}

// The frame of the adversarial pages: a title and nothing else around their body.
std::string bare_page_start(std::string_view title)
{
    // Leaves <body> open for the caller, who closes the page with bare_page_end. The title isn't
    // escaped. The head has no metadata, so the cost of these pages lies in their bodies.
    return "<!DOCTYPE html>\n<html><head><title>" + std::string{title} + "</title></head><body>\n";
}

constexpr std::string_view bare_page_end = "\n</body></html>\n";

std::string deep_products()
{
    constexpr int depth = 120;
    Random random;
    std::string page = bare_page_start("Deep");
    // Leaves 120 pairs of elements open. The text written next lies in the innermost item, yet it
    // is part of the content of all 120 products: code that collects the text of each one
    // separately handles about 120 MB for a page of 1 MB.
    for (int level = 0; level < depth; ++level) {
        page += "<ul><li class=\"product\">";
    }
    // The extra 4096 bytes make up for the markup already in the page: 120 x 24 = 2880 bytes of
    // opening tags and a short head. The text itself therefore comes to more than 1 MiB.
    while (page.size() < 1024 * 1024 + 4096) {
        page += sentence(random, 20);
        page += ' ';
    }
    // Closes each item before its list, from the inside out, with the same depth as the opening
    // loop.
    for (int level = 0; level < depth; ++level) {
        page += "</li></ul>";
    }
    page += bare_page_end;
    return page;
}

std::string wide_products()
{
    constexpr int count = 20000;
    Random random;
    std::string page = bare_page_start("Wide") + "<ul class=\"products\">\n";
    // These 20,000 items have a name and a price from 1.00 to 900.99 but no link.
    for (int id = 1; id <= count; ++id) {
        page += "<li class=\"product\"><h2 class=\"product-title\">" + std::string{random.pick(nouns)} + " " +
                std::to_string(id) + "</h2><span class=\"price\">$" + money(100 + random.below(90000)) +
                "</span></li>\n";
    }
    // Written after the loop, as one item more than count. It holds the sole link on the page, so
    // a search that needs one has to go through all the items before it.
    page += "<li class=\"product\"><h2 class=\"product-title\">Last one</h2><span class=\"price\">$1.00</span>"
            "<a href=\"/p/last\">Last one</a></li>\n</ul>";
    page += bare_page_end;
    return page;
}

std::string many_spans()
{
    constexpr int count = 100000;
    Random random;
    std::string page = bare_page_start("Spans") + "<ul><li class=\"product\">";
    // The spans follow each other without a space, so the item's text is one long run of letters.
    // The item has no heading, price or link that would let a search stop early.
    for (int i = 0; i < count; ++i) {
        page += "<span>";
        // Cuts a word to at most three letters: "morning" gives "mor", "of" stays whole.
        page += random.pick(words).substr(0, 3);
        page += "</span>";
    }
    page += "</li></ul>";
    page += bare_page_end;
    return page;
}

// 200 product elements nested in one another, each holding `filler` `filler_count` times before
// the next one, and after it (as it closes) its price when `with_prices`.
std::string nested_products(std::string_view title, std::string_view filler, int filler_count, bool with_prices)
{
    // The title and the filler are written unescaped, and the filler must close every element it
    // opens; otherwise the closing tags below no longer match the products.
    constexpr int depth = 200;
    std::string page = bare_page_start(title);
    // The products are opened and not closed, so each lies inside the one before, after that one's
    // filler. The outermost holds all the filler: 200 x 1,000 = 200,000 elements on the empty page
    // and 200 x 2,000 = 400,000 on the priced one.
    for (int level = 0; level < depth; ++level) {
        page += "<div itemtype=\"https://schema.org/Product\">";
        for (int i = 0; i < filler_count; ++i) {
            page += filler;
        }
    }
    // Counts down because the innermost product closes first: it gets $200, and the outermost gets
    // $1 just before its own end. Since a price follows all nested products, a search from the
    // outermost one in document order meets $200 first and its own price last.
    for (int level = depth; level > 0; --level) {
        if (with_prices) {
            page += "<b>$" + std::to_string(level) + "</b>";
        }
        page += "</div>";
    }
    page += bare_page_end;
    return page;
}

// Five products whose titles are made of `spans_per_title` short spans, each followed by a space,
// then a price and a link. The name of each product is its whole title: xmlNodeGetContent joins
// the spans' texts into one buffer, growing it by a few bytes at a time.
std::string many_inline_titles(int spans_per_title)
{
    constexpr int count = 5;
    Random random;
    std::string page = bare_page_start("Inline titles") + "<ul class=\"products\">\n";
    for (int id = 1; id <= count; ++id) {
        page += "<li class=\"product\"><h2 class=\"product-title\">";
        // A span takes at most 17 bytes with its space, so 5 titles of 12,000 spans come to at
        // most 1,020,000 bytes.
        for (int i = 0; i < spans_per_title; ++i) {
            page += "<span>";
            page += random.pick(words).substr(0, 3);
            // The space lies outside the span, so it is a text of its own between two elements. It
            // keeps the words apart when the texts are joined and doubles the number of pieces to
            // be joined.
            page += "</span> ";
        }
        // The price and the link come after the whole title, so the products are complete, and
        // their long names have to be read.
        page += "</h2><span class=\"price\">$" + money(100 + random.below(90000)) + "</span><a href=\"/p/" +
                std::to_string(id) + "\">More</a></li>\n";
    }
    page += "</ul>";
    page += bare_page_end;
    return page;
}

// Blocks a card search has to look at: each is a card by its shape alone, and they are all
// siblings.
std::string equal_blocks()
{
    // Uses no random numbers: everything in a block follows from its number.
    std::string page = bare_page_start("Equal blocks");
    page += "<div class=\"catalogue\">\n";
    for (int id = 0; id < 20000; ++id) {
        const std::string number = std::to_string(id);
        // Block 0 costs 1.00 and block 19999 costs 200.99, with the euro sign after the number as
        // three UTF-8 bytes. The last escape ends because '<' isn't a hexadecimal digit; a digit
        // or a letter from a to f right after it would be read as part of it. The first link holds
        // an image without alt text, so the name is found in the second.
        page += "<div class=\"cell\"><a href=\"/p/" + number + "\"><img src=\"/i/" + number + ".jpg\" alt=\"\"></a><h3><a href=\"/p/" +
                number + "\">Item " + number + "</a></h3><p>A short line about item " + number + ".</p><span>" +
                money(100 + static_cast<std::uint32_t>(id)) + " \xE2\x82\xAC</span></div>\n";
    }
    page += "</div>";
    page += bare_page_end;
    return page;
}

// Every level looks like a group of two cards, and each holds all the levels below it.
std::string deep_cards()
{
    constexpr int depth = 250;
    std::string page = bare_page_start("Deep cards");
    // Each pass opens a card, gives it a link and a price, and adds a complete side card. The
    // outer card stays open, so the next level lands beside that side card. Level 3 has /p/3 at
    // $1.00 and /q/3 at $2.00. In all there are 500 cards; the innermost level has just the side
    // card within it.
    for (int level = 0; level < depth; ++level) {
        const std::string number = std::to_string(level);
        page += "<div class=\"card\"><a href=\"/p/" + number + "\"><span class=\"title\">Level " + number +
                "</span></a><span class=\"price\">$1.00</span><div class=\"card\"><a href=\"/q/" + number +
                "\">Side</a><span class=\"price\">$2.00</span></div>";
    }
    // Closes the 250 outer cards; the side cards were closed where they were written.
    for (int level = 0; level < depth; ++level) {
        page += "</div>";
    }
    page += bare_page_end;
    return page;
}

// Replaces a file of the same name. Returns false after printing a message, which lets main() stop
// the chain of pages.
bool write_page(const std::filesystem::path& path, const std::string& page)
{
    // Binary mode keeps line ends as they are on systems that would otherwise translate them, so
    // the file has exactly the bytes of the string.
    std::ofstream out{path, std::ios::binary};
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    // Closing comes before the test because data may still be in the stream's buffer: a full disk
    // can show up only when it is flushed. A failed open or write has already set the stream's
    // error state, so this one test covers all three.
    out.close();
    if (!out) {
        std::cerr << "make_pages: cannot write " << path << '\n';
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // The option counts only with exactly two arguments and in first place.
    const bool smoke = argc == 3 && std::string_view{argv[1]} == "--smoke";
    if (argc != 2 && !smoke) {
        std::cerr << "Usage: make_pages [--smoke] DIR\n";
        return 2;
    }
    // The directory is the last argument in both forms of the call.
    const std::filesystem::path dir = argv[argc - 1];
    std::error_code error;
    // Creates missing parent directories too, and an existing directory is no error. The overload
    // with an error code is used so that a failure gives a message and exit code 1 instead of an
    // exception.
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::cerr << "make_pages: cannot create " << dir << ": " << error.message() << '\n';
        return 1;
    }
    // The small pages have names of their own, so a smoke run doesn't overwrite the full pages in
    // the same directory.
    if (smoke) {
        return write_page(dir / "listing-3.html", listing(3)) &&
                       write_page(dir / "many-inline-titles-200.html", many_inline_titles(200))
                   ? 0
                   : 1;
    }
    // The && chain stops at the first page that can't be written: later ones aren't even built,
    // and those already written stay in the directory. The page strings are temporaries of this
    // one expression, so they all stay in memory until the chain ends.
    const bool written = write_page(dir / "listing-1000.html", listing(1000)) &&
                         write_page(dir / "listing-10000.html", listing(10000)) &&
                         write_page(dir / "shopify-listing-1000.html", shopify_listing(1000)) &&
                         write_page(dir / "shopify-listing-10000.html", shopify_listing(10000)) &&
                         write_page(dir / "article.html", article()) &&
                         write_page(dir / "deep-products.html", deep_products()) &&
                         write_page(dir / "wide-products.html", wide_products()) &&
                         write_page(dir / "many-spans.html", many_spans()) &&
                         write_page(dir / "nested-empty-products.html", nested_products("Nested empty", "<i></i>", 1000, false)) &&
                         write_page(dir / "nested-priced-products.html", nested_products("Nested priced", "<span>ab</span>", 2000, true)) &&
                         write_page(dir / "many-inline-titles.html", many_inline_titles(12000)) &&
                         write_page(dir / "many-inline-titles-10mb.html", many_inline_titles(120000)) &&
                         write_page(dir / "equal-blocks.html", equal_blocks()) &&
                         write_page(dir / "deep-cards.html", deep_cards());
    return written ? 0 : 1;
}
