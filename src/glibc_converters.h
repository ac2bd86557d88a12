// The C library's converters, which read the single-byte and multi-byte encodings with glibc's
// tables, and the bytes where those tables and the browsers' part.
#pragma once

#include <iconv.h>

#include <memory>
#include <optional>

#include "deleter.h"
#include "encoding_labels.h"

using Converter = std::unique_ptr<void, Deleter<iconv_close>>;

// A converter from glibc's `name` to UTF-8 of its own; null when glibc has none (its conversion
// modules missing, say). Running out of memory on the way ends the run as anywhere else.
Converter open_converter(const char* name);

// The code point browsers give `byte` where glibc's table for `encoding` leaves it undefined or
// maps it elsewhere; nullopt where the two agree.
std::optional<char32_t> byte_correction(Encoding encoding, unsigned char byte) noexcept;
