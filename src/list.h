// The list of batch mode: which of its lines name a URL, and which URL. The list is read a piece
// at a time and no line is ever held whole, so neither a line nor the list has a length limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"

// The longest URL a line may give. No real URL comes near (libcurl's own limit is 8 MB); the
// bound is what keeps one line from taking the reader's memory.
constexpr std::size_t max_url_length = 65536;

// What a line holds, read whole: std::nullopt for a line that holds no URL, a blank one (nothing
// but white space) or a comment (its first byte is '#'); otherwise the line less a carriage return
// that ends it (a list saved on Windows), then less the spaces and tabs at both its ends.
std::optional<std::string_view> url_of_line(std::string_view line) noexcept;

// A line that names a URL. A URL longer than max_url_length has its first max_url_length bytes
// (less a character they would cut), then "…[cut]", and the failure that is its line.
struct ListEntry {
    std::string url;
    std::optional<Failure> failure;
};

// Cuts the list into its lines as pieces of it come in, and gives each line's URL as
// url_of_line does, after a UTF-8 byte order mark at the very start of the list is dropped. Of a
// line it keeps at most max_url_length + 1 bytes, whatever the line's length.
//
//     ListLines lines;
//     lines.add(piece);                          // then, at the end of the list, lines.end()
//     while (auto entry = lines.next()) { ... }  // before the next add(); the piece stays alive
struct ListLines {
    void add(std::string_view piece) noexcept { piece_ = piece; }
    void end() noexcept { ended_ = true; }
    // The next line of the pieces given so far that names a URL; std::nullopt once they are
    // used up (or, after end(), at the end of the list).
    std::optional<ListEntry> next();

private:
    void add_to_line(std::string_view bytes);
    std::optional<ListEntry> finish_line();

    std::string_view piece_;
    bool ended_ = false;
    std::size_t mark_bytes_ = 0;  // how much of a byte order mark the list has begun with
    bool list_begun_ = false;     // past where a byte order mark can be

    // The line being read.
    bool line_begun_ = false;
    bool comment_ = false;
    bool content_ = false;  // a byte other than white space
    std::string kept_;      // the line after its leading blanks, at most max_url_length bytes
    bool beyond_ = false;   // bytes after kept_
    bool beyond_cr_ = false;  // the last of them was a carriage return
    bool too_long_ = false;   // one of them, not a blank or a last carriage return
};

// The number of URLs in the list, when it is a regular file: read once ahead of the run, from
// where the run will start reading, for the progress meter's total. std::nullopt for any other
// input, and when `stop` (a descriptor) becomes readable before the count is done.
std::optional<std::size_t> count_urls(int input, int stop);
