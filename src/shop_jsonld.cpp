#include "shop_jsonld.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "ascii.h"
#include "document.h"
#include "shop_page.h"
#include "text.h"

namespace shop {

namespace {

using json = nlohmann::json;

// The bounds on what is parsed. A block is the text of one script element: one longer than 1 MiB
// is passed over, as its parsed value takes several times its size; so is one nesting deeper than
// 64 levels, as the parser goes down them by recursion (real blocks nest a few levels). The first
// 64 blocks of a page are read, and entries are taken from a block up to 20,000, twice the
// largest listing of the benchmark.
constexpr std::size_t max_jsonld_bytes = std::size_t{1} << 20;
constexpr int max_jsonld_depth = 64;
constexpr std::size_t max_jsonld_blocks = 64;
constexpr std::size_t max_jsonld_products = 20000;

// Whether the brackets of a JSON text (outside its strings) nest at most `limit` deep; the
// parser is only given texts that pass.
bool nests_within(std::string_view text, int limit) noexcept
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

std::string json_text(const json& value)
{
    if (value.is_string()) {
        return collapse_space(value.get_ref<const std::string&>(), max_name_bytes);
    }
    if (value.is_number()) {
        return value.dump();
    }
    return {};
}

bool has_type(const json& object, std::string_view type)
{
    const auto found = object.find("@type");
    if (found == object.end()) {
        return false;
    }
    if (found->is_string()) {
        return iequals(found->get_ref<const std::string&>(), type);
    }
    if (found->is_array()) {
        return std::ranges::any_of(*found, [type](const json& item) {
            return item.is_string() && iequals(item.get_ref<const std::string&>(), type);
        });
    }
    return false;
}

std::string json_member_text(const json& object, const char* name)
{
    const auto found = object.find(name);
    return found == object.end() ? std::string{} : json_text(*found);
}

// The price of a Product's offers: the first offer's price, a low to high range, its currency.
std::string offers_price(const json& product)
{
    const auto offers = product.find("offers");
    if (offers == product.end()) {
        return {};
    }
    const json* offer = &*offers;
    if (offer->is_array()) {
        if (offer->empty()) {
            return {};
        }
        offer = &(*offer)[0];
    }
    if (!offer->is_object()) {
        return {};
    }
    std::string price = json_member_text(*offer, "price");
    if (price.empty()) {
        const std::string low = json_member_text(*offer, "lowPrice");
        const std::string high = json_member_text(*offer, "highPrice");
        price = low.empty() ? high : high.empty() || high == low ? low : low + " - " + high;
    }
    const std::string currency = json_member_text(*offer, "priceCurrency");
    if (!price.empty() && !currency.empty()) {
        price += " " + currency;
    }
    return price;
}

void add_jsonld_product(const json& product, std::uint32_t position, std::vector<Entry>& entries)
{
    std::string name = json_member_text(product, "name");
    std::string url = json_member_text(product, "url");
    std::string price = offers_price(product);
    const bool has_offers = product.contains("offers");
    if (name.empty() || (url.empty() && !has_offers)) {
        return;
    }
    entries.push_back({position, std::move(name), std::move(price), std::move(url), false});
}

void add_list_item(const json& item, std::uint32_t position, std::vector<Entry>& entries)
{
    if (!item.is_object()) {
        return;
    }
    const auto inner = item.find("item");
    if (inner != item.end() && inner->is_object()) {
        if (!has_type(*inner, "Product")) {  // a Product there is found by the walk itself
            json merged = *inner;
            if (!merged.contains("url") && item.contains("url")) {
                merged["url"] = item["url"];
            }
            add_jsonld_product(merged, position, entries);
        }
        return;
    }
    std::string name = json_member_text(item, "name");
    std::string url = json_member_text(item, "url");
    if (url.empty() && inner != item.end() && inner->is_string()) {
        url = json_text(*inner);
    }
    if (!name.empty() && !url.empty()) {
        entries.push_back({position, std::move(name), {}, std::move(url), false});
    }
}

// Every Product and ItemList element in one parsed block, in the order the block writes them.
void collect_jsonld(const json& root, std::uint32_t position, std::vector<Entry>& entries)
{
    std::vector<const json*> stack{&root};
    while (!stack.empty() && entries.size() < max_jsonld_products) {
        const json* value = stack.back();
        stack.pop_back();
        std::size_t pushed_from = stack.size();
        if (value->is_object()) {
            if (has_type(*value, "Product")) {
                add_jsonld_product(*value, position, entries);
            } else if (has_type(*value, "ItemList")) {
                const auto items = value->find("itemListElement");
                if (items != value->end() && items->is_array()) {
                    for (const json& item : *items) {
                        add_list_item(item, position, entries);
                    }
                }
            }
            for (const auto& member : value->items()) {
                if (member.value().is_structured()) {
                    stack.push_back(&member.value());
                }
            }
        } else if (value->is_array()) {
            for (const json& item : *value) {
                if (item.is_structured()) {
                    stack.push_back(&item);
                }
            }
        }
        // Pushed in order, so reversed to visit them in order.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(pushed_from), stack.end());
    }
}

}  // namespace

std::vector<Entry> jsonld_entries(const Page& page)
{
    std::vector<Entry> entries;
    std::size_t blocks = 0;
    for (std::uint32_t position = 0; position < page.summaries.size() && blocks < max_jsonld_blocks; ++position) {
        const xmlNode* node = page.elements[position];
        if (page.summaries[position].tag != Tag::script ||
            !iequals(trim(attribute(node, "type").value_or("")), "application/ld+json")) {
            continue;
        }
        ++blocks;
        std::string text;
        bool too_long = false;
        for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
            if (is_text_piece(child)) {
                const std::string_view piece = text_of(child->content);
                if (text.size() + piece.size() > max_jsonld_bytes) {
                    too_long = true;
                    break;
                }
                text += piece;
            }
        }
        if (too_long || !nests_within(text, max_jsonld_depth)) {
            continue;
        }
        const json parsed = json::parse(text, nullptr, false);
        if (parsed.is_discarded()) {
            continue;
        }
        std::vector<Entry> found;
        collect_jsonld(parsed, position, found);
        for (Entry& entry : found) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

}  // namespace shop
