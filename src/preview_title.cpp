#include "preview_title.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ascii.h"
#include "document.h"
#include "text.h"
#include "url_resolution.h"
#include "utf8.h"

namespace {

// What the nested elements of a heading that are not its title are named for, in their class,
// id or itemprop: item and part numbers, SKUs and codes a shop prints beside the name, badges.
constexpr std::string_view heading_extra_words[] = {"sku",         "mpn",      "gtin",       "item-num",  "item_num",
                                                    "itemnum",     "item-no",  "product-id", "productid", "product-code",
                                                    "part-num",    "model-num", "badge"};

// A keyword list has at least five parts between commas (a place is written with two or three,
// "Mykonos, Cyclades, Greece"), each of a few words (a sentence's clauses are longer).
constexpr std::size_t min_keyword_list_parts = 5;
constexpr std::size_t max_keyword_words = 4;

// The elements whose tags a content system leaves in a text it escapes once too often: those
// that break a text into paragraphs and lines (their tags part words) and those that format a
// phrase (their tags stand inside a word, "<b>W</b>ord").
constexpr std::string_view block_tag_names[] = {"p", "br", "div", "ul", "ol", "li", "h1", "h2", "h3",
                                                "h4", "h5", "h6", "hr"};
constexpr std::string_view phrase_tag_names[] = {"span", "b", "i", "u", "em", "strong", "a", "font", "sup", "sub", "small"};
// A tag is short; a longer run to the next ">" is a text that holds a "<".
constexpr std::size_t max_tag_length = 200;

// A site's name is a few words ("Costco Wholesale"); a longer title names something on the site.
constexpr std::size_t max_host_name_words = 3;
// The labels of a host that name no site: the web's own.
constexpr std::string_view generic_host_labels[] = {"www", "m", "shop", "store"};

// Punctuation a description adds at the ends of a name it only repeats.
constexpr std::string_view name_punctuation = " \t\n\r\f.:;,!|-";

bool names_extra(const xmlNode* element)
{
    for (const std::string_view name : {"class", "id", "itemprop"}) {
        const std::string_view value = attribute(element, name).value_or("");
        if (std::ranges::any_of(heading_extra_words, [value](std::string_view word) { return icontains(value, word); })) {
            return true;
        }
    }
    return false;
}

void append_heading_text(const xmlNode* node, std::string& text, std::size_t limit)
{
    for (const xmlNode* child = node->children; child != nullptr && text.size() < limit; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content != nullptr) {
                text += reinterpret_cast<const char*>(child->content);
            }
        } else if (child->type == XML_ELEMENT_NODE && !names_extra(child)) {
            append_heading_text(child, text, limit);
        }
    }
}

struct Tag {
    std::size_t length = 0;  // 0 for no tag
    bool block = false;
};

// The name of a tag as written ("</P>" gives "P").
std::string_view tag_name(std::string_view tag)
{
    std::size_t begin = tag.size() > 1 && tag[1] == '/' ? 2 : 1;
    std::size_t end = begin;
    while (end < tag.size() && (is_ascii_letter(tag[end]) || is_ascii_digit(tag[end]))) {
        ++end;
    }
    return tag.substr(begin, end - begin);
}

// The tag at the start of the text ("<br>", "</p>", "<a href='/x'>").
Tag tag_at(std::string_view text)
{
    std::size_t at = 1;
    if (at < text.size() && text[at] == '/') {
        ++at;
    }
    const std::size_t name_begin = at;
    while (at < text.size() && (is_ascii_letter(text[at]) || is_ascii_digit(text[at]))) {
        ++at;
    }
    const std::string_view name = text.substr(name_begin, at - name_begin);
    const auto named = [name](std::string_view known) { return iequals(name, known); };
    const bool block = std::ranges::any_of(block_tag_names, named);
    if (!block && !std::ranges::any_of(phrase_tag_names, named)) {
        return {};
    }
    if (at < text.size() && text[at] != '>' && text[at] != '/' && text[at] != ' ') {
        return {};
    }
    const std::size_t end = text.find_first_of("<>", at);
    if (end == std::string_view::npos || text[end] != '>' || end + 1 > max_tag_length) {
        return {};
    }
    return {end + 1, block};
}

}  // namespace

// Whether the text holds markup, not a mention of a tag ("The <p> element"): an element opened
// and closed ("<p>Clock</p>"), or lines broken twice ("<br><br>").
bool holds_markup(std::string_view text)
{
    std::vector<std::string_view> opened;
    std::size_t break_end = std::string_view::npos;  // where the last tag ended, when it broke a line
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const Tag tag = tag_at(text.substr(at));
        if (tag.length == 0) {
            continue;
        }
        const std::string_view written = text.substr(at, tag.length);
        const bool closing = written.size() > 1 && written[1] == '/';
        const std::string_view name = tag_name(written);
        if (closing && std::ranges::any_of(opened, [name](std::string_view open) { return iequals(open, name); })) {
            return true;
        }
        const bool line_break = iequals(name, "br");
        if (line_break && break_end != std::string_view::npos &&
            trim(text.substr(break_end, at - break_end), ascii_white_space).empty()) {
            return true;
        }
        break_end = line_break ? at + tag.length : std::string_view::npos;
        if (!closing) {
            opened.push_back(name);
        }
    }
    return false;
}

std::string without_tags(std::string_view text)
{
    if (!holds_markup(text)) {
        return std::string{text};
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Tag tag = text[at] == '<' ? tag_at(text.substr(at)) : Tag{};
        if (tag.length > 0) {
            out += tag.block ? " " : "";
            at += tag.length;
        } else {
            out += text[at++];
        }
    }
    return out;
}

bool is_home_page(std::string_view url)
{
    if (!is_web_url(url)) {
        return false;
    }
    const std::size_t scheme = url.find("://");
    const std::string_view rest = url.substr(scheme + 3);
    const std::size_t path = rest.find_first_of("/?#");
    if (path == std::string_view::npos) {
        return true;
    }
    const std::string_view tail = rest.substr(path);
    return tail == "/" || tail.starts_with("/#") || tail.starts_with("#");
}

bool in_page_footer(const xmlNode* element)
{
    for (const xmlNode* up = element; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
        if (is_element(up, "footer") || icontains(attribute(up, "class").value_or(""), "footer") ||
            icontains(attribute(up, "id").value_or(""), "footer")) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> heading_text(const xmlNode* heading, std::size_t limit)
{
    if (heading == nullptr) {
        return std::nullopt;
    }
    std::string text;
    append_heading_text(heading, text, limit);
    text = collapse_space(text, limit);
    return text.empty() ? std::nullopt : std::optional<std::string>{std::move(text)};
}

bool only_repeats(std::string_view description, std::string_view name)
{
    const std::string_view a = trim(description, name_punctuation);
    const std::string_view b = trim(name, name_punctuation);
    return !a.empty() && iequals(a, b);
}

bool is_keyword_list(std::string_view title)
{
    std::size_t parts = 0;
    while (!title.empty()) {
        const std::size_t comma = std::min(title.find(','), title.size());
        const std::string_view part = trim(title.substr(0, comma), ascii_white_space);
        if (part.empty() || static_cast<std::size_t>(std::ranges::count(part, ' ')) + 1 > max_keyword_words) {
            return false;
        }
        ++parts;
        title.remove_prefix(std::min(comma + 1, title.size()));
    }
    return parts >= min_keyword_list_parts;
}

bool names_only_the_host(std::string_view title, std::string_view page_url)
{
    title = trim(title, ascii_white_space);
    if (title.empty() || static_cast<std::size_t>(std::ranges::count(title, ' ')) + 1 > max_host_name_words ||
        !is_web_url(page_url)) {
        return false;
    }
    const std::string_view first_word = title.substr(0, std::min(title.find(' '), title.size()));
    std::string_view host = page_url.substr(page_url.find("://") + 3);
    host = host.substr(0, std::min(host.find_first_of("/?#:"), host.size()));
    // Every label but the last (the top-level domain) and the generic ones.
    const std::size_t last_dot = host.rfind('.');
    if (last_dot == std::string_view::npos) {
        return false;
    }
    host = host.substr(0, last_dot);
    while (!host.empty()) {
        const std::size_t dot = std::min(host.find('.'), host.size());
        const std::string_view label = host.substr(0, dot);
        const bool generic = std::ranges::any_of(generic_host_labels, [label](std::string_view known) { return iequals(label, known); });
        if (!generic && iequals(label, first_word)) {
            return true;
        }
        host.remove_prefix(std::min(dot + 1, host.size()));
    }
    return false;
}
