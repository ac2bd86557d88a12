// Text as a reader of the page sees it: white space (ASCII blanks and the Unicode spaces a page
// may put between words) collapsed to single blanks, the trims, and lists of blank-separated
// tokens such as class lists. Texts are UTF-8 as libxml2 gives them; the locale never matters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The length of the white-space character at `at`, 0 when there is none. Inline, as the text
// builders below ask it of every byte they are given.
inline std::size_t space_length(std::string_view text, std::size_t at) noexcept
{
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned c = byte(at);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) {
        return 1;
    }
    if (c == 0xC2 && (byte(at + 1) == 0xA0 || byte(at + 1) == 0x85)) {
        return 2;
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

// Spaces and tabs, what a report's values and a list's lines are trimmed of; never a line break.
inline constexpr std::string_view blanks_and_tabs = " \t";
// ASCII white space as HTML reads it in attributes (URLs, tokens): blanks, tabs, line breaks and
// form feeds, never a no-break space.
inline constexpr std::string_view ascii_white_space = " \t\n\r\f";

constexpr bool is_ascii_white_space(char c) noexcept
{
    return ascii_white_space.find(c) != std::string_view::npos;
}

// The text without the characters of `set` at its start, at its end, or at both ends. A blank is
// all a collapsed text holds for white space, so blanks are the default.
constexpr std::string_view trim_start(std::string_view text, std::string_view set = " ") noexcept
{
    const std::size_t start = text.find_first_not_of(set);
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

constexpr std::string_view trim_end(std::string_view text, std::string_view set = " ") noexcept
{
    const std::size_t last = text.find_last_not_of(set);
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

constexpr std::string_view trim(std::string_view text, std::string_view set = " ") noexcept
{
    return trim_end(trim_start(text, set), set);
}

// Whether any token of a list separated by ASCII white space satisfies `test`.
template <typename Test>
bool any_token(std::string_view list, Test&& test)
{
    std::size_t start = 0;
    while (start < list.size()) {
        while (start < list.size() && is_ascii_white_space(list[start])) {
            ++start;
        }
        std::size_t end = start;
        while (end < list.size() && !is_ascii_white_space(list[end])) {
            ++end;
        }
        if (end > start && test(list.substr(start, end - start))) {
            return true;
        }
        start = end;
    }
    return false;
}

// The text with its capital letters made small, for comparing words of a page's text with a
// table of them written small: ASCII, Latin-1, Latin Extended-A and -B, Latin Extended
// Additional, Greek (a final sigma written as any other, so a word matches where it ends) and
// Cyrillic. The small letter of each, one to one as Unicode's simple case folding gives it
// (but a dotted capital I is a plain i); every other character, and what is not UTF-8, as it is.
std::string case_folded(std::string_view text);

// The words of a text as names and labels are compared: runs of letters, digits, "&" ("B&H")
// and characters beyond ASCII but the spaces, each with more than an "&" in it, case folded.
std::vector<std::string> folded_words(std::string_view text);

// Whether the list holds the token, ignoring ASCII case.
bool has_token(std::string_view list, std::string_view token);

// The tokens of a list separated by ASCII white space (a class, rel, itemprop or itemref value).
std::vector<std::string_view> tokens_of(std::string_view list);

// Text gathered piece by piece, each run of white space written as one blank and none at the
// start, up to `limit` bytes; a text that would run past it is cut before the first character
// that does not fit whole, and marked full. text() leaves out a blank at the end; view() keeps
// it, for a text that later pieces are appended to.
struct CollapsedText {
    explicit CollapsedText(std::size_t limit) : limit_{limit} {}

    void add(std::string_view piece);
    // The same for a piece that is collapsed already (this one's or another's view()), at once.
    void add_collapsed(std::string_view piece)
    {
        if (!full_ && !piece.empty()) {
            append(piece.front() == ' ' && (text_.empty() || text_.back() == ' ') ? piece.substr(1) : piece);
        }
    }
    bool full() const noexcept { return full_; }
    std::string_view view() const noexcept { return text_; }
    std::string text() &&;
    // Empty again, with the same bound and the room already taken.
    void clear() noexcept
    {
        text_.clear();
        full_ = false;
    }

private:
    void append(std::string_view run);

    std::string text_;
    std::size_t limit_;
    bool full_ = false;
};

// The text with its white space collapsed and trimmed, cut at `limit` bytes.
std::string collapse_space(std::string_view text, std::size_t limit);
