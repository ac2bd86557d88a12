#include "shop_microdata.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "ascii.h"
#include "document.h"
#include "shop_price_text.h"
#include "text.h"

namespace shop {

namespace {

using namespace std::string_view_literals;

// The types under schema.org/Product that are no one product a shopper buys: a group of variants
// and a model are many products, each given as a product of its own.
constexpr std::string_view not_one_product[] = {"ProductGroup", "ProductModel"};
// A Product scope's name is the first of its own name properties that is not empty, of the first
// two at the most: each try reads a text, and name properties nested in one another must not
// make that work grow with the square of the page.
constexpr int max_name_tries = 2;
// A price given in a content attribute is read as far as this, more than any amount and range; a
// currency as far as this, more than any code or sign.
constexpr std::size_t max_content_price = 64;
constexpr std::size_t max_currency = 16;

bool is_product_type(std::string_view type)
{
    return any_token(type, [](std::string_view token) {
        return icontains(token, "schema.org/Product") && std::ranges::none_of(not_one_product, [token](std::string_view other) {
                   return icontains(token, other);
               });
    });
}

}  // namespace

std::vector<Entry> microdata_entries(const Page& page)
{
    struct Scope {
        std::uint32_t last;
        std::uint32_t product;  // index into `found` of the nearest Product scope, or none
        bool is_product;
    };
    struct Found {
        std::uint32_t position;
        std::string name;
        std::string price;
        std::string currency;
        std::string url;
        int name_attempts = 0;
    };
    std::vector<Found> found;
    std::vector<Scope> scopes;
    for (std::uint32_t position = 0; position < page.summaries.size(); ++position) {
        const Summary& element = page.summaries[position];
        while (!scopes.empty() && scopes.back().last < position) {
            scopes.pop_back();
        }
        if (!element.microdata || (element.unshown && element.tag != Tag::meta)) {
            continue;
        }
        const xmlNode* node = page.elements[position];
        // A property belongs to the scope around the element, even when the element opens one.
        const Scope* owner = scopes.empty() ? nullptr : &scopes.back();
        if (const auto prop = attribute(node, "itemprop"); prop && owner != nullptr && owner->product != none) {
            Found& product = found[owner->product];
            const auto content = attribute(node, "content");
            if (has_token(*prop, "name") && owner->is_product && product.name.empty() && product.name_attempts < max_name_tries) {
                ++product.name_attempts;
                product.name = content ? collapse_space(*content, max_name_bytes) : shown_text(page, position, true);
            } else if ((has_token(*prop, "price") || has_token(*prop, "lowPrice")) && product.price.empty()) {
                const std::string shown = element.text_long ? std::string{} : std::string{trim(summary_text(page, element))};
                const std::string_view core = price_core(shown);
                product.price = !core.empty() ? std::string{core} : content ? collapse_space(*content, max_content_price) : shown;
            } else if (has_token(*prop, "priceCurrency") && product.currency.empty()) {
                product.currency = collapse_space(content.value_or(summary_text(page, element)), max_currency);
            } else if (has_token(*prop, "url") && owner->is_product && product.url.empty()) {
                const auto link = attribute(node, "href");
                product.url = std::string{trim(link ? *link : content.value_or(""sv))};
            }
        }
        if (attribute(node, "itemscope").has_value()) {
            const bool product = is_product_type(attribute(node, "itemtype").value_or(""));
            std::uint32_t index = owner != nullptr ? owner->product : none;
            if (product) {
                index = static_cast<std::uint32_t>(found.size());
                found.push_back({position, {}, {}, {}, {}});
            }
            if (element.last > position) {
                scopes.push_back({element.last, index, product});
            }
        }
    }
    std::vector<Entry> entries;
    for (Found& product : found) {
        const Summary& element = page.summaries[product.position];
        if (product.url.empty()) {
            product.url = std::string{trim(element.href)};
        }
        if (!product.price.empty() && !product.currency.empty() && price_core(product.price).empty()) {
            product.price += " " + product.currency;
        }
        if (product.name.empty() && product.price.empty()) {
            continue;
        }
        entries.push_back({product.position, std::move(product.name), std::move(product.price), std::move(product.url),
                           inside_hidden(page, product.position)});
    }
    return entries;
}

}  // namespace shop
