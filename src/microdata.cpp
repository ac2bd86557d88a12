/*
 * Turns microdata markup into a flat list of items that refer to each other by index.
 * read_microdata first gives the itemscope elements, up to a bound, their indices in document
 * order, then has Reader::crawl collect each item's properties. As the indices exist before the
 * first crawl, a property can refer to an item that comes later in the page. The crawls share the
 * marks in `seen` and the count in `visits`, so they run one after another on one Reader. Only
 * after the last crawl can an itemprop element with no mark be taken as a loose property. The
 * lookups at the end search the finished result.
 */
#include "microdata.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "schema_org.h"
#include "text.h"

namespace {

using namespace std::string_view_literals;

// Whether a libxml2 name is this one, compared in place (no length measured first).
bool is_named(const xmlChar* own, std::string_view name) noexcept
{
    // An own name that is shorter ends the loop at its terminator, which differs from the next
    // character of `name`.
    for (const char c : name) {
        if (*own != static_cast<xmlChar>(c)) {
            return false;
        }
        ++own;
    }
    // Turns away a longer own name that merely begins with this one, such as "itemprops" for
    // "itemprop".
    return *own == '\0';
}

// The two attributes that make an element part of microdata, read in one pass over its
// attributes.
struct MicrodataAttributes {
    bool itemscope = false;
    std::optional<std::string_view> itemprop;
};

MicrodataAttributes microdata_attributes(const xmlNode* element) noexcept
{
    MicrodataAttributes found;
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->ns != nullptr) {
            continue;
        }
        // Presence alone counts: itemscope="false" opens an item too.
        if (is_named(attr->name, "itemscope")) {
            found.itemscope = true;
        } else if (!found.itemprop && is_named(attr->name, "itemprop")) {
            found.itemprop = value_of(attr);
        }
    }
    return found;
}

bool is_any_of(const xmlNode* element, std::initializer_list<std::string_view> names) noexcept
{
    return std::ranges::any_of(names, [element](std::string_view name) { return is_element(element, name); });
}

// The element's text, white space collapsed, script and style text left out; bounded in bytes
// and in the nodes it visits.
std::string element_text(const xmlNode* element)
{
    CollapsedText text{microdata_text_limit};
    // The text limit bounds only what is kept. This second budget, 4 * 4096 = 16384 nodes, ends
    // the walk through an element that has a great deal of markup and little text.
    std::size_t budget = 4 * microdata_text_limit;
    for (Walk walk = walk_from(element->children); walk.node != nullptr && budget > 0 && !text.full(); --budget) {
        const xmlNode* node = walk.node;
        const bool skip = node->type == XML_ELEMENT_NODE && is_any_of(node, {"script", "style", "template"});
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr) {
            text.add(text_of(node->content));
        }
        advance(walk, skip);
    }
    return std::move(text).text();
}

MicrodataValue url_value(const xmlNode* element, std::string_view name)
{
    // A missing attribute still gives a value, with empty text: first_value returns it, while
    // first_text answers null for it.
    return {MicrodataValue::Kind::url, std::string{trim(attribute(element, name).value_or(""sv), ascii_white_space)}, 0};
}

MicrodataValue text_value(std::string_view text)
{
    return {MicrodataValue::Kind::text, collapse_space(text, microdata_text_limit), 0};
}

// The value of a property element that opens no item.
MicrodataValue property_value(const xmlNode* element)
{
    // Comes before the general content test so that a meta with a blank or missing content yields
    // an empty text and goes no further.
    if (is_element(element, "meta")) {
        return text_value(attribute(element, "content").value_or(""sv));
    }
    // Pages (and schema.org's own examples) give the machine-readable value in a content
    // attribute on any element, its text being what a reader sees: "<span itemprop=price
    // content=31.57>$31<sup>57</sup></span>", "<link itemprop=priceCurrency content=USD>".
    if (const auto content = attribute(element, "content"); content && !trim(*content, ascii_white_space).empty()) {
        return text_value(*content);
    }
    if (is_any_of(element, {"a", "area", "link"})) {
        return url_value(element, "href");
    }
    if (is_any_of(element, {"audio", "embed", "iframe", "img", "source", "track", "video"})) {
        return url_value(element, "src");
    }
    if (is_element(element, "object")) {
        return url_value(element, "data");
    }
    if (is_any_of(element, {"data", "meter"})) {
        return text_value(attribute(element, "value").value_or(""sv));
    }
    if (is_element(element, "time")) {
        // Only a missing datetime falls back to the element's text; an empty one gives an empty
        // value.
        if (const auto datetime = attribute(element, "datetime")) {
            return text_value(*datetime);
        }
    }
    return {MicrodataValue::Kind::text, element_text(element), 0};
}

struct Reader {
    const Document& document;
    Microdata microdata;
    std::unordered_map<const xmlNode*, std::size_t> item_of;  // itemscope element -> item index
    std::unordered_map<std::string_view, const xmlNode*> by_id;  // built when an itemref needs it
    // A flag of its own, since by_id stays empty on a page without ids and its emptiness would
    // have the elements listed again at each lookup.
    bool ids_listed = false;
    std::vector<std::uint32_t> seen;  // per element: the item (plus one) that last visited it
    std::size_t visits = 0;

    const xmlNode* element_with_id(std::string_view id)
    {
        if (!ids_listed) {
            ids_listed = true;
            for (const xmlNode* element : document.elements) {
                if (const auto own = attribute(element, "id")) {
                    // emplace keeps the entry already there, so of several elements with one id
                    // the first in the document is found.
                    by_id.emplace(*own, element);
                }
            }
        }
        const auto found = by_id.find(id);
        return found == by_id.end() ? nullptr : found->second;
    }

    // The standard's crawl: the item's children and its itemref'd elements, depth first, not
    // into elements that open items of their own; each element once.
    void crawl(std::size_t index)
    {
        const xmlNode* root = document.elements[microdata.items[index].position];
        // Plus one because 0 in `seen` means that no item has visited the element: item 0 marks
        // with 1. With a mark per item the vector needs no clearing between crawls.
        const auto mark = static_cast<std::uint32_t>(index + 1);
        // Marked before the crawl so that an itemref to the item itself, or to an element around
        // it, can't make the item a property of its own.
        seen[position_of(root)] = mark;
        std::vector<const xmlNode*> pending;
        for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) {
                pending.push_back(child);
            }
        }
        if (const auto refs = attribute(root, "itemref")) {
            for (const std::string_view id : tokens_of(*refs)) {
                if (const xmlNode* referenced = element_with_id(id)) {
                    pending.push_back(referenced);
                }
            }
        }
        std::vector<MicrodataProperty> properties;
        // `visits` runs on across items. When it reaches the bound, the current item keeps the
        // properties found so far and the items after it get none.
        while (!pending.empty() && visits < max_microdata_visits) {
            const xmlNode* current = pending.back();
            pending.pop_back();
            ++visits;
            std::uint32_t& visited = seen[position_of(current)];
            // Only this item's mark stops the visit. An element that another item has marked is
            // read again, which lets two items share it through itemref.
            if (visited == mark) {
                continue;
            }
            visited = mark;
            const MicrodataAttributes own = microdata_attributes(current);
            const bool opens_item = own.itemscope;
            // What lies inside an element that opens an item is left to that item's own crawl;
            // here the element can only be a property value as a whole.
            if (!opens_item) {
                for (const xmlNode* child = current->children; child != nullptr; child = child->next) {
                    if (child->type == XML_ELEMENT_NODE) {
                        pending.push_back(child);
                    }
                }
            }
            const auto names = own.itemprop;
            if (!names) {
                continue;
            }
            MicrodataValue value;
            if (opens_item) {
                const auto nested = item_of.find(current);
                if (nested == item_of.end()) {
                    continue;  // past the bound on items
                }
                value = {MicrodataValue::Kind::item, {}, nested->second};
                if (!microdata.items[nested->second].owner && nested->second != index) {
                    microdata.items[nested->second].owner = index;
                }
            } else {
                value = property_value(current);
            }
            // Each name gets its own copy of the value: itemprop="name title" gives two properties
            // with the same value and position.
            for (const std::string_view name : tokens_of(*names)) {
                properties.push_back({std::string{name}, value, position_of(current)});
            }
        }
        // The stack hands out the last child first and itemref'd elements may lie anywhere, so
        // tree order is restored here. The sort is stable to keep several names of one element in
        // the order they were added.
        std::ranges::stable_sort(properties, {}, &MicrodataProperty::position);
        microdata.items[index].properties = std::move(properties);
    }
};

}  // namespace

Microdata read_microdata(const Document& document)
{
    std::vector<std::size_t> elements;
    for (const xmlNode* element : document.elements) {
        if (const MicrodataAttributes own = microdata_attributes(element); own.itemscope || own.itemprop) {
            elements.push_back(position_of(element));
        }
    }
    return read_microdata(document, elements);
}

Microdata read_microdata(const Document& document, const std::vector<std::size_t>& elements)
{
    Reader reader{document, {}, {}, {}, false, {}, 0};
    // Candidates for the loose properties. They can't be judged in this loop, as an itemref may
    // yet claim an element outside every itemscope. An element that opens an item is no candidate,
    // even with an itemprop.
    std::vector<const xmlNode*> with_properties;
    for (const std::size_t position : elements) {
        const xmlNode* element = document.elements[position];
        const MicrodataAttributes own = microdata_attributes(element);
        const bool opens_item = own.itemscope;
        if (!opens_item && own.itemprop) {
            with_properties.push_back(element);
        }
        // Goes on instead of stopping at the bound, so that itemprop elements further down are
        // still collected.
        if (!opens_item || reader.microdata.items.size() == max_microdata_items) {
            continue;
        }
        MicrodataItem item;
        item.position = position_of(element);
        for (const std::string_view type : tokens_of(attribute(element, "itemtype").value_or(""sv))) {
            item.types.emplace_back(type);
        }
        if (const auto id = attribute(element, "itemid")) {
            item.id = std::string{trim(*id, ascii_white_space)};
        }
        // The size before the push is the index the new item gets, so this line must come first.
        reader.item_of.emplace(element, reader.microdata.items.size());
        reader.microdata.items.push_back(std::move(item));
    }
    // Without items no crawl runs and the marks are not allocated; the loose test below then
    // checks for an empty vector before it looks one up.
    reader.seen.assign(reader.microdata.items.empty() ? 0 : document.elements.size(), 0);
    for (std::size_t index = 0; index < reader.microdata.items.size(); ++index) {
        reader.crawl(index);
    }
    for (const xmlNode* element : with_properties) {
        if (reader.microdata.loose.size() == max_microdata_items) {
            break;
        }
        if (reader.seen.empty() || reader.seen[position_of(element)] == 0) {
            const MicrodataValue value = property_value(element);
            for (const std::string_view name : tokens_of(*attribute(element, "itemprop"))) {
                reader.microdata.loose.push_back({std::string{name}, value, position_of(element)});
            }
        }
    }
    // A member of a local variable is not moved on return by itself; without std::move the whole
    // result would be copied.
    return std::move(reader.microdata);
}

bool has_item_type(const MicrodataItem& item, std::string_view type)
{
    return std::ranges::any_of(item.types, [type](const std::string& written) { return is_schema_term(written, type); });
}

bool has_item_type(const MicrodataItem& item, std::span<const std::string_view> types)
{
    return std::ranges::any_of(types, [&item](std::string_view type) { return has_item_type(item, type); });
}

const std::string* first_text(std::span<const MicrodataProperty> properties, std::string_view name)
{
    // Only the first property of the name is judged: if its value is an item or empty, the answer
    // is null even when a later one has text.
    const MicrodataValue* value = first_value(properties, name);
    if (value == nullptr || value->kind == MicrodataValue::Kind::item || value->text.empty()) {
        return nullptr;
    }
    return &value->text;
}

const MicrodataValue* first_value(const MicrodataItem& item, std::string_view name)
{
    return first_value(item.properties, name);
}

const MicrodataValue* first_value(std::span<const MicrodataProperty> properties, std::string_view name)
{
    for (const MicrodataProperty& property : properties) {
        // The schema.org comparison is made only for names holding ":" or "/", so a plain name
        // such as "sku" is settled by the first test.
        if (property.name == name || (property.name.find_first_of(":/") != std::string::npos && is_schema_term(property.name, name))) {
            return &property.value;
        }
    }
    return nullptr;
}
