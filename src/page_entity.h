// What a page is about, as its structured data says: the kind of an entity by its schema.org
// types, the JSON-LD main entity, the microdata main item, the one creative work of the page's
// graph. The link preview reads its members from them.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "document.h"
#include "jsonld.h"
#include "microdata.h"

// The kinds of entity a page may be about, after none best first: an article, a product, another
// creative work, the web page itself.
enum class EntityKind { none, article, product, content, webpage };

// The kind of one schema.org type, as pages write it ("NewsArticle", "schema:Product").
EntityKind entity_kind(std::string_view type);

// The best kind any of the types has.
template <typename Types>
EntityKind entity_kind_of(const Types& types)
{
    EntityKind best = EntityKind::none;
    for (const std::string_view type : types) {
        const EntityKind kind = entity_kind(type);
        if (kind != EntityKind::none && (best == EntityKind::none || kind < best)) {
            best = kind;
        }
    }
    return best;
}

// Whether the type is a review's, of any kind (a ClaimReview, a CriticReview ...).
bool is_review_type(std::string_view type);

// The @type of a JSON-LD node: one or several.
std::vector<std::string_view> jsonld_types(const JsonValue& node);

// The page's main entity, from its JSON-LD and from its microdata: the one article, else the one
// product, else the one other work; several of a kind mean a page that lists them, whose main
// entity is the page itself. The microdata main item is never one written as another item's
// review or comment. Null when there is none.
const JsonValue* jsonld_main_entity(const JsonLd& jsonld);
const MicrodataItem* microdata_main_item(const Document& document, const Microdata& microdata);

// The first node of the page's graph of one of the types, and of a web page's types; null for none.
const JsonValue* first_node_of(const JsonLd& jsonld, std::span<const std::string_view> types);
const JsonValue* first_web_page(const JsonLd& jsonld);

// The one creative work of the page's graph, of any kind (its date and author are the page's);
// null when there is none or several, a list's.
const JsonValue* single_work(const JsonLd& jsonld);
