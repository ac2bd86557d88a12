/*
 * Turns a page's parsed JSON-LD into product entries, price currencies and a flag for pages that
 * call themselves a list. One Reader walks the blocks in turn, and its results and its set of
 * products already seen carry over from block to block. Entries take their block's position, since
 * the data has no place of its own on the page. A separate pass over the nodes then settles the
 * listing flag, so it does not depend on how far the walk got.
 */
#include "shop_jsonld.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>

#include "offers.h"
#include "shop_page.h"

namespace shop {

namespace {

using json = nlohmann::json;

// Entries are taken from a page's blocks up to 20,000, twice the largest listing of the benchmark.
constexpr std::size_t max_jsonld_products = 20000;

// An absent text comes back as an empty string, which callers test for instead of an optional.
std::string text_member(const json& object, const char* name)
{
    return member_text(object, name, max_name_bytes).value_or("");
}

struct Reader {
    const JsonLd& jsonld;
    std::string_view language;
    StructuredEntries found;
    // Compared by address, not content: two equal products written out twice are both kept. The
    // addresses hold because the parsed data is only read here.
    std::unordered_set<const json*> taken;  // the products already given, by a list's element or the walk

    // A product with a name and a url or offers; `list_url` is the url its list element gives.
    void add_product(const json& product, std::uint32_t position, std::string_view list_url)
    {
        // Marked before the checks below, so a product turned down once is not tried again.
        if (!taken.insert(&product).second) {
            return;
        }
        std::string name = text_member(product, "name");
        std::string url = text_member(product, "url");
        if (url.empty()) {
            url = std::string{list_url};
        }
        const auto offers = product.find("offers");
        if (name.empty() || (url.empty() && offers == product.end())) {
            return;
        }
        // The shown price stays empty, as the price goes into the offer.
        Entry entry{position, std::move(name), {}, std::move(url), false, {}, false};
        if (offers != product.end()) {
            entry.offer = jsonld_offer(jsonld, *offers, language).price;
        }
        found.entries.push_back(std::move(entry));
    }

    void add_list_item(const json& element, std::uint32_t position)
    {
        if (!element.is_object()) {
            return;
        }
        const std::string url = text_member(element, "url");
        const auto inner = element.find("item");
        if (inner != element.end() && inner->is_object()) {
            // The item may be a reference to a node elsewhere, so it is resolved before its type
            // is looked at.
            if (const json* item = dereference(jsonld, *inner); item != nullptr && !has_schema_type(*item, "ListItem")) {
                add_product(*item, position, url);
            }
            return;
        }
        std::string name = text_member(element, "name");
        // The element's own url comes first, then an item written as plain text: {"name": "Lamp",
        // "item": "/p/7"} gives Lamp with the link /p/7.
        std::string link = url.empty() && inner != element.end() && inner->is_string() ? text_member(element, "item") : url;
        if (!name.empty() && !link.empty()) {
            found.entries.push_back({position, std::move(name), {}, std::move(link), false, {}, false});
        }
    }

    // Every Product and list element of one block's value, in the order the block writes them.
    void collect(const json& root, std::uint32_t position)
    {
        std::vector<const json*> stack{&root};
        // The limit counts the entries of all blocks together. It is tested between values, so a
        // list being read is finished first; currencies further on are then not collected.
        while (!stack.empty() && found.entries.size() < max_jsonld_products) {
            const json* value = stack.back();
            stack.pop_back();
            const std::size_t pushed_from = stack.size();
            if (value->is_object()) {
                if (has_schema_type(*value, one_product_types)) {
                    add_product(*value, position, {});
                } else if (has_schema_type(*value, "ItemList") || has_schema_type(*value, "OfferCatalog")) {
                    const auto items = value->find("itemListElement");
                    if (items != value->end() && items->is_array()) {
                        // Runs before the list's members are pushed, so a product inside gets its
                        // element's url; when the walk reaches that product later, it is already
                        // taken.
                        for (const json& element : *items) {
                            add_list_item(element, position);
                        }
                    }
                }
                // A product's members are walked too, which finds products nested in it and
                // currencies inside its offers.
                for (const auto& [name, member] : value->items()) {
                    if (member.is_structured()) {
                        stack.push_back(&member);
                    } else if (name == "priceCurrency" && member.is_string()) {
                        add_currency(found.currencies, member.get_ref<const std::string&>());
                    }
                }
            } else if (value->is_array()) {
                for (const json& element : *value) {
                    if (element.is_structured()) {
                        stack.push_back(&element);
                    }
                }
            }
            // Pushed in order, so reversed to visit them in order.
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(pushed_from), stack.end());
        }
    }
};

}  // namespace

StructuredEntries jsonld_entries(const JsonLd& jsonld, std::string_view language)
{
    Reader reader{jsonld, language, {}, {}};
    for (const JsonLdBlock& block : jsonld.blocks) {
        reader.collect(block.value, static_cast<std::uint32_t>(block.position));
    }
    // One match is enough: a page node whose mainEntity is an ItemList counts, even if its own
    // type is no listing.
    for (const JsonLdNode& node : jsonld.nodes) {
        const auto main_entity = node.value->find("mainEntity");
        const json* entity = main_entity == node.value->end() ? nullptr : dereference(jsonld, *main_entity);
        reader.found.says_listing = reader.found.says_listing || has_schema_type(*node.value, listing_types) ||
                                    (entity != nullptr && has_schema_type(*entity, listing_types));
    }
    // A member of a local is not moved implicitly on return, so without the move the entries would
    // be copied.
    return std::move(reader.found);
}

}  // namespace shop
