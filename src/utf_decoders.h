// The decoders of the Unicode encodings: UTF-8 checked (and repaired where it is not), UTF-16 of
// either byte order read into UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How many bytes at the start of `text` are well-formed UTF-8: the validation pass that a page
// in UTF-8 costs, and all it costs when it is valid.
std::size_t valid_utf8_prefix(std::string_view text) noexcept;

// The bytes as they stand when they are valid UTF-8, else with one U+FFFD for each maximal
// subpart that is not.
std::string decode_utf8(std::string bytes);

// UTF-16 read into UTF-8: a lone surrogate, and an odd byte or a lead surrogate at the end, are
// one U+FFFD each.
std::string decode_utf16(std::string_view bytes, bool big_endian);
