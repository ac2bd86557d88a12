#include "preview.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

#include "bot_wall.h"
#include "character_references.h"
#include "copyright_notice.h"
#include "page_entity.h"
#include "page_metadata.h"
#include "preview_authors.h"
#include "preview_dates.h"
#include "preview_image.h"
#include "preview_media.h"
#include "preview_title.h"
#include "headline_region.h"
#include "schema_org.h"
#include "structured_data.h"
#include "text.h"
#include "title_separators.h"
#include "url_resolution.h"

namespace {

using namespace std::string_view_literals;

// The bound on a text member: a description is a few sentences; a page that puts a whole article
// into one gets its first four kilobytes.
constexpr std::size_t preview_text_limit = 4096;
// A description written in parts has a few paragraphs or bullets; more are read up to the text
// bound, and a page of thousands of parts does not make joining them slow.
constexpr std::size_t max_description_parts = 64;

// How a shop names the platform it runs on, after its own name: "Online Store Powered by Storenvy".
constexpr std::string_view platform_phrases[] = {"powered by "};
// Who publishes the site: their name is the site's when nothing better says it.
constexpr std::string_view organization_types[] = {
    "Organization", "Corporation", "NewsMediaOrganization", "OnlineStore", "OnlineBusiness", "LocalBusiness",
    "Store", "EducationalOrganization", "GovernmentOrganization", "NGO", "SportsOrganization", "Airline"};

// The main entity's schema.org type in Open Graph's words, for a page that states no og:type.
struct OpenGraphType {
    std::string_view schema_type;
    std::string_view og_type;
};
constexpr OpenGraphType open_graph_types[] = {
    {"VideoObject", "video.other"}, {"Movie", "video.movie"}, {"TVEpisode", "video.episode"},
    {"TVSeries", "video.tv_show"}, {"Book", "book"},         {"MusicRecording", "music.song"},
    {"MusicAlbum", "music.album"}, {"ProfilePage", "profile"}, {"Recipe", "article"},
    {"HowTo", "article"},          {"Review", "article"},     {"WebSite", "website"}};

// What a template writes where the text is still to come ("TBD"): no description of the page.
constexpr std::string_view placeholder_texts[] = {"tbd", "tba", "todo", "n/a", "none", "null", "undefined",
                                                  "description", "lorem ipsum"};

// The size an apple-touch-icon without sizes has: Apple's own.
constexpr long apple_touch_icon_size = 180;

// The meta names that give the members, in order (after Open Graph and Twitter's).
constexpr std::string_view title_meta[] = {"title", "dc.title", "dcterms.title"};
constexpr std::string_view description_meta[] = {"description", "dc.description", "dcterms.description",
                                                  "dcterms.abstract"};
constexpr std::string_view author_meta[] = {"author", "dc.creator", "dcterms.creator", "parsely-author",
                                            "sailthru.author"};
constexpr std::string_view published_meta[] = {
    "date", "pubdate", "publishdate", "publish-date", "publish_date", "dc.date", "dc.date.issued", "dcterms.issued",
    "dcterms.created", "dcterms.date", "citation_publication_date", "citation_date", "sailthru.date",
    "parsely-pub-date", "article:publicationdate", "sn-post-date", "publication_date", "article.published"};
constexpr std::string_view site_name_meta[] = {"application-name", "apple-mobile-web-app-title"};


struct Sources {
    const Document& document;
    const PageMetadata& metadata;
    const StructuredData& data;
    const JsonValue* entity;    // the JSON-LD main entity, or null
    const JsonValue* page;      // the first JSON-LD node of a web page, or null
    const MicrodataItem* item;  // the microdata main item, or null
    const JsonValue* work;      // the one creative work of the page's graph when its main entity is none, or null
};

std::optional<std::string> non_empty(std::string text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Reading the sources

std::optional<std::string> meta_text(const Sources& sources, std::string_view key)
{
    const auto content = meta_content(sources.metadata, key);
    return content ? non_empty(collapse_space(*content, preview_text_limit)) : std::nullopt;
}

std::optional<std::string> meta_text(const Sources& sources, std::span<const std::string_view> keys)
{
    for (const std::string_view key : keys) {
        if (auto text = meta_text(sources, key)) {
            return text;
        }
    }
    return std::nullopt;
}

std::optional<std::string> meta_url(const Sources& sources, std::string_view key)
{
    return meta_web_url(sources.metadata, key);
}

std::optional<std::string> node_text(const JsonValue* node, const char* name)
{
    return node != nullptr ? member_text(*node, name, preview_text_limit) : std::nullopt;
}

std::optional<std::string> node_url(const Sources& sources, const JsonValue* node, const char* name)
{
    if (node == nullptr) {
        return std::nullopt;
    }
    const JsonValue* found = node->find(name);
    return found == nullptr ? std::nullopt : jsonld_web_url(sources.data.jsonld, *found, sources.metadata.base_url);
}

std::optional<std::string> entity_url(const Sources& sources, const char* name)
{
    if (auto url = node_url(sources, sources.entity, name)) {
        return url;
    }
    return sources.page != sources.entity ? node_url(sources, sources.page, name) : std::nullopt;
}

std::optional<std::string> entity_names(const Sources& sources, const JsonValue* entity, const char* name)
{
    if (entity == nullptr) {
        return std::nullopt;
    }
    const JsonValue* found = entity->find(name);
    return found == nullptr ? std::nullopt : jsonld_names(sources.data.jsonld, *found, preview_text_limit);
}

// A microdata property as a text: a text value, or the name of the item it is.
std::optional<std::string> item_text(const Sources& sources, const MicrodataItem* item, std::string_view name)
{
    const MicrodataValue* value = item == nullptr ? nullptr : first_value(*item, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->kind == MicrodataValue::Kind::item) {
        const MicrodataValue* inner = first_value(sources.data.microdata.items[value->item], "name");
        return inner != nullptr && inner->kind == MicrodataValue::Kind::text ? non_empty(inner->text) : std::nullopt;
    }
    return value->kind == MicrodataValue::Kind::text ? non_empty(value->text) : std::nullopt;
}

// A microdata property as a URL: a URL or text value, or the url or contentUrl of the item it is.
std::optional<std::string> item_url(const Sources& sources, const MicrodataItem* item, std::string_view name)
{
    const MicrodataValue* value = item == nullptr ? nullptr : first_value(*item, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->kind == MicrodataValue::Kind::item) {
        const MicrodataItem& inner = sources.data.microdata.items[value->item];
        for (const std::string_view member : {"url"sv, "contentUrl"sv}) {
            if (auto url = item_url(sources, &inner, member)) {
                return url;
            }
        }
        return std::nullopt;
    }
    return web_url(value->text, sources.metadata.base_url);
}


// Texts joined by a blank, in order, within the text bound: the parts of one description (its
// paragraphs, the several elements a page marks as its item's description). A part said again,
// or held in another (a summary in a meta element beside the whole text), is left out.
std::optional<std::string> joined_parts(const std::vector<std::string>& parts)
{
    const auto said_elsewhere = [&parts](std::size_t i) {
        for (std::size_t j = 0; j < parts.size(); ++j) {
            const bool holds = j != i && parts[j].find(parts[i]) != std::string::npos;
            if (holds && (j < i || parts[j] != parts[i])) {
                return true;
            }
        }
        return false;
    };
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty() || said_elsewhere(i)) {
            continue;
        }
        text += text.empty() ? "" : " ";
        text += parts[i];
    }
    return non_empty(collapse_space(text, preview_text_limit));
}

// A JSON-LD description: a text, or every text of an array of them.
std::optional<std::string> node_description(const JsonValue* node)
{
    const JsonValue* found = node == nullptr ? nullptr : node->find("description");
    if (found == nullptr || !found->is_array()) {
        return node_text(node, "description");
    }
    std::vector<std::string> parts;
    for (const JsonValue& element : found->elements()) {
        if (parts.size() == max_description_parts) {
            break;
        }
        if (auto text = jsonld_text(element, preview_text_limit)) {
            parts.push_back(std::move(*text));
        }
    }
    return joined_parts(parts);
}

// The JSON-LD main entity's description, else the page's own web page node's: what an article
// leaves out, the page that holds it often says.
std::optional<std::string> entity_description(const Sources& sources)
{
    if (auto text = node_description(sources.entity)) {
        return text;
    }
    return sources.page != sources.entity ? node_description(sources.page) : std::nullopt;
}

// The microdata main item's description: the texts of all its description properties.
std::optional<std::string> item_description(const Sources& sources)
{
    if (sources.item == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (const MicrodataProperty& property : sources.item->properties) {
        if (parts.size() == max_description_parts) {
            break;
        }
        const std::span<const MicrodataProperty> one{&property, 1};
        if (first_value(one, "description") != nullptr && property.value.kind == MicrodataValue::Kind::text) {
            parts.push_back(property.value.text);
        }
    }
    return joined_parts(parts);
}

// The collapsed text of an element; std::nullopt for none or an empty text.
std::optional<std::string> element_text(const xmlNode* element)
{
    if (element == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::string> text = get_node_content(element);
    return text ? non_empty(collapse_space(*text, preview_text_limit)) : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The members, each a chain of sources, best first

// Whether the microdata main item names the page: not a review's (whose headline is the
// reviewer's), nor a footer widget's (a trust badge's WebPage).
bool own_item(const Sources& sources)
{
    if (sources.item == nullptr) {
        return false;
    }
    const bool review = std::ranges::any_of(sources.item->types, [](std::string_view type) {
        return is_review_type(type);
    });
    return !review && !in_page_footer(sources.document.elements[sources.item->position]);
}

// Whether the text is what the page calls itself: its h1, or its title element, alone or before
// the site's name ("New Zealand - Wikipedia").
bool names_the_page(const Sources& sources, std::string_view text)
{
    if (const auto heading = heading_text(sources.metadata.h1, preview_text_limit); heading && iequals(*heading, text)) {
        return true;
    }
    const auto title = element_text(sources.metadata.title);
    if (!title || !istarts_with(*title, text)) {
        return false;
    }
    const std::string_view rest = std::string_view{*title}.substr(text.size());
    return rest.empty() || std::ranges::any_of(title_separators, [rest](std::string_view separator) {
        return rest.starts_with(separator);
    });
}

// An entity's headline is its title, unless it also has a name that the page's title or h1
// says: then the headline is a line about it ("constitutional monarchy in Oceania" on the page
// of "New Zealand").
std::optional<std::string> headline_or_name(const Sources& sources, std::optional<std::string> headline,
                                            std::optional<std::string> name)
{
    if (headline && name && *headline != *name && names_the_page(sources, *name) &&
        !names_the_page(sources, *headline)) {
        return name;
    }
    return headline ? std::move(headline) : std::move(name);
}

std::optional<std::string> preview_title(const Sources& sources)
{
    // An og:title that only names the site ("Costco Wholesale") while the title element names
    // something else is the template's, the same on every page.
    const auto title_element = element_text(sources.metadata.title);
    const auto site_only = [&](const std::string& title) {
        return title_element && !icontains(*title_element, title) &&
               names_only_the_host(title, canonical_url(sources.metadata).value_or(sources.metadata.final_url));
    };
    for (const std::string_view key : {"og:title"sv, "twitter:title"sv}) {
        if (auto title = meta_text(sources, key); title && !site_only(*title)) {
            return title;
        }
    }
    // A product a home page's JSON-LD names is one the site features, not the page.
    const bool featured_product = sources.entity != nullptr && entity_kind_of(jsonld_types(*sources.entity)) == EntityKind::product &&
                                  is_home_page(canonical_url(sources.metadata).value_or(sources.metadata.final_url));
    if (!featured_product) {
        if (auto title = headline_or_name(sources, node_text(sources.entity, "headline"), node_text(sources.entity, "name"))) {
            return title;
        }
    }
    if (auto title = node_text(sources.page, "name")) {
        return title;
    }
    if (own_item(sources)) {
        if (auto title = headline_or_name(sources, item_text(sources, sources.item, "headline"),
                                          item_text(sources, sources.item, "name"))) {
            return title;
        }
    }
    // The site's search keywords as a title say less of the page than the next source does.
    for (const std::string_view key : title_meta) {
        if (auto title = meta_text(sources, key); title && !is_keyword_list(*title)) {
            return title;
        }
    }
    auto title = element_text(sources.metadata.title);
    if (title && is_keyword_list(*title)) {
        if (auto heading = heading_text(sources.metadata.h1, preview_text_limit)) {
            return heading;
        }
    }
    if (title) {
        return title;
    }
    return heading_text(sources.metadata.h1, preview_text_limit);
}

std::optional<std::string> description_of(const Sources& sources, const std::optional<std::string>& site_name)
{
    // A description that is only the site's name ("2Brows") or a placeholder says nothing of the page.
    const auto says_more = [&site_name](const std::string& description) {
        const bool placeholder = std::ranges::any_of(placeholder_texts, [&description](std::string_view text) {
            return only_repeats(description, text);
        });
        return !placeholder && !(site_name && only_repeats(description, *site_name));
    };
    for (const std::string_view key : {"og:description"sv, "twitter:description"sv}) {
        if (auto description = meta_text(sources, key); description && says_more(*description)) {
            return description;
        }
    }
    // A description that only repeats the entity's name says less than the meta description.
    if (auto description = entity_description(sources)) {
        const auto name = node_text(sources.entity, "name");
        const auto headline = node_text(sources.entity, "headline");
        if (!(name && only_repeats(*description, *name)) && !(headline && only_repeats(*description, *headline)) &&
            says_more(*description)) {
            return description;
        }
    }
    if (auto description = item_description(sources)) {
        const auto name = item_text(sources, sources.item, "name");
        if (!(name && only_repeats(*description, *name)) && says_more(*description)) {
            return description;
        }
    }
    for (const std::string_view key : description_meta) {
        if (auto description = meta_text(sources, key); description && says_more(*description)) {
            return description;
        }
    }
    return std::nullopt;
}

// A text as a reader sees it: less the numeric references and the tags a page left in it as
// text, escaped once too often ("Room Essentials&#153;", "Bestseller&#58; The"; see without_tags).
std::optional<std::string> as_read(std::optional<std::string> text)
{
    if (text && text->find("&#") != std::string::npos) {
        text = without_references(*text, References::numeric);
    }
    if (text && text->find('<') != std::string::npos) {
        text = without_tags(*text);
    }
    return text ? non_empty(collapse_space(*text, preview_text_limit)) : std::nullopt;
}

std::optional<std::string> preview_description(const Sources& sources, const std::optional<std::string>& site_name)
{
    return as_read(description_of(sources, site_name));
}

std::optional<std::string> preview_image(const Sources& sources)
{
    for (const std::string_view key : {"og:image"sv, "og:image:url"sv, "og:image:secure_url"sv, "twitter:image"sv,
                                       "twitter:image:src"sv}) {
        if (auto image = meta_url(sources, key)) {
            return image;
        }
    }
    for (const char* name : {"image", "thumbnailUrl", "primaryImageOfPage"}) {
        if (auto image = entity_url(sources, name)) {
            return image;
        }
    }
    for (const std::string_view name : {"image"sv, "thumbnailUrl"sv}) {
        if (auto image = item_url(sources, sources.item, name)) {
            return image;
        }
    }
    for (const PageLink& link : sources.metadata.links) {
        if (std::ranges::find(link.rel, "image_src") != link.rel.end()) {
            if (auto image = web_url(link.href, sources.metadata.base_url)) {
                return image;
            }
        }
    }
    // The picture beside the headline shows what the page is about; the page's first one may
    // be a banner or another item's.
    const auto region = headline_region(sources.document, sources.metadata);
    if (!region.empty()) {
        const std::size_t begin = position_of(region.front());
        const std::size_t end = position_of(region.back()) + 1;
        std::vector<const xmlNode*> near_headline;
        for (const xmlNode* element : sources.metadata.images) {
            if (position_of(element) >= begin && position_of(element) < end) {
                near_headline.push_back(element);
            }
        }
        if (auto image = first_content_image(near_headline, sources.metadata.base_url)) {
            return image;
        }
    }
    return first_content_image(sources.metadata.images, sources.metadata.base_url);
}

// A site's name written as its address ("https://www.newsnation.in"): a name only when the
// page gives no other.
bool is_address(std::string_view name)
{
    return is_web_url(name) || istarts_with(name, "www.");
}

// The publisher of the first node of the page's graph that names one: a review or a live blog
// that is no main entity is still published by the site.
std::optional<std::string> first_publisher(const Sources& sources)
{
    for (const JsonLdNode& node : sources.data.jsonld.nodes) {
        if (auto name = entity_names(sources, node.value, "publisher")) {
            return name;
        }
    }
    return std::nullopt;
}

// Whether the text says that the site runs on the platform ("Online Store Powered by Storenvy").
bool says_powered_by(const std::optional<std::string>& text, std::string_view platform)
{
    if (!text) {
        return false;
    }
    const std::string lowered = ascii_lowered(*text);
    for (const std::string_view phrase : platform_phrases) {
        for (std::size_t at = 0; (at = lowered.find(phrase, at)) != std::string::npos; ++at) {
            if (istarts_with(std::string_view{*text}.substr(at + phrase.size()), platform)) {
                return true;
            }
        }
    }
    return false;
}

// The title less a last part that names the platform its site runs on.
std::string without_platform_part(std::string title)
{
    std::size_t last = std::string::npos;
    for (const std::string_view separator : title_separators) {
        const std::size_t at = title.rfind(separator);
        if (at != std::string::npos && (last == std::string::npos || at > last)) {
            last = at;
        }
    }
    if (last != std::string::npos && last > 0) {
        const std::string tail = ascii_lowered(std::string_view{title}.substr(last));
        if (std::ranges::any_of(platform_phrases, [&tail](std::string_view phrase) { return tail.find(phrase) != std::string::npos; })) {
            title.resize(last);
        }
    }
    return title;
}

std::optional<std::string> preview_site_name(const Sources& sources)
{
    const auto title_text = element_text(sources.metadata.title);
    // A shop platform's name in og:site_name ("Storenvy") is not the shop's, when the page says
    // it is "Powered by" it.
    auto open_graph = meta_text(sources, "og:site_name");
    if (open_graph && (says_powered_by(title_text, *open_graph) ||
                       says_powered_by(meta_text(sources, description_meta), *open_graph))) {
        open_graph.reset();
    }
    if (open_graph && !is_address(*open_graph)) {
        return open_graph;
    }
    if (auto name = entity_names(sources, sources.entity, "publisher")) {
        return name;
    }
    if (auto name = first_publisher(sources)) {
        return name;
    }
    constexpr std::string_view website[] = {"WebSite"};
    for (const std::span<const std::string_view> types : {std::span<const std::string_view>{website},
                                                          std::span<const std::string_view>{organization_types}}) {
        if (const JsonValue* node = first_node_of(sources.data.jsonld, types)) {
            if (auto name = member_text(*node, "name", preview_text_limit)) {
                return name;
            }
        }
    }
    if (auto name = item_text(sources, sources.item, "publisher")) {
        return name;
    }
    if (auto name = meta_text(sources, site_name_meta)) {
        return name;
    }
    if (const auto title = title_text ? std::optional<std::string>{without_platform_part(*title_text)} : std::nullopt) {
        // The name the title ends with, unless the page's copyright line names the one it begins
        // with instead: then what follows is a tagline ("Pustok - Book Store HTML Template").
        auto name = title_site_name(*title);
        if (auto leading = title_leading_name(*title); leading && leading != name) {
            const auto notice = copyright_notice(sources.document);
            if (notice && notice_names(*notice, *leading) && !(name && notice_names(*notice, *name))) {
                return leading;
            }
        }
        if (name) {
            return name;
        }
    }
    return open_graph;
}

std::optional<std::string> preview_lang(const Sources& sources)
{
    if (auto lang = page_language(sources.metadata)) {
        return lang;
    }
    for (const JsonValue* node : {sources.entity, sources.page}) {
        if (node == nullptr) {
            continue;
        }
        // A language tag, or a Language whose alternateName is one.
        if (const JsonValue* found = node->find("inLanguage"); found != nullptr) {
            const JsonValue* language = found->is_object() ? dereference(sources.data.jsonld, *found) : found;
            std::optional<std::string> text = language->is_object() ? member_text(*language, "alternateName", 64)
                                                                    : jsonld_text(*language, 64);
            if (text) {
                if (auto lang = language_tag(*text)) {
                    return lang;
                }
            }
        }
    }
    if (auto text = item_text(sources, sources.item, "inLanguage")) {
        return language_tag(*text);
    }
    return std::nullopt;
}

// The largest side a sizes attribute declares ("32x32 180x180"); "any" (a vector icon) and
// nothing count as 0.
long icon_size(std::string_view sizes)
{
    long largest = 0;
    long current = 0;
    for (const char c : sizes) {
        if (c >= '0' && c <= '9') {
            current = std::min(current * 10 + (c - '0'), 100000L);
        } else {
            largest = std::max(largest, current);
            current = 0;
        }
    }
    return std::max(largest, current);
}

// The best icon the page names: the largest declared one among its icon and apple-touch-icon
// links (an apple-touch-icon without sizes counts as 180 pixels, an icon without them as 0), the
// first of equals; else /favicon.ico on the page's host.
std::optional<std::string> preview_favicon(const Sources& sources)
{
    std::optional<std::string> best;
    long best_size = -1;
    for (const PageLink& link : sources.metadata.links) {
        const bool icon = std::ranges::find(link.rel, "icon") != link.rel.end();
        const bool touch = std::ranges::find(link.rel, "apple-touch-icon") != link.rel.end() ||
                           std::ranges::find(link.rel, "apple-touch-icon-precomposed") != link.rel.end();
        if (!icon && !touch) {
            continue;
        }
        long size = icon_size(link.sizes);
        if (size == 0 && touch) {
            size = apple_touch_icon_size;
        }
        if (size > best_size) {
            if (auto url = web_url(link.href, sources.metadata.base_url)) {
                best = std::move(url);
                best_size = size;
            }
        }
    }
    if (best) {
        return best;
    }
    for (const std::string& page : {sources.metadata.final_url, sources.metadata.base_url}) {
        if (is_web_url(page)) {
            return web_url("/favicon.ico", page);
        }
    }
    return std::nullopt;
}

// The first author's name of the chain that is one (is_author_name): the metadata's, each less
// its byline's "By", then the markup's around the headline.
std::optional<std::string> preview_author(const Sources& sources, const std::optional<std::string>& site_name)
{
    std::vector<std::optional<std::string>> candidates;
    if (auto author = meta_text(sources, "article:author"); author && !is_web_url(*author)) {
        candidates.push_back(std::move(author));
    }
    // A book's or a product's author wrote the item the page sells or reviews, not the page.
    const auto authored_item = [](const auto& types) {
        return std::ranges::any_of(types, [](std::string_view type) {
            return is_schema_term_among(type, product_types) || is_schema_term(type, "Book");
        });
    };
    if (sources.entity != nullptr && !authored_item(jsonld_types(*sources.entity))) {
        candidates.push_back(entity_names(sources, sources.entity, "author"));
    }
    if (sources.item != nullptr && !authored_item(sources.item->types)) {
        candidates.push_back(item_text(sources, sources.item, "author"));
    }
    if (sources.work != nullptr && !authored_item(jsonld_types(*sources.work))) {
        candidates.push_back(entity_names(sources, sources.work, "author"));
    }
    candidates.push_back(meta_text(sources, author_meta));
    for (auto& candidate : candidates) {
        if (candidate) {
            std::string name = without_byline(std::move(*candidate));
            if (is_author_name(name, site_name)) {
                return name;
            }
        }
    }
    if (auto author = markup_author(sources.document, sources.metadata, site_name)) {
        return author;
    }
    // A link to the author anywhere before the page's comments, as the page's first such link.
    if (auto author = element_text(sources.metadata.author_link)) {
        std::string name = without_byline(std::move(*author));
        if (!in_others_text(sources.metadata.author_link) && !in_authored_item(sources.metadata.author_link) &&
            is_author_name(name, site_name)) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<std::string> preview_published(const Sources& sources)
{
    std::vector<std::optional<std::string>> candidates;
    for (const std::string_view key : {"article:published_time"sv, "og:published_time"sv}) {
        candidates.push_back(meta_text(sources, key));
    }
    // The page's web page node after the entity: an entity may write its date in words.
    for (const JsonValue* node : {sources.entity, sources.page}) {
        for (const char* name : {"datePublished", "uploadDate", "dateCreated"}) {
            candidates.push_back(node_text(node, name));
        }
    }
    for (const std::string_view name : {"datePublished"sv, "dateCreated"sv}) {
        candidates.push_back(item_text(sources, sources.item, name));
    }
    for (const char* name : {"datePublished", "dateCreated"}) {
        candidates.push_back(node_text(sources.work, name));
    }
    for (const std::string_view key : published_meta) {
        candidates.push_back(meta_text(sources, key));
    }
    for (const auto& candidate : candidates) {
        if (candidate) {
            if (auto date = iso_8601_date(*candidate)) {
                return date;
            }
        }
    }
    return markup_published(sources.document, sources.metadata);
}

std::optional<std::string> open_graph_type(const std::vector<std::string_view>& types)
{
    for (const std::string_view type : types) {
        for (const OpenGraphType& known : open_graph_types) {
            if (is_schema_term(type, known.schema_type)) {
                return std::string{known.og_type};
            }
        }
    }
    switch (entity_kind_of(types)) {
    case EntityKind::article: return "article";
    case EntityKind::product: return "product";
    case EntityKind::webpage: return "website";
    case EntityKind::content:
    case EntityKind::none: break;
    }
    return std::nullopt;
}

std::optional<std::string> preview_type(const Sources& sources)
{
    if (auto type = meta_text(sources, "og:type")) {
        return type;
    }
    if (sources.entity != nullptr) {
        if (auto type = open_graph_type(jsonld_types(*sources.entity))) {
            return type;
        }
    }
    if (sources.item != nullptr) {
        const std::vector<std::string_view> types{sources.item->types.begin(), sources.item->types.end()};
        return open_graph_type(types);
    }
    return std::nullopt;
}

// The first alternate link of one of the types (compared without parameters and case).
std::optional<std::string> alternate_link(const Sources& sources, std::initializer_list<std::string_view> types)
{
    for (const PageLink& link : sources.metadata.links) {
        if (std::ranges::find(link.rel, "alternate") == link.rel.end()) {
            continue;
        }
        const std::string_view type = trim(link.type.substr(0, link.type.find(';')), ascii_white_space);
        if (std::ranges::any_of(types, [type](std::string_view wanted) { return iequals(type, wanted); })) {
            if (auto url = web_url(link.href, sources.metadata.base_url)) {
                return url;
            }
        }
    }
    return std::nullopt;
}

}  // namespace


Preview extract_preview(const Document& document, const PageMetadata& metadata, const StructuredData& data)
{
    if (auto wall = bot_wall(document, metadata)) {
        Preview walled;
        walled.blocked = std::move(wall);
        return walled;
    }
    const JsonValue* entity = jsonld_main_entity(data.jsonld);
    const Sources sources{document,
                          metadata,
                          data,
                          entity,
                          first_web_page(data.jsonld),
                          microdata_main_item(document, data.microdata),
                          entity == nullptr || entity_kind_of(jsonld_types(*entity)) == EntityKind::webpage ? single_work(data.jsonld)
                                                                                               : nullptr};
    std::optional<std::string> site_name = preview_site_name(sources);
    std::optional<std::string> image = preview_image(sources);
    return {
        .url = canonical_url(metadata),
        .title = as_read(preview_title(sources)),
        .description = preview_description(sources, site_name),
        .image = image,
        .site_name = site_name,
        .lang = preview_lang(sources),
        .favicon = preview_favicon(sources),
        .author = preview_author(sources, site_name),
        .published = preview_published(sources),
        .type = preview_type(sources),
        .feed = alternate_link(sources, {"application/rss+xml", "application/atom+xml"}),
        .oembed = alternate_link(sources, {"application/json+oembed", "text/json+oembed"}),
        .video = preview_video(metadata, data.jsonld),
        .logo = preview_logo(metadata, data.jsonld),
        .image_alt = preview_image_alt(metadata, metadata.images, image),
        .blocked = std::nullopt,
    };
}
