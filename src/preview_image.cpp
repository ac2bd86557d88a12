#include "preview_image.h"

#include <algorithm>

#include "ascii.h"
#include "document.h"
#include "headline_region.h"
#include "text.h"
#include "url_resolution.h"
#include "visibility.h"

namespace {

using namespace std::string_view_literals;

// Images that are part of the site, not of the page's content: icons, logos, avatars, spacers
// and tracking pixels are named so in their URL, class, id or alt text.
constexpr std::string_view chrome_image_words[] = {
    "logo", "icon", "avatar", "sprite", "spacer", "blank.", "badge", "emoji", "gravatar", "spinner", "loading",
    "placeholder", "1x1", "tracking", "beacon", "doubleclick", "flag", "rating"};
// Images served by advertising servers, named so in their URL, and by the servers of a third
// party's widget (a trust badge's seal, a review service's stars), whose path names its widget.
constexpr std::string_view advertising_image_parts[] = {"://ads.", "/ads/", "adserver", "/delivery/avw", "doubleclick",
                                                        "/widget/", "/widgets/"};
// What the element that holds an image (its parent, or the parent of the link around it) is named
// for when the image is the site's or a seal's ("vippsLogo", "trust-badge"), a part of its class
// or id between non-letters or at a change of case ("catalogo" names no logo).
constexpr std::string_view chrome_holder_words[] = {"logo", "badge"};
constexpr int chrome_holder_levels = 2;
// An image declared smaller than this (width or height, in CSS pixels) is an icon or a pixel.
constexpr long min_content_image_size = 100;
// Parts of a page that hold the site's images, not the content's: navigation and sidebars
// anywhere, the page's own header and footer (not an article's or a section's, which hold the
// content's pictures), and what classes name for the cart, menus and sidebars.
constexpr std::string_view chrome_elements[] = {"nav", "aside"};
constexpr std::string_view page_frame_elements[] = {"header", "footer"};
constexpr std::string_view content_elements[] = {"article", "main", "section"};
constexpr std::string_view chrome_classes[] = {"cart", "menu", "dropdown", "navbar", "sidebar"};
// A beacon's address is a path of one or two letters and a query ("/p?c=19963"): a picture is a
// file or a named resource.
constexpr std::size_t max_beacon_path = 3;
// Controls and ads named so as a word of their URL, class or id ("sort-arrow", "color-swatch",
// "ad-slot"): whole words, as "sort" is in "resort" and "ad" in "header".
struct JunkWord {
    std::string_view word;
    std::string_view reason;
};
constexpr JunkWord junk_image_words[] = {
    {"sort", "a table's sort arrow"},          {"arrow", "a sort arrow or a carousel's button"},
    {"swatch", "a colour swatch"},             {"swatches", "a colour swatch"},
    {"pixel", "a tracking pixel"},             {"ad", "an ad slot"},
    {"ads", "an ad slot"},                     {"advert", "an ad"},
    {"advertisement", "an ad"},                {"sponsor", "a sponsor's banner"},
    {"sponsored", "a sponsor's banner"}};

bool names_junk(std::string_view text)
{
    return std::ranges::any_of(junk_image_words, [text](const JunkWord& junk) { return names_word(text, junk.word); });
}

// A declared width or height in CSS pixels ("120", "120px"); std::nullopt when not declared so.
std::optional<long> declared_size(std::optional<std::string_view> value)
{
    if (!value) {
        return std::nullopt;
    }
    const std::string_view text = trim(*value, ascii_white_space);
    long size = 0;
    std::size_t digits = 0;
    while (digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9') {
        size = size * 10 + (text[digits] - '0');
        ++digits;
    }
    const std::string_view rest = text.substr(digits);
    if (digits == 0 || !(rest.empty() || iequals(rest, "px"))) {
        return std::nullopt;
    }
    return size;
}

// Whether the word stands in the class or id as one of its parts: between non-letters, or
// begun by a capital after a small letter ("vippsLogo").
bool names_part(std::string_view text, std::string_view word)
{
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (!iequals(text.substr(at, word.size()), word)) {
            continue;
        }
        const bool starts = at == 0 || !is_ascii_letter(text[at - 1]) || (lower(text[at - 1]) && upper(text[at]));
        const std::size_t end = at + word.size();
        const bool ends = end == text.size() || !is_ascii_letter(text[end]) || (upper(text[end]) && lower(text[end - 1]));
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

// Whether the element that holds the image is named for a logo or a badge.
bool held_as_chrome(const xmlNode* element)
{
    int levels = 0;
    for (const xmlNode* up = element->parent; up != nullptr && up->type == XML_ELEMENT_NODE && levels < chrome_holder_levels;
         up = up->parent, ++levels) {
        if (is_element(up, "body") || is_element(up, "html")) {
            return false;
        }
        for (const std::string_view name : {"class"sv, "id"sv}) {
            const std::string_view value = attribute(up, name).value_or("");
            if (std::ranges::any_of(chrome_holder_words, [value](std::string_view word) { return names_part(value, word); })) {
                return true;
            }
        }
    }
    return false;
}

bool names_chrome(std::string_view text)
{
    return std::ranges::any_of(chrome_image_words, [text](std::string_view word) { return icontains(text, word); });
}

// An image the reader never sees: the hidden attribute, aria-hidden, an inline style that hides it.
bool hides_image(const xmlNode* element)
{
    return attribute(element, "hidden").has_value() ||
           iequals(trim(attribute(element, "aria-hidden").value_or(""), ascii_white_space), "true") ||
           style_hides(attribute(element, "style").value_or(""));
}

// Whether the URL's path is a beacon's (see max_beacon_path).
bool is_beacon_path(std::string_view url, std::string_view path)
{
    const std::size_t scheme = path.find("://");
    const std::size_t slash = scheme == std::string_view::npos ? std::string_view::npos : path.find('/', scheme + 3);
    const bool has_query = url.find('?') != std::string_view::npos;
    return slash != std::string_view::npos && has_query && path.size() - slash <= max_beacon_path &&
           path.size() - slash > 1;
}

// Whether an image stands in the site's navigation, sidebars, cart or menus, or in the page's
// own header or footer.
bool in_site_chrome(const xmlNode* element)
{
    bool in_frame = false;  // in a header or footer that no article, main or section holds
    for (const xmlNode* up = element->parent; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
        const auto named = [up](std::string_view name) { return is_element(up, name); };
        if (std::ranges::any_of(chrome_elements, named)) {
            return true;
        }
        if (std::ranges::any_of(content_elements, named)) {
            in_frame = false;  // the header or footer below is the content's
        } else if (std::ranges::any_of(page_frame_elements, named)) {
            in_frame = true;
        }
        // The classes of html and body say what the whole page is, not where the image stands.
        if (!is_element(up, "body") && !is_element(up, "html")) {
            const std::string_view classes = attribute(up, "class").value_or("");
            if (std::ranges::any_of(chrome_classes, [classes](std::string_view part) { return icontains(classes, part); })) {
                return true;
            }
        }
    }
    return in_frame;
}

// An image source as a web URL: not a data: placeholder, nor a template a script fills in
// ("{width}"), which are no images yet.
std::optional<std::string> image_source(std::optional<std::string_view> source, std::string_view base_url)
{
    if (!source || trim(*source, ascii_white_space).starts_with("data:") || source->find('{') != std::string_view::npos) {
        return std::nullopt;
    }
    return web_url(*source, base_url);
}

// Whether an img stands in a noscript element inside a link: the fallback of an ad served by a
// script (a lazy loader's fallback is a plain img, the content's picture).
bool linked_in_noscript(const xmlNode* element)
{
    bool linked = false;
    for (const xmlNode* up = element->parent; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
        if (is_element(up, "noscript")) {
            return linked;
        }
        linked = linked || is_element(up, "a");
    }
    return false;
}

// Whether a container of the image is named for an ad ("ad-slot", "advertisement").
bool in_ad_container(const xmlNode* element)
{
    for (const xmlNode* up = element->parent; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
        if (is_element(up, "body") || is_element(up, "html")) {
            return false;
        }
        if (names_junk(attribute(up, "class").value_or("")) || names_junk(attribute(up, "id").value_or(""))) {
            return true;
        }
    }
    return false;
}

} // namespace

bool names_word(std::string_view text, std::string_view word)
{
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (iequals(text.substr(at, word.size()), word) && (at == 0 || !is_ascii_letter(text[at - 1])) &&
            (at + word.size() == text.size() || !is_ascii_letter(text[at + word.size()]))) {
            return true;
        }
    }
    return false;
}

bool is_junk_image(const xmlNode* element)
{
    const auto width = declared_size(attribute(element, "width"));
    const auto height = declared_size(attribute(element, "height"));
    if ((width && *width < min_content_image_size) || (height && *height < min_content_image_size)) {
        return true;
    }
    // An image map is a banner of links, part of the site's navigation.
    if (attribute(element, "usemap")) {
        return true;
    }
    for (const std::string_view name : {"class"sv, "id"sv, "alt"sv}) {
        const std::string_view value = attribute(element, name).value_or("");
        if (names_chrome(value) || (name != "alt" && names_junk(value))) {
            return true;
        }
    }
    // A comment's, a review's or a related item's picture is someone else's or another page's.
    return hides_image(element) || linked_in_noscript(element) || in_ad_container(element) || in_site_chrome(element) ||
           held_as_chrome(element) || in_others_text(element);
}

// The first image of the page's content: an img that is no junk (see is_junk_image), its URL not
// named for the site's chrome, an ad server or a control, not an SVG or ICO file.
std::optional<std::string> first_content_image(std::span<const xmlNode* const> images, std::string_view base_url)
{
    for (const xmlNode* element : images) {
        std::optional<std::string> url = image_source(attribute(element, "src"), base_url);
        for (const std::string_view lazy : lazy_image_sources) {
            if (!url) {
                url = image_source(attribute(element, lazy), base_url);
            }
        }
        if (!url) {
            continue;
        }
        const std::string_view path = std::string_view{*url}.substr(0, url->find_first_of("?#"));
        const bool advertising = std::ranges::any_of(advertising_image_parts, [path](std::string_view part) {
            return icontains(path, part);
        });
        if (advertising || names_chrome(path) || names_junk(path) || is_beacon_path(*url, path)) {
            continue;
        }
        if (path.size() >= 4 && (iequals(path.substr(path.size() - 4), ".svg") || iequals(path.substr(path.size() - 4), ".ico"))) {
            continue;
        }
        if (is_junk_image(element)) {
            continue;
        }
        return url;
    }
    return std::nullopt;
}
