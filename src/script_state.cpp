#include "script_state.h"

#include <algorithm>
#include <vector>

#include "ascii.h"
#include "availability.h"
#include "brand.h"
#include "jsonld.h"
#include "main_product.h"
#include "money.h"
#include "text.h"
#include "url_resolution.h"

namespace {

using namespace std::string_view_literals;

// The script types whose text is a program or JSON; other types (templates, JSON-LD, which is
// read as structured data) are left alone.
constexpr std::string_view script_types[] = {"", "text/javascript", "application/javascript", "application/json",
                                             "text/json", "application/x-javascript", "module"};

// The attributes that hold a product's JSON in its element.
constexpr std::string_view product_attributes[] = {"data-product", "data-product-json"};

// The members that name an object, and those that give each fact, best first.
constexpr std::string_view name_members[] = {"name", "title", "productName", "product_name", "displayName"};
constexpr std::string_view price_members[] = {"price", "salePrice", "sale_price", "finalPrice", "currentPrice"};
constexpr std::string_view currency_members[] = {"priceCurrency", "currency", "currencyCode", "currency_code"};
constexpr std::string_view sku_members[] = {"sku", "skuId", "sku_id", "productSku"};
// The shop's own id of the product, for its sku where none is given (as its product-id fields are
// read from the page, see buy_box.h).
constexpr std::string_view product_id_members[] = {"productId", "product_id", "productID", "itemId", "item_id"};
// The member that lists a product's variants, each with its own sku.
constexpr std::string_view variants_member = "variants";
constexpr std::string_view gtin_members[] = {"gtin", "gtin13", "gtin12", "gtin14", "ean", "upc", "barcode"};
constexpr std::string_view availability_members[] = {"availability", "inStock", "in_stock", "available"};
constexpr std::string_view brand_members[] = {"brand", "brandName", "brand_name", "manufacturer"};
constexpr std::string_view image_members[] = {"image", "imageUrl", "image_url", "featured_image"};

// A state object is larger than this; a smaller brace is a block of code or an empty object.
constexpr std::size_t min_state_bytes = 16;

// The lengths of a GTIN, written as digits.
constexpr std::size_t min_gtin_digits = 8;
constexpr std::size_t max_gtin_digits = 14;

// The variables that hold the site's own brand (its theme, its family of shops), not a product's.
constexpr std::string_view site_brand_prefixes[] = {"site", "store", "shop", "selected", "parent", "sister"};

// An assigned brand is a short text; a longer one is a message.
constexpr std::size_t max_assigned_brand = 64;

// The named objects read on one page: a product is written a few times (its state, its variants,
// its analytics event); more are a list's.
constexpr std::size_t max_named_objects = 16;

// The bound on a fact's text.
constexpr std::size_t fact_text_limit = 256;

bool all_digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return is_ascii_digit(c); });
}

// Where the JSON value that opens at `start` ends (the index after its closing bracket), passing
// over the brackets inside the strings of a script (quoted with ", ' or `); npos when it does not
// close.
std::size_t value_end(std::string_view text, std::size_t start)
{
    int depth = 0;
    char quote = '\0';
    for (std::size_t at = start; at < text.size(); ++at) {
        const char c = text[at];
        if (quote != '\0') {
            if (c == '\\') {
                ++at;
            } else if (c == quote) {
                quote = '\0';
            }
            continue;
        }
        if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

struct Reading {
    std::span<const std::string> names;  // compared as comparable_name writes them
    std::size_t budget = max_script_state_bytes;
    std::vector<JsonTree> trees;
};

// Reads a text as JSON, its length counted against the page's bound; whether it gave a value.
bool read_json_text(Reading& reading, std::string_view text)
{
    if (text.size() > reading.budget) {
        reading.budget = 0;
        return false;
    }
    reading.budget -= text.size();
    std::vector<JsonTree> trees = parse_jsonld(text);
    const bool read = !trees.empty();
    for (JsonTree& tree : trees) {
        reading.trees.push_back(std::move(tree));
    }
    return read;
}

// The objects a program's text assigns or passes: each "{" after "=", "(", ":" or "," with the
// value it opens. Inside a value that is no JSON (an object of functions, a block of code) the
// objects it holds are looked for too; the brackets looked over count against the bound.
void read_program(Reading& reading, std::string_view text)
{
    for (std::size_t at = text.find('{'); at != std::string_view::npos && reading.budget > 0; at = text.find('{', at + 1)) {
        const std::string_view before = trim_end(text.substr(0, at), ascii_white_space);
        if (before.empty() || std::string_view{"=(:,"}.find(before.back()) == std::string_view::npos) {
            continue;
        }
        const std::size_t end = value_end(text, at);
        const std::size_t looked = (end == std::string_view::npos ? text.size() : end) - at;
        if (end == std::string_view::npos || end - at < min_state_bytes) {
            reading.budget -= std::min(reading.budget, looked);
            continue;
        }
        if (read_json_text(reading, text.substr(at, end - at))) {
            at = end - 1;
        }
    }
}

const JsonValue* member(const JsonValue& object, std::span<const std::string_view> names)
{
    for (const std::string_view name : names) {
        if (const JsonValue* found = object.find(name); found != nullptr && found->kind != JsonKind::null) {
            return found;
        }
    }
    return nullptr;
}

std::optional<std::string> member_string(const JsonValue& object, std::span<const std::string_view> names)
{
    for (const std::string_view name : names) {
        if (const JsonValue* found = object.find(name)) {
            if (auto text = jsonld_text(*found, fact_text_limit)) {
                return text;
            }
        }
    }
    return std::nullopt;
}

bool named_as_page(const JsonValue& object, std::span<const std::string> names)
{
    const auto name = member_string(object, name_members);
    return name && std::ranges::find(names, comparable_name(*name)) != names.end();
}

// The objects of the trees named as the page's product, depth first in page order.
void named_objects(const Reading& reading, std::vector<const JsonValue*>& found)
{
    std::vector<const JsonValue*> stack;
    for (const JsonTree& tree : reading.trees) {
        stack.assign(1, &tree.root());
        while (!stack.empty() && found.size() < max_named_objects) {
            const JsonValue* value = stack.back();
            stack.pop_back();
            if (value->is_object() && named_as_page(*value, reading.names)) {
                found.push_back(value);
            }
            // Children pushed last first, so that they come off in the order written.
            if (value->is_object()) {
                for (auto it = value->members().rbegin(); it != value->members().rend(); ++it) {
                    if (it->value.is_structured()) {
                        stack.push_back(&it->value);
                    }
                }
            } else {
                for (auto it = value->elements().rbegin(); it != value->elements().rend(); ++it) {
                    if (it->is_structured()) {
                        stack.push_back(&*it);
                    }
                }
            }
        }
    }
}

std::optional<std::string> price_of(const JsonValue& object)
{
    const JsonValue* found = member(object, price_members);
    if (found == nullptr || !(found->is_number() || found->is_string())) {
        return std::nullopt;
    }
    const std::string_view written = found->text();
    const std::size_t point = written.find('.');
    if (point == std::string_view::npos || point + 1 == written.size() || !is_ascii_digit(written[point + 1])) {
        return std::nullopt;  // a whole number may be cents
    }
    const std::optional<Money> money = read_markup_price(written, PriceForm::structured);
    return money ? std::optional<std::string>{money->amount} : std::nullopt;
}

std::optional<std::string> availability_of(const JsonValue& object)
{
    const JsonValue* found = member(object, availability_members);
    if (found == nullptr) {
        return std::nullopt;
    }
    if (found->kind == JsonKind::boolean_true || found->kind == JsonKind::boolean_false) {
        return found->kind == JsonKind::boolean_true ? "InStock" : "OutOfStock";
    }
    const auto text = jsonld_text(*found, fact_text_limit);
    return text ? availability_term(*text) : std::nullopt;
}

std::optional<std::string> brand_of(const JsonValue& object)
{
    const JsonValue* found = member(object, brand_members);
    if (found == nullptr) {
        return std::nullopt;
    }
    const auto text = found->is_object() ? member_string(*found, name_members) : jsonld_text(*found, fact_text_limit);
    return text ? clean_brand(*text) : std::nullopt;
}

// The brand a page's program assigns to a variable or a member named for it (`var brandName =
// "SKECHERS";`, `product_brand: 'Ray-Ban'`), and whether it assigns more than one.
struct AssignedBrands {
    std::optional<std::string> brand;
    bool several = false;
};

bool is_identifier_byte(char c)
{
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '$';
}

void assigned_brands(std::string_view text, AssignedBrands& brands)
{
    for (std::size_t at = text.find("rand"); at != std::string_view::npos && !brands.several; at = text.find("rand", at + 1)) {
        if (at == 0 || ascii_lower(text[at - 1]) != 'b') {
            continue;
        }
        std::size_t start = at - 1;
        while (start > 0 && is_identifier_byte(text[start - 1])) {
            --start;
        }
        const std::string_view before = text.substr(start, at - 1 - start);
        if (std::ranges::any_of(site_brand_prefixes, [before](std::string_view prefix) { return istarts_with(before, prefix); })) {
            continue;
        }
        std::size_t end = at + 4;
        for (const std::string_view ending : {"_name"sv, "name"sv}) {
            if (istarts_with(text.substr(end), ending)) {
                end += ending.size();
                break;
            }
        }
        if (end < text.size() && is_identifier_byte(text[end])) {
            continue;  // "brandId", "brands"
        }
        if (end < text.size() && (text[end] == '"' || text[end] == '\'')) {
            ++end;
        }
        std::string_view rest = trim_start(text.substr(end), blanks_and_tabs);
        if (rest.empty() || (rest.front() != '=' && rest.front() != ':') || rest.starts_with("==")) {
            continue;
        }
        rest = trim_start(rest.substr(1), blanks_and_tabs);
        if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) {
            continue;
        }
        const std::size_t close = rest.find(rest.front(), 1);
        if (close == std::string_view::npos || close - 1 > max_assigned_brand) {
            continue;
        }
        const std::string_view written = rest.substr(1, close - 1);
        if (written.find_first_of("\\\n") != std::string_view::npos) {
            continue;
        }
        std::optional<std::string> brand = clean_brand(written);
        if (!brand) {
            continue;
        }
        if (brands.brand && !iequals(*brands.brand, *brand)) {
            brands.several = true;
        }
        brands.brand = std::move(brand);
    }
}

template <typename Value>
void fill(std::optional<Value>& field, std::optional<Value> value)
{
    if (!field && value) {
        field = std::move(value);
    }
}

ProductDetails facts_of(const JsonValue& object, std::string_view base_url)
{
    ProductDetails details;
    details.price = price_of(object);
    if (const auto currency = member_string(object, currency_members)) {
        details.currency = currency_code(*currency);
    }
    std::optional<std::string> sku = member_string(object, sku_members);
    if (const JsonValue* variants = object.find(variants_member); !sku && variants != nullptr) {
        for (const JsonValue& variant : variants->elements()) {
            if (variant.is_object() && (sku = member_string(variant, sku_members))) {
                break;
            }
        }
    }
    if (!sku) {
        sku = member_string(object, product_id_members);
    }
    if (sku && sku->find(' ') == std::string::npos) {
        // Fourteen digits are a GTIN-14 (a UPC or EAN padded with zeros), not the shop's own id.
        if (all_digits(*sku) && sku->size() == max_gtin_digits) {
            details.gtin = std::move(sku);
        } else {
            details.sku = std::move(sku);
        }
    }
    if (auto gtin = member_string(object, gtin_members);
        gtin && all_digits(*gtin) && gtin->size() >= min_gtin_digits && gtin->size() <= max_gtin_digits) {
        details.gtin = std::move(gtin);
    }
    details.availability = availability_of(object);
    details.brand = brand_of(object);
    if (const auto image = member_string(object, image_members)) {
        details.image = web_url(*image, base_url);
    }
    return details;
}

}  // namespace

std::optional<ProductDetails> script_product(const Document& document, std::span<const std::string> names,
                                             std::string_view base_url)
{
    std::vector<std::string> compared;
    for (const std::string& name : names) {
        if (std::string one = comparable_name(name); !one.empty()) {
            compared.push_back(std::move(one));
        }
    }
    Reading reading;
    reading.names = compared;
    std::optional<ProductDetails> facts;
    AssignedBrands brands;
    // Each named object states what it does; the first to state a fact gives it, a price with
    // the currency of its own object.
    const auto add_named = [&] {
        std::vector<const JsonValue*> found;
        named_objects(reading, found);
        for (const JsonValue* object : found) {
            ProductDetails more = facts_of(*object, base_url);
            if (!facts) {
                facts = std::move(more);
                continue;
            }
            if (!facts->price && more.price) {
                facts->price = std::move(more.price);
                facts->currency = more.currency ? std::move(more.currency) : std::move(facts->currency);
            }
            fill(facts->currency, std::move(more.currency));
            fill(facts->sku, std::move(more.sku));
            fill(facts->gtin, std::move(more.gtin));
            fill(facts->availability, std::move(more.availability));
            fill(facts->brand, std::move(more.brand));
            fill(facts->image, std::move(more.image));
        }
        reading.trees.clear();
    };
    const bool attributed = std::ranges::any_of(product_attributes, [&](std::string_view name) { return may_have_name(document, name); });
    for (const xmlNode* element : document.elements) {
        if (reading.budget == 0) {
            break;
        }
        if (attributed) {
            for (const std::string_view name : product_attributes) {
                const auto value = attribute(element, name);
                if (value && trim_start(*value, ascii_white_space).starts_with('{')) {
                    read_json_text(reading, *value);
                }
            }
        }
        if (!is_element(element, "script")) {
            continue;
        }
        const std::string_view type = trim(attribute(element, "type").value_or(""), ascii_white_space);
        if (!std::ranges::any_of(script_types, [type](std::string_view known) { return iequals(type, known); })) {
            continue;
        }
        std::string text;
        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (is_text_piece(child)) {
                text += text_of(child->content);
            }
        }
        if (istarts_with(type, "application/json") || iequals(type, "text/json")) {
            read_json_text(reading, text);
        } else {
            if (!compared.empty()) {
                read_program(reading, text);
            }
            assigned_brands(text, brands);
        }
        // Read script by script, so that the trees of a long page's scripts are not all held at once.
        add_named();
    }
    add_named();
    if (brands.brand && !brands.several && !(facts && facts->brand)) {
        if (!facts) {
            facts.emplace();
        }
        facts->brand = std::move(brands.brand);
    }
    return facts;
}
