#include "text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ascii.h"
#include "utf8.h"

namespace {

// Unicode blocks whose capitals and small letters alternate, a capital at an even code point
// and its small letter after it (Latin Extended-A's pairs before and after U+0138 differ in
// which comes first, hence two ranges there).
struct AlternatingCase {
    char32_t first;  // the first capital
    char32_t last;   // the last small letter
};
constexpr AlternatingCase alternating_case[] = {
    {0x0100, 0x012F}, {0x0132, 0x0137}, {0x0139, 0x0148}, {0x014A, 0x0177}, {0x0179, 0x017E},
    {0x0200, 0x021F}, {0x0222, 0x0233},  // Latin Extended-B: Romanian's comma below, Livonian
    {0x0460, 0x0481}, {0x048A, 0x04BF}, {0x04C1, 0x04CE}, {0x04D0, 0x052F},  // Cyrillic beyond Russian's
    {0x1E00, 0x1E95}, {0x1EA0, 0x1EFF},  // Latin Extended Additional: Vietnamese, Welsh
};

// Blocks whose small letters stand a fixed distance after their capitals.
struct ShiftedCase {
    char32_t first;
    char32_t last;
    char32_t shift;
};
constexpr ShiftedCase shifted_case[] = {
    {0x00C0, 0x00D6, 0x20}, {0x00D8, 0x00DE, 0x20},  // Latin-1 (ASCII is folded before)
    {0x0388, 0x038A, 0x25}, {0x038E, 0x038F, 0x3F}, {0x0391, 0x03A1, 0x20}, {0x03A3, 0x03AB, 0x20},  // Greek
    {0x0400, 0x040F, 0x50}, {0x0410, 0x042F, 0x20},  // Cyrillic
};

// Capitals whose small letters stand apart from them, and the small letters folded to another.
constexpr std::pair<char32_t, char32_t> single_folds[] = {
    {0x0130, U'i'},    {0x0178, 0x00FF}, {0x017F, U's'},    {0x0386, 0x03AC}, {0x038C, 0x03CC},
    {0x03C2, 0x03C3},  // final sigma
    {0x04C0, 0x04CF},  {0x1E9E, 0x00DF},  // capital sharp s
};

constexpr char32_t folded_character(char32_t c) noexcept
{
    for (const auto& [first, last, shift] : shifted_case) {
        if (c >= first && c <= last) {
            return c + shift;
        }
    }
    for (const auto& [first, last] : alternating_case) {
        if (c >= first && c <= last) {
            const bool odd_first = first % 2 == 1;
            return (c % 2 == 1) == odd_first ? c + 1 : c;
        }
    }
    for (const auto& [capital, small] : single_folds) {
        if (c == capital) {
            return small;
        }
    }
    return c;
}

}  // namespace

std::string case_folded(std::string_view text)
{
    std::string folded;
    folded.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = bytes[at];
        if (lead < 0x80) {
            folded += ascii_lower(static_cast<char>(lead));
            ++at;
            continue;
        }
        const Utf8Sequence sequence = utf8_sequence(bytes + at, text.size() - at);
        // Every capital folded here is written in two or three bytes.
        if (!sequence.valid || sequence.length > 3) {
            folded.append(text.substr(at, sequence.length));
            at += sequence.length;
            continue;
        }
        char32_t c = sequence.length == 2 ? lead & 0x1Fu : lead & 0x0Fu;
        for (std::size_t i = 1; i < sequence.length; ++i) {
            c = (c << 6) | (bytes[at + i] & 0x3Fu);
        }
        append_utf8(folded, folded_character(c));
        at += sequence.length;
    }
    return folded;
}

std::vector<std::string> folded_words(std::string_view text)
{
    std::vector<std::string> words;
    const std::string folded = case_folded(text);
    const auto add = [&words](std::string_view word) {
        if (std::ranges::any_of(word, [](char c) { return c != '&'; })) {
            words.emplace_back(word);
        }
    };
    std::size_t start = 0;
    for (std::size_t at = 0; at < folded.size();) {
        const char c = folded[at];
        const std::size_t space = space_length(folded, at);
        if (space == 0 && (is_ascii_letter(c) || is_ascii_digit(c) || c == '&' || static_cast<unsigned char>(c) >= 0x80)) {
            ++at;
            continue;
        }
        add(std::string_view{folded}.substr(start, at - start));
        at += std::max<std::size_t>(space, 1);
        start = at;
    }
    add(std::string_view{folded}.substr(start));
    return words;
}

bool has_token(std::string_view list, std::string_view token)
{
    return any_token(list, [token](std::string_view t) { return iequals(t, token); });
}

std::vector<std::string_view> tokens_of(std::string_view list)
{
    std::vector<std::string_view> tokens;
    any_token(list, [&tokens](std::string_view token) {
        tokens.push_back(token);
        return false;
    });
    return tokens;
}

// Whether a byte may start a white-space character: an ASCII one, or the lead byte of a no-break
// or other Unicode space (see space_length). A table, as texts are scanned a byte at a time.
constexpr std::array<bool, 256> may_start_space = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c <= 0x20; ++c) {
        table[c] = true;
    }
    for (const unsigned lead : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) {
        table[lead] = true;
    }
    return table;
}();

void CollapsedText::add(std::string_view piece)
{
    std::size_t at = 0;
    while (at < piece.size() && !full_) {
        // A run of bytes that are no white space goes in whole.
        std::size_t end = at;
        while (end < piece.size() &&
               (!may_start_space[static_cast<unsigned char>(piece[end])] || space_length(piece, end) == 0)) {
            ++end;
        }
        if (end > at) {
            append(piece.substr(at, end - at));
            at = end;
            continue;
        }
        if (!text_.empty() && text_.back() != ' ') {
            append(" ");
        }
        // The whole run of white space at once: markup indents its text with many.
        for (std::size_t space = space_length(piece, at); space > 0 && at < piece.size(); space = space_length(piece, at)) {
            at += space;
        }
    }
}

void CollapsedText::append(std::string_view run)
{
    if (text_.size() + run.size() <= limit_) {
        text_ += run;
        return;
    }
    text_ += run.substr(0, limit_ - text_.size());
    full_ = true;
    // Never end inside a character: a character the bound cut goes whole.
    std::size_t keep = text_.size();
    while (keep > 0 && (static_cast<unsigned char>(text_[keep - 1]) & 0xC0) == 0x80) {
        --keep;
    }
    if (keep > 0 && static_cast<unsigned char>(text_[keep - 1]) >= 0xC0) {
        const auto lead = static_cast<unsigned char>(text_[keep - 1]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (text_.size() - (keep - 1) < length) {
            text_.resize(keep - 1);
        }
    }
}

std::string CollapsedText::text() &&
{
    if (!text_.empty() && text_.back() == ' ') {
        text_.pop_back();
    }
    return std::move(text_);
}

std::string collapse_space(std::string_view text, std::size_t limit)
{
    CollapsedText collapsed{limit};
    collapsed.add(text);
    return std::move(collapsed).text();
}
