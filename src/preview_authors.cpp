#include "preview_authors.h"

#include <algorithm>
#include <vector>

#include "ascii.h"
#include "headline_region.h"
#include "preview_image.h"
#include "text.h"
#include "title_separators.h"
#include "url_resolution.h"

namespace {

using namespace std::string_view_literals;

// The classes and ids bylines are named with.
// ("reporter" is none of them: it names "reportError" too.)
constexpr std::string_view byline_words[] = {"byline", "by-line", "author", "writer", "contributor", "posted-by"};
// The accounts a publishing system signs with when nobody is named: no reader's author.
constexpr std::string_view placeholder_authors[] = {"admin", "administrator", "webmaster", "root", "editor",
                                                    "guest", "user", "anonymous", "unknown"};
// The words of links and labels around a byline that stand where the author's name would.
constexpr std::string_view interface_phrases[] = {"author archive", "view all posts", "posts by", "more from",
                                                  "about the author", "read more", "follow", "contact",
                                                  "see all", "view profile", "email", "share"};
// The last word of a company's name ("HealthyPets.com Inc.", "ilove group ltd"), a trailing dot
// left out: a company that signs a page as its meta author is the site's owner, not a writer.
constexpr std::string_view company_suffixes[] = {"inc", "ltd", "llc", "l.l.c", "gmbh", "s.a", "co", "corp",
                                                 "plc", "limited", "incorporated"};
// What a page's markup names the item it sells or reviews with, in a class or id ("product-info",
// "product-by-line"), and the item types of such items: the byline there is the item's author
// (a book's), not the page's.
constexpr std::string_view authored_item_words[] = {"product"};
constexpr std::string_view authored_item_types[] = {"Book", "Product", "ProductGroup", "IndividualProduct"};
// The marks a site writes right after its name when it signs as a company or a team
// ("Overstock™", "Shopalot™ Team"), besides a blank and punctuation.
constexpr std::string_view name_marks[] = {"\xE2\x84\xA2", "\xC2\xAE", "\xC2\xA9"};
// A site's name shorter than this may begin a person's name by chance ("Ann", "Anna Bell").
constexpr std::size_t min_signing_site_name = 3;
// The words of a link to the page of a brand ("/Hausco/b/?field-brands=Hausco"): a byline that
// links there names who makes the item the page sells, not who wrote the page.
constexpr std::string_view brand_link_words[] = {"brand", "brands"};
// How the byline's "By" is written.
constexpr std::string_view byline_prefixes[] = {"by: ", "by "};
// A name is a few words; a longer text where a byline stands is a biography or a teaser.
constexpr std::size_t max_author_words = 8;
constexpr std::size_t max_author_bytes = 100;
constexpr std::size_t author_text_limit = 1024;

std::size_t words_in(std::string_view text)
{
    return static_cast<std::size_t>(std::ranges::count(text, ' ')) + (text.empty() ? 0 : 1);
}

std::optional<std::string> text_of_element(const xmlNode* element)
{
    const auto text = get_node_content(element);
    if (!text) {
        return std::nullopt;
    }
    std::string collapsed = collapse_space(*text, author_text_limit);
    return collapsed.empty() ? std::nullopt : std::optional<std::string>{std::move(collapsed)};
}

// A byline's text less its "By" and what follows its first separator (a date, a section).
std::string byline_name(std::string text)
{
    text = without_byline(std::move(text));
    std::size_t cut = text.size();
    for (const std::string_view separator : title_separators) {
        cut = std::min(cut, text.find(separator));
    }
    text.resize(cut);
    return std::string{trim(text, ascii_white_space)};
}

void add_name(std::vector<std::string>& names, std::string name, const std::optional<std::string>& site_name)
{
    name = byline_name(std::move(name));
    if (is_author_name(name, site_name) && std::ranges::find(names, name) == names.end()) {
        names.push_back(std::move(name));
    }
}

std::optional<std::string> joined(const std::vector<std::string>& names)
{
    if (names.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const std::string& name : names) {
        text += text.empty() ? "" : ", ";
        text += name;
    }
    return text;
}

bool has_itemprop(const xmlNode* element, std::string_view name)
{
    const std::string_view props = attribute(element, "itemprop").value_or("");
    std::size_t at = 0;
    while (at < props.size()) {
        const std::size_t end = std::min(props.find_first_of(ascii_white_space, at), props.size());
        if (props.substr(at, end - at) == name) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// The first descendant element for which `wanted` holds.
template <typename Wanted>
const xmlNode* descendant(const xmlNode* element, Wanted&& wanted)
{
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (wanted(child)) {
            return child;
        }
        if (const xmlNode* found = descendant(child, wanted)) {
            return found;
        }
    }
    return nullptr;
}

// The texts of a byline's links, each the name of one of its authors.
void add_link_names(std::vector<std::string>& names, const xmlNode* element, const std::optional<std::string>& site_name)
{
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (is_element(child, "a")) {
            if (auto text = text_of_element(child)) {
                add_name(names, std::move(*text), site_name);
            }
        } else {
            add_link_names(names, child, site_name);
        }
    }
}

// Whether the name ends with a company's suffix, as its own word.
bool ends_as_company(std::string_view name)
{
    name = trim_end(name, ". ");
    const std::size_t blank = name.find_last_of(" ,");
    if (blank == std::string_view::npos) {
        return false;
    }
    const std::string_view last = name.substr(blank + 1);
    return std::ranges::any_of(company_suffixes, [last](std::string_view suffix) { return iequals(last, suffix); });
}

// The site's name less the domain a name written as an address ends with ("Lightinthebox.com").
std::string_view site_core(std::string_view site_name)
{
    site_name = trim(site_name, ascii_white_space);
    const std::size_t dot = site_name.find('.');
    if (dot != std::string_view::npos && dot > 0 &&
        std::ranges::all_of(site_name.substr(dot), [](char c) { return c == '.' || is_ascii_letter(c); })) {
        site_name = site_name.substr(0, dot);
    }
    return site_name;
}

// Whether the name begins with the site's name as its own word ("MANGO MNG" on MANGO's site,
// "TigerLane.com, Inc. Web Team" on Tigerlane's): the site signing as its company or its team.
bool signed_by_site(std::string_view name, const std::optional<std::string>& site_name)
{
    if (!site_name) {
        return false;
    }
    const std::string_view core = site_core(*site_name);
    if (core.size() < min_signing_site_name || name.size() <= core.size() || !istarts_with(name, core)) {
        return false;
    }
    const std::string_view rest = name.substr(core.size());
    const char next = rest.front();
    return next == ' ' || next == '.' || next == ',' ||
           std::ranges::any_of(name_marks, [rest](std::string_view mark) { return rest.starts_with(mark); });
}

bool links_to_brand(const xmlNode* element)
{
    const auto is_brand_link = [](const xmlNode* e) {
        const std::string_view href = attribute(e, "href").value_or("");
        return is_element(e, "a") &&
               std::ranges::any_of(brand_link_words, [href](std::string_view word) { return names_word(href, word); });
    };
    return is_brand_link(element) || descendant(element, is_brand_link) != nullptr;
}

}  // namespace

bool in_authored_item(const xmlNode* element)
{
    for (const xmlNode* up = element; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
        if (is_element(up, "body") || is_element(up, "html")) {
            return false;
        }
        if (has_itemprop(up, "itemReviewed") || names_any(up, authored_item_words)) {
            return true;
        }
        // The item type's last segment ("https://schema.org/Book").
        for (std::string_view types = attribute(up, "itemtype").value_or(""); !types.empty();) {
            const std::size_t end = std::min(types.find_first_of(ascii_white_space), types.size());
            const std::string_view type = types.substr(0, end);
            const std::string_view term = type.substr(type.find_last_of("/#") == std::string_view::npos
                                                          ? 0
                                                          : type.find_last_of("/#") + 1);
            if (std::ranges::any_of(authored_item_types, [term](std::string_view known) { return iequals(term, known); })) {
                return true;
            }
            types.remove_prefix(std::min(end + 1, types.size()));
        }
    }
    return false;
}

std::string without_byline(std::string name)
{
    for (const std::string_view by : byline_prefixes) {
        if (name.size() > by.size() && istarts_with(name, by)) {
            name.erase(0, by.size());
            break;
        }
    }
    return name;
}

bool is_author_name(std::string_view name, const std::optional<std::string>& site_name)
{
    if (name.empty() || name.size() > max_author_bytes || words_in(name) > max_author_words || is_web_url(name) ||
        istarts_with(name, "www.")) {
        return false;
    }
    // A label or a date where the name would stand ("Last Updated: January 7, 2025").
    if (std::ranges::any_of(name, [](char c) { return c == ':' || is_ascii_digit(c); })) {
        return false;
    }
    if (site_name && (iequals(name, *site_name) || signed_by_site(name, site_name))) {
        return false;
    }
    if (std::ranges::any_of(placeholder_authors, [name](std::string_view word) { return iequals(name, word); }) ||
        ends_as_company(name)) {
        return false;
    }
    return !std::ranges::any_of(interface_phrases, [name](std::string_view phrase) { return icontains(name, phrase); });
}

std::optional<std::string> markup_author(const Document& document, const PageMetadata& metadata,
                                         const std::optional<std::string>& site_name)
{
    const auto region = headline_region(document, metadata);
    std::vector<std::string> names;
    for (const xmlNode* element : region) {
        if (!has_itemprop(element, "author") || in_others_text(element) || in_authored_item(element)) {
            continue;
        }
        const xmlNode* name = attribute(element, "itemscope")
                                  ? descendant(element, [](const xmlNode* e) { return has_itemprop(e, "name"); })
                                  : element;
        if (name != nullptr) {
            const auto content = attribute(name, "content");
            if (auto text = content ? std::optional<std::string>{collapse_space(*content, author_text_limit)}
                                    : text_of_element(name)) {
                add_name(names, std::move(*text), site_name);
            }
        }
    }
    if (!names.empty()) {
        return joined(names);
    }
    for (const xmlNode* element : region) {
        if (is_element(element, "a") && !in_others_text(element) && !in_authored_item(element)) {
            const std::string_view rel = attribute(element, "rel").value_or("");
            if (icontains(rel, "author")) {
                if (auto text = text_of_element(element)) {
                    add_name(names, std::move(*text), site_name);
                }
            }
        }
    }
    if (!names.empty()) {
        return joined(names);
    }
    for (const xmlNode* element : region) {
        if (!names_any(element, byline_words) || in_others_text(element) || in_authored_item(element) ||
            links_to_brand(element)) {
            continue;
        }
        add_link_names(names, element, site_name);
        if (names.empty()) {
            if (auto text = text_of_element(element)) {
                add_name(names, std::move(*text), site_name);
            }
        }
        if (!names.empty()) {
            return joined(names);
        }
    }
    return std::nullopt;
}
