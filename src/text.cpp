#include "text.h"

#include <utility>

std::size_t space_length(std::string_view text, std::size_t at) noexcept
{
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned c = byte(at);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) {
        return 1;
    }
    if (c == 0xC2 && (byte(at + 1) == 0xA0 || byte(at + 1) == 0x85)) {
        return 2;  // U+00A0, U+0085
    }
    if (c == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) {
        return 3;  // U+1680
    }
    if (c == 0xE2) {
        const unsigned b1 = byte(at + 1);
        const unsigned b2 = byte(at + 2);
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
            return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
        }
        if (b1 == 0x81 && b2 == 0x9F) {
            return 3;  // U+205F
        }
    }
    if (c == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) {
        return 3;  // U+3000
    }
    return 0;
}

void CollapsedText::add(std::string_view piece)
{
    std::size_t at = 0;
    while (at < piece.size() && !full_) {
        if (const std::size_t space = space_length(piece, at); space > 0) {
            if (!text_.empty() && text_.back() != ' ') {
                push(' ');
            }
            at += space;
        } else {
            push(piece[at]);
            ++at;
        }
    }
}

void CollapsedText::push(char c)
{
    if (text_.size() < limit_) {
        text_ += c;
        return;
    }
    full_ = true;
    // Never end inside a character: continuation bytes go with their lead byte.
    while (!text_.empty() && (static_cast<unsigned char>(text_.back()) & 0xC0) == 0x80) {
        text_.pop_back();
    }
    if (!text_.empty() && static_cast<unsigned char>(text_.back()) >= 0xC0) {
        text_.pop_back();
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

std::string_view trim_ascii_space(std::string_view text) noexcept
{
    constexpr std::string_view spaces = " \t\n\r\f";
    const std::size_t first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}
