// The decoder of the single-byte encodings (the ISO-8859 family, KOI8, the Windows and Mac code
// pages): each byte from 0x80 up read through a table of its own, asked of glibc once and
// corrected where browsers read a byte otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "encoding_labels.h"

// The bytes read in the single-byte `encoding`, in UTF-8, a byte it leaves undefined as U+FFFD;
// nullopt when glibc has no table for it, or it is not a single-byte encoding.
std::optional<std::string> decode_single_byte(std::string_view bytes, Encoding encoding);
