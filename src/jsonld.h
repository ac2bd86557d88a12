// JSON-LD: the application/ld+json scripts of a page, each read once into JSON values, leniently,
// as the consumers of structured data read what pages really hold.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document.h"
#include "json_reader.h"

// One top-level JSON value of a script; a script that holds several values gives one each.
struct JsonLdBlock {
    std::size_t position = 0;  // the script element's position in Document::elements
    JsonTree tree;

    const JsonValue& value() const noexcept { return tree.root(); }
};

// A node of the page's graph: a top-level object of a block, an element of a top-level array or
// a member of an @graph, in page order.
struct JsonLdNode {
    const JsonValue* value = nullptr;
    std::size_t position = 0;  // its script's position in Document::elements
};

// Every block of the page, its nodes, and the nodes by their @id. The nodes point into the
// blocks, so the whole is moved, never copied.
struct JsonLd {
    std::vector<JsonLdBlock> blocks;
    std::vector<JsonLdNode> nodes;
    std::unordered_map<std::string_view, const JsonValue*> by_id;  // the first node of each @id

    JsonLd() = default;
    JsonLd(JsonLd&&) = default;
    JsonLd& operator=(JsonLd&&) = default;
    JsonLd(const JsonLd&) = delete;
    JsonLd& operator=(const JsonLd&) = delete;
};

// Every <script type="application/ld+json"> of the page (the type in any case, blanks around it
// allowed), read with parse_jsonld; a script that cannot be read gives nothing and costs nothing
// else. At most max_jsonld_scripts scripts, each of at most max_jsonld_bytes.
JsonLd read_jsonld(const Document& document);

// The same for the scripts at these positions of Document::elements, when a pass over the page
// has found them already (read_page_metadata does).
JsonLd read_jsonld(const Document& document, const std::vector<std::size_t>& scripts);

// The JSON values of one script's text, read leniently: a byte order mark, an HTML comment or a
// CDATA section around the JSON (also behind // or inside /* */, as scripts hide them), comments
// inside, commas before a closing bracket, raw line breaks and tabs inside strings, and several
// values one after another (with or without commas between). A value nested deeper than
// max_jsonld_depth, or one that still does not parse, is left out; the others are kept.
std::vector<JsonTree> parse_jsonld(std::string_view text);

// The bounds on what one page's JSON-LD may cost: a script larger than a megabyte is no
// metadata block (it is a state dump for a script), 64 levels are far more than any vocabulary
// nests, and a page of more than 64 scripts is made to be slow.
inline constexpr std::size_t max_jsonld_bytes = std::size_t{1} << 20;
inline constexpr int max_jsonld_depth = 64;
inline constexpr std::size_t max_jsonld_scripts = 64;

// Whether the node's @type (a text or an array of texts) names the schema.org type, written in
// any of the vocabulary's forms; or one of the types.
bool has_schema_type(const JsonValue& node, std::string_view type);
bool has_schema_type(const JsonValue& node, std::span<const std::string_view> types);

// The first schema.org type the node's @type names, without the vocabulary's prefix; empty when
// it has none.
std::string_view schema_type_of(const JsonValue& node);

// The node itself, or the node of the page's graph it refers to by @id when it holds only
// that reference ({"@id": "#org"}); null for what is not an object.
const JsonValue* dereference(const JsonLd& jsonld, const JsonValue& node);

// The member's value as a text: a string with its HTML entities decoded and its white space
// collapsed, a number as normalized_number writes it; std::nullopt for anything else, and for an
// empty text.
std::optional<std::string> jsonld_text(const JsonValue& value, std::size_t limit);

// The named member of an object as jsonld_text reads it; the first element that gives a text
// when the member is an array.
std::optional<std::string> member_text(const JsonValue& object, const char* name, std::size_t limit);

// The http or https URL a value gives, resolved against `base`: a text, the url or contentUrl
// of an object (an ImageObject, also one referred to by its @id), the first element of an
// array that gives one.
std::optional<std::string> jsonld_web_url(const JsonLd& jsonld, const JsonValue& value, std::string_view base);

// The name of whom or what a value stands for: a text that is no link, the name of an object
// (a Person, an Organization, a Brand, also one referred to by its @id); the names of an array's
// elements joined by ", ", each once.
std::optional<std::string> jsonld_names(const JsonLd& jsonld, const JsonValue& value, std::size_t limit);
