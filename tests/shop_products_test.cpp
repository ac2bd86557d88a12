// extract_shop_products on small pages, one behaviour each: the shop systems' card grids, a
// hand-made grid, copies of a card, things that are no products, structured data, and pages
// built to make the card search slow.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "extract.h"
#include "test_bytes.h"

namespace {


// The body inside a page that declares UTF-8.
std::string page_with(std::string_view body, std::string_view head = "")
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Shop</title>" + std::string{head} +
           "</head><body>" + std::string{body} + "</body></html>";
}

// One line "name | price | url" per product, or "null": a failing case shows the whole list.
std::string listed(const std::optional<std::vector<Product>>& products)
{
    if (!products) {
        return "null";
    }
    std::string lines;
    for (const Product& product : *products) {
        lines += product.name + " | " + product.price + " | " + product.url + "\n";
    }
    return lines;
}

// The products --products=auto finds on the page, fetched from a shop's URL.
std::optional<std::vector<Product>> shop_products(std::string_view html)
{
    constexpr std::string_view url = "https://shop.example/list";
    return extract_report(url, url, parse_page(html), ReportMembers{.products = ProductsMode::shop}).products;
}

std::string products_of(std::string_view html)
{
    return listed(shop_products(html));
}

struct Case {
    const char* what;
    std::string html;
    const char* expected;
};

// ---------------------------------------------------------------------------------------------
// Fixtures

const std::string woo_grid = page_with(R"(
<ul class="products columns-3">
  <li class="product type-product post-11 product_cat-hoodies sale instock">
    <a href="/product/hoodie/" class="woocommerce-LoopProduct-link">
      <span class="onsale">Sale!</span><img src="h.jpg" alt="">
      <h2 class="woocommerce-loop-product__title">Hoodie   with
        Zipper</h2>
      <span class="price"><del aria-hidden="true"><span class="woocommerce-Price-amount amount"><bdi><span class="woocommerce-Price-currencySymbol">&#36;</span>45.00</bdi></span></del>
        <ins><span class="woocommerce-Price-amount amount"><bdi><span class="woocommerce-Price-currencySymbol">&#36;</span>39.00</bdi></span></ins></span>
    </a>
    <a href="?add-to-cart=11" class="button add_to_cart_button">Add to cart</a>
  </li>
  <li class="product type-product post-12 product_cat-accessories instock">
    <a href="/product/beanie/" class="woocommerce-LoopProduct-link">
      <h2 class="woocommerce-loop-product__title">Beanie</h2>
      <span class="price"><span class="woocommerce-Price-amount amount"><bdi><span class="woocommerce-Price-currencySymbol">&#36;</span>18.00</bdi></span></span>
    </a>
    <a href="?add-to-cart=12" class="button add_to_cart_button">Add to cart</a>
  </li>
  <li class="product type-product post-13 product_cat-decor instock">
    <a href="/product/pennant/" class="woocommerce-LoopProduct-link">
      <h2 class="woocommerce-loop-product__title">Pennant</h2>
    </a>
    <a href="/product/pennant/" class="button">Read more</a>
  </li>
  <li class="product type-product post-14 product_cat-accessories outofstock">
    <img src="m.jpg" alt=""><h2 class="woocommerce-loop-product__title">Mittens</h2>
    <span class="price"><span class="woocommerce-Price-amount amount"><bdi><span class="woocommerce-Price-currencySymbol">&#36;</span>12.50</bdi></span></span>
    <span class="stock out-of-stock">Out of stock</span>
  </li>
</ul>)");

const std::string shopify_grid = page_with(R"(
<ul id="product-grid" class="grid product-grid">
  <li class="grid__item"><div class="card-wrapper"><div class="card">
    <div class="card__inner"><img src="a.jpg" alt="Linen Shirt"></div>
    <div class="card__content"><h3 class="card__heading"><a href="/products/linen-shirt" class="full-unstyled-link">
      Linen Shirt</a></h3>
      <div class="price price--on-sale"><div class="price__container">
        <div class="price__regular"><span class="visually-hidden">Regular price</span>
          <span class="price-item price-item--regular">$60.00 USD</span></div>
        <div class="price__sale"><span class="visually-hidden">Regular price</span>
          <s class="price-item price-item--regular">$60.00 USD</s>
          <span class="visually-hidden">Sale price</span>
          <span class="price-item price-item--sale">$48.00 USD</span></div>
      </div></div>
      <div class="card__badge"><span class="badge">Sale</span></div>
    </div></div></div></li>
  <li class="grid__item"><div class="card-wrapper"><div class="card">
    <div class="card__inner"><img src="b.jpg" alt="Wool Scarf"></div>
    <div class="card__content"><h3 class="card__heading"><a href="/products/wool-scarf" class="full-unstyled-link">
      Wool Scarf</a></h3>
      <div class="price"><div class="price__container">
        <div class="price__regular"><span class="visually-hidden">Regular price</span>
          <span class="price-item price-item--regular">From $25.00 USD</span></div>
      </div></div>
    </div></div></div></li>
</ul>)");

const std::string magento_grid = page_with(R"(
<ol class="products list items product-items">
  <li class="item product product-item"><div class="product-item-info">
    <a href="https://shop.example/joust-duffle-bag.html" class="product photo product-item-photo"><img src="j.jpg" alt="Joust Duffle Bag"></a>
    <div class="product details product-item-details">
      <strong class="product name product-item-name"><a class="product-item-link" href="https://shop.example/joust-duffle-bag.html">Joust Duffle Bag</a></strong>
      <div class="price-box price-final_price">
        <span class="special-price"><span class="price-label">Special Price</span><span class="price">€29,00</span></span>
        <span class="old-price"><span class="price-label">Regular Price</span><span class="price">€34,00</span></span>
      </div>
      <div class="product-item-actions"><button class="action tocart primary" type="submit"><span>Add to Cart</span></button>
        <a href="https://shop.example/wishlist/index/add/" class="action towishlist">Add to Wish List</a></div>
    </div></div></li>
  <li class="item product product-item"><div class="product-item-info">
    <a href="https://shop.example/strive-shoulder-pack.html" class="product photo product-item-photo"><img src="s.jpg" alt="Strive Shoulder Pack"></a>
    <div class="product details product-item-details">
      <strong class="product name product-item-name"><a class="product-item-link" href="https://shop.example/strive-shoulder-pack.html">Strive Shoulder Pack</a></strong>
      <div class="price-box price-final_price"><span class="regular-price"><span class="price">€32,00</span></span></div>
    </div></div></li>
</ol>)");

// No shop system's class names at all: the repeating block is the only clue.
const std::string hand_made_grid = page_with(R"(
<div class="catalogue">
  <div class="cell"><a href="/p/blue-vase"><img src="v.jpg" alt=""></a>
    <h3><a href="/p/blue-vase">Blue vase</a></h3><p>Hand thrown stoneware.</p><span>19,95&nbsp;€</span></div>
  <div class="cell"><a href="/p/clay-bowl"><img src="b.jpg" alt=""></a>
    <h3><a href="/p/clay-bowl">Clay bowl</a></h3><p>Glazed inside.</p><span>12,50&nbsp;€</span></div>
  <div class="cell"><a href="/p/tea-cup"><img src="c.jpg" alt=""></a>
    <h3><a href="/p/tea-cup">Tea cup</a></h3><p>Set of two.</p><span>8,00&nbsp;€</span></div>
</div>)");

// The same products in a list view beside the grid view; the list view comes first and is hidden.
const std::string grid_and_list_view = page_with(R"(
<div class="list-view" style="display: none">
  <div class="row-item"><a href="/item/lamp"><b>Lamp</b></a><p>A lamp for reading in bed, with a long text.</p><em>$30</em></div>
  <div class="row-item"><a href="/item/desk"><b>Desk</b></a><p>A desk of oak.</p><em>$120</em></div>
</div>
<div class="grid-view">
  <div class="tile"><a href="/item/lamp"><h4>Reading Lamp</h4></a><span class="amount">$30</span></div>
  <div class="tile"><a href="/item/desk"><h4>Oak Desk</h4></a><span class="amount">$120</span></div>
</div>)");

// The products of a second tab, hidden until chosen, are those of the first.
const std::string hidden_tab = page_with(R"(
<div class="tabs">
  <div class="tab-pane active"><div class="item"><a href="/p/1"><h3>One</h3></a><span>£5.00</span></div>
    <div class="item"><a href="/p/2"><h3>Two</h3></a><span>£6.00</span></div></div>
  <div class="tab-pane" hidden><div class="item"><a href="/p/2"><h3>Two</h3></a><span>£6.00</span></div>
    <div class="item"><a href="/p/1"><h3>One</h3></a><span>£5.00</span></div></div>
</div>)");

// WordPress lists product categories in its menus; some themes show a count or a price from.
const std::string category_menu = page_with(R"(
<nav class="main-navigation"><ul id="menu-main" class="menu">
  <li class="menu-item menu-item-object-product_cat"><a href="/product-category/hoodies/">Hoodies from $20</a></li>
  <li class="menu-item menu-item-object-product_cat"><a href="/product-category/caps/">Caps from $10</a></li>
  <li class="menu-item menu-item-object-product_cat"><a href="/product-category/mugs/">Mugs from $8</a></li>
</ul></nav>
<p>Welcome to our shop.</p>)");

const std::string category_tiles = page_with(R"(
<ul class="products columns-3">
  <li class="product-category product"><a href="/c/hoodies/"><img src="h.jpg" alt="Hoodies"><h2>Hoodies <mark class="count">(4)</mark></h2></a></li>
  <li class="product-category product"><a href="/c/caps/"><img src="c.jpg" alt="Caps"><h2>Caps <mark class="count">(3)</mark></h2></a></li>
  <li class="product-category product"><a href="/c/mugs/"><img src="m.jpg" alt="Mugs"><h2>Mugs <mark class="count">(7)</mark></h2></a></li>
</ul>)");

const std::string mini_cart_beside_grid = page_with(R"(
<div class="widget_shopping_cart"><ul class="cart_list">
  <li class="mini_cart_item"><a href="/product/hoodie/">Hoodie</a> 1 &times; $39.00</li>
  <li class="mini_cart_item"><a href="/product/cap/">Cap</a> 2 &times; $16.00</li>
</ul></div>
<section class="shelf">
  <article class="box"><a href="/product/mug/"><h2>Mug</h2></a><div>$8.00</div></article>
  <article class="box"><a href="/product/pin/"><h2>Pin</h2></a><div>$2.50</div></article>
</section>)");

const std::string price_range = page_with(R"(
<div class="grid">
  <div class="product-card"><a href="/p/shirt"><span class="title">Shirt</span></a>
    <span class="price"><span class="amount">₹15</span> – <span class="amount">₹20</span></span></div>
  <div class="product-card"><a href="/p/socks"><span class="title">Socks</span></a>
    <span class="price"><span class="amount">₹5</span></span></div>
</div>)");

// Cents set as a superscript that screen readers skip, beside a copy for them.
const std::string superscript_cents = page_with(R"(
<div class="collection">
  <a class="product" href="/products/case-a"><p class="product__title">Case A</p>
    <p class="product__price"><small aria-hidden="true">$ 19<sup>95</sup></small><span class="visually-hidden">$ 19.95</span></p></a>
  <a class="product" href="/products/case-b"><p class="product__title">Case B</p>
    <p class="product__price"><small aria-hidden="true">$ 24<sup>50</sup></small><span class="visually-hidden">$ 24.50</span></p></a>
</div>)");

const std::string jsonld_item_list = page_with("<h1>New in</h1>", R"(
<script type="application/ld+json">
{"@context":"https://schema.org","@type":"ItemList","itemListElement":[
  {"@type":"ListItem","position":1,"item":{"@type":"Thing","name":"Field Notebook","url":"https://shop.example/p/notebook",
    "offers":{"@type":"Offer","price":"12.00","priceCurrency":"EUR"}}},
  {"@type":"ListItem","position":2,"name":"Fountain Pen","url":"https://shop.example/p/pen"}]}
</script>
<script type="application/ld+json">{"@graph":[{"@type":"WebPage","name":"New in"},
  {"@type":"Product","name":"Ink  Bottle","url":"/p/ink","offers":[{"@type":"AggregateOffer","lowPrice":4,"highPrice":9.5,"priceCurrency":"EUR"}]}]}</script>)");

// The JSON-LD block speaks of the products the cards show, by absolute links.
const std::string jsonld_beside_cards = page_with(R"(
<div class="list"><div class="entry"><a href="/p/notebook"><h3>Field Notebook</h3></a><span>12,00 €</span></div>
  <div class="entry"><a href="/p/pen"><h3>Fountain Pen</h3></a><span>30,00 €</span></div></div>)",
                                                  R"(
<script type="application/ld+json">[{"@type":"Product","name":"Field Notebook A5","url":"https://shop.example/p/notebook","offers":{"price":12,"priceCurrency":"EUR"}},
 {"@type":"Product","name":"Brass Clip","url":"https://shop.example/p/clip","offers":{"price":3,"priceCurrency":"EUR"}}]</script>)");

const std::string microdata_products = page_with(R"(
<div itemscope itemtype="https://schema.org/Product">
  <a itemprop="url" href="/p/kettle"><span itemprop="name">Steel Kettle</span></a>
  <span itemprop="brand" itemscope itemtype="https://schema.org/Brand"><span itemprop="name">Acme</span></span>
  <div itemprop="offers" itemscope itemtype="https://schema.org/Offer">
    <meta itemprop="priceCurrency" content="CHF"><span itemprop="price" content="49.00">49.00</span></div>
</div>
<p>Our kettle of the month.</p>)");

}  // namespace

TEST(ShopProducts, FindsTheCardsAShopperSees)
{
    const Case cases[] = {
        {"WooCommerce grid: the sale price, not the struck one; no badge or button text; cards "
         "without a price or without a link keep their places",
         woo_grid,
         "Hoodie with Zipper | $39.00 | /product/hoodie/\n"
         "Beanie | $18.00 | /product/beanie/\n"
         "Pennant | <no-price> | /product/pennant/\n"
         "Mittens | $12.50 | <no-link>\n"},
        {"Shopify grid: labels for screen readers are not shown, compare-at price left out",
         shopify_grid,
         "Linen Shirt | $48.00 USD | /products/linen-shirt\n"
         "Wool Scarf | From $25.00 USD | /products/wool-scarf\n"},
        {"Magento grid: special price before old price, price labels left out, wish-list link no url",
         magento_grid,
         "Joust Duffle Bag | €29,00 | https://shop.example/joust-duffle-bag.html\n"
         "Strive Shoulder Pack | €32,00 | https://shop.example/strive-shoulder-pack.html\n"},
        {"hand-made grid without shop classes", hand_made_grid,
         "Blue vase | 19,95 € | /p/blue-vase\nClay bowl | 12,50 € | /p/clay-bowl\nTea cup | 8,00 € | /p/tea-cup\n"},
        {"a hidden list view before the grid: each product once, as the grid shows it", grid_and_list_view,
         "Reading Lamp | $30 | /item/lamp\nOak Desk | $120 | /item/desk\n"},
        {"a hidden second tab of the same products", hidden_tab, "One | £5.00 | /p/1\nTwo | £6.00 | /p/2\n"},
        {"a price range stays a range", price_range, "Shirt | ₹15 – ₹20 | /p/shirt\nSocks | ₹5 | /p/socks\n"},
        {"superscript cents: the plain copy for screen readers", superscript_cents,
         "Case A | $ 19.95 | /products/case-a\nCase B | $ 24.50 | /products/case-b\n"},
        {"the mini cart is no product list", mini_cart_beside_grid, "Mug | $8.00 | /product/mug/\nPin | $2.50 | /product/pin/\n"},
        {"markup in capitals: the parser gives its names in lower case",
         page_with(R"(<DIV CLASS="grid"><DIV CLASS="Card"><A HREF="/p/a"><H3>Alpha</H3></A><SPAN STYLE="DISPLAY: NONE">$1</SPAN>
           <SPAN CLASS="PRICE">$5</SPAN></DIV><DIV CLASS="Card"><A HREF="/p/b"><H3>Beta</H3></A><S>$9</S> <B>$7</B></DIV></DIV>)"),
         "Alpha | $5 | /p/a\nBeta | $7 | /p/b\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(products_of(c.html), c.expected) << c.what;
    }
}

TEST(ShopProducts, NothingThatIsNoProduct)
{
    const Case cases[] = {
        {"a menu of product categories", category_menu, "null"},
        {"a row of category tiles without prices", category_tiles, "null"},
        {"an article", page_with("<article><h1>Spring</h1><p>It costs $5 to enter.</p><p>See <a href=\"/a\">more</a>.</p></article>"), "null"},
        {"an empty page", "", "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(products_of(c.html), c.expected) << c.what;
    }
}

TEST(ShopProducts, StructuredData)
{
    const Case cases[] = {
        {"JSON-LD ItemList elements and a Product in @graph", jsonld_item_list,
         "Field Notebook | 12.00 EUR | https://shop.example/p/notebook\n"
         "Fountain Pen | <no-price> | https://shop.example/p/pen\n"
         "Ink Bottle | 4 - 9.5 EUR | /p/ink\n"},
        {"JSON-LD beside the cards: a product both give is its card; one only the block gives is added",
         jsonld_beside_cards,
         "Brass Clip | 3 EUR | https://shop.example/p/clip\n"
         "Field Notebook | 12,00 € | /p/notebook\n"
         "Fountain Pen | 30,00 € | /p/pen\n"},
        {"microdata Product: its own name, not the brand's; the offer's price", microdata_products,
         "Steel Kettle | 49.00 CHF | /p/kettle\n"},
        {"a JSON-LD block nested too deep is passed over",
         page_with("", "<script type=\"application/ld+json\">" + repeated("[", 5000) +
                           "{\"@type\":\"Product\",\"name\":\"Deep\",\"url\":\"/d\"}" + repeated("]", 5000) + "</script>"),
         "null"},
        {"a broken JSON-LD block is passed over",
         page_with("", R"(<script type="application/ld+json">{"@type":"Product","name":"Half",</script>)"), "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(products_of(c.html), c.expected) << c.what;
    }
}

// Pages built to make the card search grow with the square of the page. The sanitizer build
// runs these too; they only have to finish and give the right count.
TEST(ShopProducts, HostilePagesFinish)
{
    std::string wide;
    for (int i = 0; i < 5000; ++i) {
        wide += "<div class=\"c\"><a href=\"/p/" + std::to_string(i) + "\"><b>Item " + std::to_string(i) +
                "</b></a><span>$" + std::to_string(i % 90 + 1) + ".00</span></div>";
    }
    const auto wide_products = [&] {
        return shop_products((page_with("<div>" + wide + "</div>")));
    }();
    ASSERT_TRUE(wide_products.has_value());
    EXPECT_EQ(wide_products->size(), 5000U);
    EXPECT_EQ(wide_products->back().name, "Item 4999");
    EXPECT_EQ(wide_products->back().price, "$50.00");

    // 255 levels, each a block with a price, a link and the next level inside, beside a block
    // of the same shape: every level looks like a group of two cards.
    std::string deep;
    for (int level = 0; level < 255; ++level) {
        deep += "<div class=\"c\"><a href=\"/p/" + std::to_string(level) + "\"><span class=\"title\">Level</span></a><span>$1</span>"
                "<div class=\"c\"><a href=\"/q/" + std::to_string(level) + "\">Side</a><span>$2</span></div>";
    }
    deep += repeated("</div>", 255);
    const auto deep_products = shop_products((page_with(deep)));
    // Only the innermost pair is a group of cards: every outer level holds cards. (How deep the
    // innermost is depends on the parser's depth limit.)
    ASSERT_TRUE(deep_products.has_value());
    ASSERT_EQ(deep_products->size(), 2U);
    EXPECT_EQ((*deep_products)[0].name + " " + (*deep_products)[0].price, "Side $2");
    EXPECT_EQ((*deep_products)[1].name + " " + (*deep_products)[1].price, "Level $1");
    const int side_level = std::stoi((*deep_products)[0].url.substr(3));
    EXPECT_EQ((*deep_products)[1].url, "/p/" + std::to_string(side_level + 1));

    // Nested name candidates and microdata items, each name holding all the items after it:
    // every item's name is the one text at the bottom, so the products without links are one
    // entry.
    const std::string nested = page_with(repeated("<div itemscope itemtype=\"http://schema.org/Product\"><span class=\"product-title\" itemprop=\"name\"><i></i>", 120) +
                                         "x $1" + repeated("</span></div>", 120));
    EXPECT_EQ(listed(shop_products((nested))),
              "x $1 | <no-price> | <no-link>\n");
}
