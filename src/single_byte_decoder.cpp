#include "single_byte_decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ascii.h"
#include "glibc_converters.h"
#include "utf8.h"

namespace {

struct SingleByteEncoding {
    Encoding encoding;
    // glibc's name for the nearest table it has; where the two part, byte_correction has the
    // browsers' reading.
    const char* iconv_name;
    // A Windows code page: a byte from 0x80 to 0x9F that the code page leaves undefined reads as
    // the C1 control of the same number, as Windows itself reads it, never as an error.
    bool windows_code_page;
};

// In the order of the enumeration from ibm866 on, so that an encoding's row is found by its number.
constexpr SingleByteEncoding single_byte_encodings[] = {
    {Encoding::ibm866, "IBM866", false},
    {Encoding::iso_8859_2, "ISO-8859-2", false},
    {Encoding::iso_8859_3, "ISO-8859-3", false},
    {Encoding::iso_8859_4, "ISO-8859-4", false},
    {Encoding::iso_8859_5, "ISO-8859-5", false},
    {Encoding::iso_8859_6, "ISO-8859-6", false},
    {Encoding::iso_8859_7, "ISO-8859-7", false},
    {Encoding::iso_8859_8, "ISO-8859-8", false},
    {Encoding::iso_8859_8_i, "ISO-8859-8", false},  // the same bytes, logical order
    {Encoding::iso_8859_10, "ISO-8859-10", false},
    {Encoding::iso_8859_13, "ISO-8859-13", false},
    {Encoding::iso_8859_14, "ISO-8859-14", false},
    {Encoding::iso_8859_15, "ISO-8859-15", false},
    {Encoding::iso_8859_16, "ISO-8859-16", false},
    {Encoding::koi8_r, "KOI8-R", false},
    {Encoding::koi8_u, "KOI8-U", false},
    {Encoding::macintosh, "MACINTOSH", false},
    {Encoding::windows_874, "CP874", true},
    {Encoding::windows_1250, "CP1250", true},
    {Encoding::windows_1251, "CP1251", true},
    {Encoding::windows_1252, "CP1252", true},
    {Encoding::windows_1253, "CP1253", true},
    {Encoding::windows_1254, "CP1254", true},
    {Encoding::windows_1255, "CP1255", true},
    {Encoding::windows_1256, "CP1256", true},
    {Encoding::windows_1257, "CP1257", true},
    {Encoding::windows_1258, "CP1258", true},
    {Encoding::x_mac_cyrillic, "MAC-CYRILLIC", false},
};
constexpr std::size_t single_byte_encoding_count = std::size(single_byte_encodings);

constexpr bool in_enumeration_order()
{
    const auto first = static_cast<std::size_t>(Encoding::ibm866);
    for (std::size_t i = 0; i < single_byte_encoding_count; ++i) {
        if (static_cast<std::size_t>(single_byte_encodings[i].encoding) != first + i) {
            return false;
        }
    }
    return true;
}
static_assert(in_enumeration_order());

// One byte's reading in a single-byte encoding, as UTF-8.
Utf8Char utf8_char(char32_t code_point)
{
    std::string text;
    append_utf8(text, code_point);
    Utf8Char utf8{};
    std::copy(text.begin(), text.end(), utf8.bytes.begin());
    utf8.size = static_cast<std::uint8_t>(text.size());
    return utf8;
}

// The readings of bytes 0x80 to 0xFF (the bytes below are ASCII in every single-byte encoding).
using SingleByteTable = std::array<Utf8Char, 128>;

// The table, asked of glibc byte by byte once (which also keeps out glibc's composing of
// windows-1255 and windows-1258 letters with their accents, which browsers do not do), then
// corrected where browsers read a byte otherwise.
std::optional<SingleByteTable> build_single_byte_table(const SingleByteEncoding& info)
{
    const Converter converter = open_converter(info.iconv_name);
    if (!converter) {
        return std::nullopt;
    }
    SingleByteTable table{};
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        const char in[1] = {static_cast<char>(byte)};
        const std::optional<Utf8Char> converted = read_alone(converter.get(), std::string_view{in, 1});
        Utf8Char& entry = table[byte - 0x80];
        if (const auto correction = byte_correction(info.encoding, static_cast<unsigned char>(byte))) {
            entry = utf8_char(*correction);
        } else if (converted) {
            entry = *converted;
        } else if (info.windows_code_page && byte <= 0x9F) {
            entry = utf8_char(byte);
        } else {
            entry = utf8_char(0xFFFD);
        }
    }
    return table;
}

// The table of a single-byte encoding, built on first use by whichever thread needs it first;
// null when glibc has none, or the encoding is not a single-byte one.
const SingleByteTable* single_byte_table(Encoding encoding)
{
    static std::array<std::once_flag, single_byte_encoding_count> built;
    static std::array<std::optional<SingleByteTable>, single_byte_encoding_count> tables;
    const auto number = static_cast<std::size_t>(encoding);
    const auto first = static_cast<std::size_t>(Encoding::ibm866);
    if (number < first || number - first >= single_byte_encoding_count) {
        return nullptr;
    }
    const std::size_t index = number - first;
    std::call_once(built[index], [&] { tables[index] = build_single_byte_table(single_byte_encodings[index]); });
    return tables[index] ? &*tables[index] : nullptr;
}

std::string decode_with_table(std::string_view bytes, const SingleByteTable& table)
{
    const std::size_t high = static_cast<std::size_t>(
        std::count_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    std::string text;
    text.reserve(bytes.size() + 2 * high);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t ascii_start = at;
        while (at + 8 <= bytes.size() && eight_ascii_bytes(bytes.data() + at)) {
            at += 8;
        }
        while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
        }
        text.append(bytes, ascii_start, at - ascii_start);
        if (at < bytes.size()) {
            const Utf8Char& entry = table[static_cast<unsigned char>(bytes[at]) - 0x80];
            text.append(entry.bytes.data(), entry.size);
            ++at;
        }
    }
    return text;
}

}  // namespace

std::optional<std::string> decode_single_byte(std::string_view bytes, Encoding encoding)
{
    if (const SingleByteTable* table = single_byte_table(encoding)) {
        return decode_with_table(bytes, *table);
    }
    return std::nullopt;
}
