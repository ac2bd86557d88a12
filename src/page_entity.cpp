#include "page_entity.h"

#include <algorithm>

#include "schema_org.h"
#include "text.h"

namespace {

// The schema.org types of a page's main entity, by kind, best kind first: what the page is about.
constexpr std::string_view article_types[] = {
    "Article", "NewsArticle", "BlogPosting", "Report", "ScholarlyArticle", "TechArticle", "SocialMediaPosting",
    "LiveBlogPosting", "DiscussionForumPosting", "AnalysisNewsArticle", "OpinionNewsArticle", "ReviewNewsArticle",
    "ReportageNewsArticle", "BackgroundNewsArticle", "AskPublicNewsArticle", "SatiricalArticle",
    "AdvertiserContentArticle", "MedicalScholarlyArticle", "Posting"};
constexpr std::string_view other_content_types[] = {
    "CreativeWork", "Recipe", "HowTo", "Event", "VideoObject", "Movie", "TVEpisode", "TVSeries", "Book", "Course",
    "JobPosting", "Review", "PodcastEpisode", "MusicRecording", "MusicAlbum", "SoftwareApplication",
    "MobileApplication", "WebApplication", "VideoGame", "Dataset", "Photograph", "ImageGallery", "VideoGallery"};
// The page itself: what it says when it names no entity of the kinds above.
constexpr std::string_view webpage_types[] = {
    "WebPage", "ItemPage", "CollectionPage", "AboutPage", "ContactPage", "ProfilePage", "SearchResultsPage",
    "FAQPage", "QAPage", "MedicalWebPage", "CheckoutPage", "RealEstateListing"};
// Reviews of every kind: a page that is one review is dated and signed by its reviewer.
constexpr std::string_view review_types[] = {"Review", "ClaimReview", "CriticReview", "UserReview", "EmployerReview",
                                             "MediaReview", "Recommendation"};
// The properties an item is another's review or comment as: a customer's, whatever its type.
constexpr std::string_view others_text_properties[] = {"review", "reviews", "comment", "comments"};
// Ids and names are compared up to this much: a text member's bound.
constexpr std::size_t compared_text_limit = 4096;

// The page's main entity among `candidates` (in page order): the one article, else the one
// product, else the one other work; a kind that has several different ones means a page that
// lists them, which has no main entity but itself (the first of the page's own kind).
template <typename Candidate, typename KindOf, typename Same>
const Candidate* main_of(const std::vector<const Candidate*>& candidates, KindOf&& kind, Same&& same)
{
    for (const EntityKind wanted : {EntityKind::article, EntityKind::product, EntityKind::content}) {
        const Candidate* found = nullptr;
        bool several = false;
        for (const Candidate* candidate : candidates) {
            if (kind(*candidate) == wanted) {
                several = several || (found != nullptr && !same(*found, *candidate));
                found = found == nullptr ? candidate : found;
            }
        }
        if (several) {
            break;
        }
        if (found != nullptr) {
            return found;
        }
    }
    for (const Candidate* candidate : candidates) {
        if (kind(*candidate) == EntityKind::webpage) {
            return candidate;
        }
    }
    return nullptr;
}

// Whether the item's element says it is another item's review or comment (itemprop="review"):
// a shop that leaves its product unmarked still writes its customers' reviews so, and their
// dates and authors are the reviewers', not the page's.
bool written_as_others_text(const Document& document, const MicrodataItem& item)
{
    const std::string_view props = attribute(document.elements[item.position], "itemprop").value_or("");
    for (std::size_t at = 0; at < props.size();) {
        const std::size_t end = std::min(props.find_first_of(ascii_white_space, at), props.size());
        if (is_schema_term_among(props.substr(at, end - at), others_text_properties)) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

EntityKind entity_kind(std::string_view type)
{
    if (is_schema_term_among(type, article_types)) {
        return EntityKind::article;
    }
    if (is_schema_term_among(type, product_types)) {
        return EntityKind::product;
    }
    if (is_schema_term_among(type, other_content_types)) {
        return EntityKind::content;
    }
    if (is_schema_term_among(type, webpage_types)) {
        return EntityKind::webpage;
    }
    return EntityKind::none;
}

bool is_review_type(std::string_view type)
{
    return is_schema_term_among(type, review_types);
}

std::vector<std::string_view> jsonld_types(const JsonValue& node)
{
    std::vector<std::string_view> types;
    const JsonValue* found = node.find("@type");
    if (found == nullptr) {
        return types;
    }
    if (found->is_string()) {
        types.push_back(found->text());
    } else if (found->is_array()) {
        for (const JsonValue& type : found->elements()) {
            if (type.is_string()) {
                types.push_back(type.text());
            }
        }
    }
    return types;
}

// The JSON-LD main entity: among the nodes of the page's graph and the entities its web pages
// name as their mainEntity.
const JsonValue* jsonld_main_entity(const JsonLd& jsonld)
{
    std::vector<const JsonValue*> candidates;
    for (const JsonLdNode& node : jsonld.nodes) {
        candidates.push_back(node.value);
        if (entity_kind_of(jsonld_types(*node.value)) == EntityKind::webpage) {
            if (const JsonValue* main = node.value->find("mainEntity"); main != nullptr && main->is_object()) {
                if (const JsonValue* entity = dereference(jsonld, *main); entity != nullptr && entity != node.value) {
                    candidates.push_back(entity);
                }
            }
        }
    }
    const auto same = [](const JsonValue& a, const JsonValue& b) {
        if (&a == &b) {
            return true;
        }
        const auto id_a = member_text(a, "@id", compared_text_limit);
        if (id_a && id_a == member_text(b, "@id", compared_text_limit)) {
            return true;
        }
        const auto name_a = member_text(a, "name", compared_text_limit);
        return name_a && name_a == member_text(b, "name", compared_text_limit);
    };
    return main_of(candidates, [](const JsonValue& node) { return entity_kind_of(jsonld_types(node)); }, same);
}

// The microdata main item: among the items that are no other item's property, and those that
// are a web page's or a blog's; never one written as another item's review.
const MicrodataItem* microdata_main_item(const Document& document, const Microdata& microdata)
{
    std::vector<const MicrodataItem*> candidates;
    for (const MicrodataItem& item : microdata.items) {
        const MicrodataItem* owner = item.owner ? &microdata.items[*item.owner] : nullptr;
        if (written_as_others_text(document, item)) {
            continue;
        }
        if (owner == nullptr || entity_kind_of(owner->types) == EntityKind::webpage || has_item_type(*owner, "Blog")) {
            candidates.push_back(&item);
        }
    }
    const auto same = [](const MicrodataItem& a, const MicrodataItem& b) {
        if (&a == &b || (a.id && a.id == b.id)) {
            return true;
        }
        const MicrodataValue* name_a = first_value(a, "name");
        const MicrodataValue* name_b = first_value(b, "name");
        return name_a != nullptr && name_b != nullptr && !name_a->text.empty() && name_a->text == name_b->text;
    };
    return main_of(candidates, [](const MicrodataItem& item) { return entity_kind_of(item.types); }, same);
}

// The first node of the page's graph of one of the types.
const JsonValue* first_node_of(const JsonLd& jsonld, std::span<const std::string_view> types)
{
    for (const JsonLdNode& node : jsonld.nodes) {
        for (const std::string_view type : jsonld_types(*node.value)) {
            if (is_schema_term_among(type, types)) {
                return node.value;
            }
        }
    }
    return nullptr;
}

// The one creative work of the page's graph, of any kind: an article, a review, a claim review,
// a recipe ... (its date and author are the page's). Several different ones are a list's.
const JsonValue* single_work(const JsonLd& jsonld)
{
    const JsonValue* found = nullptr;
    for (const JsonLdNode& node : jsonld.nodes) {
        const auto types = jsonld_types(*node.value);
        const EntityKind kind = entity_kind_of(types);
        const bool review = std::ranges::any_of(types, [](std::string_view type) {
            return is_review_type(type);
        });
        if (kind != EntityKind::article && kind != EntityKind::content && !review) {
            continue;
        }
        if (found != nullptr && found != node.value) {
            return nullptr;
        }
        found = node.value;
    }
    return found;
}


const JsonValue* first_web_page(const JsonLd& jsonld)
{
    return first_node_of(jsonld, webpage_types);
}
