// --preview: each member from each of its sources, and the order in which the sources are tried.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "page_metadata.h"
#include "preview.h"
#include "preview_dates.h"
#include "structured_data.h"

namespace {

// Every case is read as if its page came from this address, so relative references in the tables
// resolve against it. "/story" keeps only scheme and host, "../img/a.jpg" climbs from /2024/05/ to
// /2024/img/a.jpg, and "//cdn.example.net/t.jpg" takes only "https:". The host matters too: the
// title rows about an og:title that only names the site carry no og:site_name, so the host is the
// only other hint of the site's name. A changed host or path changes expected values in most
// tables.
constexpr std::string_view final_url = "https://news.example.com/2024/05/story.html";

using Member = std::optional<std::string> Preview::*;

// One page and the one member expected of it. The tables fill this aggregate by position, so the
// order of the fields is part of every row; a new field belongs at the end with a default, as
// html_attributes has, or the existing rows no longer line up.
struct Case {
    const char* name;
    std::string markup;  // the page's head and body, as a page writes them
    // A pointer to a data member lets one table ask for different members row by row, as the
    // video, logo and alt table does, while one comparison in check serves them all. Only members
    // of type std::optional<std::string> fit the Member alias.
    Member member;
    // std::nullopt means the member must be absent. That differs from an empty string: an optional
    // holding "" does not compare equal to an empty optional, so a source that yields blank text
    // cannot pass as a missing one.
    std::optional<std::string> want;
    // Pasted straight after "<html", so a value has to begin with a blank: " lang=\"en-GB\"" gives
    // <html lang="en-GB">, and the default leaves a plain <html>. As a view it does not own its
    // text; the rows pass literals, which outlive the case.
    std::string_view html_attributes = "";
};

// Runs the whole chain for one page: parse, read the metadata, read the structured data, extract.
// A failing row may therefore have its cause in any of the four steps, not just in the last one.
// The document and both intermediate results are locals that stay alive until extract_preview has
// returned.
Preview preview_of(const Case& c)
{
    // The head is opened but never closed here. HTML parsing ends it by itself at the first tag
    // that cannot stand in a head, so a row may give head elements alone or go on with its own
    // <body>. The charset declaration makes the bytes written as \xE2 and the like in some rows
    // read as UTF-8. The attributes are turned into a std::string because a string_view cannot be
    // joined to a string with +.
    const std::string page = "<!DOCTYPE html><html" + std::string{c.html_attributes} +
                             "><head><meta charset=\"utf-8\">" + c.markup + "</html>";
    const Document document = parse_page(page);
    // The page's address enters the chain only here. The two later calls get no URL of their own,
    // so whatever they need of it has to come through the metadata, which is why this step
    // precedes both.
    const PageMetadata metadata = read_page_metadata(document, final_url);
    const StructuredData data = read_structured_data(document, metadata);
    return extract_preview(document, metadata, data);
}

// Each row gets its own page and its own run of the chain, so rows share no state and their order
// in a table carries no meaning. EXPECT_EQ, unlike ASSERT_EQ, lets the loop go on after a failure,
// so one run reports every row that fails.
void check(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // All rows fail on the same source line, so the trace is what tells them apart. It lasts
        // until the end of this iteration, which keeps one row's name out of the next row's
        // messages.
        SCOPED_TRACE(c.name);
        // Both sides are optionals: they are equal when both are empty or when both hold the same
        // text, so one comparison covers rows that want a value and rows that want none. The
        // temporary Preview lives until the full expression ends, long enough for its member to be
        // compared.
        EXPECT_EQ(preview_of(c).*(c.member), c.want);
    }
}

// Puts the JSON into the script element exactly as given, with no escaping, so a row's text must
// not hold "</script". HTML does not decode character references inside a script: the headline
// "Head &amp; line" reaches the JSON reader still encoded, and the expected "Head & line" needs a
// decoding step after parsing. The result is a std::string, which lets rows join it with + to
// literals on either side; two bare literals could not be joined that way.
std::string jsonld(std::string_view json)
{
    return "<script type=\"application/ld+json\">" + std::string{json} + "</script>";
}

TEST(Preview, Url)
{
    const Member url = &Preview::url;
    check({
        {"canonical, relative", R"(<link rel="canonical" href="/story"><meta property="og:url" content="/og">)", url,
         "https://news.example.com/story"},
        {"canonical among other rel tokens", R"(<link rel="alternate Canonical" href="https://a.example/x">)", url,
         "https://a.example/x"},
        {"og:url", R"(<meta property="og:url" content="https://news.example.com/s">)", url, "https://news.example.com/s"},
        {"a canonical that is no web URL", R"(<link rel="canonical" href="javascript:void"><meta property="og:url" content="/og">)",
         url, "https://news.example.com/og"},
        {"the final URL", "<title>t</title>", url, std::string{final_url}},
        {"against the base element", R"(<base href="https://m.example.org/x/"><link rel="canonical" href="y">)", url,
         "https://m.example.org/x/y"},
    });
}

// A row fixes the order of two sources only when its page carries both. Here og:title beats
// twitter:title, and each of twitter:title, JSON-LD, microdata, meta title and Dublin Core beats
// the title element, which itself precedes the h1. An empty value, or one that only names the
// site, passes its turn. That last rule has an exception: when the title element says the same
// name, as in "Welcome to Example Wholesale", the page is the site's own and the name stands.
TEST(Preview, Title)
{
    // The row with numeric references needs two rounds of decoding. The parser turns "&amp;#153;"
    // into "&#153;", and the preview then reads that as HTML does: 153 becomes the trade mark
    // sign, bytes E2 84 A2, while 0 and 1114112, one past the last code point U+10FFFF, become
    // U+FFFD, bytes EF BF BD. "&#;" has no digits and stays as text, and "AT&amp;T" is already
    // "AT&T" after the first round.
    const Member title = &Preview::title;
    // Several rows differ in one detail that decides the result. Products A and B make a list, so
    // the title element wins, but A given twice, once with a sku, is one entity. The same product
    // markup loses with the canonical "/" and wins with "/teapot". Commas alone do not make
    // keywords: the list of pet supplies and the sentence about apples both have six parts, and
    // only the first gives way to the h1.
    check({
        {"Open Graph first", R"(<meta property="og:title" content=" OG  title "><meta name="twitter:title" content="TW"><title>T</title>)",
         title, "OG title"},
        {"an empty og:title passed over", R"(<meta property="og:title" content=" "><meta name="twitter:title" content="TW">)",
         title, "TW"},
        {"twitter:title as a property", R"(<meta property="twitter:title" content="TW"><title>T</title>)", title, "TW"},
        {"a numeric reference left in the title, as HTML reads it",
         R"(<meta property="og:title" content="Stool - Room Essentials&amp;#153; &amp;#0; &amp;#; AT&amp;T &amp;#1114112;">)", title,
         "Stool - Room Essentials\xE2\x84\xA2 \xEF\xBF\xBD &#; AT&T \xEF\xBF\xBD"},
        {"an og:title that only names the site", R"(<meta property="og:title" content="Example Wholesale"><title>Massage Table</title>)",
         title, "Massage Table"},
        {"the site's name on its own page",
         R"(<meta property="og:title" content="Example Wholesale"><title>Welcome to Example Wholesale</title>)", title,
         "Example Wholesale"},
        {"a longer og:title that begins with the site's name",
         R"(<meta property="og:title" content="Example shows its new kettle"><title>Kettle</title>)", title,
         "Example shows its new kettle"},
        {"JSON-LD headline", jsonld(R"({"@type":"NewsArticle","headline":"Head &amp; line","name":"N"})") + "<title>T</title>",
         title, "Head & line"},
        {"JSON-LD web page's name",
         jsonld(R"({"@graph":[{"@type":"Organization","name":"Org"},{"@type":"WebPage","name":"Page"}]})") + "<title>T</title>",
         title, "Page"},
        {"JSON-LD: the web page's mainEntity",
         jsonld(R"({"@type":"WebPage","name":"Page","mainEntity":{"@type":"Article","headline":"Main"}})"), title, "Main"},
        {"JSON-LD: a list of products is no main entity",
         jsonld(R"([{"@type":"Product","name":"A"},{"@type":"Product","name":"B"}])") + "<title>Shoes</title>", title,
         "Shoes"},
        {"JSON-LD: the same product twice is one",
         jsonld(R"({"@type":"Product","name":"A"})") + jsonld(R"({"@type":"Product","name":"A","sku":"1"})"), title, "A"},
        {"JSON-LD: an organization alone is no main entity", jsonld(R"({"@type":"Organization","name":"Org"})") + "<title>T</title>",
         title, "T"},
        {"microdata headline",
         R"(<body><article itemscope itemtype="https://schema.org/BlogPosting"><h2 itemprop="headline">Micro</h2></article><title>T</title>)",
         title, "Micro"},
        {"meta title", R"(<meta name="title" content="Meta"><title>T</title>)", title, "Meta"},
        {"Dublin Core title", R"(<meta name="DC.title" content="DC"><title>T</title>)", title, "DC"},
        {"the title element, collapsed", "<title>\n  Blue\n   shoes &amp; socks </title>", title, "Blue shoes & socks"},
        {"an SVG picture's title is not the page's",
         "<body><svg><title>Icon</title></svg><h1>Heading</h1>", title, "Heading"},
        {"the first h1", "<body><h1> The <em>heading</em> </h1><h1>Second</h1>", title, "The heading"},
        {"a home page's featured product is no title",
         R"(<link rel="canonical" href="/">)" + jsonld(R"({"@type":"Product","name":"Teapot"})") + "<title>Harbour Ceramics</title>",
         title, "Harbour Ceramics"},
        {"a product page's product is",
         R"(<link rel="canonical" href="/teapot">)" + jsonld(R"({"@type":"Product","name":"Teapot"})") + "<title>Shop</title>",
         title, "Teapot"},
        {"a review's headline is not the page's",
         R"(<title>Blue kettle</title><body><div itemscope itemtype="https://schema.org/Review"><h4 itemprop="headline">Great!</h4></div>)",
         title, "Blue kettle"},
        {"a footer widget's name is not the page's",
         R"(<title>Blue kettle</title><body><div class="site-footer"><div itemscope itemtype="http://schema.org/WebPage"><span itemprop="name">Trusted Shop</span></div></div>)",
         title, "Blue kettle"},
        {"an h1 without its item number",
         R"(<body><h1>Blue <em>kettle</em> <span class="item-number">Item # 101095</span></h1>)", title, "Blue kettle"},
        {"the name before a headline when the title element says the name",
         jsonld(R"({"@type":"Article","name":"New Zealand","headline":"constitutional monarchy in Oceania"})") +
             "<title>New Zealand - Wikipedia</title>",
         title, "New Zealand"},
        {"a microdata name the h1 says before the item's headline",
         R"(<body><article itemscope itemtype="https://schema.org/Article"><h1 itemprop="name">Kauri</h1><p itemprop="headline">A giant of the northern forests</p></article>)",
         title, "Kauri"},
        {"a meta title of search keywords passes the turn",
         R"(<meta name="title" content="Pet Supplies, Pet Store, Discount Pet Supply, Dog Supplies, Healthy Pets"><title>Sexy Beast Fragrance</title>)",
         title, "Sexy Beast Fragrance"},
        {"a title element of them gives way to the h1",
         "<title>pet food, dog food, cat food, bird seed, fish flakes, pet meds</title><body><h1>Bird seed mix</h1>", title,
         "Bird seed mix"},
        {"a place's commas are no keywords", "<title>Chora, Mykonos, Cyclades, Greece</title><body><h1>Chora</h1>", title,
         "Chora, Mykonos, Cyclades, Greece"},
        {"nor a sentence's", "<title>Apples, pears and plums from the orchard, picked by hand, packed, shipped, eaten today</title><body><h1>Fruit</h1>",
         title, "Apples, pears and plums from the orchard, picked by hand, packed, shipped, eaten today"},
        {"nothing", "<body><p>text</p>", title, std::nullopt},
    });
}

// The rows place og:description, twitter:description and JSON-LD each ahead of the meta
// description, with a web page's description used when the article beside it has none. Body
// paragraphs never stand in: a page with only a paragraph expects no description. A placeholder
// such as "TBD" or "N/A" counts as missing, so the next source gets its turn, and if that holds
// "tbd." as well the result is empty.
TEST(Preview, Description)
{
    // Several parts are joined with a blank, each said once: "First part.", "Second part.", "First
    // part." gives "First part. Second part." A part held inside another is dropped as well, so
    // "Boils fast." disappears beside "Boils fast. Steel body." A description that merely repeats
    // the item's name is passed over, and that comparison has to ignore case and the closing full
    // stop, since "blue kettle." must match "Blue Kettle".
    const Member description = &Preview::description;
    // The tag rows keep text cleaning from going too far. After parsing, one value reads
    // "<p>Atomic <b>c</b>lock</p><br><br/>Please note": the b tags must vanish without leaving a
    // blank, or "clock" falls apart, while the paragraph end and the breaks must leave one.
    // Deleting everything between "<" and ">" would ruin "I <3 it: a < b > c, <pre>" and "The <p>
    // element and the <br> element", which have to come through unchanged.
    check({
        {"Open Graph first", R"(<meta property="og:description" content="OG"><meta name="description" content="D">)",
         description, "OG"},
        {"Twitter", R"(<meta name="twitter:description" content="TW"><meta name="description" content="D">)", description, "TW"},
        {"JSON-LD", jsonld(R"({"@type":"Article","description":"LD"})") + R"(<meta name="description" content="D">)",
         description, "LD"},
        {"JSON-LD: the web page's when the article has none",
         jsonld(R"({"@graph":[{"@type":"Article","headline":"A"},{"@type":"WebPage","description":"Page's"}]})"), description,
         "Page's"},
        {"microdata", R"(<body><div itemscope itemtype="http://schema.org/Article"><p itemprop="description">MD</p></div>)",
         description, "MD"},
        {"meta description, collapsed", "<meta name=\"Description\" content=\"  one\n two  \">", description, "one two"},
        {"Dublin Core", R"(<meta name="dc.description" content="DC">)", description, "DC"},
        {"every part of a JSON-LD description, each once",
         jsonld(R"({"@type":"Article","description":["First part.","Second part.","First part."]})"), description,
         "First part. Second part."},
        {"every description element of a microdata item, in order",
         R"(<body><div itemscope itemtype="http://schema.org/Product"><h1 itemprop="name">Kettle</h1><p itemprop="description">Boils fast.</p><p>Price</p><ul itemprop="description"><li>Steel</li> <li>1.7 l</li></ul></div>)",
         description, "Boils fast. Steel 1.7 l"},
        {"a description part that another holds, said once",
         R"(<body><div itemscope itemtype="http://schema.org/Product"><meta itemprop="description" content="Boils fast."><p itemprop="description">Boils fast. Steel body.</p></div>)",
         description, "Boils fast. Steel body."},
        {"an og:description that is only the site's name",
         R"(<meta property="og:site_name" content="2Brows"><meta property="og:description" content="2Brows"><meta name="description" content="Brow pencils">)",
         description, "Brow pencils"},
        {"a JSON-LD description that only repeats the name",
         jsonld(R"({"@type":"Product","name":"Blue Kettle","description":"blue kettle."})") + R"(<meta name="description" content="D">)",
         description, "D"},
        {"a microdata one that does",
         R"(<meta name="description" content="D"><body><div itemscope itemtype="http://schema.org/Article"><h1 itemprop="name">K</h1><p itemprop="description">K</p></div>)",
         description, "D"},
        {"a placeholder is no description",
         R"(<meta property="og:description" content="TBD"><meta name="description" content="tbd.">)", description,
         std::nullopt},
        {"a placeholder passed over", R"(<meta property="og:description" content="N/A"><meta name="description" content="D">)",
         description, "D"},
        {"tags left in the text as text",
         R"(<meta property="og:description" content="&lt;p&gt;Atomic &lt;b&gt;c&lt;/b&gt;lock&lt;/p&gt;&lt;br&gt;&lt;br/&gt;Please note">)",
         description, "Atomic clock Please note"},
        {"angle brackets that are no tags",
         R"(<meta property="og:description" content="I &lt;3 it: a &lt; b &gt; c, &lt;pre&gt;">)", description,
         "I <3 it: a < b > c, <pre>"},
        {"a tag the text mentions", R"(<meta property="og:description" content="The &lt;p&gt; element and the &lt;br&gt; element">)",
         description, "The <p> element and the <br> element"},
        {"line breaks left in the text", R"(<meta property="og:description" content="Fine chocolate. &lt;br&gt; &lt;BR/&gt;Please note">)",
         description, "Fine chocolate. Please note"},
        {"a numeric reference left in the text", R"(<meta property="og:description" content="Bestseller&amp;#58; the universe&amp;#x21;">)",
         description, "Bestseller: the universe!"},
        {"nothing", "<body><p>A paragraph is no description.</p>", description, std::nullopt},
    });
}

// Sources named in the head or in structured data are tried first, and the images of the body
// serve only when those give nothing. A value has to resolve to a web address: data: and
// javascript: values are passed over, and in the JSON-LD array "data:x" is skipped so that
// "/1.jpg" wins. An image may also be an object or an @id that points to another node of the
// graph, as "#primary" does, and it must be followed to its contentUrl.
TEST(Preview, Image)
{
    // In the row with ten body images only the last is acceptable, and its src is a data:
    // placeholder, so the address comes from data-src. Place counts as well as order: the picture
    // beside the h1 beats an earlier banner, yet when the headline's neighbours are only a flag
    // and a badge, the page's first content image is used. A header inside an article is content,
    // while a header directly in the body is not.
    const Member image = &Preview::image;
    // Words that mark junk must match as whole words, not as runs of letters. "resort-pool" holds
    // "sort", "lead" and "shadow" hold "ad", "catalogo" holds "logo" and "image-preview" holds
    // "review", and all of these are still content. A capital starts a new word, so "vippsLogo"
    // does count as a logo. The class "has-cart" on the body must not condemn the whole page,
    // although "mini-cart" on a div does rule out the image inside it.
    check({
        {"og:image, relative", R"(<meta property="og:image" content="../img/a.jpg"><meta name="twitter:image" content="/t.jpg">)",
         image, "https://news.example.com/2024/img/a.jpg"},
        {"a data: og:image is no image", R"(<meta property="og:image" content="data:image/png;base64,AA=="><meta name="twitter:image" content="/t.jpg">)",
         image, "https://news.example.com/t.jpg"},
        {"a javascript: og:image is no image", R"(<meta property="og:image" content="javascript:alert"><meta property="og:image:secure_url" content="https://c.example/s.jpg">)",
         image, "https://c.example/s.jpg"},
        {"twitter:image:src", R"(<meta name="twitter:image:src" content="//cdn.example.net/t.jpg">)", image,
         "https://cdn.example.net/t.jpg"},
        {"JSON-LD ImageObject", jsonld(R"({"@type":"NewsArticle","image":{"@type":"ImageObject","url":"/ld.jpg"}})"), image,
         "https://news.example.com/ld.jpg"},
        {"JSON-LD image by @id",
         jsonld(R"({"@graph":[{"@type":"WebPage","primaryImageOfPage":{"@id":"#primary"}},{"@type":"ImageObject","@id":"#primary","contentUrl":"/p.jpg"}]})"),
         image, "https://news.example.com/p.jpg"},
        {"JSON-LD image array", jsonld(R"({"@type":"Product","image":["data:x","/1.jpg","/2.jpg"]})"), image,
         "https://news.example.com/1.jpg"},
        {"microdata", R"(<body><div itemscope itemtype="https://schema.org/Recipe"><img itemprop="image" src="/r.jpg" width="10"></div>)",
         image, "https://news.example.com/r.jpg"},
        {"image_src link", R"(<link rel="image_src" href="/src.jpg"><body><img src="/content.jpg">)", image,
         "https://news.example.com/src.jpg"},
        {"the first content image",
         R"(<body><header><img src="/masthead.jpg"></header><nav><img src="/nav.jpg"></nav>)"
         R"(<img src="/img/site-logo.png"><img src="/i.png" class="icon"><img src="/p.gif" width="1" height="1">)"
         R"(<img src="/a.svg"><img src="/h.jpg" style="display:none"><img src="/x.jpg" alt="Author avatar">)"
         R"(<img src="https://ads.example.net/banner.jpg"><img src="data:image/gif;base64,R0l=" data-src="/lazy.jpg" width="800">)",
         image, "https://news.example.com/lazy.jpg"},
        {"an image hidden by visibility or by display written apart",
         R"(<body><img src="/v.jpg" style="visibility: hidden"><img src="/d.jpg" style="DISPLAY :none"><img src="/shown.jpg">)",
         image, "https://news.example.com/shown.jpg"},
        {"an undeclared size counts as content", R"(<body><footer><img src="/f.jpg"></footer><p><img src="/photo.jpg"></p>)",
         image, "https://news.example.com/photo.jpg"},
        {"an article's header is content", R"(<body><header><img src="/site.jpg"></header><article><header><img src="/lead.jpg"></header></article>)",
         image, "https://news.example.com/lead.jpg"},
        {"a sidebar's section and a mini cart are not",
         R"(<body class="has-cart"><aside><section><img src="/widget.jpg"></section></aside><div class="mini-cart"><img src="/c.jpg"></div>)"
         R"(<img src="//cdn.example.net/p_{width}x.jpg"><img src="/p.jpg">)",
         image, "https://news.example.com/p.jpg"},
        {"meta name og:image", R"(<meta name="og:image" content="/named.jpg"><body><img src="/content.jpg">)", image,
         "https://news.example.com/named.jpg"},
        {"an ad in noscript, a sort arrow, a swatch, an ad slot, a pixel",
         R"(<body><noscript><a href="https://ads.example.net/c"><img src="/creative.jpg"></a></noscript>)"
         R"(<table><th><img src="/img/sort-asc.png"></th></table><img src="/i/red.jpg" class="color-swatch">)"
         R"(<div id="ad-slot-1"><img src="/b.jpg"></div><img src="/fb/pixel.gif"><img src="/flags/de.png">)"
         R"(<img src="/img/arrow_right.png"><noscript><img src="/real.jpg"></noscript>)",
         image, "https://news.example.com/real.jpg"},
        {"the picture beside the headline before the page's first",
         R"(<body><div class="promo"><img src="/sale-banner.jpg"></div><div class="story"><h1>T</h1><p><img src="/story.jpg"></p></div>)",
         image, "https://news.example.com/story.jpg"},
        {"junk beside the headline passed over for the page's first content image",
         R"(<body><p><img src="/photo.jpg"></p><div><h1>T</h1><img src="/flags/nz.png"><img src="/img/badge-new.png"></div>)",
         image, "https://news.example.com/photo.jpg"},
        {"a review's photo and a related story's picture are not the page's",
         R"(<body><div class="review"><img src="/customer.jpg"></div><article><h1>T</h1><p>text</p>)"
         R"(<div class="related-posts"><img src="/other-story.jpg"></div></article><p><img src="/photo.jpg"></p>)",
         image, "https://news.example.com/photo.jpg"},
        {"a picture's preview is the page's own",
         R"(<body><div class="review"><img src="/customer.jpg"></div><div class="image-preview"><img src="/kettle.jpg"></div>)",
         image, "https://news.example.com/kettle.jpg"},
        {"words inside other words are no junk",
         R"(<body><div class="header-shadow"><img src="/resort-pool.jpg" class="lead"></div>)", image,
         "https://news.example.com/resort-pool.jpg"},
        {"a beacon", R"(<body><i><img src="https://p.example.net/p?c=19963"></i><img src="/main.jpg">)", image,
         "https://news.example.com/main.jpg"},
        {"an image map's banner", R"(<body><img src="/strip.jpg" usemap="#hours"><img src="/main.jpg">)", image,
         "https://news.example.com/main.jpg"},
        {"a trust badge's widget", R"(<body><img src="https://t.example/bewertung/widget/widgets/X94.gif"><img src="/main.jpg">)",
         image, "https://news.example.com/main.jpg"},
        {"a seal held as a logo", R"(<body><div id="vippsLogo"><a href="/v"><img src="/k/s/o.jp2"></a></div><img src="/main.jpg">)",
         image, "https://news.example.com/main.jpg"},
        {"a seal held as a badge", R"(<body><div class="trust-badge"><img src="/seal.png"></div><img src="/main.jpg">)", image,
         "https://news.example.com/main.jpg"},
        {"a catalogue holds no logo", R"(<body><div class="catalogo"><img src="/main.jpg"></div>)", image,
         "https://news.example.com/main.jpg"},
        {"a page builder's image widget is content",
         R"(<body><div class="elementor-widget-image"><div class="widget-container"><img src="/uploads/t-shirt.jpg"></div></div>)",
         image, "https://news.example.com/uploads/t-shirt.jpg"},
        {"a short file name is no beacon", R"(<body><img src="https://i.example/a.jpg?v=2">)", image, "https://i.example/a.jpg?v=2"},
        {"nothing", R"(<body><img src="/logo.png"><img src="javascript:x">)", image, std::nullopt},
    });
}

// These three members share a table, and its last part ties the alt text to the image: an
// og:image:alt on a page with no image expects nothing, since there is no picture for it to
// describe. A change in how the image is chosen can therefore break alt rows without any change to
// the alt code.
TEST(Preview, VideoLogoAndImageAlt)
{
    // For a VideoObject the key decides, not the order in the text: embedUrl is written first in
    // its row and contentUrl still wins. An embedUrl is taken when it is all there is, including
    // from a video inside an article's array. The ImageObject row shows that a contentUrl alone
    // does not make an item a video.
    const Member video = &Preview::video;
    // A logo counts only when it belongs to an organization. In the row with a product and a
    // corporation, the product's "/p.png" comes first and is ignored. Subtypes such as Corporation
    // and NewsMediaOrganization have to be recognised, the publisher may be an @id resolved
    // elsewhere in the graph, and the logo may be a plain string or an ImageObject. A data: logo
    // leaves the member empty.
    const Member logo = &Preview::logo;
    // Alt text that says nothing about the picture is refused: "Image 1", "product image" and a
    // bare "1" all give no value. A number alone is no ground for refusal, so "Cue rack 1" stays.
    // The last row has non-ASCII text before its number and expects it back whole, so a filter
    // must not treat bytes outside ASCII as if they were no words.
    const Member alt = &Preview::image_alt;
    check({
        {"og:video first", R"(<meta property="og:video" content="/v.mp4"><meta name="twitter:player" content="/p">)", video,
         "https://news.example.com/v.mp4"},
        {"og:video:secure_url", R"(<meta property="og:video:secure_url" content="https://cdn.example/v.mp4">)", video,
         "https://cdn.example/v.mp4"},
        {"a javascript: og:video passed over",
         R"(<meta property="og:video" content="javascript:x"><meta name="twitter:player" content="https://p.example/e/1">)",
         video, "https://p.example/e/1"},
        {"a JSON-LD VideoObject's contentUrl", jsonld(R"({"@type":"VideoObject","embedUrl":"/e","contentUrl":"/c.mp4"})"),
         video, "https://news.example.com/c.mp4"},
        {"an article's video's embedUrl",
         jsonld(R"({"@type":"NewsArticle","video":[{"@type":"VideoObject","embedUrl":"https://p.example/e/2"}]})"), video,
         "https://p.example/e/2"},
        {"an image is no video", jsonld(R"({"@type":"ImageObject","contentUrl":"/i.jpg"})"), video, std::nullopt},
        {"the publisher's logo, an ImageObject",
         jsonld(R"({"@type":"NewsArticle","publisher":{"@type":"Organization","name":"N","logo":{"@type":"ImageObject","url":"/l.png"}}})"),
         logo, "https://news.example.com/l.png"},
        {"the publisher by @id",
         jsonld(R"({"@graph":[{"@type":"Article","publisher":{"@id":"#o"}},{"@id":"#o","@type":"NewsMediaOrganization","logo":"//cdn.example/o.png"}]})"),
         logo, "https://cdn.example/o.png"},
        {"an organization's logo", jsonld(R"([{"@type":"Product","logo":"/p.png"},{"@type":"Corporation","logo":"/c.png"}])"),
         logo, "https://news.example.com/c.png"},
        {"no logo", jsonld(R"({"@type":"Organization","logo":"data:image/png;base64,AA=="})"), logo, std::nullopt},
        {"og:image:alt", R"(<meta property="og:image" content="/a.jpg"><meta property="og:image:alt" content=" A  dog "><meta name="twitter:image:alt" content="T">)",
         alt, "A dog"},
        {"twitter:image:alt", R"(<meta name="twitter:image" content="/a.jpg"><meta name="twitter:image:alt" content="T">)", alt, "T"},
        {"the chosen image's alt", R"(<body><img src="/logo.png" alt="Logo"><img data-src="/p.jpg" alt="A red bike">)", alt,
         "A red bike"},
        {"no image, no alt", R"(<meta property="og:image:alt" content="A dog">)", alt, std::nullopt},
        {"a template's numbered alt says nothing of the picture",
         R"(<meta property="og:image" content="/p.jpg"><body><img src="/p.jpg" alt="Image 1">)", alt, std::nullopt},
        {"nor a generic word", R"(<body><img src="/p.jpg" alt="product image">)", alt, std::nullopt},
        {"nor a number", R"(<meta property="og:image" content="/p.jpg"><meta property="og:image:alt" content="1">)", alt,
         std::nullopt},
        {"a numbered alt that names the item", R"(<body><img src="/p.jpg" alt="Cue rack 1">)", alt, "Cue rack 1"},
        {"an alt in another script", "<body><img src=\"/p.jpg\" alt=\"\xE5\x95\x86\xE5\x93\x81 1\">", alt,
         "\xE5\x95\x86\xE5\x93\x81 1"},
    });
}

TEST(Preview, SiteName)
{
    // From the title, the part after the last separator is taken: "Burr grinders | Reviews |
    // Coffee Grinders" gives "Coffee Grinders", and a separator left hanging at the end is dropped
    // first. The part has to look like a name, so a long phrase, a stock tagline, a size such as
    // "3.4 FL OZ" and a list of places are refused. An underscore separates before Chinese text
    // but not inside an ASCII word, so "read_me" gives nothing.
    const Member site_name = &Preview::site_name;
    check({
        {"Open Graph", R"(<meta property="og:site_name" content="OG"><meta name="application-name" content="App">)",
         site_name, "OG"},
        {"the main entity's publisher, by @id",
         jsonld(R"({"@graph":[{"@type":"Article","publisher":{"@id":"#org"}},{"@type":"NewsMediaOrganization","@id":"#org","name":"Daily"}]})"),
         site_name, "Daily"},
        {"the web site", jsonld(R"([{"@type":"Organization","name":"Org"},{"@type":"WebSite","name":"Site"}])"), site_name,
         "Site"},
        {"the organization", jsonld(R"({"@type":"Organization","name":"Org"})"), site_name, "Org"},
        {"microdata publisher",
         R"(<body><div itemscope itemtype="https://schema.org/Article"><span itemprop="publisher" itemscope itemtype="https://schema.org/Organization"><span itemprop="name">Pub</span></span></div>)",
         site_name, "Pub"},
        {"application-name", R"(<meta name="application-name" content="App">)", site_name, "App"},
        {"an og:site_name that is an address, when the page names its site elsewhere",
         R"(<meta property="og:site_name" content="https://www.newsnation.in">)" + jsonld(R"({"@type":"Organization","name":"News Nation"})"),
         site_name, "News Nation"},
        {"an og:site_name that is an address, when nothing else names the site",
         R"(<meta property="og:site_name" content="www.newsnation.in"><title>Story</title>)", site_name, "www.newsnation.in"},
        {"the publisher of a review that is no main entity",
         jsonld(R"([{"@type":"ClaimReview","publisher":{"@type":"Organization","name":"FactCheck"}},{"@type":"ClaimReview","publisher":"FactCheck"}])"),
         site_name, "FactCheck"},
        {"an en dash suffix", "<title>Products \xE2\x80\x93 Imperion</title>", site_name, "Imperion"},
        {"a title that puts the name first, as the copyright line says",
         "<title>Pustok - Book Store HTML Template</title><body><footer><p>Copyright \xC2\xA9 2022 <a href=\"#\">Pustok</a>. All Right Reserved.</p></footer>",
         site_name, "Pustok"},
        {"a name the title writes without the copyright line's blanks",
         "<title>DisfracesJarana - Compra online disfraces y accesorios</title><body><p class=\"copyright\">Copyright &#169; 2016  Disfraces Jarana . Todos los derechos reservados.</p>",
         site_name, "DisfracesJarana"},
        {"a copyright line that names the title's end keeps it",
         "<title>Pustok | Coffee Grinders</title><body><footer><p>\xC2\xA9 2024 Coffee Grinders, Pustok Street</p></footer>",
         site_name, "Coffee Grinders"},
        {"the last of several separators", "<title>Burr grinders | Reviews | Coffee Grinders</title>", site_name,
         "Coffee Grinders"},
        {"a hyphen suffix of several words", "<title>Tokyo - Wikipedia, the free encyclopedia</title>", site_name,
         "Wikipedia, the free encyclopedia"},
        {"an underscore before a Chinese name", "<title>\xE6\x96\xB0\xE9\x97\xBB_\xE4\xB8\xAD\xE5\x9B\xBD\xE9\x9D\x92\xE5\xB9\xB4\xE7\xBD\x91</title>",
         site_name, "\xE4\xB8\xAD\xE5\x9B\xBD\xE9\x9D\x92\xE5\xB9\xB4\xE7\xBD\x91"},
        {"an underscore inside an ASCII word", "<title>read_me</title>", site_name, std::nullopt},
        {"a long part after the separator is the title's own", "<title>Budget - what the council decided on Monday night</title>",
         site_name, std::nullopt},
        {"a separator at the start", "<title>| Imperion</title>", site_name, std::nullopt},
        {"a tagline is no name", "<title>Ecommerce \xE2\x80\x93 Just another WordPress site</title>", site_name, std::nullopt},
        {"a size is no name", "<title>Canine Fragrance - 3.4 FL OZ</title>", site_name, std::nullopt},
        {"a list of places is no name", "<title>Stores - Page 1 | Mykonos, Cyclades, Greece</title>", site_name, std::nullopt},
        {"a title ending in its separator", "<title>Welcome to Kyoto - Kyoto Prefecture -</title>", site_name, "Kyoto Prefecture"},
        {"a shop platform in og:site_name, the shop in the title",
         "<meta property=\"og:site_name\" content=\"Storenvy\"><title>iPhone 5C &middot; Casewood &middot; Online Store Powered by Storenvy</title>",
         site_name, "Casewood"},
        {"a shop platform the description names",
         R"(<meta property="og:site_name" content="Shopcloud"><meta name="description" content="Cases - powered by Shopcloud"><title>Cases</title>)",
         site_name, std::nullopt},
        {"a site that powers something else keeps its name",
         R"(<meta property="og:site_name" content="Gridly"><title>Gridly - powered by solar</title>)", site_name, "Gridly"},
        {"nothing", "<title>t</title>", site_name, std::nullopt},
    });
}

// The html element's lang comes before og:locale, but only if it has the form of a language tag:
// "English" does not, so "de_AT" is used and written "de-AT". From the list "de, en" the first
// entry is taken. The code "zxx" is the standard tag for content without language, so it yields no
// value at all.
TEST(Preview, Lang)
{
    const Member lang = &Preview::lang;
    // Three rows fill the fifth field, the attributes of the html element, because lang stands
    // there and cannot be expressed through the markup field, which is inserted after that tag has
    // closed.
    check({
        {"html lang", R"(<meta property="og:locale" content="fr_FR">)", lang, "en-GB", " lang=\"en-GB\""},
        {"og:locale, underscore as hyphen", R"(<meta property="og:locale" content="fr_FR">)", lang, "fr-FR"},
        {"a lang that is no language passed over", R"(<meta property="og:locale" content="de_AT">)", lang, "de-AT",
         " lang=\"English\""},
        {"content-language, the first of a list", R"(<meta http-equiv="Content-Language" content="de, en">)", lang, "de"},
        {"meta language", R"(<meta name="language" content="nl">)", lang, "nl"},
        {"JSON-LD inLanguage", jsonld(R"({"@type":"Article","inLanguage":"pt-BR"})"), lang, "pt-BR"},
        {"no linguistic content", "<title>t</title>", lang, std::nullopt, " lang=\"zxx\""},
        {"nothing", "<title>t</title>", lang, std::nullopt},
    });
}

// Icons are ranked, not taken in page order. The apple-touch-icon wins over an earlier icon that
// declares no size, yet loses to one that declares a larger size; only between equals does the
// first one win. When sizes lists several values the largest counts, so "16x16 192x192" is treated
// as 192.
TEST(Preview, Favicon)
{
    const Member favicon = &Preview::favicon;
    // With no usable icon the answer is /favicon.ico at the root of the host, not beside the
    // story: the path /2024/05/story.html is dropped entirely. A mask icon and a data: address
    // both end in this fallback, so none of these rows expects an empty member.
    check({
        {"apple-touch-icon beats an icon without sizes",
         R"(<link rel="shortcut icon" href="/favicon.png"><link rel="apple-touch-icon" href="/touch.png">)", favicon,
         "https://news.example.com/touch.png"},
        {"a larger declared icon beats the apple-touch-icon",
         R"(<link rel="apple-touch-icon" href="/touch.png"><link rel="icon" sizes="16x16 192x192" href="/192.png">)",
         favicon, "https://news.example.com/192.png"},
        {"the first of equals", R"(<link rel="icon" href="/a.ico"><link rel="icon" href="/b.ico">)", favicon,
         "https://news.example.com/a.ico"},
        {"a mask icon is no favicon", R"(<link rel="mask-icon" href="/mask.svg">)", favicon,
         "https://news.example.com/favicon.ico"},
        {"an icon that is no web URL passed over", R"(<link rel="icon" href="data:image/png;base64,AA==">)", favicon,
         "https://news.example.com/favicon.ico"},
        {"/favicon.ico of the page's host", "<title>t</title>", favicon, "https://news.example.com/favicon.ico"},
    });
}

// The table runs from explicit metadata to bylines in the body. A value that is present but is no
// person passes its turn: a link in article:author, "admin", a company, the site itself or
// interface text such as "View author archive". Where no later source names anyone, the expected
// result is empty, as a missing author is preferred to a wrong one.
TEST(Preview, Author)
{
    // Much of the table asks whose author a name is. Names inside a comment, a review of the
    // page's product or a marked-up reviewed book belong to someone other than the page's author.
    // In the book review article the book's itemprop is skipped and the byline after it is used. A
    // JSON-LD Book's author is the book's writer and gives nothing, whereas a ClaimReview that is
    // the page's only work does give its author.
    const Member author = &Preview::author;
    // Cleaning and matching work on words. "By", a date after "|" and repeated names go, so an
    // author list naming A, B and A again becomes "A, B". "Inc." and "ltd" mark a company, but a
    // surname beginning with "Co" does not. The site name "Ann" must not swallow "Anna Bell", and
    // a search for the letters "brand" in a byline's link would wrongly drop an author called
    // Brandon. Likewise the id "reportErr" is no reporter.
    check({
        {"article:author as a name", R"(<meta property="article:author" content="Ann"><meta name="author" content="Bob">)",
         author, "Ann"},
        {"article:author as a link passed over",
         R"(<meta property="article:author" content="https://facebook.com/ann">)" +
             jsonld(R"({"@graph":[{"@type":"Article","author":{"@id":"#ann"}},{"@type":"Person","@id":"#ann","name":"Ann Lee"}]})"),
         author, "Ann Lee"},
        {"several authors", jsonld(R"({"@type":"BlogPosting","author":[{"@type":"Person","name":"A"},"B",{"name":"A"}]})"),
         author, "A, B"},
        {"microdata, without its byline",
         R"(<body><div itemscope itemtype="http://schema.org/Article"><span itemprop="author" itemscope itemtype="http://schema.org/Person"><span itemprop="name">By Cy</span></span></div>)",
         author, "Cy"},
        {"meta author", R"(<meta name="author" content="Dee">)", author, "Dee"},
        {"Dublin Core creator", R"(<meta name="dc.creator" content="Eve">)", author, "Eve"},
        {"a company is no author", R"(<meta name="author" content="HealthyPets.com Inc.">)", author, std::nullopt},
        {"nor one whose suffix is in lower case, after a comma", R"(<meta name="author" content="ilove group, ltd">)", author,
         std::nullopt},
        {"a name that only begins like a suffix", R"(<meta name="author" content="Ada Cobb">)", author, "Ada Cobb"},
        {"a reviewed book's byline is its writer's",
         R"(<body><div><h1>Customer reviews</h1><div class="product-by-line"><span>by</span> <a href="/s?k=wes">Wes McKinney</a></div></div>)",
         author, std::nullopt},
        {"the reviewed book's author is not the review's",
         R"(<body><article><h1>Review: Python for Data Analysis</h1><div itemprop="itemReviewed" itemscope itemtype="https://schema.org/Book"><span itemprop="author">Wes McKinney</span></div><p class="byline">By Jo Reed</p></article>)",
         author, "Jo Reed"},
        {"a JSON-LD book's author is its writer",
         jsonld(R"({"@type":"Book","name":"Python for Data Analysis","author":{"@type":"Person","name":"Wes McKinney"}})"), author,
         std::nullopt},
        {"a rel=author link", R"(<body><p>By <a rel="author" href="/fay"> Fay  Fox </a></p>)", author, "Fay Fox"},
        {"a claim review's author, the page's one work",
         jsonld(R"({"@type":"ClaimReview","author":{"@type":"Organization","name":"Fact Desk"}})"), author, "Fact Desk"},
        {"admin is no author", R"(<meta name="author" content="admin"><body><article><h1>T</h1><span class="byline">By Gil Ho</span></article>)",
         author, "Gil Ho"},
        {"the site is no author", R"(<meta property="og:site_name" content="Daily"><meta name="author" content="Daily">)", author,
         std::nullopt},
        {"itemprop=author with a Person's name inside, beside the headline",
         R"(<body><article><h1>T</h1><div itemprop="author" itemscope itemtype="https://schema.org/Person"><img alt=""><span itemprop="name">Hal Ive</span></div></article>)",
         author, "Hal Ive"},
        {"several authors' links in a byline",
         R"(<body><article><header><h1>T</h1><p class="article-byline">By <a href="/a">Ida Jo</a> and <a href="/b">Kai Lu</a></p></header></article>)",
         author, "Ida Jo, Kai Lu"},
        {"a byline's text less its date", R"(<body><article><h1>T</h1><div class="author-name">By Lea Moss | May 20, 2019</div></article>)",
         author, "Lea Moss"},
        {"interface text is no author",
         R"(<body><article><h1>T</h1><div class="author"><a rel="author" href="/u">View author archive</a></div></article>)", author,
         std::nullopt},
        {"a byline's update line is no author",
         R"(<body><article><h1>T</h1><div class="author-details"><div><em>Last Updated:</em> January 7, 2025</div></div></article>)",
         author, std::nullopt},
        {"an error report is no reporter",
         R"(<body><div><h1>Shoe</h1><p id="reportErr">Wrong? <a href="/report">Report An Error</a></p></div>)", author,
         std::nullopt},
        {"a byline in the page's preview of its post",
         R"(<body><article class="post-preview"><h1>T</h1><span class="byline">By Ann Lee</span></article>)", author, "Ann Lee"},
        {"a comment's author is the commenter",
         R"(<body><article><h1>T</h1><p>text</p><ol class="comments"><li><span class="comment-author">Max</span></li></ol></article>)",
         author, std::nullopt},
        {"a review's author is the reviewer",
         R"(<body><div itemscope itemtype="https://schema.org/Product"><h1 itemprop="name">P</h1><div itemprop="review" itemscope itemtype="https://schema.org/Review"><span itemprop="author">Ned</span></div></div>)",
         author, std::nullopt},
        {"a review whose product is left unmarked is still the reviewer's",
         R"(<body><h1>P</h1><div class="bv-content"><li itemprop="review" itemscope itemtype="http://schema.org/Review"><span itemprop="author">Nia Cole</span></li></div>)",
         author, std::nullopt},
        {"the site signing as its team", "<meta property=\"og:site_name\" content=\"Shopalot.com\"><meta name=\"author\" content=\"Shopalot\xE2\x84\xA2 Team\">",
         author, std::nullopt},
        {"the site signing as its company",
         R"(<meta property="og:site_name" content="Tigerlane"><meta name="author" content="TigerLane.com, Inc. Web Team">)", author,
         std::nullopt},
        {"a name that only begins with the site's letters",
         R"(<meta property="og:site_name" content="Ann"><meta name="author" content="Anna Bell">)", author, "Anna Bell"},
        {"a byline linking to the brand names the maker",
         R"(<body><div><h1>Camcorder X</h1><a id="bylineInfo" href="/Hausco/b/ref=bl?field-lbr_brands_browse-bin=Hausco">Hausco</a></div>)",
         author, std::nullopt},
        {"a byline linking to an author named Brandon",
         R"(<body><article><h1>T</h1><p class="byline">By <a href="/author/brandon-lee">Brandon Lee</a></p></article>)", author,
         "Brandon Lee"},
        {"nothing", "<title>t</title>", author, std::nullopt},
    });
}

// A value is accepted only as a real calendar date, and otherwise the next source is tried:
// "2024-02-30" does not exist, so the JSON-LD date is used. The accepted text keeps its own
// precision and offset and is not converted to UTC, which is why "+02:00" and "-0800" reappear
// unchanged. One thing is normalised: the blank in "2024-05-01 08:00:00" becomes "T".
TEST(Preview, Published)
{
    // One work's date is the page's, several works' dates are a list's. A single ClaimReview gives
    // its date, but two CriticReviews with different dates give none, and so do two posts with
    // differing itemprop dates. Taking the first match would fail these rows and the list page
    // whose h1 stands apart from its first post. Dates inside reviews and comments are refused for
    // the same reason as their authors.
    const Member published = &Preview::published;
    // Dates in words are read only from visible text near the headline. "May 1, 2024" in a meta
    // tag is refused, and "July 1, 2025" in JSON-LD gives way to the web page's ISO date, whereas
    // a byline's "Published May 20, 2019 at 5pm" becomes "2019-05-20". Update markers are skipped:
    // the time element of class "updated" comes first in its row, and the plain one after it wins.
    check({
        {"article:published_time", R"(<meta property="article:published_time" content="2024-05-01T08:00:00+02:00">)",
         published, "2024-05-01T08:00:00+02:00"},
        {"a date that is none passed over",
         R"(<meta property="article:published_time" content="2024-02-30">)" + jsonld(R"({"@type":"Article","datePublished":"2024-02-29"})"),
         published, "2024-02-29"},
        {"the web page's date when the article's is in words",
         jsonld(R"({"@graph":[{"@type":"WebPage","datePublished":"2025-07-02T00:26:55+00:00"},{"@type":"Article","datePublished":"July 1, 2025"}]})"),
         published, "2025-07-02T00:26:55+00:00"},
        {"a blank between date and time written as T", jsonld(R"({"@type":"Article","datePublished":"2024-05-01 08:00:00"})"),
         published, "2024-05-01T08:00:00"},
        {"microdata time element",
         R"(<body><article itemscope itemtype="https://schema.org/NewsArticle"><time itemprop="datePublished" datetime="2023-12-31T23:59Z">New Year's Eve</time></article>)",
         published, "2023-12-31T23:59Z"},
        {"Dublin Core date", R"(<meta name="DC.date.issued" content="2020-01-02">)", published, "2020-01-02"},
        {"a date in words is not ISO 8601", R"(<meta name="date" content="May 1, 2024">)", published, std::nullopt},
        {"article:publicationdate", R"(<meta name="article:publicationdate" content="2019-05-20">)", published, "2019-05-20"},
        {"sn-post-date", R"(<meta name="sn-post-date" content="2019-05-21T10:00Z">)", published, "2019-05-21T10:00Z"},
        {"parsely-pub-date", R"(<meta name="parsely-pub-date" content="2019-05-22">)", published, "2019-05-22"},
        {"a claim review, the page's one work", jsonld(R"({"@type":"ClaimReview","datePublished":"2021-03-04"})"),
         published, "2021-03-04"},
        {"a live blog beside its web page",
         jsonld(R"([{"@type":"WebPage","name":"P"},{"@type":"LiveBlogPosting","datePublished":"2021-03-05T09:00Z"}])"),
         published, "2021-03-05T09:00Z"},
        {"several works are a list's", jsonld(R"([{"@type":"CriticReview","datePublished":"2021-03-04"},{"@type":"CriticReview","datePublished":"2021-03-06"}])"),
         published, std::nullopt},
        {"datePublished before dateModified", jsonld(R"({"@type":"BlogPosting","dateModified":"2022-01-01","datePublished":"2021-01-01"})"),
         published, "2021-01-01"},
        {"itemprop=datePublished outside an item, an offset without a colon",
         R"(<body><meta itemprop="datePublished" content="2019-05-20T08:00:00-0800"><h1>T</h1>)", published,
         "2019-05-20T08:00:00-0800"},
        {"a review's itemprop date is not the page's",
         R"(<body><div itemscope itemtype="https://schema.org/Product"><h1 itemprop="name">T</h1><div itemprop="review" itemscope itemtype="https://schema.org/Review"><meta itemprop="datePublished" content="2019-01-01"></div></div>)",
         published, std::nullopt},
        {"a list's posts give several dates",
         R"(<body><h1>Blog</h1><article><meta itemprop="datePublished" content="2019-01-01"></article><article><meta itemprop="datePublished" content="2019-01-02"></article>)",
         published, std::nullopt},
        {"abbr of class published", R"(<body><h1>T</h1><abbr class="entry published" title="2009-07-01T10:00:00Z">July 1</abbr>)",
         published, "2009-07-01T10:00:00Z"},
        {"a time element under the headline",
         R"(<body><article><header><h1>T</h1><p><time class="updated" datetime="2020-02-02">x</time> <time datetime="2020-01-01T12:00">y</time></p></header></article>)",
         published, "2020-01-01T12:00"},
        {"a time element in a comment is the commenter's",
         R"(<body><article><h1>T</h1><p>text</p><div class="comment-list"><time datetime="2020-01-03">z</time></div></article>)",
         published, std::nullopt},
        {"the first post's time on a list page is not the page's",
         R"(<body><header><h1>Blog</h1></header><article><h2>Post</h2><time datetime="2020-01-01">y</time></article>)",
         published, std::nullopt},
        {"a byline's date in words",
         R"(<body><article><h1>T</h1><div class="byline">By Ann Lee | Published May 20, 2019 at 5pm</div></article>)",
         published, "2019-05-20"},
        {"a date in words in a time element", R"(<body><div class="post"><h1>T</h1><time>Mon, 3rd Sept. 2021</time></div>)",
         published, "2021-09-03"},
        {"a review whose product is left unmarked is the reviewer's",
         R"(<body><h1>P</h1><div><span itemprop="review" itemscope itemtype="http://schema.org/Review"><meta itemprop="datePublished" content="2017-06-20"></span></div>)",
         published, std::nullopt},
        {"an update line is no publication", R"(<body><article><h1>T</h1><p class="last-updated">June 2, 2020</p></article>)",
         published, std::nullopt},
    });
}

// An og:type is passed on and beats structured data, as the row with both "article" and a Product
// shows. Without it, schema.org types are translated to Open Graph's words, so the result is not
// the type's own name: ReportageNewsArticle and Recipe become "article", ProductGroup "product",
// VideoObject "video.other" and CollectionPage "website". Specific subtypes therefore need to be
// known, not just the basic ones.
TEST(Preview, Type)
{
    const Member type = &Preview::type;
    check({
        {"og:type", R"(<meta property="og:type" content="article">)" + jsonld(R"({"@type":"Product"})"), type, "article"},
        {"a JSON-LD article", jsonld(R"({"@type":"ReportageNewsArticle"})"), type, "article"},
        {"a JSON-LD product", jsonld(R"({"@type":"ProductGroup","name":"P"})"), type, "product"},
        {"a JSON-LD video", jsonld(R"({"@type":"VideoObject","name":"V"})"), type, "video.other"},
        {"a JSON-LD web page", jsonld(R"({"@type":"CollectionPage"})"), type, "website"},
        {"a microdata recipe", R"(<body><div itemscope itemtype="https://schema.org/Recipe"></div>)", type, "article"},
        {"nothing", "<title>t</title>", type, std::nullopt},
    });
}

// The link needs both the right rel and the right type: the stylesheet link with an Atom type is
// skipped. The type is compared without regard to case and without its parameters, so
// "Application/Atom+XML; charset=utf-8" still matches. For oEmbed only the JSON form counts, and
// the XML link is passed over although it comes first in the page.
TEST(Preview, FeedAndOembed)
{
    check({
        {"RSS", R"(<link rel="alternate" type="application/rss+xml" href="/feed/">)", &Preview::feed,
         "https://news.example.com/feed/"},
        {"Atom, with parameters", R"(<link rel="stylesheet" type="application/atom+xml" href="/no"><link rel="alternate" type="Application/Atom+XML; charset=utf-8" href="/atom">)",
         &Preview::feed, "https://news.example.com/atom"},
        {"a JSON feed is neither", R"(<link rel="alternate" type="application/feed+json" href="/feed.json">)",
         &Preview::feed, std::nullopt},
        {"JSON oEmbed", R"(<link rel="alternate" type="text/xml+oembed" href="/x"><link rel="alternate" type="application/json+oembed" href="/oembed?u=1">)",
         &Preview::oembed, "https://news.example.com/oembed?u=1"},
        {"no oEmbed", "<title>t</title>", &Preview::oembed, std::nullopt},
    });
}

// Walls: their kind, and every other member null, as the wall's title and favicon are not the
// page's; pages that only mention walls or carry a captcha in their own forms are no walls.
TEST(Preview, Blocked)
{
    // This page holds a captcha widget inside a form whose id names a challenge, with a bare host
    // as its title and nothing else to read. The expected kind is "challenge", so the signs of a
    // challenge have to be weighed before the widget, which on its own would suggest "captcha".
    const std::string small_captcha_form =
        R"(<title>example.com</title><body><form id="challenge-form" action="/verify"><div class="g-recaptcha" data-sitekey="k"></div></form>)";
    // The counterpart to the small form: the same widget, but in the sign-up form of an ordinary
    // shop page, which must not be taken for a wall. It is not const because the loop below makes
    // it longer.
    std::string shop_with_captcha = "<title>Sign up | Shop</title><body><form><div class=\"g-recaptcha\"></div></form>";
    // Adds 400 paragraphs of 11 characters of markup each, about 4,400 characters in all, so that
    // the widget is a small part of a page with content of its own. Without them this case would
    // be nearly as bare as the challenge form.
    for (int i = 0; i < 400; ++i) {
        shop_with_captcha += "<p>item</p>";
    }
    // The walls are paired with near misses. "Just a moment..." is a wall even with line breaks
    // around it, but not when "with the mayor" follows; "Access Denied" is one, but a title that
    // discusses such errors is not. Matching a phrase anywhere in the title would fail both
    // ordinary pages. The first row adds og:title and og:video so that there is something to
    // suppress when a wall is found.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<title>Attention Required! | Cloudflare</title><meta property=\"og:title\" content=\"T\">"
         "<meta property=\"og:video\" content=\"https://v.example/v.mp4\">", "challenge"},
        {"<title>\n  Just a moment...\n</title>", "challenge"},
        {"<title>Access Denied</title><body><h1>Access Denied</h1>", "access_denied"},
        {"<title>Access denied | shop.example used Cloudflare to restrict access</title>", "access_denied"},
        {"<title>Robot Check</title>", "captcha"},
        {small_captcha_form, "challenge"},
        {"<title>Please verify</title><body><div id=\"px-captcha\"></div>", "captcha"},
        {"<title>Just a moment... with the mayor</title>", std::nullopt},
        {"<title>Why access denied errors happen</title>", std::nullopt},
        {shop_with_captcha, std::nullopt},
    };
    for (const auto& [markup, want] : cases) {
        // These rows have no names, so the start of the markup serves as the label. The cut at 80
        // characters keeps the long shop page out of the messages, and substr simply returns the
        // whole text when it is shorter.
        SCOPED_TRACE(markup.substr(0, 80));
        // The result is kept in a variable because several members of one run are checked, which
        // the shared check function does not do. preview_of reads only the markup and the html
        // attributes; the name, member and wanted value are filled in here just to satisfy the
        // order of the fields.
        const Preview preview = preview_of({"", markup, &Preview::blocked, want});
        EXPECT_EQ(preview.blocked, want);
        if (want) {
            // The url and favicon are the telling members here. On an ordinary page they fall back
            // to the final URL and to /favicon.ico, so finding them empty shows that the wall was
            // recognised and the page's details held back, not that the markup lacked them. A new
            // member with a fallback of its own would be worth adding to this list.
            for (const Member member : {&Preview::url, &Preview::title, &Preview::favicon, &Preview::description,
                                        &Preview::video}) {
                EXPECT_EQ(preview.*member, std::nullopt);
            }
        } else {
            // None of the ordinary pages here has a canonical link or an og:url, yet a url is
            // expected because the final URL stands in for it. This confirms that extraction went
            // ahead as usual and that blocked was not merely left empty.
            EXPECT_TRUE(preview.url.has_value());
        }
    }
}

// Guards the dates a byline writes in words and the numbers that are no date.
// A byline, a date line or a comment is told by words in its class or id, in whatever case the
// page writes them.
TEST(Preview, ClassWordsInAnyCase)
{
    // The class "Article-BYLINE wide" shows that a name is split at hyphens and blanks before its
    // words are compared, and "Post-Meta" shows that an id counts like a class. In the last row
    // the inner "byline" would qualify by itself; the capitals in "Comment-List" on the list
    // around it must not hide that it belongs to a commenter.
    check({
        {"a byline's class in capitals", R"(<body><article><h1>T</h1><div class="Article-BYLINE wide">By Ona Park</div></article>)",
         &Preview::author, "Ona Park"},
        {"a date line's id in capitals", R"(<body><article><h1>T</h1><p id="Post-Meta">June 3, 2019</p></article>)",
         &Preview::published, "2019-06-03"},
        {"a commenter's class in capitals",
         R"(<body><article><h1>T</h1><p>text</p><ol class="Comment-List"><li><span class="byline">By Max Roe</span></li></ol></article>)",
         &Preview::author, std::nullopt},
    });
}

// Calls the reader of worded dates directly, without a page around it, so a failure here points to
// the date parsing itself, while a failure only in the Published table points to how the text was
// found.
TEST(DateInWords, ReadsTheOrdersBylinesWrite)
{
    // Month-first and day-first orders are both read, with text before, a time after, ordinal
    // endings and short month names allowed, and the result is padded: "Sept. 9 2020" gives
    // "2020-09-09". The refusals mark the limits. "February 30" is no day, "May 2019" has none,
    // "12 may be 2019" has a word between month and year, "Mayor" must not match as "May", and the
    // year 1066 is out of range.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"May 20, 2019", "2019-05-20"},
        {"Posted on Monday, September 3rd, 2021", "2021-09-03"},
        {"20 Dec 2019 10:00", "2019-12-20"},
        {"Sept. 9 2020", "2020-09-09"},
        {"February 30, 2020", std::nullopt},
        {"May 2019", std::nullopt},
        {"12 may be 2019", std::nullopt},
        {"Mayor 3, 2019", std::nullopt},
        {"May 20, 1066", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(date_in_words(text), want);
    }
}

// Guards the dates accepted as ISO 8601 and the ones that only look like dates.
TEST(Iso8601Date, AcceptsDatesAndTimesWithinTheirRanges)
{
    // Accepted text comes back nearly as written: outer blanks go and a small "t" or "z" becomes a
    // capital, while a fraction after a comma and the short offsets "+0530" and "-07" stay. The
    // February rows cover the full leap year rule: 2024 is divisible by 4, 2023 is not, 2100 is a
    // century not divisible by 400 and so has no 29th, and 2000 is divisible by 400 and has one.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"2024-05-01", "2024-05-01"},
        {" 2024-05-01T08:00 ", "2024-05-01T08:00"},
        {"2024-05-01t08:00:30.123z", "2024-05-01T08:00:30.123Z"},
        {"2024-05-01T08:00:30,5+0530", "2024-05-01T08:00:30,5+0530"},
        {"2024-05-01T08:00:00-07", "2024-05-01T08:00:00-07"},
        {"2024-02-29", "2024-02-29"},
        {"2023-02-29", std::nullopt},
        {"2100-02-29", std::nullopt},
        {"2000-02-29", "2000-02-29"},
        {"2024-13-01", std::nullopt},
        {"2024-04-31", std::nullopt},
        {"2024-05-01T24:00", std::nullopt},
        {"2024-05-01T08:60", std::nullopt},
        {"2024-05-01T08", std::nullopt},
        {"2024-05-01T08:00+25:00", std::nullopt},
        {"2024-05-01T08:00 GMT", std::nullopt},
        {"2024-5-1", std::nullopt},
        {"20240501", std::nullopt},
        {"2024", std::nullopt},
        {"Wed, 01 May 2024 08:00:00 GMT", std::nullopt},
    };
    // The refused rows check each part's range and form separately: month 13, April 31, hour 24,
    // minute 60, an hour without minutes and an offset of 25 hours. The date needs hyphens and
    // two-digit parts, so "20240501" and "2024-5-1" fail although a person can read them, and
    // nothing may trail the time, which rules out "08:00 GMT".
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(iso_8601_date(text), want);
    }
}

}  // namespace
