/*
 * Turns a page's parsed JSON-LD into entries, currency codes and a flag for listing pages. One
 * Reader serves all the blocks: collect walks a block's value and hands products to add_product
 * and list elements to add_list_item, which add to the same result. A list's elements are read
 * when the list itself is reached, before the walk goes down into them, so a product without a url
 * can take its list element's. The listing flag comes from a separate pass over the graph's nodes.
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

// Entries are taken from a page's blocks up to 20,000, twice the largest listing of the benchmark.
constexpr std::size_t max_jsonld_products = 20000;

std::string text_member(const JsonValue& object, const char* name)
{
    return member_text(object, name, max_name_bytes).value_or("");
}

struct Reader {
    const JsonLd& jsonld;
    std::string_view language;
    StructuredEntries found;
    // Keyed by address: equal objects written apart count as two products, and the JSON values
    // must stay in place while the reader runs.
    std::unordered_set<const JsonValue*> taken;  // the products already given, by a list's element or the walk

    // A product with a name and a url or offers; `list_url` is the url its list element gives.
    void add_product(const JsonValue& product, std::uint32_t position, std::string_view list_url)
    {
        // Marked before the checks below, so the first visit to a product decides and a later one
        // adds nothing.
        if (!taken.insert(&product).second) {
            return;
        }
        std::string name = text_member(product, "name");
        std::string url = text_member(product, "url");
        if (url.empty()) {
            url = std::string{list_url};
        }
        const JsonValue* offers = product.find("offers");
        if (name.empty() || (url.empty() && offers == nullptr)) {
            return;
        }
        // The shown price stays empty, which lets listed_products write one from the offer's
        // amount.
        Entry entry{position, std::move(name), {}, std::move(url), false, {}, false};
        if (offers != nullptr) {
            entry.offer = jsonld_offer(jsonld, *offers, language).price;
        }
        found.entries.push_back(std::move(entry));
    }

    // An object in `item` settles the element: its own name is then not used, even if the object
    // gives no entry. That object need not be typed as a product; only a ListItem is refused.
    void add_list_item(const JsonValue& element, std::uint32_t position)
    {
        if (!element.is_object()) {
            return;
        }
        const std::string url = text_member(element, "url");
        const JsonValue* inner = element.find("item");
        if (inner != nullptr && inner->is_object()) {
            if (const JsonValue* item = dereference(jsonld, *inner); item != nullptr && !has_schema_type(*item, "ListItem")) {
                add_product(*item, position, url);
            }
            return;
        }
        std::string name = text_member(element, "name");
        // The element's url wins over a string `item`: a name "Mug" with only the item "/mug" gets
        // the link "/mug".
        std::string link = url.empty() && inner != nullptr && inner->is_string() ? text_member(element, "item") : url;
        if (!name.empty() && !link.empty()) {
            found.entries.push_back({position, std::move(name), {}, std::move(link), false, {}, false});
        }
    }

    // Every Product and list element of one block's value, in the order the block writes them.
    void collect(const JsonValue& root, std::uint32_t position)
    {
        std::vector<const JsonValue*> stack{&root};
        while (!stack.empty() && found.entries.size() < max_jsonld_products) {
            const JsonValue* value = stack.back();
            stack.pop_back();
            // Only this value's children are reversed below; values already waiting keep their
            // place. For [A, B] the stack gets A, B, turned to B, A, so A is popped first and its
            // children go above B.
            const std::size_t pushed_from = stack.size();
            if (value->is_object()) {
                if (has_schema_type(*value, one_product_types)) {
                    add_product(*value, position, {});
                } else if (has_schema_type(*value, "ItemList") || has_schema_type(*value, "OfferCatalog")) {
                    const JsonValue* items = value->find("itemListElement");
                    if (items != nullptr && items->is_array()) {
                        for (const JsonValue& element : items->elements()) {
                            add_list_item(element, position);
                        }
                    }
                }
                for (const auto& [name, member] : value->members()) {
                    if (member.is_structured()) {
                        stack.push_back(&member);
                    } else if (name == "priceCurrency" && member.is_string()) {
                        add_currency(found.currencies, member.text());
                    }
                }
            } else if (value->is_array()) {
                for (const JsonValue& element : value->elements()) {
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
        reader.collect(block.value(), static_cast<std::uint32_t>(block.position));
    }
    for (const JsonLdNode& node : jsonld.nodes) {
        const JsonValue* main_entity = node.value->find("mainEntity");
        // A main entity that leads to no value is passed over.
        const JsonValue* entity = main_entity == nullptr ? nullptr : dereference(jsonld, *main_entity);
        reader.found.says_listing = reader.found.says_listing || has_schema_type(*node.value, listing_types) ||
                                    (entity != nullptr && has_schema_type(*entity, listing_types));
    }
    // A member is not moved implicitly on return, so without the move the entries would be copied.
    return std::move(reader.found);
}

}  // namespace shop
