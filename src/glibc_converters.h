// The C library's converters, which read the single-byte and multi-byte encodings with glibc's
// tables, and the bytes where those tables and the browsers' part.
#pragma once

#include <iconv.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "deleter.h"
#include "encoding_labels.h"

using Converter = std::unique_ptr<void, Deleter<iconv_close>>;

// A converter from glibc's `name` to UTF-8 of its own; null when glibc has none (its conversion
// modules missing, say). Running out of memory on the way ends the run as anywhere else.
Converter open_converter(const char* name);

// The code point browsers give `byte` where glibc's table for `encoding` leaves it undefined or
// maps it elsewhere; nullopt where the two agree.
std::optional<char32_t> byte_correction(Encoding encoding, unsigned char byte) noexcept;

// One character of a table of an encoding's characters, as UTF-8 (none of them beyond the BMP).
struct Utf8Char {
    std::array<char, 3> bytes;
    std::uint8_t size;
};

// What the converter reads `bytes` as when they are all it is given (it is reset first, and
// what it holds back is written at the end); nullopt when it rejects them or reads more than one
// character of the BMP.
std::optional<Utf8Char> read_alone(iconv_t converter, std::string_view bytes);
