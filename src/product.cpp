#include "product.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <unordered_set>
#include <vector>

#include "availability.h"
#include "brand.h"
#include "buy_box.h"
#include "labelled_ids.h"
#include "main_product.h"
#include "money.h"
#include "offers.h"
#include "own_brand.h"
#include "page_metadata.h"
#include "schema_org.h"
#include "shown_image.h"
#include "script_state.h"
#include "structured_data.h"
#include "text.h"
#include "title_separators.h"
#include "url_resolution.h"

namespace {

using namespace std::string_view_literals;

// The bound on a text member: more than any product's name.
constexpr std::size_t product_text_limit = 1024;

// Products inside these are the entries of a list, not the page's product.
constexpr std::string_view list_types[] = {"ItemList", "OfferCatalog", "BreadcrumbList"};

// The members that give a GTIN, best first (the length-specific ones after the general one).
constexpr std::string_view gtin_members[] = {"gtin", "gtin13", "gtin12", "gtin14", "gtin8", "isbn"};

// The Open Graph (and Facebook catalogue) types of a product page.
// The fewest letters of a name read from a title after the brand: less is a size or a colour.
constexpr std::size_t min_name_after_brand = 4;

constexpr std::string_view open_graph_product_types[] = {"product", "product.item", "product.group", "og:product"};

// What the page says it is (og:type): a product's page, a site's (its home or a listing), or
// neither (an article, or nothing said).
enum class PageKind { product, site, other };

// What the page is: the base and language its prices and links are read with, its own URL and
// title (to tell its product among several), and its kind.
struct Page {
    std::string_view base_url;
    std::string language;
    std::optional<std::string> url;
    std::optional<std::string> title;
    PageKind kind = PageKind::other;
    // What tells the main product among several (main_product.h): the page's heading, titles
    // and address, and the elements that hold its main heading, by position.
    PageIdentity identity;
    const std::unordered_set<std::size_t>* heading_holders = nullptr;
    const std::unordered_set<std::size_t>* price_holders = nullptr;  // the elements around the buy box's price
};

// One source's facts; its price as read, not yet given the currency's decimals.
struct Facts {
    ProductDetails details;
    std::optional<std::string> sign_currency;  // the currency of the price's sign, when no code says it
    std::vector<std::string> other_amounts;    // the product's other offers' prices (see offers.h)
    bool found = false;  // the source describes the page's product
};

template <typename Value>
void fill(std::optional<Value>& field, std::optional<Value> value)
{
    if (!field && value) {
        field = std::move(value);
    }
}

// A rating or a count as a plain number: "4,6" is 4.6, "1,234" 1234.
std::optional<std::string> plain_number(std::optional<std::string> text, bool whole)
{
    if (!text) {
        return std::nullopt;
    }
    std::optional<Money> number = read_price(*text, PriceForm::structured);
    if (!number) {
        return std::nullopt;
    }
    std::string amount = std::move(number->amount);
    if (whole) {
        const std::size_t point = amount.find('.');
        if (point != std::string::npos) {
            if (amount.find_first_not_of('0', point + 1) != std::string::npos) {
                return std::nullopt;
            }
            amount.erase(point);
        }
    }
    return amount;
}

std::optional<std::string> identifier(std::optional<std::string> text)
{
    if (text) {
        *text = collapse_space(*text, 64);
        if (text->empty()) {
            text.reset();
        }
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// JSON-LD

// Every Product (of any product type) of a value that is not an entry of a list nor part of
// another product (a variant, an accessory, a related product), in the order the page writes them.
void collect_products(const JsonValue& value, bool inside, std::vector<const JsonValue*>& products)
{
    if (value.is_array()) {
        for (const JsonValue& element : value.elements()) {
            if (element.is_structured()) {
                collect_products(element, inside, products);
            }
        }
        return;
    }
    if (!value.is_object()) {
        return;
    }
    const bool product = has_schema_type(value, product_types);
    if (product && !inside) {
        products.push_back(&value);
    }
    const bool inside_now = inside || product || has_schema_type(value, list_types);
    for (const auto& [name, member] : value.members()) {
        if (member.is_structured() && name != "@context") {
            collect_products(member, inside_now, products);
        }
    }
}

std::optional<std::string> text_member(const JsonValue& object, const char* name)
{
    return member_text(object, name, product_text_limit);
}

// The URL of a product by which it is told apart: its url, else its @id, without the fragment.
std::optional<std::string> product_address(const JsonValue& product, const Page& page)
{
    for (const char* name : {"url", "@id"}) {
        if (auto url = text_member(product, name)) {
            if (auto resolved = web_url(*url, page.base_url)) {
                return resolved->substr(0, resolved->find('#'));
            }
        }
    }
    return std::nullopt;
}

// Whether two products of the page's JSON-LD are the same one written twice: the same @id, else
// the same sku, else the same name.
bool same_product(const JsonValue& a, const JsonValue& b)
{
    for (const char* name : {"@id", "sku", "name"}) {
        const auto in_a = text_member(a, name);
        const auto in_b = text_member(b, name);
        if (in_a && in_b) {
            return *in_a == *in_b;
        }
    }
    return false;
}

// A URL without its fragment and a trailing slash, for telling whether two name one page.
std::string comparable_url(std::string_view url)
{
    url = url.substr(0, url.find('#'));
    while (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    return std::string{url};
}

// Whether the page's one product is the product of this page: on a page that says it is a
// product's, yes; on a site's page (a home page, a listing) only when the product's address is
// the page's; on any other, unless its address is another page's (a product featured on it).
bool is_the_page_product(const std::optional<std::string>& address, const Page& page)
{
    switch (page.kind) {
    case PageKind::product: return true;
    case PageKind::site: return address && page.url && url_path(*address) == url_path(*page.url);
    case PageKind::other: return !address || !page.url || url_path(*address) == url_path(*page.url);
    }
    return false;
}

// Things in groups that each describe one product (`same` tells two of one product), each
// group in the order its first thing came.
template <typename Thing, typename Same>
std::vector<std::vector<const Thing*>> grouped(const std::vector<const Thing*>& things, Same&& same)
{
    std::vector<std::vector<const Thing*>> groups;
    for (const Thing* thing : things) {
        const auto group = std::ranges::find_if(groups, [&](const auto& known) { return same(*known.front(), *thing); });
        if (group == groups.end()) {
            groups.push_back({thing});
        } else {
            group->push_back(thing);
        }
    }
    return groups;
}

// Of several groups of things that each describe one product, the page's: the only group (when
// it is the page's, see is_the_page_product); else the one whose address is the page's URL, else
// the one named as the page's title. Null when nothing tells.
template <typename Thing, typename Address, typename Name>
const std::vector<const Thing*>* the_page_product(const std::vector<std::vector<const Thing*>>& groups,
                                                  const Page& page, Address&& address, Name&& name)
{
    if (groups.size() == 1) {
        return is_the_page_product(address(*groups.front().front()), page) ? &groups.front() : nullptr;
    }
    if (page.url) {
        for (const auto& group : groups) {
            const std::optional<std::string> own = address(*group.front());
            if (own && comparable_url(*own) == comparable_url(*page.url)) {
                return &group;
            }
        }
    }
    if (page.title) {
        for (const auto& group : groups) {
            const std::optional<std::string> own = name(*group.front());
            if (own && *own == *page.title) {
                return &group;
            }
        }
    }
    return nullptr;
}

// The facts one JSON-LD product states itself.
Facts jsonld_facts(const JsonLd& jsonld, const JsonValue& product, const Page& page)
{
    Facts facts;
    ProductDetails& details = facts.details;
    details.name = text_member(product, "name");
    for (const char* name : {"brand", "manufacturer"}) {
        if (const JsonValue* found = product.find(name); found != nullptr && !details.brand) {
            const std::span<const JsonValue> several = found->elements();
            details.brand = jsonld_names(jsonld, several.empty() ? *found : several.front(), product_text_limit);
        }
    }
    details.sku = identifier(text_member(product, "sku"));
    for (const std::string_view name : gtin_members) {
        fill(details.gtin, identifier(text_member(product, std::string{name}.c_str())));
    }
    details.mpn = identifier(text_member(product, "mpn"));
    if (const JsonValue* image = product.find("image"); image != nullptr) {
        details.image = jsonld_web_url(jsonld, *image, page.base_url);
    }
    if (const auto url = text_member(product, "url")) {
        details.url = web_url(*url, page.base_url);
    }
    if (const JsonValue* offers = product.find("offers"); offers != nullptr) {
        Offer offer = jsonld_offer(jsonld, *offers, page.language);
        details.price = std::move(offer.price.amount);
        details.currency = std::move(offer.price.currency);
        facts.sign_currency = std::move(offer.price.sign_currency);
        details.availability = std::move(offer.availability);
        facts.other_amounts = std::move(offer.other_amounts);
    }
    if (const JsonValue* rating = product.find("aggregateRating"); rating != nullptr) {
        if (const JsonValue* aggregate = dereference(jsonld, *rating)) {
            details.rating = plain_number(text_member(*aggregate, "ratingValue"), false);
            details.rating_count = plain_number(text_member(*aggregate, "ratingCount"), true);
            fill(details.rating_count, plain_number(text_member(*aggregate, "reviewCount"), true));
        }
    }
    return facts;
}

void fill_facts(Facts& facts, Facts more)
{
    ProductDetails& details = facts.details;
    ProductDetails& other = more.details;
    fill(details.name, std::move(other.name));
    fill(details.brand, std::move(other.brand));
    fill(details.sku, std::move(other.sku));
    fill(details.gtin, std::move(other.gtin));
    fill(details.mpn, std::move(other.mpn));
    fill(details.price, std::move(other.price));
    // A currency code from any source comes before a currency read from a sign (see
    // extract_product), so that a "$" the page's structured data calls CAD is CAD.
    fill(details.currency, std::move(other.currency));
    fill(facts.sign_currency, std::move(more.sign_currency));
    fill(details.availability, std::move(other.availability));
    fill(details.image, std::move(other.image));
    fill(details.url, std::move(other.url));
    fill(details.rating, std::move(other.rating));
    fill(details.rating_count, std::move(other.rating_count));
    std::ranges::move(more.other_amounts, std::back_inserter(facts.other_amounts));
}

// The facts of one JSON-LD product: its own, those of the same product written again, and for
// a product group the first variant with a price, for what the group leaves out.
Facts jsonld_product_facts(const JsonLd& jsonld, const std::vector<const JsonValue*>& copies, const Page& page)
{
    Facts facts = jsonld_facts(jsonld, *copies.front(), page);
    for (std::size_t i = 1; i < copies.size(); ++i) {
        fill_facts(facts, jsonld_facts(jsonld, *copies[i], page));
    }
    if (!facts.details.price) {
        for (const JsonValue* copy : copies) {
            const JsonValue* variants = copy->find("hasVariant");
            if (variants == nullptr) {
                continue;
            }
            std::vector<const JsonValue*> list;
            if (variants->is_array()) {
                for (const JsonValue& variant : variants->elements()) {
                    list.push_back(&variant);
                }
            } else {
                list.push_back(variants);
            }
            for (const JsonValue* written : list) {
                if (const JsonValue* variant = dereference(jsonld, *written)) {
                    Facts variant_facts = jsonld_facts(jsonld, *variant, page);
                    if (variant_facts.details.price) {
                        fill_facts(facts, std::move(variant_facts));
                        break;
                    }
                }
            }
        }
    }
    facts.found = true;
    return facts;
}

std::optional<Facts> jsonld_product(const JsonLd& jsonld, const Page& page)
{
    std::vector<const JsonValue*> products;
    for (const JsonLdBlock& block : jsonld.blocks) {
        collect_products(block.value(), false, products);
    }
    const auto groups = grouped(products, [](const JsonValue& a, const JsonValue& b) { return same_product(a, b); });
    if (groups.empty()) {
        return std::nullopt;
    }
    const auto* chosen = the_page_product(
        groups, page, [&page](const JsonValue& product) { return product_address(product, page); },
        [](const JsonValue& product) { return text_member(product, "name"); });
    if (chosen == nullptr) {
        // Neither address nor title tells: the page's heading does, by the rules microdata's
        // products are told by (a script holds no heading nor buy box of its own).
        std::vector<ProductCandidate> candidates;
        for (const auto& group : groups) {
            candidates.push_back({text_member(*group.front(), "name"), product_address(*group.front(), page), false, false});
        }
        if (const auto main = main_product(candidates, page.identity)) {
            chosen = &groups[*main];
        }
    }
    if (chosen == nullptr) {
        return std::nullopt;
    }
    return jsonld_product_facts(jsonld, *chosen, page);
}

// ---------------------------------------------------------------------------------------------
// Microdata

std::optional<std::string> property_text(const Microdata& microdata, std::span<const MicrodataProperty> properties,
                                         std::string_view name)
{
    const MicrodataValue* value = first_value(properties, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->kind == MicrodataValue::Kind::item) {
        // A brand or a manufacturer as an item of its own: its name.
        return property_text(microdata, microdata.items[value->item].properties, "name");
    }
    if (value->text.empty()) {
        return std::nullopt;
    }
    return collapse_space(value->text, product_text_limit);
}

std::optional<std::string> property_url(const Microdata& microdata, std::span<const MicrodataProperty> properties,
                                        std::string_view name, const Page& page)
{
    const MicrodataValue* value = first_value(properties, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->kind == MicrodataValue::Kind::item) {
        const auto& inner = microdata.items[value->item].properties;
        for (const std::string_view member : {"url"sv, "contentUrl"sv}) {
            if (auto url = property_url(microdata, inner, member, page)) {
                return url;
            }
        }
        return std::nullopt;
    }
    return web_url(value->text, page.base_url);
}

// The facts of a list of microdata properties: a Product item's, or the loose ones of the page.
Facts microdata_facts(const Microdata& microdata, std::span<const MicrodataProperty> properties, const Page& page)
{
    Facts facts;
    ProductDetails& details = facts.details;
    details.name = property_text(microdata, properties, "name");
    details.brand = property_text(microdata, properties, "brand");
    fill(details.brand, property_text(microdata, properties, "manufacturer"));
    details.sku = identifier(property_text(microdata, properties, "sku"));
    // The shop's own id where no sku is given ("sku:CAE5D4" as some write it; see buy_box.h).
    fill(details.sku, identifier(property_text(microdata, properties, "productID")));
    for (const std::string_view name : gtin_members) {
        fill(details.gtin, identifier(property_text(microdata, properties, name)));
    }
    details.mpn = identifier(property_text(microdata, properties, "mpn"));
    details.image = property_url(microdata, properties, "image", page);
    details.url = property_url(microdata, properties, "url", page);
    Offer offer = microdata_offer(microdata, properties, page.language);
    details.price = std::move(offer.price.amount);
    details.currency = std::move(offer.price.currency);
    facts.sign_currency = std::move(offer.price.sign_currency);
    details.availability = std::move(offer.availability);
    facts.other_amounts = std::move(offer.other_amounts);
    if (const MicrodataValue* rating = first_value(properties, "aggregateRating");
        rating != nullptr && rating->kind == MicrodataValue::Kind::item) {
        const auto& inner = microdata.items[rating->item].properties;
        details.rating = plain_number(property_text(microdata, inner, "ratingValue"), false);
        details.rating_count = plain_number(property_text(microdata, inner, "ratingCount"), true);
        fill(details.rating_count, plain_number(property_text(microdata, inner, "reviewCount"), true));
    }
    return facts;
}

std::optional<Facts> microdata_product(const Microdata& microdata, const Page& page)
{
    // Product items that are no entry of a list and no part of another product.
    std::vector<const MicrodataItem*> products;
    for (const MicrodataItem& item : microdata.items) {
        if (!has_item_type(item, product_types)) {
            continue;
        }
        bool inside = false;
        std::size_t hops = 0;
        for (auto owner = item.owner; owner && !inside && hops < 64; owner = microdata.items[*owner].owner, ++hops) {
            const MicrodataItem& holder = microdata.items[*owner];
            inside = has_item_type(holder, product_types) || has_item_type(holder, list_types);
        }
        if (!inside) {
            products.push_back(&item);
        }
    }
    const auto groups = grouped(products, [&microdata](const MicrodataItem& known, const MicrodataItem& product) {
        if (known.id && product.id) {
            return *known.id == *product.id;
        }
        const auto name_a = property_text(microdata, known.properties, "name");
        return name_a && name_a == property_text(microdata, product.properties, "name");
    });
    if (groups.empty()) {
        return std::nullopt;
    }
    const auto item_address = [&](const MicrodataItem& item) {
        std::optional<std::string> url = property_url(microdata, item.properties, "url", page);
        return url ? url : item.id ? web_url(*item.id, page.base_url) : std::nullopt;
    };
    const auto* chosen = the_page_product(groups, page, item_address, [&](const MicrodataItem& item) {
        return property_text(microdata, item.properties, "name");
    });
    if (chosen == nullptr) {
        // Neither address nor title tells (among several, or of one on a page that calls itself
        // a site's): what the page shows does.
        std::vector<ProductCandidate> candidates;
        for (const auto& group : groups) {
            const MicrodataItem& item = *group.front();
            candidates.push_back({property_text(microdata, item.properties, "name"), item_address(item),
                                  page.heading_holders && page.heading_holders->contains(item.position),
                                  page.price_holders && page.price_holders->contains(item.position)});
        }
        if (const auto main = main_product(candidates, page.identity)) {
            chosen = &groups[*main];
        }
    }
    if (chosen == nullptr) {
        return std::nullopt;
    }
    Facts facts = microdata_facts(microdata, chosen->front()->properties, page);
    for (std::size_t i = 1; i < chosen->size(); ++i) {
        fill_facts(facts, microdata_facts(microdata, (*chosen)[i]->properties, page));
    }
    facts.found = true;
    return facts;
}

// Whether the buy box's price sits inside one of the page's microdata products.
bool price_in_microdata_product(const Microdata& microdata, const Page& page)
{
    return page.price_holders != nullptr && std::ranges::any_of(microdata.items, [&page](const MicrodataItem& item) {
               return has_item_type(item, product_types) && page.price_holders->contains(item.position);
           });
}

// The loose itemprop elements of the page. They describe one product when they state one price
// (a page may show it twice, for wide and narrow screens); prices that differ are a list's.
std::optional<Facts> loose_product(const Microdata& microdata, const Page& page)
{
    std::optional<std::string_view> price;
    for (const MicrodataProperty& loose : microdata.loose) {
        if (loose.name == "price") {
            if (price && *price != loose.value.text) {
                return std::nullopt;
            }
            price = loose.value.text;
        }
    }
    if (microdata.loose.empty()) {
        return std::nullopt;
    }
    Facts facts = microdata_facts(microdata, microdata.loose, page);
    facts.found = price && facts.details.price.has_value();
    return facts;
}

// ---------------------------------------------------------------------------------------------
// Open Graph

std::optional<std::string> meta_text(const PageMetadata& metadata, std::initializer_list<std::string_view> keys)
{
    for (const std::string_view key : keys) {
        if (const auto content = meta_content(metadata, key)) {
            std::string text = collapse_space(*content, product_text_limit);
            if (!text.empty()) {
                return text;
            }
        }
    }
    return std::nullopt;
}

// The Open Graph product tags (and Facebook's catalogue tags) and the page's og:title and
// og:image; they describe one product when og:type says the page is a product's or they state
// a product price.
Facts open_graph_product(const PageMetadata& metadata, const Page& page)
{
    const auto type = meta_content(metadata, "og:type");
    const bool product_page = type && std::ranges::any_of(open_graph_product_types, [&type](std::string_view known) {
                                  return iequals(*type, known);
                              });
    const std::optional<std::string> amount =
        meta_text(metadata, {"product:price:amount", "og:price:amount", "product:sale_price:amount", "product:price"});
    Facts facts;
    ProductDetails& details = facts.details;
    details.name = meta_text(metadata, {"og:title"});
    details.brand = meta_text(metadata, {"product:brand", "og:brand"});
    details.sku = identifier(meta_text(metadata, {"product:retailer_item_id", "product:sku"}));
    details.gtin = identifier(meta_text(metadata, {"product:gtin", "product:ean", "product:upc", "product:isbn"}));
    details.mpn = identifier(meta_text(metadata, {"product:mfr_part_no"}));
    if (amount) {
        OfferPrice price = read_offer_price(*amount, PriceForm::structured, page.language);
        details.price = std::move(price.amount);
        facts.sign_currency = std::move(price.sign_currency);
    }
    details.currency = currency_code(
        meta_text(metadata, {"product:price:currency", "og:price:currency", "product:sale_price:currency"}).value_or(""));
    if (const auto availability = meta_text(metadata, {"product:availability", "og:availability"})) {
        details.availability = availability_term(*availability);
    }
    details.image = meta_web_url(metadata, "og:image");
    // No url: the page's own (its canonical link before og:url) is the product's, see extract_product.
    // Any page's Open Graph tags fill in what the structured data of its product leaves out; they
    // make a product of a page only when they say it is one.
    facts.found = product_page || amount;
    return facts;
}

// A product address's last word as an id (".../novo-diamond-ring-30399048", ".../CE5145.html",
// "...-Set~GOR1153.html"): letters and digits only, long enough and with digits enough that no
// word, size or year reads as one.
constexpr std::size_t min_address_id = 5;
constexpr std::size_t max_address_id = 20;
constexpr std::size_t min_address_id_digits = 4;
// A product number in the address may carry a short small-letter mark before it ("_p76723").
constexpr std::size_t max_address_id_marker = 3;
// The endings a page's address writes after its id.
constexpr std::string_view address_extensions[] = {".html", ".htm", ".aspx", ".php", ".jsp"};

// The id the page's own address ends with, for a product whose markup and page give none.
std::optional<std::string> address_id(std::string_view url)
{
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t path = url.find('/', scheme + 3);
    if (path == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view last = url.substr(path);
    while (last.ends_with('/')) {
        last.remove_suffix(1);
    }
    // "/listing/252423036/happy-soba-tee": a number of its own before a slug without digits is the id.
    if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos && slash > 0 &&
                                                   std::ranges::none_of(last.substr(slash + 1), is_ascii_digit)) {
        const std::string_view before = last.substr(0, slash);
        const std::string_view number = before.substr(before.rfind('/') + 1);
        if (number.size() >= min_address_id && number.size() <= max_address_id && std::ranges::all_of(number, is_ascii_digit)) {
            return std::string{number};
        }
    }
    last = last.substr(last.rfind('/') + 1);
    for (const std::string_view extension : address_extensions) {
        if (last.size() > extension.size() && iequals(last.substr(last.size() - extension.size()), extension)) {
            last.remove_suffix(extension.size());
            break;
        }
    }
    const std::size_t start = last.find_last_of("-_~.");
    std::string_view id = start == std::string_view::npos ? last : last.substr(start + 1);
    // "p76723", "prd12345": a few small letters that say "product" before the number, not part of it.
    const std::size_t letters = static_cast<std::size_t>(std::ranges::find_if_not(id, [](char c) { return c >= 'a' && c <= 'z'; }) - id.begin());
    if (letters > 0 && letters <= max_address_id_marker && std::ranges::all_of(id.substr(letters), is_ascii_digit)) {
        id.remove_prefix(letters);
    }
    const auto digits = static_cast<std::size_t>(std::ranges::count_if(id, [](char c) { return is_ascii_digit(c); }));
    const bool plain = std::ranges::all_of(id, [](char c) { return is_ascii_digit(c) || is_ascii_letter(c); });
    if (!plain || id.size() < min_address_id || id.size() > max_address_id || digits < min_address_id_digits) {
        return std::nullopt;
    }
    return std::string{id};
}

// The name where the one found is only the brand (a heading that shows the brand over a product
// line written elsewhere): a title that begins with the brand names the product after it, up to
// the site's name ("Kryptonite KryptoLok Series 2 - Campus Bike Shop").
void name_beyond_brand(ProductDetails& details, const Page& page)
{
    if (!details.name || !details.brand || comparable_name(*details.name) != comparable_name(*details.brand)) {
        return;
    }
    const std::string brand = comparable_name(*details.brand);
    for (const auto& title : page.identity.titles) {
        if (!title) {
            continue;
        }
        const std::string_view written = trim(*title, ascii_white_space);
        if (written.size() <= brand.size() || comparable_name(written.substr(0, brand.size())) != brand ||
            written[brand.size()] != ' ') {
            continue;
        }
        std::string_view rest = written.substr(brand.size());
        for (const std::string_view separator : title_separators) {
            rest = rest.substr(0, rest.find(separator));
        }
        rest = trim(rest, ascii_white_space);
        if (rest.size() >= min_name_after_brand) {
            details.name = std::string{rest};
            return;
        }
    }
}

// The marks a heading cut short to fit its box ends with ("Seat Pad Pain..."), and the fewest
// letters of what it keeps for a title that begins so to be taken as naming the same product.
constexpr std::string_view ellipses[] = {"...", "\xE2\x80\xA6"};
constexpr std::size_t min_name_before_ellipsis = 16;

// The whole name where the one found is cut short with an ellipsis: a title that begins with
// what is kept, up to the site's name after it.
void name_beyond_ellipsis(ProductDetails& details, const Page& page)
{
    if (!details.name) {
        return;
    }
    std::string_view kept = trim(*details.name, ascii_white_space);
    const auto ellipsis = std::ranges::find_if(ellipses, [kept](std::string_view mark) { return kept.ends_with(mark); });
    if (ellipsis == std::end(ellipses)) {
        return;
    }
    kept = trim_end(kept.substr(0, kept.size() - ellipsis->size()), ascii_white_space);
    if (kept.size() < min_name_before_ellipsis) {
        return;
    }
    const std::string start = comparable_name(kept);
    for (const auto& title : page.identity.titles) {
        if (!title || title->size() <= start.size() || !comparable_name(*title).starts_with(start)) {
            continue;
        }
        std::string_view rest = std::string_view{*title}.substr(start.size());
        for (const std::string_view separator : title_separators) {
            rest = rest.substr(0, rest.find(separator));
        }
        if (const std::string whole = std::string{title->substr(0, start.size())} + std::string{trim_end(rest, ascii_white_space)};
            whole.size() > kept.size()) {
            details.name = whole;
            return;
        }
    }
}

// What the page's scripts state of the product named as its heading or its name, for what
// neither its markup nor its visible page gives. A brand only the scripts write is taken when
// the visible page shows it too: a program's brand member is as often a vendor's code or a
// field filled with something else. Returns whether the scripts name a brand not taken.
bool add_script_product(ProductDetails& details, const Document& document, const Page& page)
{
    const bool missing = !details.price || !details.currency || !details.sku || !details.gtin || !details.availability ||
                         !details.brand || !details.image;
    if (!missing) {
        return false;
    }
    std::vector<std::string> names;
    for (const std::optional<std::string>* name : {&page.identity.heading, static_cast<const std::optional<std::string>*>(&details.name)}) {
        if (*name) {
            names.push_back(**name);
        }
    }
    std::optional<ProductDetails> scripted = script_product(document, names, page.base_url);
    if (!scripted) {
        return false;
    }
    if (!details.price && scripted->price) {
        details.price = std::move(scripted->price);
        if (scripted->currency) {
            details.currency = std::move(scripted->currency);
        }
    }
    fill(details.currency, std::move(scripted->currency));
    fill(details.sku, std::move(scripted->sku));
    fill(details.gtin, std::move(scripted->gtin));
    fill(details.availability, std::move(scripted->availability));
    fill(details.image, std::move(scripted->image));
    if (details.brand || !scripted->brand) {
        return false;
    }
    if (page_shows(document, *scripted->brand)) {
        details.brand = std::move(scripted->brand);
        return false;
    }
    return true;
}

}  // namespace

std::optional<ProductDetails> extract_product(const PageMetadata& metadata, const StructuredData& data,
                                              const Document* document)
{
    const auto og_type = meta_content(metadata, "og:type");
    const bool product_page =
        og_type && std::ranges::any_of(open_graph_product_types, [&og_type](std::string_view type) { return iequals(*og_type, type); });
    const PageKind kind = product_page ? PageKind::product
                          : og_type && iequals(*og_type, "website") ? PageKind::site
                                                                     : PageKind::other;
    const std::string language = page_language(metadata).value_or("");
    // What the shopper sees (buy_box.h), read only from a page with a document; its main heading
    // also tells the main product among several.
    const std::optional<ShownProduct> shown =
        document == nullptr ? std::nullopt : std::optional<ShownProduct>{read_shown_product(*document, metadata, language)};
    const xmlNode* heading = shown && shown->heading != nullptr ? shown->heading : metadata.h1;
    const std::unordered_set<std::size_t> heading_holders = elements_around(heading);
    const std::unordered_set<std::size_t> price_holders =
        elements_around(shown && shown->price && !shown->card_price ? document->elements[shown->price_position] : nullptr);
    const std::optional<std::string> own_url = canonical_url(metadata);
    const Page page{metadata.base_url, language, own_url, meta_text(metadata, {"og:title"}), kind,
                    page_identity(metadata, heading, own_url), &heading_holders, &price_holders};
    Facts facts;
    bool found = false;
    std::optional<Facts> microdata = microdata_product(data.microdata, page);
    // The price beside the heading inside a microdata product that is not the page's: the page
    // lists products (its heading names the list) and what stands below the heading is the first
    // card, so the visible page shows no product of its own either.
    const bool price_of_listed = !microdata && price_in_microdata_product(data.microdata, page);
    // Every amount the sources give for the product; and a later source's price that is another
    // of the first one's offers (the variant the page has chosen, where the first lists them all).
    std::vector<std::string> offered;
    std::optional<std::string> chosen_offer;
    for (std::optional<Facts> source : {jsonld_product(data.jsonld, page), std::move(microdata),
                                        std::optional<Facts>{open_graph_product(metadata, page)},
                                        loose_product(data.microdata, page)}) {
        if (source) {
            found = found || source->found;
            if (const auto& price = source->details.price) {
                const auto same = [&price](const std::string& amount) { return same_amount(amount, *price); };
                if (facts.details.price && !chosen_offer && !same_amount(*facts.details.price, *price) &&
                    std::ranges::any_of(facts.other_amounts, same)) {
                    chosen_offer = price;
                }
                offered.push_back(*price);
            }
            fill_facts(facts, std::move(*source));
        }
    }
    if (chosen_offer) {
        facts.details.price = std::move(chosen_offer);
    }
    std::ranges::move(facts.other_amounts, std::back_inserter(offered));
    found = found || (shown && !price_of_listed && shows_a_product(*shown));
    if (!found) {
        return std::nullopt;
    }
    ProductDetails details = std::move(facts.details);
    fill(details.currency, std::move(facts.sign_currency));
    if (details.brand) {
        details.brand = clean_brand(*details.brand);
    }
    bool brand_label_left_empty = false;
    if (!details.brand && document != nullptr) {
        ShownBrand shown_maker = shown_brand(*document, metadata, page.identity.heading);
        details.brand = std::move(shown_maker.brand);
        brand_label_left_empty = shown_maker.label_left_empty;
    }
    if (shown) {
        add_shown_product(details, *shown, offered);
    }
    name_beyond_brand(details, page);
    name_beyond_ellipsis(details, page);
    // The picture the page shows beside its heading, over the markup's (often another size of it).
    if (document != nullptr) {
        if (std::optional<std::string> image = shown_image(*document, page.identity.heading, page.base_url, page.url)) {
            details.image = std::move(image);
        }
    }
    // A shop's own brand only where neither the markup, the visible page nor the scripts name
    // a maker, and the page shows no brand field left empty (which says it has none).
    if (document != nullptr && !add_script_product(details, *document, page) && !details.brand && !brand_label_left_empty) {
        details.brand = own_brand(*document, metadata);
    }
    // The platform's product id in the buy box's fields gives way to the sku the scripts name.
    if (!details.sku && shown) {
        details.sku = shown->product_id;
    }
    if (details.price) {
        details.price = with_minor_units(std::move(*details.price), details.currency.value_or(""));
    }
    fill(details.url, page.url);
    if (!details.sku && details.url) {
        details.sku = address_id(*details.url);
    }
    if (details.availability) {
        details.availability = shopper_availability(*details.availability);
    }
    // A barcode that fails its check digit is a typing slip or a placeholder, not the product's.
    if (details.gtin && !valid_gtin(*details.gtin)) {
        details.gtin.reset();
    }
    return details;
}
