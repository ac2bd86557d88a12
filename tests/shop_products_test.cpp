// The products of --products=auto on small pages, one behaviour each: the shop systems' card
// grids, a hand-made grid, copies of a card, names, links and prices as numbers, things that are
// no products, structured data, and pages built to make the card search slow.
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
    // Both arguments are pasted in as they are, without escaping, so they can hold any markup.
    // Text for the head goes after the charset and the title. The title is "Shop" on every page
    // built here; a test that needs another title brings its own helper. The language case further
    // down searches the result for the literal "<head>" and puts its own html tag before it. If
    // that tag were written with an attribute, find would return npos and substr would throw.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Shop</title>" + std::string{head} +
           "</head><body>" + std::string{body} + "</body></html>";
}

// Where the pages come from: their links resolve against it.
constexpr std::string_view page_url = "https://shop.example/list";
constexpr std::string_view page_origin = "https://shop.example";

// One line "name | price | url | amount currency" per product (a missing amount or currency is
// "-", a url on the page's own site is shown from its path), or "null": a failing case shows the
// whole list.
std::string listed(const std::optional<std::vector<Product>>& products)
{
    // No list and an empty list stay apart here: a missing vector gives "null", while an engaged
    // but empty one falls through the loop and gives an empty string. The cases that expect "null"
    // therefore demand that no list is reported at all.
    if (!products) {
        return "null";
    }
    std::string lines;
    for (const Product& product : *products) {
        // The view borrows from the product in the list, which outlives this turn of the loop, so
        // the prefix can be cut without a copy until the line is put together.
        const std::string_view url = product.url;
        // Only the amount and the currency are replaced by "-" here. The markers <no-price> and
        // <no-link> in the expected texts are what the product itself holds in its price and url.
        // The price is the text as reported and the amount its numeric reading, so one line checks
        // both: "€29,00" beside "29.00 EUR". Each line ends in a line break, the last one too, and
        // an expected text without it fails.
        lines += product.name + " | " + product.price + " | " +
                 std::string{url.starts_with(page_origin) ? url.substr(page_origin.size()) : url} + " | " +
                 product.amount.value_or("-") + " " + product.currency.value_or("-") + "\n";
    }
    return lines;
}

// The products --products=auto finds on the page, fetched from page_url.
std::optional<std::vector<Product>> shop_products(std::string_view html)
{
    // The same address goes in for both address arguments, so the tests here never set them apart.
    // Only the products member is asked for; the other report members keep their defaults. The
    // page is parsed anew on each call, so no case can affect another.
    return extract_report(page_url, page_url, parse_page(html), ReportMembers{.products = ProductsMode::shop}).products;
}

// The tables compare this one text instead of single fields, so an extra product, a lost one or a
// changed order fails as surely as a wrong price. The test of the very large page calls
// shop_products itself and checks the count and the last entry.
std::string products_of(std::string_view html)
{
    return listed(shop_products(html));
}

// One row of a table test. The row owns its page, because many pages are put together on the spot,
// but it only points to its two texts. These must outlive the table: string literals do, and so
// does a local string declared before the table and not changed afterwards.
struct Case {
    const char* what;
    std::string html;
    // Compared with a std::string, so the characters are compared and not the pointers.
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

// The first card holds its old price twice: once in price__regular without any strike-through,
// then again in an s element, and only after that the sale price. Taking the first price in the
// card would give $60.00 instead of $48.00. The second card has nothing but price__regular, so
// that block cannot simply be ignored either: its "From $25.00 USD" is kept as the price text,
// with 25.00 as the amount.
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

// The class "product" sits on the list item, on the image link, on the details block and on the
// name, so the class alone does not tell where a card begins. Each card links to its page twice,
// and the first also has a wish-list link that must not become its url. The price labels stand in
// spans beside the prices, and the decimal comma in "€29,00" has to be read as 29.00.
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

// These tiles share the list's class and the item class "product" with the WooCommerce grid above,
// and have links, images and headings as well. What they lack is a price anywhere: the only
// numbers are counts such as "(4)". In the WooCommerce grid the Pennant has no price either, but
// it stands among priced cards and stays. Here no tile has one, and no list is expected.
const std::string category_tiles = page_with(R"(
<ul class="products columns-3">
  <li class="product-category product"><a href="/c/hoodies/"><img src="h.jpg" alt="Hoodies"><h2>Hoodies <mark class="count">(4)</mark></h2></a></li>
  <li class="product-category product"><a href="/c/caps/"><img src="c.jpg" alt="Caps"><h2>Caps <mark class="count">(3)</mark></h2></a></li>
  <li class="product-category product"><a href="/c/mugs/"><img src="m.jpg" alt="Mugs"><h2>Mugs <mark class="count">(7)</mark></h2></a></li>
</ul>)");

// A cart line has a name, a link and a price, just as a card has. The cart's hoodie and cap are
// not on the shelf, so a cart that is read by mistake shows up as two more products and is not
// hidden by the merging of copies. The shelf's own class names, "shelf" and "box", belong to no
// shop system.
const std::string mini_cart_beside_grid = page_with(R"(
<div class="widget_shopping_cart"><ul class="cart_list">
  <li class="mini_cart_item"><a href="/product/hoodie/">Hoodie</a> 1 &times; $39.00</li>
  <li class="mini_cart_item"><a href="/product/cap/">Cap</a> 2 &times; $16.00</li>
</ul></div>
<section class="shelf">
  <article class="box"><a href="/product/mug/"><h2>Mug</h2></a><div>$8.00</div></article>
  <article class="box"><a href="/product/pin/"><h2>Pin</h2></a><div>$2.50</div></article>
</section>)");

// The first card has two elements of class "amount" inside one of class "price". Stopping at the
// inner element would give "₹15" and lose the range; the outer one gives "₹15 – ₹20", from which
// the amount is the low end, 15.00. The second card holds a single amount in the same nesting, so
// both forms occur in one grid.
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

// The body is a bare heading, so every product has to come from the two blocks in the head. The
// notebook is typed only as a Thing and counts as an element of the ItemList. The pen has its name
// and url on the ListItem itself and no offer, hence <no-price>. In the graph the WebPage has a
// name but is no product. The ink's offer is inside an array and gives numbers instead of strings:
// 4 and 9.5 become "4.00 - 9.50 EUR", the two spaces in its name become one, and its relative url
// is resolved.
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

// There are two name properties, but the second lies inside the Brand's own itemscope and so
// belongs to the brand, not to the product. The price and the currency are properties of the
// nested Offer. A single item is enough for a list here, whereas a single unmarked card is not.
// The reported price text, "49.00 CHF", is made of the amount and the currency code, since the
// currency appears only in a meta element.
const std::string microdata_products = page_with(R"(
<div itemscope itemtype="https://schema.org/Product">
  <a itemprop="url" href="/p/kettle"><span itemprop="name">Steel Kettle</span></a>
  <span itemprop="brand" itemscope itemtype="https://schema.org/Brand"><span itemprop="name">Acme</span></span>
  <div itemprop="offers" itemscope itemtype="https://schema.org/Offer">
    <meta itemprop="priceCurrency" content="CHF"><span itemprop="price" content="49.00">49.00</span></div>
</div>
<p>Our kettle of the month.</p>)");

// A listing whose microdata cards show the brand in a heading of its own above the name's.
const std::string microdata_brand_cards = page_with(R"(
<div class="products">
  <div class="product-card" itemscope itemtype="https://schema.org/Product"><a href="/p/field-jacket"><img src="1.jpg" alt=""></a>
    <h2 itemprop="brand" itemscope itemtype="https://schema.org/Brand"><span itemprop="name">Stone Island</span></h2>
    <h3 itemprop="name"><a href="/p/field-jacket">Field Jacket</a></h3>
    <div itemprop="offers" itemscope itemtype="https://schema.org/Offer"><span itemprop="price" content="289.00">€289,00</span>
      <meta itemprop="priceCurrency" content="EUR"></div></div>
  <div class="product-card" itemscope itemtype="https://schema.org/Product"><a href="/p/slim-blazer"><img src="2.jpg" alt=""></a>
    <h2 itemprop="brand">Selected Homme</h2>
    <h3 itemprop="name"><a href="/p/slim-blazer">Slim Blazer</a></h3>
    <div itemprop="offers" itemscope itemtype="https://schema.org/Offer"><span itemprop="price" content="99.95">€99,95</span>
      <meta itemprop="priceCurrency" content="EUR"></div></div>
</div>)");

}  // namespace

// The expected lines follow the order of the page. Where a product appears twice, the wording
// shows which copy was used: "Reading Lamp" is from the visible grid, while the hidden list view,
// which comes first, says only "Lamp".
TEST(ShopProducts, FindsTheCardsAShopperSees)
{
    // Several rows mark out when two blocks are one product. An equal link is not enough by
    // itself: the two Book cards agree in name, price and link and still count as two, because
    // they are repeating cards of their own. Copies count once when one of them is in a hidden
    // view or tab, or when both views lie inside one card, as with "One" and "One, the long name",
    // where the first view's name is kept. A change to the merging must satisfy all of these rows
    // together.
    const Case cases[] = {
        {"WooCommerce grid: the sale price, not the struck one; no badge or button text; cards "
         "without a price or without a link keep their places",
         woo_grid,
         "Hoodie with Zipper | $39.00 | /product/hoodie/ | 39.00 USD\n"
         "Beanie | $18.00 | /product/beanie/ | 18.00 USD\n"
         "Pennant | <no-price> | /product/pennant/ | - -\n"
         "Mittens | $12.50 | <no-link> | 12.50 USD\n"},
        {"Shopify grid: labels for screen readers are not shown, compare-at price left out",
         shopify_grid,
         "Linen Shirt | $48.00 USD | /products/linen-shirt | 48.00 USD\n"
         "Wool Scarf | From $25.00 USD | /products/wool-scarf | 25.00 USD\n"},
        {"Magento grid: special price before old price, price labels left out, wish-list link no url",
         magento_grid,
         "Joust Duffle Bag | €29,00 | /joust-duffle-bag.html | 29.00 EUR\n"
         "Strive Shoulder Pack | €32,00 | /strive-shoulder-pack.html | 32.00 EUR\n"},
        {"hand-made grid without shop classes", hand_made_grid,
         "Blue vase | 19,95 € | /p/blue-vase | 19.95 EUR\nClay bowl | 12,50 € | /p/clay-bowl | 12.50 EUR\n"
         "Tea cup | 8,00 € | /p/tea-cup | 8.00 EUR\n"},
        {"a hidden list view before the grid: each product once, as the grid shows it", grid_and_list_view,
         "Reading Lamp | $30 | /item/lamp | 30.00 USD\nOak Desk | $120 | /item/desk | 120.00 USD\n"},
        {"a hidden second tab of the same products", hidden_tab,
         "One | £5.00 | /p/1 | 5.00 GBP\nTwo | £6.00 | /p/2 | 6.00 GBP\n"},
        {"a price range stays a range, its amount the low end", price_range,
         "Shirt | ₹15 – ₹20 | /p/shirt | 15.00 INR\nSocks | ₹5 | /p/socks | 5.00 INR\n"},
        {"superscript cents: the plain copy for screen readers", superscript_cents,
         "Case A | $ 19.95 | /products/case-a | 19.95 USD\nCase B | $ 24.50 | /products/case-b | 24.50 USD\n"},
        {"the mini cart is no product list", mini_cart_beside_grid,
         "Mug | $8.00 | /product/mug/ | 8.00 USD\nPin | $2.50 | /product/pin/ | 2.50 USD\n"},
        {"markup in capitals: the parser gives its names in lower case",
         page_with(R"(<DIV CLASS="grid"><DIV CLASS="Card"><A HREF="/p/a"><H3>Alpha</H3></A><SPAN STYLE="DISPLAY: NONE">$1</SPAN>
           <SPAN CLASS="PRICE">$5</SPAN></DIV><DIV CLASS="Card"><A HREF="/p/b"><H3>Beta</H3></A><S>$9</S> <B>$7</B></DIV></DIV>)"),
         "Alpha | $5 | /p/a | 5.00 USD\nBeta | $7 | /p/b | 7.00 USD\n"},
        {"a style that names visibility in another property hides nothing",
         page_with(R"(<div class="grid"><div class="card"><a href="/p/a"><h3>Alpha</h3></a>
           <span class="price" style="-webkit-backface-visibility: hidden">$5</span></div><div class="card"><a href="/p/b"><h3>Beta</h3></a>
           <span class="price" style="-webkit-backface-visibility: hidden">$7</span></div></div>)"),
         "Alpha | $5 | /p/a | 5.00 USD\nBeta | $7 | /p/b | 7.00 USD\n"},
        {"cards that all link to one page, repeating as cards do: one product each, same names too",
         page_with(repeated(R"(<div class="col"><div class="product-card"><h3><a href="product-details.html">Book</a></h3>
           <span class="price">£5.00</span></div></div>)", 2) +
                   R"(<div class="col"><div class="product-card"><h3><a href="product-details.html">Atlas</a></h3>
           <span class="price">£7.50</span></div></div>)"),
         "Book | £5.00 | /product-details.html | 5.00 GBP\nBook | £5.00 | /product-details.html | 5.00 GBP\n"
         "Atlas | £7.50 | /product-details.html | 7.50 GBP\n"},
        {"a grid view and a list view of one product inside its card, both to its page, are one card",
         page_with(R"(<div class="grid">)" +
                   repeated(R"(<div class="card"><div class="grid-view"><a href="/p/one"><h3>One</h3></a><b>$5</b></div>
             <div class="list-view"><a href="/p/one"><h3>One, the long name</h3></a><p>About it.</p><b>$5</b></div></div>)", 1) +
                   R"(<div class="card"><div class="grid-view"><a href="/p/two"><h3>Two</h3></a><b>$6</b></div>
             <div class="list-view"><a href="/p/two"><h3>Two, the long name</h3></a><p>About it.</p><b>$6</b></div></div></div>)"),
         "One | $5 | /p/one | 5.00 USD\nTwo | $6 | /p/two | 6.00 USD\n"},
    };
    // EXPECT_EQ lets the loop go on after a failure, so one run reports every broken row. The
    // row's description is added to the message because all rows fail at the same source line.
    for (const Case& c : cases) {
        EXPECT_EQ(products_of(c.html), c.expected) << c.what;
    }
}

// Two cards on a grid, each with `inside` before its own heading and price.
std::string two_cards_with(std::string_view first, std::string_view second)
{
    // The inserted text goes after the image link and before the heading, the place where shops
    // put badges and brand lines. Names, links and prices of the two cards are fixed, so any
    // difference from "Tent" and "Stove" in the result comes from the inserted text. It is pasted
    // as markup and may be empty, which leaves that card as it is. The image's alt text repeats
    // the name in the heading.
    return page_with(R"(<div class="grid"><div class="tile"><a href="/p/1"><img src="1.jpg" alt="Tent"></a>)" +
                     std::string{first} + R"(<h3><a href="/p/1">Tent</a></h3><span class="price">$5</span></div>
      <div class="tile"><a href="/p/2"><img src="2.jpg" alt="Stove"></a>)" +
                     std::string{second} + R"(<h3><a href="/p/2">Stove</a></h3><span class="price">$6</span></div></div>)");
}

// A badge, a ribbon, a rating or a button is never the name; a brand line above it is part of it.
TEST(ShopProducts, NamesAsTheShopperReadsThem)
{
    // What the two cards give when the added text leaves no trace in the name. The rows hold
    // c_str() of this string, so it has to be declared before the table and must not change while
    // the table is in use.
    const std::string plain = "Tent | $5 | /p/1 | 5.00 USD\nStove | $6 | /p/2 | 6.00 USD\n";
    // A brand line is joined to the front of the name with a space, "Hilltop" and "Tent" giving
    // "Hilltop Tent", unless the name holds it already; case does not matter there, as "tent" is
    // not put before "Tent". Microdata cards are different: their name property is used as it
    // stands, so "Stone Island" is not added to "Field Jacket". Texts alike but for a number are
    // ribbons when another heading gives the name, as with "TOP-Hit Nr. 1" and "Nr. 2", but "Tent
    // 2P" and "Tent 3P" are themselves the names and must survive.
    const Case cases[] = {
        {"a ribbon in a heading of its own, numbered per card", two_cards_with("<h2>TOP-Hit Nr. 1</h2>", "<h2>TOP-Hit Nr. 2</h2>"),
         plain.c_str()},
        {"badges without a badge's class", two_cards_with("<h4>Sale</h4>", "<h4 class=\"title\">-20%</h4>"), plain.c_str()},
        {"a rating and a button named as a title", two_cards_with("<h4>★★★★☆ (12)</h4>", "<div class=\"title\">Add to cart</div>"),
         plain.c_str()},
        {"badges inside the name's own element",
         page_with(R"(<div class="grid"><div class="tile"><h3><a href="/p/1"><span>New</span> Tent</a></h3><span>$5</span></div>
           <div class="tile"><h3><a href="/p/2">Stove <i>-20%</i></a></h3><span>$6</span></div></div>)"),
         plain.c_str()},
        {"the brand on its own line above the name",
         two_cards_with("<div class=\"product-brand\">Hilltop</div>", "<span class=\"vendor\">Ember</span>"),
         "Hilltop Tent | $5 | /p/1 | 5.00 USD\nEmber Stove | $6 | /p/2 | 6.00 USD\n"},
        {"a quick-look button over the image, inside the product link",
         page_with(R"(<div class="grid"><div class="tile"><a href="/p/1"><img src="1.jpg" alt=""><span>Quick Look</span></a><a href="/p/1">Tent</a><span>$5</span></div>
           <div class="tile"><a href="/p/2"><img src="2.jpg" alt=""><span>Quick Look</span></a><a href="/p/2">Stove</a><span>$6</span></div></div>)"),
         plain.c_str()},
        {"a brand the name holds already", two_cards_with("<div class=\"brand\">tent</div>", ""), plain.c_str()},
        {"the brand written as a heading above the name's heading",
         two_cards_with("<h2 class=\"product-brand-name\">Hilltop</h2>", "<h2><a href=\"/b/ember\"><span itemprop=\"brand\">Ember</span></a></h2>"),
         "Hilltop Tent | $5 | /p/1 | 5.00 USD\nEmber Stove | $6 | /p/2 | 6.00 USD\n"},
        {"microdata cards: the brand's heading, then the name's: the name as the markup gives it", microdata_brand_cards,
         "Field Jacket | €289,00 | /p/field-jacket | 289.00 EUR\nSlim Blazer | €99,95 | /p/slim-blazer | 99.95 EUR\n"},
        {"microdata cards: a heading the markup says nothing of, then the product's name property",
         page_with(R"(<div class="grid"><div class="tile" itemscope itemtype="https://schema.org/Product"><h4>Outdoor</h4>
           <a href="/p/1"><span itemprop="name">Tent</span></a><span class="price">$5</span></div>
           <div class="tile" itemscope itemtype="https://schema.org/Product"><h4>Kitchen</h4>
           <a href="/p/2"><span itemprop="name">Stove</span></a><span class="price">$6</span></div></div>)"),
         plain.c_str()},
        {"a link that shows only a badge: the image's alt text",
         page_with(R"(<div class="grid"><div class="tile"><a href="/p/1"><img src="1.jpg" alt="Tent"><span>New</span></a>$5</div>
           <div class="tile"><a href="/p/2"><img src="2.jpg" alt="Stove"><span>Sold out</span></a>$6</div></div>)"),
         plain.c_str()},
        {"names apart from the link, alike but for a number, on cards whose links show only images",
         page_with(R"(<div class="grid"><div class="tile"><a href="/p/1"><img src="1.jpg" alt="Front view"></a><h3>Tent 2P</h3><span>$5</span></div>
           <div class="tile"><a href="/p/2"><img src="2.jpg" alt="Side view"></a><h3>Tent 3P</h3><span>$6</span></div></div>)"),
         "Tent 2P | $5 | /p/1 | 5.00 USD\nTent 3P | $6 | /p/2 | 6.00 USD\n"},
        {"headings that are the names, alike but for a number, stay",
         page_with(R"(<div class="grid"><div class="tile"><h3><a href="/p/1">Tent 2P</a></h3><span>$5</span></div>
           <div class="tile"><h3><a href="/p/2">Tent 3P</a></h3><span>$6</span></div></div>)"),
         "Tent 2P | $5 | /p/1 | 5.00 USD\nTent 3P | $6 | /p/2 | 6.00 USD\n"},
    };
    for (const Case& c : cases) {
        // Names are compared together with the link and the price, so a row also fails when a
        // badge such as "-20%" leaves the name alone but ends up in the price.
        EXPECT_EQ(products_of(c.html), c.expected) << c.what;
    }
}

// Links absolute, and the price as an amount and a currency: from the price's code or sign, the
// product's or the page's structured data, the page's language, or the page's other prices.
TEST(ShopProducts, LinksAndPricesAsNumbers)
{
    // The first two arguments both belong to the first card: its href and its price text. The
    // second card is fixed at "/p/2" and "$6" and shows how far a setting reaches. A base href
    // moves its link to the other host and a currency in the structured data turns it into 6.00
    // AUD, but a code written in the first card's own price, "$5.00 CAD", leaves it at 6.00 USD.
    const auto grid = [](std::string_view first, std::string_view second, std::string_view head = "") {
        return page_with("<div class=\"grid\"><div class=\"tile\"><a href=\"" + std::string{first} +
                             "\"><h3>Tent</h3></a> <span class=\"price\">" + std::string{second} +
                             "</span></div><div class=\"tile\"><a href=\"/p/2\"><h3>Stove</h3></a> <span "
                             "class=\"price\">$6</span></div></div>",
                         head);
    };
    // Both separators occur in both roles: "12,50" is 12.50, but "¥1,299" is 1299, and the space
    // in "1 299,50 kr" and the apostrophe in "CHF 1'299.–" only group digits. Decimals follow the
    // currency once it is known: the yen has none, the franc is written out as 1299.00, and "99
    // kr" stays 99 because its currency is unknown. Among the links, "./x/../p/2" against "/list"
    // gives "/p/2", while "?id=3" keeps the path and gives "/list?id=3". A javascript or data
    // address leaves the product in the list with <no-link>.
    const Case cases[] = {
        {"a base href", grid("tent.html", "$5", "<base href=\"https://cdn.shop.example/eu/\">"),
         "Tent | $5 | https://cdn.shop.example/eu/tent.html | 5.00 USD\nStove | $6 | https://cdn.shop.example/p/2 | 6.00 USD\n"},
        {"protocol-relative, a dot segment, a query only",
         page_with(R"(<div class="grid"><div class="c"><a href="//m.shop.example/p/1"><h3>A</h3></a> $1</div>
           <div class="c"><a href="./x/../p/2"><h3>B</h3></a> $2</div><div class="c"><a href="?id=3"><h3>C</h3></a> $3</div></div>)"),
         "A | $1 | https://m.shop.example/p/1 | 1.00 USD\nB | $2 | /p/2 | 2.00 USD\nC | $3 | /list?id=3 | 3.00 USD\n"},
        {"a code after a shared sign", grid("/p/1", "$5.00 CAD"), "Tent | $5.00 CAD | /p/1 | 5.00 CAD\nStove | $6 | /p/2 | 6.00 USD\n"},
        {"a shared sign read by the page's structured data",
         grid("/p/1", "$5", R"(<script type="application/ld+json">{"@type":"Offer","price":"5","priceCurrency":"AUD"}</script>)"),
         "Tent | $5 | /p/1 | 5.00 AUD\nStove | $6 | /p/2 | 6.00 AUD\n"},
        {"a shared sign read by the page's language",
         "<html lang=\"en-CA\">" + grid("/p/1", "$5").substr(grid("/p/1", "$5").find("<head>")),
         "Tent | $5 | /p/1 | 5.00 CAD\nStove | $6 | /p/2 | 6.00 CAD\n"},
        {"kr without a language: no currency",
         page_with(R"(<div class="grid"><div class="c"><a href="/p/1"><h3>A</h3></a> 99 kr</div>
           <div class="c"><a href="/p/2"><h3>B</h3></a> 1 299,50 kr</div></div>)"),
         "A | 99 kr | /p/1 | 99 -\nB | 1 299,50 kr | /p/2 | 1299.50 -\n"},
        {"a bare amount: the currency of the page's other prices",
         page_with(R"(<div class="grid"><div class="c"><a href="/p/1"><h3>A</h3></a> <span class="price">12,50</span></div>
           <div class="c"><a href="/p/2"><h3>B</h3></a> <span class="price">8,00 €</span></div></div>)"),
         "A | 12,50 | /p/1 | 12.50 EUR\nB | 8,00 € | /p/2 | 8.00 EUR\n"},
        {"amounts with a currency's decimals",
         page_with(R"(<div class="grid"><div class="c"><a href="/p/1"><h3>A</h3></a> ¥1,299</div>
           <div class="c"><a href="/p/2"><h3>B</h3></a> CHF 1'299.–</div></div>)"),
         "A | ¥1,299 | /p/1 | 1299 JPY\nB | CHF 1'299 | /p/2 | 1299.00 CHF\n"},
        {"links that lead to no page are none",
         page_with(R"x(<div class="grid"><div class="c"><a href="javascript:void(0)"><h3>A</h3></a> $1</div>
           <div class="c"><a href="/p/2"><h3>B</h3></a> $2</div><div class="c"><a href="/p/3"><h3>C</h3></a> $3</div></div>)x",
                   R"(<script type="application/ld+json">{"@type":"Product","name":"D","url":"data:text/html,x","offers":{"price":4,"priceCurrency":"USD"}}</script>)"),
         "D | $4 | <no-link> | 4.00 USD\nA | $1 | <no-link> | 1.00 USD\nB | $2 | /p/2 | 2.00 USD\nC | $3 | /p/3 | 3.00 USD\n"},
    };
    // A currency taken from elsewhere changes only the numeric part of a line. The price text
    // stays as the page writes it: "12,50" keeps its missing sign although its currency, EUR, was
    // taken from the other card's "8,00 €".
    for (const Case& c : cases) {
        EXPECT_EQ(products_of(c.html), c.expected) << c.what;
    }
}

// Each page but the empty one has something a card search might take hold of: class names of a
// shop, repeated blocks with links, or prices in running text. All of them must give no list at
// all, since even one doubtful product would turn the "null" into a list.
TEST(ShopProducts, NothingThatIsNoProduct)
{
    // The row with one priced block is the counterpart of one_card in the structured data test.
    // The markup is the same, and there it does give a product as soon as the page says that it is
    // a collection, an item list or an offer catalogue. The related posts have prices only inside
    // their titles, as in "under $200", and a date where a card has its price. The last row passes
    // an empty string straight in, without even the html element that page_with would add.
    const Case cases[] = {
        {"a menu of product categories", category_menu, "null"},
        {"a row of category tiles without prices", category_tiles, "null"},
        {"an article", page_with("<article><h1>Spring</h1><p>It costs $5 to enter.</p><p>See <a href=\"/a\">more</a>.</p></article>"), "null"},
        {"an article's paragraphs, each with a link and a price in its text",
         page_with("<article>" +
                   repeated("<p>Today only, the shop sells <a href=\"/deal\">a tent for <strong>$99</strong></a>. "
                            "Shipping is free for everyone, and that is good for nearly half off the price we saw "
                            "last week. Our previous mention was at $120.</p>",
                            1) +
                   "<p>Also on sale: <a href=\"/stove\">the camp stove for <b>$30</b></a>, which we wrote about "
                   "before, and many more deals that you will find below in the rest of this long post.</p></article>"),
         "null"},
        {"a blog's related posts, their titles naming prices",
         page_with(R"(<div class="related"><div class="related-post"><a href="/best-tents"><img src="t.jpg" alt="">
           <h3>The best tents under $200</h3></a><span class="date">May 2</span></div>
           <div class="related-post"><a href="/stoves"><img src="s.jpg" alt=""><h3>Five stoves for $50 or less</h3></a>
           <span class="date">May 9</span></div></div>)"),
         "null"},
        {"one priced block on a page that does not say it is a listing",
         page_with(R"(<ul class="grid"><li class="card"><a href="/p/glass"><h3>Glass teapot</h3></a><span>$29.00</span></li></ul>)"),
         "null"},
        {"an empty page", "", "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(products_of(c.html), c.expected) << c.what;
    }
}

// A page's own controls, panels and headings in blocks shaped like cards: the buy box's panels,
// a share box, the other sellers' box, a review's score. The site's name is its host's, its
// title's or og:site_name's.
TEST(ShopProducts, NoPageFurniture)
{
    // Needed because page_with always sets the title "Shop", and in these cases the title is what
    // gives the site's name. It takes no extra text for the head, so the og:site_name case goes
    // through page_with instead.
    const auto titled = [](std::string_view body, std::string_view title) {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + std::string{title} + "</title></head><body>" +
               std::string{body} + "</body></html>";
    };
    // Most rows mix furniture with something real, so dropping the whole group would fail as well
    // as keeping it. Once the share box and the sellers' box are gone, the protection plan remains
    // as a list of one. The site's name is found at the start of one title, "Shopname.com: ...",
    // and at the end of another, "... | Mixx", and "Gadgetsite" matches "GadgetSite" in spite of
    // the capital. A card named like the page's heading, "Knit Cardigan", is kept. In the
    // microdata row the price text is "43.80 USD", from the meta properties and not from a panel's
    // "$43.80".
    const Case cases[] = {
        {"the options panels beside the buy button",
         page_with(R"(<h1>Knit Cardigan</h1><ul class="panels">
           <li class="panel"><h2>OPTIONS</h2><a href="/p/cardigan?color=navy">Navy</a><span class="price">$43.80</span></li>
           <li class="panel"><h2>Selected Option(s)</h2><a href="/board/ask">Ask us</a><span class="price">$43.80</span></li></ul>)"),
         "null"},
        {"the same panels inside the product's microdata: the product at its own link, not a panel's",
         page_with(R"(<div itemscope itemtype="https://schema.org/Product"><link itemprop="url" href="/p/cardigan">
           <h1 itemprop="name">Knit Cardigan</h1><ul class="panels">
           <li class="panel"><h2>OPTIONS</h2><a href="/p/cardigan?color=navy">Navy</a><span class="price">$43.80</span></li>
           <li class="panel"><h2>Selected Option(s)</h2><a href="/board/ask">Ask us</a><span class="price">$43.80</span></li></ul>
           <div itemprop="offers" itemscope itemtype="https://schema.org/Offer"><meta itemprop="price" content="43.80">
           <meta itemprop="priceCurrency" content="USD"></div></div>)"),
         "Knit Cardigan | 43.80 USD | /p/cardigan | 43.80 USD\n"},
        {"a share box and the other sellers' box, named by the title's site name, beside an add-on",
         titled(R"(<div id="rightCol"><div class="feature"><a title="Share via e-mail" href="/taf/B01"><i class="icon"></i></a><span>Share</span></div>
           <div class="feature"><h5><span>Other Sellers on Shopname</span></h5><a href="/offers/B01"><b>New</b> (3) from $89.00</a></div>
           <div class="feature"><a href="/p/plan">2-Year Protection Plan</a> <span>$23.76</span></div></div>)",
                   "Shopname.com: Hausbell 302S Camcorder with Night Vision"),
         "2-Year Protection Plan | $23.76 | /p/plan | 23.76 USD\n"},
        {"a review's score box, named by og:site_name, beside a retailer's offer",
         page_with(R"(<article><h1>Phone review</h1><div class="scores">
           <div class="box"><h4>Gadgetsite Score</h4><a href="/scoring">How we score</a><span>$610</span></div>
           <div class="box"><h4>Acme Phone 64GB</h4><a href="/p/acme-phone">Buy</a><span>$610</span></div></div></article>)",
                   "<meta property=\"og:site_name\" content=\"GadgetSite\">"),
         "Acme Phone 64GB | $610 | /p/acme-phone | 610.00 USD\n"},
        {"a card named by the site's name alone (an end of the title), not one named as the page's heading",
         titled(R"(<h1>Knit Cardigan</h1><div class="grid"><div class="c"><h3><a href="/help">Mixx</a></h3><span>$37</span></div>
           <div class="c"><h3><a href="/p/cardigan">Knit Cardigan</a></h3><span>$43</span></div>
           <div class="c"><h3><a href="/p/seat">Booster Seat</a></h3><span>$31</span></div></div>)", "Knit Cardigan | Mixx"),
         "Knit Cardigan | $43 | /p/cardigan | 43.00 USD\nBooster Seat | $31 | /p/seat | 31.00 USD\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(products_of(c.html), c.expected) << c.what;
    }
}

// When cards and a block of data describe one product, the card's name and price are the ones
// reported: "Field Notebook", not "Field Notebook A5". They are matched by link, or by name
// without regard to case when the block gives no link, so "Fountain pen" is the card "Fountain
// Pen" at 30.00 and its range of 25.00 to 40.00 is not used. Products that only the block gives
// come before the cards in the list.
TEST(ShopProducts, StructuredData)
{
    // By itself this block gives no list, as the test above expects. The rows that use it add
    // nothing but a statement of what the page is, so the product they expect is owed to that
    // statement alone.
    const std::string one_card = R"(<ul class="grid"><li class="card"><a href="/p/glass"><h3>Glass teapot</h3></a><span>$29.00</span></li></ul>)";
    // A price known only from data is written after the pattern of the cards in its currency. With
    // "12,00 €" on the cards, 3 becomes "3,00 €"; with "€18.00" and "£89.00" on the page, 149 GBP
    // follows the pound card and becomes "£149.00". Without cards it is the amount and the code,
    // "12.00 EUR". The last two pages have empty bodies, so "null" shows that nothing was taken
    // from the block: neither the valid product inside 5000 brackets nor the name "Half" from the
    // object that breaks off.
    const Case cases[] = {
        {"JSON-LD ItemList elements and a Product in @graph", jsonld_item_list,
         "Field Notebook | 12.00 EUR | /p/notebook | 12.00 EUR\n"
         "Fountain Pen | <no-price> | /p/pen | - -\n"
         "Ink Bottle | 4.00 - 9.50 EUR | /p/ink | 4.00 EUR\n"},
        {"JSON-LD beside the cards: a product both give is its card; one only the block gives is added, "
         "its price written as the cards write theirs",
         jsonld_beside_cards,
         "Brass Clip | 3,00 € | /p/clip | 3.00 EUR\n"
         "Field Notebook | 12,00 € | /p/notebook | 12.00 EUR\n"
         "Fountain Pen | 30,00 € | /p/pen | 30.00 EUR\n"},
        {"cards in two currencies: a product only the block gives is written as the cards in its own currency write theirs",
         page_with(R"(<div class="list"><div class="entry"><a href="/p/sock"><h3>Merino Sock</h3></a><span>€18.00</span></div>
           <div class="entry"><a href="/p/runner"><h3>Scree Runner</h3></a><span>£89.00</span></div></div>)",
                   R"(<script type="application/ld+json">{"@type":"Product","name":"Trail Shoe","url":"/p/shoe",
             "offers":{"price":149,"priceCurrency":"GBP"}}</script>)"),
         "Trail Shoe | £149.00 | /p/shoe | 149.00 GBP\nMerino Sock | €18.00 | /p/sock | 18.00 EUR\nScree Runner | £89.00 | /p/runner | 89.00 GBP\n"},
        {"a JSON-LD product without a link that a card shows is that card",
         page_with(R"(<div class="list"><div class="entry"><a href="/p/notebook"><h3>Field Notebook</h3></a><span>12,00 €</span></div>
           <div class="entry"><a href="/p/pen"><h3>Fountain Pen</h3></a><span>30,00 €</span></div></div>)",
                   R"(<script type="application/ld+json">{"@type":"Product","name":"Fountain pen","offers":{"@type":"AggregateOffer",
             "lowPrice":"25.00","highPrice":"40.00","priceCurrency":"EUR"}}</script>)"),
         "Field Notebook | 12,00 € | /p/notebook | 12.00 EUR\nFountain Pen | 30,00 € | /p/pen | 30.00 EUR\n"},
        {"microdata Product: its own name, not the brand's; the offer's price", microdata_products,
         "Steel Kettle | 49.00 CHF | /p/kettle | 49.00 CHF\n"},
        {"one card on a page whose JSON-LD says it is a collection",
         page_with(one_card, R"(<script type="application/ld+json">{"@type":"CollectionPage","name":"Teapots"}</script>)"),
         "Glass teapot | $29.00 | /p/glass | 29.00 USD\n"},
        {"one card on a page whose main entity is an item list",
         page_with(one_card, R"(<script type="application/ld+json">{"@type":"WebPage","mainEntity":{"@type":"ItemList"}}</script>)"),
         "Glass teapot | $29.00 | /p/glass | 29.00 USD\n"},
        {"one card on a page whose microdata says it is an offer catalogue",
         page_with(R"(<div itemscope itemtype="https://schema.org/OfferCatalog">)" + one_card + "</div>"),
         "Glass teapot | $29.00 | /p/glass | 29.00 USD\n"},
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
    // All 5000 cards are siblings in one parent, so comparing each card with every other would
    // take 5000 * 4999 / 2, about 12.5 million, comparisons.
    std::string wide;
    for (int i = 0; i < 5000; ++i) {
        // The number in the link and in the name makes every card a product of its own, so none
        // may be merged with another. Prices run from $1.00 to $90.00 and start again; for the
        // last card 4999 % 90 is 49, which gives the $50.00 checked below.
        wide += "<div class=\"c\"><a href=\"/p/" + std::to_string(i) + "\"><b>Item " + std::to_string(i) +
                "</b></a><span>$" + std::to_string(i % 90 + 1) + ".00</span></div>";
    }
    const auto wide_products = [&] {
        return shop_products(page_with("<div>" + wide + "</div>"));
    }();
    // This has to be an ASSERT, because the checks after it dereference the optional. A failure
    // ends the test here instead of reading a list that is not there.
    ASSERT_TRUE(wide_products.has_value());
    // The exact count shows that no card is lost, merged or cut off by a limit on the way; the two
    // checks of the last entry show that the order of the page is kept to the end.
    EXPECT_EQ(wide_products->size(), 5000U);
    EXPECT_EQ(wide_products->back().name, "Item 4999");
    EXPECT_EQ(wide_products->back().price, "$50.00");

    // 255 levels, each a block with a price, a link and the next level inside, beside a block
    // of the same shape: every level looks like a group of two cards.
    std::string deep;
    for (int level = 0; level < 255; ++level) {
        // The first div is left open, so the next level is nested inside it, while the small
        // "Side" block is closed at once. The Side of level k and the block of level k + 1 are
        // thus siblings with the same class, each with a link and a price, and form the pair that
        // looks like two cards. The links differ, /q/ for a side and /p/ for a level, so the
        // result tells which pair was chosen.
        deep += "<div class=\"c\"><a href=\"/p/" + std::to_string(level) + "\"><span class=\"title\">Level</span></a><span>$1</span>"
                "<div class=\"c\"><a href=\"/q/" + std::to_string(level) + "\">Side</a><span>$2</span></div>";
    }
    // Closes the one div that each level left open.
    deep += repeated("</div>", 255);
    const auto deep_products = shop_products(page_with(deep));
    // Only the innermost pair is a group of cards: every outer level holds cards. (How deep the
    // innermost is depends on the parser's depth limit.)
    ASSERT_TRUE(deep_products.has_value());
    // An ASSERT again, as both entries are read by index below. More than two would mean that an
    // outer level, which holds cards itself, was also taken for a card.
    ASSERT_EQ(deep_products->size(), 2U);
    EXPECT_EQ((*deep_products)[0].name + " " + (*deep_products)[0].price, "Side $2");
    EXPECT_EQ((*deep_products)[1].name + " " + (*deep_products)[1].price, "Level $1");
    // These products do not go through listed, so the url is the full address and not the
    // shortened path.
    const std::string side = (*deep_products)[0].url;
    // The prefix is checked first because the next line cuts off its length and turns the rest
    // into a number. With any other address std::stoi could throw or read a wrong number; the
    // address is added to the message to show what came instead.
    ASSERT_TRUE(side.starts_with("https://shop.example/q/")) << side;
    const int side_level = std::stoi(side.substr(std::string_view{"https://shop.example/q/"}.size()));
    // The two entries must be true siblings, whatever depth the parser reached: if the side is
    // /q/k, the block beside it is the next level, /p/k+1. A side numbered 100, for example, goes
    // with level 101.
    EXPECT_EQ((*deep_products)[1].url, "https://shop.example/p/" + std::to_string(side_level + 1));

    // Nested name candidates and microdata items, each name holding all the items after it:
    // every item's name is the one text at the bottom, so the products without links are one
    // entry.
    const std::string nested = page_with(repeated("<div itemscope itemtype=\"http://schema.org/Product\"><span class=\"product-title\" itemprop=\"name\"><i></i>", 120) +
                                         "x $1" + repeated("</span></div>", 120));
    // Each name span holds all the items after it, so reading every name from scratch would pass
    // over 120 + 119 + ... + 1 = 7260 spans. The "$1" at the bottom is part of the name's text and
    // there is no offer, so it appears in the name while the price stays <no-price>.
    EXPECT_EQ(listed(shop_products(nested)), "x $1 | <no-price> | <no-link> | - -\n");
}
