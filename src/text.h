// Texts as a reader sees them: every run of white space (ASCII, and the Unicode spaces pages put
// between words) one blank, none at either end, bounded in length. The locale never matters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the white-space character at `at`, 0 when there is none: ASCII blanks, tabs, line
// breaks and separators, no-break spaces, the Unicode spaces U+2000 to U+200A and the other
// spaces of the Zs class, the line and paragraph separators.
std::size_t space_length(std::string_view text, std::size_t at) noexcept;

// Text gathered piece by piece, each run of white space written as one blank and none at the
// start, up to `limit` bytes; a text that would run past it is cut at a character boundary and
// marked full. text() leaves out a blank at the end.
struct CollapsedText {
    explicit CollapsedText(std::size_t limit) : limit_{limit} {}

    void add(std::string_view piece);
    bool full() const noexcept { return full_; }
    std::string text() &&;

private:
    void append(std::string_view run);

    std::string text_;
    std::size_t limit_;
    bool full_ = false;
};

// The text with its white space collapsed and trimmed, cut at `limit` bytes.
std::string collapse_space(std::string_view text, std::size_t limit);

// The text less the ASCII white space at both ends (blanks, tabs, line breaks, form feeds), as
// HTML reads URLs and tokens from attributes.
std::string_view trim_ascii_space(std::string_view text) noexcept;
