// The decoder of the multi-byte encodings of Chinese, Japanese and Korean, through glibc's
// converters (ISO-2022-JP through a decoder of its own): each invalid sequence one U+FFFD, counted
// as browsers count it, and the decoding going on after it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "encoding_labels.h"

// The bytes read in the multi-byte `encoding`, in UTF-8; nullopt when glibc cannot convert from
// it, or it is not a multi-byte encoding.
std::optional<std::string> decode_multi_byte(std::string_view bytes, Encoding encoding);
