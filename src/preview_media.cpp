/*
 * Picks a preview's video, logo and image description by trying sources in a fixed order and
 * returning the first usable one, or std::nullopt when none is left. Video goes from the page's
 * meta tags to its JSON-LD nodes, the logo comes from JSON-LD alone, and the image description
 * goes from meta tags to the img elements. A candidate that yields no URL, or a meta alt text that
 * describes nothing, does not end the search. The functions keep no state between calls, and the
 * image has to be chosen before its description is asked for.
 */
#include "preview_media.h"

#include <algorithm>

#include "ascii.h"
#include "document.h"
#include "jsonld.h"
#include "json_reader.h"
#include "page_metadata.h"
#include "preview_image.h"
#include "text.h"
#include "url_resolution.h"

namespace {

using namespace std::string_view_literals;

// An alt text is a few words; a page that writes a paragraph into one gets its first kilobyte.
constexpr std::size_t alt_text_limit = 1024;

// The words of an alt text a shop's template writes for every picture ("Image 1", "product
// image", "1"): with numbers, they say that it is a picture, not what it shows.
constexpr std::string_view generic_alt_words[] = {"image", "img", "photo", "picture", "pic", "product",
                                                  "thumbnail", "thumb", "main", "untitled"};

// Who publishes a site and names its logo: organizations of every kind the vocabulary has for
// a publisher.
constexpr std::string_view logo_owner_types[] = {
    "Organization", "Corporation", "NewsMediaOrganization", "OnlineStore", "OnlineBusiness", "LocalBusiness",
    "Store", "EducationalOrganization", "GovernmentOrganization", "NGO", "SportsOrganization", "Airline"};

// The members of a VideoObject that hold the video itself, the file before the player.
constexpr const char* video_members[] = {"contentUrl", "embedUrl"};

// Takes a single object or an array, nested arrays included, and returns the first URL found in
// document order. Anything that does not lead to a VideoObject gives std::nullopt.
std::optional<std::string> video_object_url(const JsonLd& jsonld, const JsonValue& value, std::string_view base)
{
    if (value.is_array()) {
        for (const JsonValue& element : value.elements()) {
            if (auto url = video_object_url(jsonld, element, base)) {
                return url;
            }
        }
        return std::nullopt;
    }
    const JsonValue* object = dereference(jsonld, value);
    if (object == nullptr || !has_schema_type(*object, "VideoObject")) {
        return std::nullopt;
    }
    for (const char* name : video_members) {
        // A member that is missing, no string or not resolvable to a URL is passed over, so a bad
        // contentUrl still lets embedUrl be used.
        if (const JsonValue* found = object->find(name); found != nullptr && found->is_string()) {
            if (auto url = web_url(found->text(), base)) {
                return url;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> logo_of(const JsonLd& jsonld, const JsonValue& value, std::string_view base)
{
    const JsonValue* object = dereference(jsonld, value);
    if (object == nullptr) {
        return std::nullopt;
    }
    const JsonValue* logo = object->find("logo");
    return logo == nullptr ? std::nullopt : jsonld_web_url(jsonld, *logo, base);
}

// The alt text, unless it is only generic words and numbers (a text in another script than
// ASCII's describes).
std::optional<std::string> describing_alt(std::string text)
{
    // The text is cut into runs of ASCII letters and digits. "Image 1" gives "Image", a listed
    // word, and "1", all digits, so it is dropped; "Image of mug" stops at "of" and is kept whole.
    const auto is_word_char = [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); };
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and never
    // pass the comparison.
    bool generic = std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    for (auto at = text.cbegin(); generic && at != text.cend();) {
        const auto begin = std::find_if(at, text.cend(), is_word_char);
        const auto end = std::find_if_not(begin, text.cend(), is_word_char);
        const std::string_view word{begin, end};
        // The word is empty when only punctuation or blanks remain, which must not count as a
        // description: "Photo -" stays generic.
        generic = word.empty() || std::ranges::all_of(word, is_ascii_digit) ||
                  std::ranges::any_of(generic_alt_words, [word](std::string_view known) { return iequals(word, known); });
        at = end;
    }
    if (text.empty() || generic) {
        return std::nullopt;
    }
    return text;
}

} // namespace

std::optional<std::string> preview_video(const PageMetadata& metadata, const JsonLd& jsonld)
{
    for (const std::string_view key : {"og:video"sv, "og:video:url"sv, "og:video:secure_url"sv, "twitter:player"sv}) {
        if (auto video = meta_web_url(metadata, key)) {
            return video;
        }
    }
    // Each node is tried itself and then through its video member before the next node, so the
    // order of nodes decides between several videos.
    for (const JsonLdNode& node : jsonld.nodes) {
        if (auto video = video_object_url(jsonld, *node.value, metadata.base_url)) {
            return video;
        }
        if (const JsonValue* video = node.value->find("video"); video != nullptr) {
            if (auto url = video_object_url(jsonld, *video, metadata.base_url)) {
                return url;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> preview_logo(const PageMetadata& metadata, const JsonLd& jsonld)
{
    for (const JsonLdNode& node : jsonld.nodes) {
        const JsonValue* publisher = node.value->find("publisher");
        if (publisher == nullptr) {
            continue;
        }
        // Only the first of several publishers is asked; the test for an empty array keeps the
        // index in range.
        const JsonValue* first = publisher->is_array() && !publisher->elements().empty() ? &publisher->elements()[0]
                                                                                         : publisher;
        if (auto logo = logo_of(jsonld, *first, metadata.base_url)) {
            return logo;
        }
    }
    // A second pass, so that a publisher's logo in any node wins over an organization that stands
    // earlier on the page.
    for (const JsonLdNode& node : jsonld.nodes) {
        if (has_schema_type(*node.value, logo_owner_types)) {
            if (auto logo = logo_of(jsonld, *node.value, metadata.base_url)) {
                return logo;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> preview_image_alt(const PageMetadata& metadata, std::span<const xmlNode* const> images,
                                             const std::optional<std::string>& image)
{
    // The comparison of sources below relies on this: with no image, a source that fails to
    // resolve would equal it.
    if (!image) {
        return std::nullopt;
    }
    for (const std::string_view key : {"og:image:alt"sv, "twitter:image:alt"sv}) {
        if (const auto alt = meta_content(metadata, key)) {
            if (auto text = describing_alt(collapse_space(*alt, alt_text_limit))) {
                return text;
            }
        }
    }
    for (const xmlNode* element : images) {
        // Index 0 stands for src and index n for lazy_image_sources[n - 1], hence the bound that
        // includes the size.
        for (std::size_t source = 0; source <= std::size(lazy_image_sources); ++source) {
            const auto written = attribute(element, source == 0 ? "src"sv : lazy_image_sources[source - 1]);
            if (written && web_url(*written, metadata.base_url) == image) {
                // The first element showing the image settles the answer, even when its alt is
                // missing or generic.
                return describing_alt(collapse_space(attribute(element, "alt").value_or(""), alt_text_limit));
            }
        }
    }
    return std::nullopt;
}
