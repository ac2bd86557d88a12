#include "shown_image.h"

#include <algorithm>

#include "ascii.h"
#include "brand.h"
#include "text.h"
#include "url_resolution.h"
#include "visibility.h"

namespace {

using namespace std::string_view_literals;

// What an id or class of the main image says, written without "-" and "_" in lower case
// ("mainImage", "main-image", "mainProductImage", "pdProdImg", "detailImg", "mainProductPhoto").
constexpr std::string_view main_image_names[] = {"mainimage", "productimage", "primaryimage", "mainimg",
                                                 "prodimg",   "detailimg",    "productphoto", "mainphoto"};

// What an id, class or source says of an image that is not the main one, in lower case: a
// gallery's small pictures, the site's logo, a colour swatch, an icon, a picture kept aside.
constexpr std::string_view other_image_words[] = {"thumb", "logo", "secondary", "swatch", "icon"};

// The attributes a lazy image keeps its source in until a script moves it to src.
constexpr std::string_view lazy_sources[] = {"data-src", "data-original", "data-lazy"};

// A heading shorter than this ("Sale", "Shoes") names too little for an alt text that begins
// with it to be the product's picture.
constexpr std::size_t min_heading_for_alt = 8;

// A heading or an alt text is compared up to this much.
constexpr std::size_t max_compared_text = 512;

std::string squeezed_lower(std::string_view value)
{
    std::string out;
    for (const char c : value) {
        if (c != '-' && c != '_') {
            out += ascii_lower(c);
        }
    }
    return out;
}

bool says_main(std::optional<std::string_view> value)
{
    if (!value) {
        return false;
    }
    const std::string squeezed = squeezed_lower(*value);
    return std::ranges::any_of(main_image_names, [&squeezed](std::string_view name) { return squeezed.find(name) != std::string::npos; });
}

bool says_other(std::optional<std::string_view> value)
{
    return value && std::ranges::any_of(other_image_words, [value](std::string_view word) { return icontains(*value, word); });
}

std::optional<std::string_view> source_of(const xmlNode* image)
{
    const std::optional<std::string_view> source = attribute(image, "src");
    if (source && !trim(*source, ascii_white_space).empty() && !istarts_with(trim(*source, ascii_white_space), "data:")) {
        return source;
    }
    for (const std::string_view name : lazy_sources) {
        const std::optional<std::string_view> lazy = attribute(image, name);
        if (lazy && !trim(*lazy, ascii_white_space).empty()) {
            return lazy;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> shown_image(const Document& document, const std::optional<std::string>& heading,
                                       std::string_view base, const std::optional<std::string>& own_url)
{
    if (!may_have_name(document, "img")) {
        return std::nullopt;
    }
    const std::string shown_heading = heading ? ascii_lowered(collapse_space(*heading, max_compared_text)) : std::string{};
    for (const xmlNode* element : document.elements) {
        if (!is_element(element, "img")) {
            continue;
        }
        const auto [id, class_name, alt, style] = attributes(element, {"id", "class", "alt", "style"});
        const std::optional<std::string_view> source = source_of(element);
        if (!source || says_other(id) || says_other(class_name) || says_other(source) ||
            (style && style_displays_none(*style))) {
            continue;
        }
        const std::string shown_alt = alt ? ascii_lowered(collapse_space(*alt, max_compared_text)) : std::string{};
        const bool named = shown_heading.size() >= min_heading_for_alt && shown_alt.starts_with(shown_heading);
        if (!(named || says_main(id) || says_main(class_name)) || inside_unseen_text(element)) {
            continue;
        }
        std::optional<std::string> url = web_url(*source, base);
        const std::string_view written = trim(*source, ascii_white_space);
        if (!url && written.starts_with("//") && own_url) {
            url = web_url(written, *own_url);
        }
        if (url) {
            return url;
        }
    }
    return std::nullopt;
}
