// Microdata: the items a page marks up with itemscope, itemtype, itemprop, itemid and itemref,
// read once into values as the HTML standard reads them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"

struct MicrodataValue {
    enum class Kind : unsigned char { text, url, item };
    Kind kind = Kind::text;
    // A text with its white space collapsed (at most microdata_text_limit bytes), or a URL
    // attribute's value less the white space at its ends, unresolved.
    std::string text;
    std::size_t item = 0;  // Kind::item: the index of the item in Microdata::items
};

// One name of an itemprop attribute and the value of its element.
struct MicrodataProperty {
    std::string name;
    MicrodataValue value;
    std::size_t position = 0;  // the element's position in Document::elements
};

struct MicrodataItem {
    std::size_t position = 0;         // the itemscope element's position in Document::elements
    std::vector<std::string> types;   // the tokens of its itemtype, as written
    std::optional<std::string> id;    // its itemid
    std::vector<MicrodataProperty> properties;  // in tree order, itemref'd elements included
    std::optional<std::size_t> owner;  // the item whose property value it is (the first such)
};

struct Microdata {
    std::vector<MicrodataItem> items;  // in document order
    // The properties of no item: itemprop elements outside every itemscope (and not itemref'd),
    // which the standard ignores and pages still write ("<meta itemprop=price>" in a head).
    std::vector<MicrodataProperty> loose;
};

// Every item of the page. A property's value is, by its element: the item it opens (itemscope);
// meta: content; any other element with a content attribute that is not blank: that attribute
// (as schema.org's examples write a price beside its shown text); a, area, link: href; audio, embed, iframe, img, source, track, video: src;
// object: data; data, meter: value; time: datetime (else its text); any other: its text, script
// and style text left out. An item's properties are found as the standard crawls them: the
// elements inside it, not inside items nested in it, and those its itemref names by id.
// Bounded: at most max_microdata_items items and max_microdata_visits elements visited in all.
// The loose properties' values are read in the same way.
Microdata read_microdata(const Document& document);

// The same from the elements at these positions of Document::elements, in document order: every
// element of the page with an itemscope or itemprop attribute, when a pass over the page has
// found them already (read_page_metadata does).
Microdata read_microdata(const Document& document, const std::vector<std::size_t>& elements);

// A text value's bound: more than any name, price or description a page gives an item.
inline constexpr std::size_t microdata_text_limit = 4096;
// Bounds that only a page made to be slow reaches: itemref can make items share elements.
inline constexpr std::size_t max_microdata_items = 20000;
inline constexpr std::size_t max_microdata_visits = 2'000'000;

// Whether one of the item's types is the schema.org type (in any of the vocabulary's forms), or
// one of the types.
bool has_item_type(const MicrodataItem& item, std::string_view type);
bool has_item_type(const MicrodataItem& item, std::span<const std::string_view> types);

// The value of the first of these properties (an item's, or the page's loose ones) of that name:
// the name as written or as a schema.org URL ("https://schema.org/price"). Null when none has it.
const MicrodataValue* first_value(std::span<const MicrodataProperty> properties, std::string_view name);
const MicrodataValue* first_value(const MicrodataItem& item, std::string_view name);

// The text of the first of these properties of that name, when it is no item and not empty
// (see first_value); null otherwise.
const std::string* first_text(std::span<const MicrodataProperty> properties, std::string_view name);
