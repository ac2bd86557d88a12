/*
 * Turns page bytes into well-formed UTF-8, with U+FFFD where the input cannot be read. decode_utf8
 * lets valid_utf8_prefix find the first bad byte and repairs from there on; decode_utf16 pairs the
 * surrogates itself and writes through append_utf8. The functions share no state, and malformed
 * input is repaired, not refused.
 */
#include "utf_decoders.h"

#include <optional>

#include "ascii.h"
#include "utf8.h"

std::size_t valid_utf8_prefix(std::string_view text) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        // Eight ASCII bytes are eight whole characters, so they need no call of utf8_sequence.
        // This loop can stop exactly at the end of the text, where utf8_sequence, which needs at
        // least one byte, must not be called.
        while (at + 8 <= size && eight_ascii_bytes(text.data() + at)) {
            at += 8;
        }
        if (at == size) {
            break;
        }
        const Utf8Sequence sequence = utf8_sequence(bytes + at, size - at);
        if (!sequence.valid) {
            return at;
        }
        at += sequence.length;
    }
    return size;
}

std::string decode_utf8(std::string bytes)
{
    const std::size_t valid = valid_utf8_prefix(bytes);
    if (valid == bytes.size()) {
        return bytes;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    text.append(bytes, 0, valid);
    // An invalid sequence still has a length of at least 1, so the loop always moves on: two bytes
    // FF in a row give two U+FFFD.
    for (std::size_t at = valid; at < bytes.size();) {
        const Utf8Sequence sequence = utf8_sequence(data + at, bytes.size() - at);
        if (sequence.valid) {
            text.append(bytes, at, sequence.length);
        } else {
            text += replacement_character;
        }
        at += sequence.length;
    }
    return text;
}

std::string decode_utf16(std::string_view bytes, bool big_endian)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    std::optional<char32_t> lead_surrogate;
    std::size_t at = 0;
    for (; at + 2 <= bytes.size(); at += 2) {
        const char32_t unit = big_endian ? (char32_t{data[at]} << 8) | data[at + 1]
                                         : (char32_t{data[at + 1]} << 8) | data[at];
        const bool is_lead = unit >= 0xD800 && unit <= 0xDBFF;
        const bool is_trail = unit >= 0xDC00 && unit <= 0xDFFF;
        if (lead_surrogate) {
            const char32_t lead = *lead_surrogate;
            lead_surrogate.reset();
            if (is_trail) {
                // The units D83D DE00 give 0x3D << 10 = 0xF400, plus 0x200 and 0x10000: U+1F600.
                append_utf8(text, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            text += replacement_character;  // and the unit is read on its own below
        }
        if (is_lead) {
            lead_surrogate = unit;
        } else if (is_trail) {
            text += replacement_character;
        } else {
            append_utf8(text, unit);
        }
    }
    // A pending lead surrogate and an odd last byte together give one U+FFFD, not two.
    if (lead_surrogate || at < bytes.size()) {
        text += replacement_character;
    }
    return text;
}
