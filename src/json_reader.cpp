/*
 * Turns JSON text into a tree by running one recursive-descent Reader over it twice, and rewrites
 * a number's text in a normal form. read_json lets the first Reader check the grammar and fill
 * counts, sizes the tree's three arrays from its totals, and gives a second Reader the same counts
 * to write the values. Both passes must take the same path through the text, since the second
 * writes into arrays of fixed size. String and number bytes are copied, so the tree does not refer
 * to the input. normalized_number shares only double_of with the reader.
 */
#include "json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "ascii.h"
#include "utf8.h"

namespace {

// JSON's four blanks: HTML's white space (ascii_white_space) less the form feed.
bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t utf8_length(char32_t code_point) noexcept
{
    // The first pass adds this length where the second writes append_utf8's bytes, so the two must
    // agree or the text array gets the wrong size. U+20AC, for example, lies below 0x10000 and
    // counts 3.
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

// The code unit of the four hexadecimal digits at `at`; -1 when they are not four such digits.
long code_unit(std::string_view text, std::size_t at) noexcept
{
    if (at + 4 > text.size()) {
        return -1;
    }
    long unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

// The double a number's text reads as, as strtod reads it: a number too small for a double is
// zero with its sign; std::nullopt for one too large.
std::optional<double> double_of(std::string_view written) noexcept
{
    double value = 0;
    const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), value);
    if (error == std::errc{} && end == written.data() + written.size()) {
        return value;
    }
    // from_chars gives the same error for too large and too small and leaves value as it was, so
    // from here the answer comes from the text alone.
    if (error != std::errc::result_out_of_range) {
        return std::nullopt;
    }
    // Out of range one way or the other: the place of its first significant digit tells which.
    const bool negative = written.starts_with('-');
    const std::size_t exponent_at = written.find_first_of("eE");
    const std::string_view mantissa = written.substr(negative ? 1 : 0, exponent_at - (negative ? 1 : 0));
    long magnitude = 0;  // the power of ten of the first significant digit, plus one
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first != std::string_view::npos) {
        // For 12.5 the point is at 2 and the first significant digit at 0, which gives 2; for
        // 0.001 they are at 1 and 4, which gives -(4 - 1 - 1) = -2.
        magnitude = first < point ? static_cast<long>(point - first) : -static_cast<long>(first - point - 1);
    }
    if (exponent_at != std::string_view::npos) {
        long exponent = 0;
        std::string_view digits = written.substr(exponent_at + 1);
        const bool below = digits.starts_with('-');
        digits.remove_prefix(digits.starts_with('-') || digits.starts_with('+') ? 1 : 0);
        for (const char c : digits) {
            // Without the cap an exponent of many digits would overflow the long.
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000L);  // far past either end of the range
        }
        magnitude += below ? -exponent : exponent;
    }
    // The sign of the sum is enough, because the number is already known to lie outside the range:
    // 1e400 gives 1 + 400 = 401 and is too large, 1e-400 gives 1 - 400 = -399 and becomes zero.
    if (magnitude > 0) {
        return std::nullopt;
    }
    return negative ? -0.0 : 0.0;
}

// Reads a text in two passes with the same code: the first (tree == null) checks it and counts
// what the tree will hold, the second writes the tree into arrays of those sizes. Every
// function returns whether the text is still JSON.
struct Reader {
    std::string_view text;
    std::vector<std::uint32_t>& counts;  // the children of each array and object, in the order they open
    JsonTree* tree = nullptr;
    std::size_t at = 0;
    int depth = 0;
    // Totals in the first pass; where the next one goes in the second.
    std::size_t container = 0;
    std::size_t values = 1;  // the root's place comes first
    std::size_t members = 0;
    // Advances by the same amounts in both passes, so it is the start offset of the next text as
    // well as the total.
    std::size_t chars = 0;

    void emit(char c) noexcept
    {
        if (tree != nullptr) {
            tree->chars[chars] = c;
        }
        ++chars;
    }

    void emit(std::string_view bytes) noexcept
    {
        if (tree != nullptr) {
            std::memcpy(tree->chars.data() + chars, bytes.data(), bytes.size());
        }
        chars += bytes.size();
    }

    const char* chars_at(std::size_t start) const noexcept
    {
        return tree != nullptr ? tree->chars.data() + start : nullptr;
    }

    // Passes blanks and comments.
    bool blanks() noexcept
    {
        while (true) {
            while (at < text.size() && is_blank(text[at])) {
                ++at;
            }
            if (at == text.size() || text[at] != '/') {
                return true;
            }
            const char kind = at + 1 < text.size() ? text[at + 1] : '\0';
            at += 2;
            if (kind == '/') {
                while (at < text.size() && text[at] != '\n' && text[at] != '\r' && text[at] != '\0') {
                    ++at;
                }
                at = std::min(at + 1, text.size());
            } else if (kind == '*') {
                while (true) {
                    // The length is given because the literal's NUL would otherwise end the set. A
                    // NUL inside the comment, or no further star, refuses the text.
                    const std::size_t star = text.find_first_of(std::string_view{"*\0", 2}, at);
                    if (star == std::string_view::npos || text[star] == '\0') {
                        return false;
                    }
                    at = star + 1;
                    if (at < text.size() && text[at] == '/') {
                        ++at;
                        break;
                    }
                }
            } else {
                return false;
            }
        }
    }

    // Needs text[at] to be the opening quote. Bytes reach the tree's chars with escapes decoded,
    // and out is set only in the second pass, when there is something to view.
    bool string(std::string_view& out)
    {
        ++at;  // the opening quote
        const std::size_t start = chars;
        while (true) {
            if (at == text.size()) {
                return false;
            }
            const auto c = static_cast<unsigned char>(text[at]);
            if (c == '"') {
                ++at;
                break;
            }
            if (c == '\\') {
                if (!escape()) {
                    return false;
                }
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                // The run of plain bytes up to the next quote, escape, control or non-ASCII byte.
                std::size_t end = at + 1;
                while (end < text.size()) {
                    const auto next = static_cast<unsigned char>(text[end]);
                    if (next == '"' || next == '\\' || next < 0x20 || next >= 0x80) {
                        break;
                    }
                    ++end;
                }
                emit(text.substr(at, end - at));
                at = end;
            } else {
                const Utf8Sequence sequence =
                    utf8_sequence(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at);
                if (!sequence.valid) {
                    return false;
                }
                emit(text.substr(at, sequence.length));
                at += sequence.length;
            }
        }
        if (tree != nullptr) {
            out = std::string_view{tree->chars.data() + start, chars - start};
        }
        return true;
    }

    bool escape()
    {
        if (at + 1 == text.size()) {
            return false;
        }
        const char escaped = text[at + 1];
        at += 2;
        // Each letter stands at the same index as its meaning, so a change to one string must be
        // made in the other: n is at 5, as is the line feed.
        constexpr std::string_view letters = "\"\\/bfnrt";
        constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
        if (const std::size_t known = letters.find(escaped); known != std::string_view::npos) {
            emit(meanings[known]);
            return true;
        }
        if (escaped != 'u') {
            return false;
        }
        long unit = code_unit(text, at);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
            return false;
        }
        at += 4;
        char32_t code_point = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate: the low one must follow.
            const long low = text.substr(at).starts_with("\\u") ? code_unit(text, at + 2) : -1;
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            at += 6;
            // D83D DE00, for example, gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code_point = static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        }
        if (tree == nullptr) {
            chars += utf8_length(code_point);
        } else {
            std::string encoded;  // at most four bytes: no allocation
            append_utf8(encoded, code_point);
            emit(encoded);
        }
        return true;
    }

    // Walks the grammar by hand, since from_chars accepts forms JSON does not, such as a leading
    // zero. A 0 ends the integer part here, so 01 is read as 0 and the 1 left over fails in the
    // caller.
    bool number(JsonValue& out)
    {
        const std::size_t start = at;
        // Fails on an empty run, which is what refuses "-", "1." and "1e".
        const auto digits = [this] {
            const std::size_t first = at;
            while (at < text.size() && is_ascii_digit(text[at])) {
                ++at;
            }
            return at > first;
        };
        if (text[at] == '-') {
            ++at;
        }
        if (at < text.size() && text[at] == '0') {
            ++at;
        } else if (!digits()) {
            return false;
        }
        if (at < text.size() && text[at] == '.') {
            ++at;
            if (!digits()) {
                return false;
            }
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
                ++at;
            }
            if (!digits()) {
                return false;
            }
        }
        const std::string_view written = text.substr(start, at - start);
        // Checked in the first pass only: the second sees the same bytes and would get the same
        // answer.
        if (tree == nullptr && !double_of(written)) {
            return false;  // past the largest double
        }
        const std::size_t first = chars;
        emit(written);
        out = {chars_at(first), static_cast<std::uint32_t>(written.size()), JsonKind::number};
        return true;
    }

    // The children's place: the next of the first pass's counts, then as many slots.
    std::size_t open(std::size_t& next, std::uint32_t& count)
    {
        if (tree == nullptr) {
            counts.push_back(0);
            return 0;
        }
        // Both passes open containers in the same order, so the next count belongs to this one.
        // All its slots are claimed before a child is read, so nested containers take later slots
        // and the children stay side by side. For [1,[2,3]] the counts are 2 and 2: the root is
        // values[0], the outer array takes 1 and 2, the inner one 3 and 4.
        count = counts[container++];
        const std::size_t first = next;
        next += count;
        return first;
    }

    bool array(JsonValue& out)
    {
        if (++depth > max_json_depth) {
            return false;
        }
        ++at;
        // Taken before open adds the entry, and kept as an index because nested containers append
        // more counts and may move the vector.
        const std::size_t slot = counts.size();
        std::uint32_t count = 0;
        const std::size_t first = open(values, count);
        std::uint32_t read = 0;
        if (!blanks()) {
            return false;
        }
        if (at < text.size() && text[at] == ']') {
            ++at;
        } else {
            while (true) {
                JsonValue ignored;
                // In the first pass each element is read into a throwaway value, in the second
                // straight into its slot, which no nested read moves, since the arrays have their
                // final size.
                if (!value(tree != nullptr ? tree->values[first + read] : ignored)) {
                    return false;
                }
                ++read;
                if (!blanks() || at == text.size()) {
                    return false;
                }
                // at moves past the byte whichever it is, and text[at - 1] below looks at it
                // again. A comma goes back for another value, so [1,] fails on the bracket.
                if (text[at++] == ']') {
                    break;
                }
                if (text[at - 1] != ',') {
                    return false;
                }
            }
        }
        if (tree == nullptr) {
            counts[slot] = read;
            values += read;
        } else {
            out = {tree->values.data() + first, count, JsonKind::array};
        }
        --depth;
        return true;
    }

    bool object(JsonValue& out)
    {
        if (++depth > max_json_depth) {
            return false;
        }
        ++at;
        const std::size_t slot = counts.size();
        std::uint32_t count = 0;
        const std::size_t first = open(members, count);
        std::uint32_t read = 0;
        if (!blanks()) {
            return false;
        }
        if (at < text.size() && text[at] == '}') {
            ++at;
        } else {
            while (true) {
                JsonMember ignored;
                JsonMember& member = tree != nullptr ? tree->members[first + read] : ignored;
                // The name must be a string and a colon must follow, with blanks and comments
                // allowed before each. After a comma a closing brace is no quote, so {"a":1,} is
                // refused.
                if (!blanks() || at == text.size() || text[at] != '"' || !string(member.name) || !blanks() ||
                    at == text.size() || text[at] != ':') {
                    return false;
                }
                ++at;
                if (!value(member.value)) {
                    return false;
                }
                ++read;
                if (!blanks() || at == text.size()) {
                    return false;
                }
                if (text[at++] == '}') {
                    break;
                }
                if (text[at - 1] != ',') {
                    return false;
                }
            }
        }
        if (tree == nullptr) {
            counts[slot] = read;
            members += read;
        } else {
            // By name, and of members of one name the last: found by halves, and the value a
            // reader that writes each member over the one before keeps.
            JsonMember* begin = tree->members.data() + first;
            const auto by_name = [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; };
            if (!std::is_sorted(begin, begin + count, by_name)) {
                // Most objects have a few members: sorted in place, where std::stable_sort would
                // take a buffer for each.
                constexpr std::uint32_t few = 16;
                if (count <= few) {
                    for (JsonMember* next = begin + 1; next != begin + count; ++next) {
                        // Moves each member behind those whose name is equal or smaller, so
                        // members of one name keep their written order, which the removal below
                        // relies on to find the last.
                        std::rotate(std::upper_bound(begin, next, *next, by_name), next, next + 1);
                    }
                } else {
                    std::stable_sort(begin, begin + count, by_name);
                }
            }
            // Closes up the members in place, keeping the last of each run of equal names: a=1,
            // a=2, b=3 becomes a=2, b=3 with kept 2. kept never passes i, so no unread member is
            // overwritten; slots left over stay in the array unused.
            std::uint32_t kept = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (i + 1 == count || begin[i + 1].name != begin[i].name) {
                    begin[kept++] = begin[i];
                }
            }
            out = {begin, kept, JsonKind::object};
        }
        --depth;
        return true;
    }

    bool literal(std::string_view word, JsonKind kind, JsonValue& out) noexcept
    {
        if (!text.substr(at).starts_with(word)) {
            return false;
        }
        at += word.size();
        out = {nullptr, 0, kind};
        return true;
    }

    // Passes the blanks before the value; those after it are the caller's. Arrays and objects call
    // back into this, so the recursion is as deep as the nesting, which max_json_depth bounds.
    bool value(JsonValue& out)
    {
        if (!blanks() || at == text.size()) {
            return false;
        }
        switch (text[at]) {
        case '{': return object(out);
        case '[': return array(out);
        case '"': {
            std::string_view bytes;
            if (!string(bytes)) {
                return false;
            }
            out = {bytes.data(), static_cast<std::uint32_t>(bytes.size()), JsonKind::text};
            return true;
        }
        case 't': return literal("true", JsonKind::boolean_true, out);
        case 'f': return literal("false", JsonKind::boolean_false, out);
        case 'n': return literal("null", JsonKind::null, out);
        default: return (text[at] == '-' || is_ascii_digit(text[at])) && number(out);
        }
    }

    // The whole text: one value, then nothing but blanks and comments up to its end or a NUL.
    bool whole(JsonValue& out)
    {
        return value(out) && blanks() && (at == text.size() || text[at] == '\0');
    }
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view name) const noexcept
{
    const std::span<const JsonMember> all = members();
    // The search by halves needs the order that object() leaves: sorted by name, with no name
    // twice. For a value that is no object the span is empty and the result is null.
    const auto found = std::ranges::lower_bound(all, name, {}, &JsonMember::name);
    return found != all.end() && found->name == name ? &found->value : nullptr;
}

std::optional<JsonTree> read_json(std::string_view text)
{
    // JsonValue's sizes and the counts are held in 32 bits. Decoded text is no longer than its
    // source, since an escape of 6 bytes gives at most 3, and an element takes at least a byte, so
    // this one test covers them all.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> counts;
    Reader first{text, counts};
    JsonValue ignored;
    if (!first.whole(ignored)) {
        return std::nullopt;
    }
    JsonTree tree;
    tree.values.resize(first.values);
    tree.members.resize(first.members);
    tree.chars.resize(first.chars);
    Reader second{text, counts, &tree};
    // The result needs no check, as the first pass accepted the same text by the same steps. The
    // root is slot 0, which values left free by starting at 1.
    second.whole(tree.values.front());
    return tree;
}

std::string normalized_number(std::string_view written)
{
    char buffer[64];
    // Integers go through 64-bit types so that no digit is lost. One that does not fit falls
    // through to the double: 100000000000000000000 comes out as 1e+20.
    if (written.find_first_of(".eE") == std::string_view::npos) {
        const auto whole = [&](auto value) -> std::optional<std::string> {
            const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), value);
            if (error != std::errc{} || end != written.data() + written.size()) {
                return std::nullopt;
            }
            return std::string{buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr};
        };
        if (auto text = written.starts_with('-') ? whole(std::int64_t{}) : whole(std::uint64_t{})) {
            return *text;
        }
    }
    double value = double_of(written).value_or(0);
    std::string out;
    // The sign is written first and the digits come from the positive value; signbit also sees
    // negative zero, so -0.0 stays -0.0.
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) {
        return out + "0.0";
    }
    // The shortest digits that read back as the value, and the power of ten of the first.
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string_view scientific{buffer, static_cast<std::size_t>(end - buffer)};
    const std::size_t e = scientific.find('e');
    std::string digits{scientific.substr(0, e)};
    std::erase(digits, '.');
    int exponent = 0;
    const std::string_view power = scientific.substr(e + 1);
    std::from_chars(power.data() + (power.starts_with('+') ? 1 : 0), power.data() + power.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // where the decimal point goes among the digits
    constexpr int most_before_point = std::numeric_limits<double>::digits10;
    constexpr int most_zeros_after_point = 3;
    // 1.5e3 has digits 15 and exponent 3, so point is 4: two zeros are added, giving 1500.0.
    if (point >= length && point <= most_before_point) {
        return out + digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    }
    if (point > 0 && point <= most_before_point) {
        const auto whole = static_cast<std::size_t>(point);
        return out + digits.substr(0, whole) + "." + digits.substr(whole);
    }
    // 0.0001 has digits 1 and point -3 and is written out; 0.00001 has point -4 and goes on to the
    // exponent form.
    if (point <= 0 && -point <= most_zeros_after_point) {
        return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    }
    out += digits.substr(0, 1);
    if (length > 1) {
        out += "." + digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    // The exponent has at least two digits: 0.00001 becomes 1e-05.
    if (magnitude < 10) {
        out += '0';
    }
    return out + std::to_string(magnitude);
}
