#include "iso_2022_jp_decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "glibc_converters.h"
#include "utf8.h"

namespace {

// The JIS X 0208 characters, row by row: 94 rows of 94, each byte of a pair from 0x21 to 0x7E.
constexpr std::size_t row_length = 94;
using JisTable = std::array<Utf8Char, row_length * row_length>;

// The table, asked of glibc pair by pair once. Browsers read these pairs with the table they read
// Shift_JIS with (code page 932's: NEC's row 13 and IBM's kanji in rows 89 to 92 included, the
// wave dash U+FF5E), a pair's place in it being its place in Shift_JIS's order of two-byte
// codes; glibc's own ISO-2022-JP table is the plain standard's (its wave dash is U+301C). An
// empty entry is a pair that reads as nothing.
std::optional<JisTable> build_jis_table()
{
    const Converter converter = open_converter("CP932");
    if (!converter) {
        return std::nullopt;
    }
    constexpr std::size_t shift_jis_row_length = 188;  // two rows of 94 for each lead byte
    JisTable table{};
    for (std::size_t pointer = 0; pointer < table.size(); ++pointer) {
        const std::size_t lead = pointer / shift_jis_row_length;
        const std::size_t trail = pointer % shift_jis_row_length;
        const char shift_jis[2] = {static_cast<char>(lead + (lead < 0x1F ? 0x81 : 0xC1)),
                                   static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41))};
        if (const auto character = read_alone(converter.get(), std::string_view{shift_jis, 2})) {
            table[pointer] = *character;
        }
    }
    return table;
}

// Built on first use by whichever thread needs it first; null when glibc has no code page 932.
const JisTable* jis_table()
{
    static std::once_flag built;
    static std::optional<JisTable> table;
    std::call_once(built, [] { table = build_jis_table(); });
    return table ? &*table : nullptr;
}

// What the decoder is reading: the four character sets an escape can choose, the second byte of
// a pair, and the two bytes of an escape after its ESC.
enum class State : std::uint8_t { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };

constexpr unsigned char escape_byte = 0x1B;

// The character set the escape ESC `first` `second` chooses; nullopt for one browsers do not know.
std::optional<State> chosen_by_escape(unsigned char first, unsigned char second) noexcept
{
    if (first == '(') {
        switch (second) {
        case 'B':
            return State::ascii;
        case 'J':
            return State::roman;
        case 'I':
            return State::katakana;
        default:
            return std::nullopt;
        }
    }
    if (first == '$' && (second == '@' || second == 'B')) {
        return State::lead_byte;  // JIS X 0208 of 1978 and of 1983, read with one table
    }
    return std::nullopt;
}

// The character a byte is in one of the one-byte character sets; nullopt for a byte it does not
// allow. Shift out and shift in (0x0E, 0x0F) are never text: they could switch another decoder.
std::optional<char32_t> one_byte_character(State state, unsigned char byte) noexcept
{
    switch (state) {
    case State::katakana:
        if (byte >= 0x21 && byte <= 0x5F) {
            return char32_t{0xFF61} + (byte - 0x21);  // half-width katakana
        }
        return std::nullopt;
    case State::roman:
        if (byte == 0x5C) {
            return U'\u00A5';  // yen sign
        }
        if (byte == 0x7E) {
            return U'\u203E';  // overline
        }
        [[fallthrough]];
    default:
        if (byte <= 0x7F && byte != 0x0E && byte != 0x0F) {
            return char32_t{byte};
        }
        return std::nullopt;
    }
}

std::string decode_with_table(std::string_view bytes, const JisTable& jis)
{
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    State state = State::ascii;
    State chosen = State::ascii;  // the character set the last escape chose
    unsigned char lead = 0;       // the byte before the current one, in a pair or an escape
    // Whether nothing has been read since the last escape: one straight after it is an error, so
    // that no run of escapes can pass for nothing.
    bool after_escape = false;
    std::size_t at = 0;
    for (;;) {
        const bool end = at == bytes.size();
        const auto byte = end ? static_cast<unsigned char>(0) : static_cast<unsigned char>(bytes[at]);
        bool error = false;
        bool read_again = false;  // the byte is read once more, in the state now set
        switch (state) {
        case State::ascii:
        case State::roman:
        case State::katakana:
        case State::lead_byte:
            if (end) {
                return text;
            }
            if (byte == escape_byte) {
                state = State::escape_start;
                break;
            }
            after_escape = false;
            if (state == State::lead_byte) {
                if (byte >= 0x21 && byte <= 0x7E) {
                    lead = byte;
                    state = State::trail_byte;
                } else {
                    error = true;
                }
            } else if (const auto character = one_byte_character(state, byte)) {
                append_utf8(text, *character);
            } else {
                error = true;
            }
            break;
        case State::trail_byte:
            error = true;
            if (!end && byte == escape_byte) {
                state = State::escape_start;  // the pair cut short; the escape is read
                break;
            }
            state = State::lead_byte;
            if (!end && byte >= 0x21 && byte <= 0x7E) {
                const std::size_t pointer =
                    static_cast<std::size_t>(lead - 0x21) * row_length + static_cast<std::size_t>(byte - 0x21);
                const Utf8Char& character = jis[pointer];
                if (character.size > 0) {
                    text.append(character.bytes.data(), character.size);
                    error = false;
                }
            }
            break;
        case State::escape_start:
            if (!end && (byte == '$' || byte == '(')) {
                lead = byte;
                state = State::escape;
                break;
            }
            // No escape: the ESC is an error, and the byte after it is read as text.
            after_escape = false;
            state = chosen;
            error = true;
            read_again = true;
            break;
        case State::escape:
            if (const auto set = end ? std::nullopt : chosen_by_escape(lead, byte)) {
                state = chosen = *set;
                error = after_escape;
                after_escape = true;
                break;
            }
            // An escape browsers do not know: the ESC is an error, and the two bytes after it are
            // read as text.
            --at;
            after_escape = false;
            state = chosen;
            error = true;
            read_again = true;
            break;
        }
        if (error) {
            text += replacement_character;
        }
        if (!end && !read_again) {
            ++at;
        }
    }
}

}  // namespace

std::optional<std::string> decode_iso_2022_jp(std::string_view bytes)
{
    if (const JisTable* jis = jis_table()) {
        return decode_with_table(bytes, *jis);
    }
    return std::nullopt;
}
