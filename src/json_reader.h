// JSON text read into a tree of values: the grammar of RFC 8259, with comments between tokens as
// scripts write them. The tree is three flat arrays (values, object members, text bytes) whose
// sizes a first pass over the text counts, so reading takes what the tree holds and little more,
// every allocation goes through operator new (and is refused there like any other), a text that
// is no JSON is a result, never an exception, and taking a tree apart allocates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class JsonKind : unsigned char { null, boolean_false, boolean_true, number, text, array, object };

struct JsonMember;

// One value: a view into the tree that holds it, valid while the tree lives (moving the tree
// keeps it valid).
struct JsonValue {
    const void* data = nullptr;  // a text's or a number's bytes; an array's elements; an object's members
    std::uint32_t size = 0;      // how many of them
    JsonKind kind = JsonKind::null;

    bool is_object() const noexcept { return kind == JsonKind::object; }
    bool is_array() const noexcept { return kind == JsonKind::array; }
    bool is_string() const noexcept { return kind == JsonKind::text; }
    bool is_number() const noexcept { return kind == JsonKind::number; }
    bool is_structured() const noexcept { return is_object() || is_array(); }

    // An array's elements, in the order written; none for any other value.
    std::span<const JsonValue> elements() const noexcept;
    // An object's members, by name in byte order, each name once (its last value, as JSON
    // readers commonly keep); none for any other value.
    std::span<const JsonMember> members() const noexcept;
    // A text's bytes with its escapes decoded, or a number as written ("1.50e3"); empty for any
    // other value.
    std::string_view text() const noexcept;
    // The named member's value; null when there is none or this is no object.
    const JsonValue* find(std::string_view name) const noexcept;
    bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }
};

struct JsonMember {
    std::string_view name;
    JsonValue value;
};

inline std::span<const JsonValue> JsonValue::elements() const noexcept
{
    return is_array() ? std::span<const JsonValue>{static_cast<const JsonValue*>(data), size}
                      : std::span<const JsonValue>{};
}

inline std::span<const JsonMember> JsonValue::members() const noexcept
{
    return is_object() ? std::span<const JsonMember>{static_cast<const JsonMember*>(data), size}
                       : std::span<const JsonMember>{};
}

inline std::string_view JsonValue::text() const noexcept
{
    return is_string() || is_number() ? std::string_view{static_cast<const char*>(data), size} : std::string_view{};
}

// A JSON text's values. Moved, never copied: its values point into its arrays.
struct JsonTree {
    std::vector<JsonValue> values;    // the root first, then each array's elements together
    std::vector<JsonMember> members;  // each object's members together
    std::vector<char> chars;          // the texts (member names included) and the numbers

    const JsonValue& root() const noexcept { return values.front(); }

    JsonTree() = default;
    JsonTree(JsonTree&&) = default;
    JsonTree& operator=(JsonTree&&) = default;
    JsonTree(const JsonTree&) = delete;
    JsonTree& operator=(const JsonTree&) = delete;
};

// The value of a JSON text: one value, blanks and comments (// to the end of the line, /* */)
// around its tokens; a NUL byte outside a text ends the text, as it ends a C string. std::nullopt
// for a text that is not one: a syntax error, a string that is not UTF-8, a number too large
// for a double, or nesting deeper than max_json_depth.
std::optional<JsonTree> read_json(std::string_view text);

// Far deeper than any data a page holds, and shallow enough that reading it stays well within a
// thread's stack.
inline constexpr int max_json_depth = 512;

// A number's value as JSON writers write it: an integer that fits in 64 bits in full ("-0" is
// "0"), any other number in the shortest form that reads back as the same double, with ".0"
// when it has no decimals, and an exponent ("1e+21", "1e-05") past 15 digits before the point or
// 4 zeros after it. `written` is a number as read_json accepts it.
std::string normalized_number(std::string_view written);
