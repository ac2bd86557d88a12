#include "text.h"

#include <array>
#include <utility>

#include "ascii.h"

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
