/*
 * Collects what a page's markup declares in one loop over the document's elements, then answers
 * questions from that collection without going back to the tree. read_page_metadata has to run
 * first, as it fills the PageMetadata that the other functions take. page_language, meta_web_url
 * and canonical_url look values up through meta_content, then check them with language_tag or
 * web_url and move on when a value fails. Much of the collection is views and pointers into the
 * tree, while tags and URLs are returned as new strings.
 */
#include "page_metadata.h"

#include <algorithm>

#include "jsonld.h"

#include "text.h"
#include "url_resolution.h"

namespace {

// Lowered here so that canonical_url can look for "canonical" by exact comparison, whatever case
// the page uses.
std::vector<std::string> rel_tokens(std::string_view rel)
{
    std::vector<std::string> tokens;
    for (const std::string_view token : tokens_of(rel)) {
        tokens.push_back(ascii_lowered(token));
    }
    return tokens;
}

constexpr bool is_alnum(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}


bool has_microdata_attribute(const xmlNode* element) noexcept
{
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        // Compared in place: both names start with "item", which few others do.
        const xmlChar* name = attr->name;
        // The letters are tested in order, so a shorter name stops at its terminating NUL and is
        // not read past it. Once all four match, name + 4 is at worst that NUL, and rest is empty.
        if (attr->ns == nullptr && name != nullptr && name[0] == 'i' && name[1] == 't' && name[2] == 'e' && name[3] == 'm') {
            const std::string_view rest = text_of(name + 4);
            if (rest == "scope" || rest == "prop") {
                return true;
            }
        }
    }
    return false;
}

// Looks at ancestors only, and stops at the first parent that is no element, such as the document
// node.
bool inside_svg(const xmlNode* element) noexcept
{
    for (const xmlNode* up = element->parent; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
        if (is_element(up, "svg")) {
            return true;
        }
    }
    return false;
}

}  // namespace

PageMetadata read_page_metadata(const Document& document, std::string_view final_url)
{
    PageMetadata metadata;
    metadata.final_url = std::string{final_url};
    std::optional<std::string_view> base_href;
    if (const xmlNode* root = document.root(); root != nullptr && is_element(root, "html")) {
        metadata.html_lang = attribute(root, "lang");
    }
    const bool microdata = may_have_name(document, "itemscope") || may_have_name(document, "itemprop");
    std::size_t links = 0;
    for (std::size_t at = 0; at < document.elements.size(); ++at) {
        // The element's name is read from its byte, so that only the elements wanted below are
        // looked at (and, on a page with microdata, every element's attributes).
        const ElementName kind = document.element_names[at];
        // With microdata, elements of other kinds must go on to the attribute check, since any
        // element can carry itemscope.
        if (!microdata && kind == ElementName::other) {
            continue;
        }
        const xmlNode* element = document.elements[at];
        if (microdata && has_microdata_attribute(element)) {
            metadata.microdata_elements.push_back(position_of(element));
        }
        switch (kind) {
        case ElementName::script:
            // The count is tested first, so a full list costs no more attribute reads. The whole
            // type is compared: " Application/LD+JSON " matches, a type with a parameter after it
            // does not.
            if (metadata.jsonld_scripts.size() < max_jsonld_scripts &&
                iequals(trim(attribute(element, "type").value_or(""), ascii_white_space), "application/ld+json")) {
                metadata.jsonld_scripts.push_back(position_of(element));
            }
            break;
        case ElementName::img:
            if (metadata.images.size() < max_preview_images) {
                metadata.images.push_back(element);
            }
            break;
        case ElementName::a:
            // Counts a elements with or without a rel, and only until an author is found. The old
            // value is compared, so with a limit of 500 the 500th link (links is 499) is still
            // read and the 501st is not.
            if (metadata.author_link == nullptr && links++ < max_author_links_looked_at &&
                has_token(attribute(element, "rel").value_or(""), "author")) {
                metadata.author_link = element;
            }
            break;
        case ElementName::h1:
            if (metadata.h1 == nullptr) {
                metadata.h1 = element;
            }
            break;
        case ElementName::title:
            if (metadata.title == nullptr && !inside_svg(element)) {
                metadata.title = element;
            }
            break;
        case ElementName::meta: {
            const auto content = attribute(element, "content");
            // Skipped before anything is stored, so an empty meta element does not take the key
            // from a later one with content.
            if (!content || trim(*content, ascii_white_space).empty()) {
                break;
            }
            for (const char* key : {"name", "property"}) {
                if (const auto name = attribute(element, key)) {
                    // emplace keeps an existing entry, so the first element wins. name and
                    // property share the keys: an element with both is stored under each.
                    metadata.meta.emplace(ascii_lowered(trim(*name, ascii_white_space)), trim(*content, ascii_white_space));
                }
            }
            if (const auto name = attribute(element, "http-equiv")) {
                // The prefix keeps these apart from a meta element whose name is the same word.
                metadata.meta.emplace("http-equiv:" + ascii_lowered(trim(*name, ascii_white_space)), trim(*content, ascii_white_space));
            }
            break;
        }
        case ElementName::link: {
            const auto href = attribute(element, "href");
            const auto rel = attribute(element, "rel");
            if (href && rel) {
                metadata.links.push_back({rel_tokens(*rel), *href, attribute(element, "type").value_or(""),
                                          attribute(element, "sizes").value_or("")});
            }
            break;
        }
        case ElementName::base:
            // A base element without an href leaves this unset, so a later one can still supply
            // it.
            if (!base_href) {
                base_href = attribute(element, "href");
            }
            break;
        case ElementName::abbr:
        case ElementName::other:
            break;
        }
    }
    // Resolved after the loop because a base element may come after links already collected; those
    // keep their href as written until a URL is asked for.
    metadata.base_url = page_base_url(base_href, final_url);
    return metadata;
}

std::optional<std::string_view> meta_content(const PageMetadata& metadata, std::string_view key)
{
    const auto found = metadata.meta.find(std::string{key});
    if (found == metadata.meta.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Splits at "-" or "_", checks each subtag and joins them with "-", keeping their case. One bad
// subtag rejects the whole text: "en_US.UTF-8" fails at "US.UTF".
std::optional<std::string> language_tag(std::string_view text)
{
    text = trim(text, ascii_white_space);
    std::string tag;
    std::size_t subtags = 0;
    // start may equal the size so that an empty last subtag is still checked: "en-" comes round
    // again with start 3 and is rejected. Empty text fails the same way on its first round.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find_first_of("-_", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view subtag = text.substr(start, end - start);
        const bool letters_only = std::ranges::all_of(subtag, [](char c) { return is_alnum(c) && !(c >= '0' && c <= '9'); });
        // all_of holds for an empty subtag, so the length tests are what reject it. "english" is
        // all letters but fails as a first subtag by its length.
        const bool valid = subtags == 0 ? letters_only && (subtag.size() == 2 || subtag.size() == 3 ||
                                                           iequals(subtag, "i") || iequals(subtag, "x"))
                                        : !subtag.empty() && subtag.size() <= 8 && std::ranges::all_of(subtag, is_alnum);
        if (!valid) {
            return std::nullopt;
        }
        if (subtags > 0) {
            tag += '-';
        }
        tag += subtag;
        ++subtags;
        start = end + 1;
        if (end == text.size()) {
            break;
        }
    }
    // ISO 639's codes for an undetermined language, none, several and one without a code.
    if (tag.empty() || iequals(tag, "und") || iequals(tag, "zxx") || iequals(tag, "mul") || iequals(tag, "mis")) {
        return std::nullopt;
    }
    return tag;
}

std::optional<std::string> page_language(const PageMetadata& metadata)
{
    std::vector<std::optional<std::string_view>> candidates{metadata.html_lang, meta_content(metadata, "og:locale")};
    if (const auto languages = meta_content(metadata, "http-equiv:content-language")) {
        // Without a comma, find gives npos and substr takes the whole value; "de-DE, en" gives
        // "de-DE".
        candidates.push_back(languages->substr(0, languages->find(',')));
    }
    for (const char* name : {"language", "dc.language", "dcterms.language"}) {
        candidates.push_back(meta_content(metadata, name));
    }
    for (const auto& candidate : candidates) {
        if (candidate) {
            // A candidate that is present but no tag, such as lang="english", does not end the
            // search.
            if (std::optional<std::string> tag = language_tag(*candidate)) {
                return tag;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> meta_web_url(const PageMetadata& metadata, std::string_view key)
{
    const auto content = meta_content(metadata, key);
    return content ? web_url(*content, metadata.base_url) : std::nullopt;
}

std::optional<std::string> canonical_url(const PageMetadata& metadata)
{
    for (const PageLink& link : metadata.links) {
        if (std::ranges::find(link.rel, "canonical") != link.rel.end()) {
            // A canonical link that gives no web URL is passed over, and the next one is tried.
            if (auto url = web_url(link.href, metadata.base_url)) {
                return url;
            }
        }
    }
    if (auto url = meta_web_url(metadata, "og:url")) {
        return url;
    }
    // The final URL is its own base here, so the page's base element has no say in it.
    return web_url(metadata.final_url, metadata.final_url);
}
