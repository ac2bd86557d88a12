/*
 * Collects the JSON-LD of a page's scripts and answers questions about it. A script's text is
 * joined, stripped of its wrappers and cut into top-level values; each is read by read_json, and
 * again from a mended copy if that fails. The trees become blocks first; then add_nodes lists the
 * nodes and index_ids the objects by @id, both as pointers into the blocks, so the blocks must
 * outlive every use of them. The functions after that read types, texts, addresses and names from
 * single values, and those given the JsonLd follow @id references through dereference.
 */
#include "jsonld.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <libxml/HTMLparser.h>

#include "ascii.h"
#include "character_references.h"
#include "schema_org.h"
#include "text.h"
#include "url_resolution.h"
#include "utf8.h"

namespace {

// The script's text: its text pieces joined; std::nullopt when it is larger than the bound.
std::optional<std::string> script_text(const xmlNode* script)
{
    std::string text;
    for (const xmlNode* child = script->children; child != nullptr; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr) {
            const std::string_view piece = text_of(child->content);
            // Tested before the piece is added, so the text never grows past the bound; exactly
            // max_jsonld_bytes still passes. read_jsonld skips a script that goes over it.
            if (text.size() + piece.size() > max_jsonld_bytes) {
                return std::nullopt;
            }
            text += piece;
        }
    }
    return text;
}

// The text without what scripts wrap JSON in: a byte order mark, "<!--" and "-->", "<![CDATA["
// and "]]>", and the // line or /* */ comments those stand in, at either end.
std::string_view without_wrappers(std::string_view text)
{
    // Wrappers can stand inside one another, so the rounds repeat until one takes nothing off; a
    // round can only shorten the text, so this ends. With "//<![CDATA[", a line of JSON and
    // "//]]>", the first round drops the first line, then the "]]>", then the last line, now a
    // bare "//", and the second changes nothing.
    for (bool changed = true; changed;) {
        const std::size_t before = text.size();
        text = trim(text, ascii_white_space);
        for (const std::string_view opening : {utf8_byte_order_mark, std::string_view{"<!--"}, std::string_view{"<![CDATA["}}) {
            if (text.starts_with(opening)) {
                text.remove_prefix(opening.size());
            }
        }
        if (text.starts_with("//")) {
            const std::size_t end = text.find('\n');
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        } else if (text.starts_with("/*")) {
            if (const std::size_t end = text.find("*/"); end != std::string_view::npos) {
                text.remove_prefix(end + 2);
            }
        }
        text = trim(text, ascii_white_space);
        for (const std::string_view closing : {"-->", "]]>"}) {
            if (text.ends_with(closing)) {
                text.remove_suffix(closing.size());
            }
        }
        if (text.ends_with("*/")) {
            if (const std::size_t start = text.rfind("/*"); start != std::string_view::npos) {
                text = text.substr(0, start);
            }
        }
        const std::size_t line = text.rfind('\n');
        if (line != std::string_view::npos && trim(text.substr(line + 1), ascii_white_space).starts_with("//")) {
            text = text.substr(0, line);
        }
        changed = text.size() != before;
    }
    return text;
}

// Where a comment outside strings that starts at `at` ends (the index after it), or `at` when
// none starts there.
std::size_t after_comment(std::string_view text, std::size_t at) noexcept
{
    if (text[at] != '/' || at + 1 >= text.size()) {
        return at;
    }
    if (text[at + 1] == '/') {
        // The line break itself is not part of the comment. A found end is at least at + 2, so a
        // result equal to at always means that no comment starts there.
        const std::size_t end = text.find('\n', at);
        return end == std::string_view::npos ? text.size() : end;
    }
    if (text[at + 1] == '*') {
        const std::size_t end = text.find("*/", at + 2);
        return end == std::string_view::npos ? text.size() : end + 2;
    }
    return at;
}

// One top-level object or array of a text, and whether it nests deeper than the bound.
struct Piece {
    std::string_view text;
    bool too_deep = false;
};

// The top-level objects and arrays of a text, found by their brackets outside strings and
// comments; what lies between them (commas, semicolons, stray text) is passed over. A value
// still open at the end runs to the end (and will not parse).
std::vector<Piece> top_level_values(std::string_view text)
{
    std::vector<Piece> pieces;
    int depth = 0;
    std::size_t start = 0;
    bool too_deep = false;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') {
                // Steps over the escaped character, so that \" does not end the string.
                ++at;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (const std::size_t end = after_comment(text, at); end != at) {
            at = end - 1;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (depth == 0) {
                start = at;
                too_deep = false;
            }
            too_deep = too_deep || ++depth > max_jsonld_depth;
        } else if ((c == '}' || c == ']') && depth > 0 && --depth == 0) {
            // The length takes in the closing bracket: in "x{}," start is 1 and at is 2, which
            // gives "{}". The kind of bracket is not compared, so "{]" is a piece as well, and
            // read_json refuses it.
            pieces.push_back({text.substr(start, at + 1 - start), too_deep});
        }
    }
    if (depth > 0) {
        pieces.push_back({text.substr(start), too_deep});
    }
    return pieces;
}

// The JSON with the faults pages commonly make mended: comments dropped, a comma before a
// closing bracket dropped, raw control bytes inside strings escaped, and an escape JSON does
// not know ("\'") written as the character it escapes.
std::string mended(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\' && at + 1 < text.size()) {
                const char escaped = text[++at];
                if (std::string_view{"\"\\/bfnrtu"}.find(escaped) == std::string_view::npos) {
                    out += escaped;
                } else {
                    out += c;
                    out += escaped;
                }
            } else if (c == '"') {
                in_string = false;
                out += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                // Line breaks and tabs keep their meaning as escapes; any other control byte
                // becomes a space.
                out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : " ";
            } else {
                out += c;
            }
            continue;
        }
        if (const std::size_t end = after_comment(text, at); end != at) {
            at = end - 1;
            continue;
        }
        if (c == ',') {
            std::size_t next = at + 1;
            while (next < text.size()) {
                if (const std::size_t end = after_comment(text, next); end != next) {
                    next = end;
                } else if (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r') {
                    ++next;
                } else {
                    break;
                }
            }
            if (next < text.size() && (text[next] == '}' || text[next] == ']')) {
                continue;
            }
        }
        in_string = c == '"';
        out += c;
    }
    return out;
}

// The nodes of one value: an object itself (and the members of its @graph), the elements of an
// array.
void add_nodes(JsonLd& jsonld, const JsonValue& value, std::size_t position)
{
    if (value.is_array()) {
        for (const JsonValue& element : value.elements()) {
            // Arrays inside an array are passed over; an object goes through the same steps as a
            // lone one, its @graph included.
            if (element.is_object()) {
                add_nodes(jsonld, element, position);
            }
        }
        return;
    }
    if (!value.is_object()) {
        return;
    }
    const JsonValue* graph = value.find("@graph");
    if (graph == nullptr) {
        jsonld.nodes.push_back({&value, position});
        return;
    }
    // An object that only wraps a @graph is no node, but one with a @type of its own counts as
    // well as the graph's members.
    if (value.contains("@type")) {
        jsonld.nodes.push_back({&value, position});
    }
    if (graph->is_array()) {
        for (const JsonValue& element : graph->elements()) {
            // Added as they stand: a @graph inside one of these is not opened here.
            if (element.is_object()) {
                jsonld.nodes.push_back({&element, position});
            }
        }
    } else if (graph->is_object()) {
        jsonld.nodes.push_back({graph, position});
    }
}

// Every object that says more than its @id, by its @id: the nodes first, then the objects
// inside them, in page order.
void index_ids(JsonLd& jsonld)
{
    const auto add = [&jsonld](const JsonValue& object) {
        const JsonValue* id = object.find("@id");
        if (id != nullptr && id->is_string() && object.members().size() > 1) {
            jsonld.by_id.emplace(id->text(), &object);
        }
    };
    for (const JsonLdNode& node : jsonld.nodes) {
        add(*node.value);
    }
    std::vector<const JsonValue*> stack;
    for (const JsonLdBlock& block : jsonld.blocks) {
        stack.push_back(&block.value());
        // The walk keeps its own stack instead of recursing, and only objects and arrays are put
        // on it. It is empty again after each block, so one vector serves them all.
        while (!stack.empty()) {
            const JsonValue* value = stack.back();
            stack.pop_back();
            if (value->is_object()) {
                add(*value);
                for (const JsonMember& member : value->members()) {
                    if (member.value.is_structured()) {
                        stack.push_back(&member.value);
                    }
                }
            } else if (value->is_array()) {
                for (const JsonValue& element : value->elements()) {
                    if (element.is_structured()) {
                        stack.push_back(&element);
                    }
                }
            }
        }
    }
}

}  // namespace

std::vector<JsonTree> parse_jsonld(std::string_view text)
{
    std::vector<JsonTree> values;
    for (const Piece& piece : top_level_values(without_wrappers(text))) {
        if (piece.too_deep) {
            continue;
        }
        std::optional<JsonTree> value = read_json(piece.text);
        // Mending comes second, so a text that is already JSON is read unchanged. The mended text
        // is a temporary, which the tree can outlive because it copies every byte it keeps.
        if (!value) {
            value = read_json(mended(piece.text));
        }
        if (value && value->root().is_structured()) {
            values.push_back(std::move(*value));
        }
    }
    return values;
}

JsonLd read_jsonld(const Document& document)
{
    std::vector<std::size_t> scripts;
    for (const xmlNode* element : document.elements) {
        if (scripts.size() == max_jsonld_scripts) {
            break;
        }
        // The whole trimmed type is compared, so a missing type or one with parameters, such as
        // "application/ld+json; charset=utf-8", does not match.
        if (is_element(element, "script") &&
            iequals(trim(attribute(element, "type").value_or(""), ascii_white_space), "application/ld+json")) {
            scripts.push_back(position_of(element));
        }
    }
    return read_jsonld(document, scripts);
}

JsonLd read_jsonld(const Document& document, const std::vector<std::size_t>& scripts)
{
    JsonLd jsonld;
    for (const std::size_t position : scripts) {
        const xmlNode* element = document.elements[position];
        if (const std::optional<std::string> text = script_text(element)) {
            for (JsonTree& value : parse_jsonld(*text)) {
                // A script may hold several top-level values; each becomes a block of its own with
                // the script's position.
                jsonld.blocks.push_back({position_of(element), std::move(value)});
            }
        }
    }
    // The blocks are in place now, so pointers into them stay valid.
    for (const JsonLdBlock& block : jsonld.blocks) {
        add_nodes(jsonld, block.value(), block.position);
    }
    index_ids(jsonld);
    return jsonld;
}

bool has_schema_type(const JsonValue& node, std::string_view type)
{
    const JsonValue* found = node.find("@type");
    if (found == nullptr) {
        return false;
    }
    if (found->is_string()) {
        return is_schema_term(found->text(), type);
    }
    // @type may be one name or an array of them; one match in the array is enough, and elements
    // that are no strings are passed over.
    if (found->is_array()) {
        for (const JsonValue& element : found->elements()) {
            if (element.is_string() && is_schema_term(element.text(), type)) {
                return true;
            }
        }
    }
    return false;
}

bool has_schema_type(const JsonValue& node, std::span<const std::string_view> types)
{
    return std::ranges::any_of(types, [&node](std::string_view type) { return has_schema_type(node, type); });
}

std::string_view schema_type_of(const JsonValue& node)
{
    const JsonValue* type = node.find("@type");
    if (type != nullptr && type->is_array()) {
        // Only the first type counts, unlike in has_schema_type, which looks at them all. An empty
        // array, or a first element that is no string, gives an empty result.
        type = type->elements().empty() ? nullptr : &type->elements().front();
    }
    if (type == nullptr || !type->is_string()) {
        return {};
    }
    return schema_term(type->text());
}

const JsonValue* dereference(const JsonLd& jsonld, const JsonValue& node)
{
    if (!node.is_object()) {
        return nullptr;
    }
    const JsonValue* id = node.find("@id");
    const std::size_t size = node.members().size();
    // {"@id": "#a"} and the same with a @type are references; with a third member, or a second
    // other than @type, the object describes itself and is returned as it is.
    const bool only_a_reference = id != nullptr && id->is_string() &&
                                  (size == 1 || (size == 2 && node.contains("@type")));
    if (only_a_reference) {
        if (const auto found = jsonld.by_id.find(id->text()); found != jsonld.by_id.end()) {
            return found->second;
        }
    }
    // Reached also by a reference whose @id is not in the index, so null is returned only for a
    // value that is no object.
    return &node;
}

std::optional<std::string> jsonld_text(const JsonValue& value, std::size_t limit)
{
    std::string text;
    if (value.is_string()) {
        const std::string_view written = value.text();
        // Decoding is skipped when there is no & to start a reference. It comes before
        // collapse_space, so both the collapsing and the limit work on the decoded text.
        text = collapse_space(written.find('&') == std::string_view::npos ? written : without_references(written, References::named_and_numeric), limit);
    } else if (value.is_number()) {
        text = normalized_number(value.text());
    }
    // Booleans, null, objects and arrays leave the text empty, and so count as no text, like an
    // empty string.
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> member_text(const JsonValue& object, const char* name, std::size_t limit)
{
    const JsonValue* found = object.find(name);
    if (found == nullptr) {
        return std::nullopt;
    }
    if (found->is_array()) {
        for (const JsonValue& element : found->elements()) {
            if (auto text = jsonld_text(element, limit)) {
                return text;
            }
        }
        return std::nullopt;
    }
    return jsonld_text(*found, limit);
}

std::optional<std::string> jsonld_web_url(const JsonLd& jsonld, const JsonValue& value, std::string_view base)
{
    if (value.is_string()) {
        return web_url(value.text(), base);
    }
    if (value.is_array()) {
        for (const JsonValue& element : value.elements()) {
            // Calls itself for each element, so nested arrays are searched too; the first web
            // address found is the answer.
            if (auto url = jsonld_web_url(jsonld, element, base)) {
                return url;
            }
        }
        return std::nullopt;
    }
    const JsonValue* object = dereference(jsonld, value);
    if (object == nullptr) {
        return std::nullopt;
    }
    for (const char* name : {"url", "contentUrl"}) {
        // url goes before contentUrl, and a url that web_url does not accept still leaves
        // contentUrl to be tried.
        if (const JsonValue* found = object->find(name); found != nullptr && found->is_string()) {
            if (auto url = web_url(found->text(), base)) {
                return url;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> jsonld_names(const JsonLd& jsonld, const JsonValue& value, std::size_t limit)
{
    std::vector<std::string> names;
    const auto add = [&](const JsonValue& one) {
        std::optional<std::string> name;
        if (one.is_string()) {
            name = jsonld_text(one, limit);
            if (name && is_web_url(*name)) {
                name.reset();
            }
        } else if (const JsonValue* object = dereference(jsonld, one)) {
            // Through dereference, {"@id": "#a"} gives the name of the object it points to.
            // Numbers, booleans and nested arrays are no objects and add no name.
            name = member_text(*object, "name", limit);
        }
        // A name given twice appears once, at its first place: Ann, Bob, Ann becomes "Ann, Bob".
        if (name && std::ranges::find(names, *name) == names.end()) {
            names.push_back(std::move(*name));
        }
    };
    if (value.is_array()) {
        for (const JsonValue& one : value.elements()) {
            add(one);
        }
    } else {
        add(value);
    }
    std::string joined;
    for (const std::string& name : names) {
        joined += joined.empty() ? "" : ", ";
        joined += name;
    }
    if (joined.empty()) {
        return std::nullopt;
    }
    // The limit was applied to each name alone; joined they may be longer, so it is applied again.
    return collapse_space(joined, limit);
}
