// What an element's own markup tells the shop products detector: its kind of tag, what its class
// names say (hidden, navigation, a name, a price, an old price, a badge), and whether it is a
// link to a product. Read once per element.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <libxml/tree.h>

namespace shop {

enum class Tag : std::uint8_t { other, a, img, heading, struck, control, unshown, nav, page_frame, script };

// How a price element marks itself as not the one to pay.
enum class PriceMark : std::uint8_t { current = 0, maybe_old = 1, old = 2 };

// What the class names of an element say, the same for every element with the same class list.
struct ClassFacts {
    bool hides = false;          // a class for screen readers or for hiding
    bool slider_copy = false;    // a slider's copy of a slide for its endless loop
    bool other_region = false;   // navigation, filters, the cart
    bool names_product = false;  // holds the product's title or name
    bool decoration = false;     // a badge, a button, a rating: not part of the name
    bool names_brand = false;    // the brand or vendor shown with the name
    bool says_price = false;
    bool action = false;         // on a link: an action (cart, wish list), not the product
    PriceMark mark = PriceMark::current;
};

// Everything the card search asks of an element's own markup.
struct Traits {
    Tag tag = Tag::other;
    ClassFacts facts;
    bool hides = false;
    bool starts_region = false;
    bool aria_hidden = false;
    bool name_property = false;   // itemprop="name"
    bool brand_property = false;  // itemprop="brand"
    bool price_property = false;  // itemprop holding "price"
    std::string_view product_href;  // on a link to a product: its href
    std::string_view css_class;
};

// What each class list and each class name seen so far says, by its letters with every digit
// written as 0: no word the detector looks for holds a digit, so a list that a shop gives each
// product with its id in it ("post-1234") says what the others say. A listing repeats a few
// class lists thousands of times.
struct ClassCache {
    std::unordered_map<std::string, ClassFacts> lists;
    std::unordered_map<std::string, ClassFacts> names;
    std::string key;  // the key being looked up, its room kept between elements
};

Traits traits_of(const xmlNode* element, ClassCache& cache);

}  // namespace shop
