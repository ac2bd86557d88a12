#include "decode.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ascii.h"
#include "utf8.h"
#include "deleter.h"
#include "out_of_memory.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The encodings and their labels

enum class Decoder : std::uint8_t {
    utf8,
    utf16be,
    utf16le,
    single_byte,
    // A Windows code page: a byte from 0x80 to 0x9F that the code page leaves undefined reads as
    // the C1 control of the same number, as Windows itself reads it, never as an error.
    windows_code_page,
    multi_byte,
    replacement,
    x_user_defined,
};

struct EncodingInfo {
    Encoding encoding;
    Decoder decoder;
    // glibc's name for the nearest table it has; the rows below say where it parts from the
    // browsers' and what is done about it.
    const char* iconv_name;
};

// In the order of the enumeration, so that an encoding is its own index.
constexpr EncodingInfo encodings[] = {
    {Encoding::utf8, Decoder::utf8, nullptr},
    {Encoding::ibm866, Decoder::single_byte, "IBM866"},
    {Encoding::iso_8859_2, Decoder::single_byte, "ISO-8859-2"},
    {Encoding::iso_8859_3, Decoder::single_byte, "ISO-8859-3"},
    {Encoding::iso_8859_4, Decoder::single_byte, "ISO-8859-4"},
    {Encoding::iso_8859_5, Decoder::single_byte, "ISO-8859-5"},
    {Encoding::iso_8859_6, Decoder::single_byte, "ISO-8859-6"},
    {Encoding::iso_8859_7, Decoder::single_byte, "ISO-8859-7"},
    {Encoding::iso_8859_8, Decoder::single_byte, "ISO-8859-8"},
    {Encoding::iso_8859_8_i, Decoder::single_byte, "ISO-8859-8"},  // the same bytes, logical order
    {Encoding::iso_8859_10, Decoder::single_byte, "ISO-8859-10"},
    {Encoding::iso_8859_13, Decoder::single_byte, "ISO-8859-13"},
    {Encoding::iso_8859_14, Decoder::single_byte, "ISO-8859-14"},
    {Encoding::iso_8859_15, Decoder::single_byte, "ISO-8859-15"},
    {Encoding::iso_8859_16, Decoder::single_byte, "ISO-8859-16"},
    {Encoding::koi8_r, Decoder::single_byte, "KOI8-R"},
    {Encoding::koi8_u, Decoder::single_byte, "KOI8-U"},
    {Encoding::macintosh, Decoder::single_byte, "MACINTOSH"},
    {Encoding::windows_874, Decoder::windows_code_page, "CP874"},
    {Encoding::windows_1250, Decoder::windows_code_page, "CP1250"},
    {Encoding::windows_1251, Decoder::windows_code_page, "CP1251"},
    {Encoding::windows_1252, Decoder::windows_code_page, "CP1252"},
    {Encoding::windows_1253, Decoder::windows_code_page, "CP1253"},
    {Encoding::windows_1254, Decoder::windows_code_page, "CP1254"},
    {Encoding::windows_1255, Decoder::windows_code_page, "CP1255"},
    {Encoding::windows_1256, Decoder::windows_code_page, "CP1256"},
    {Encoding::windows_1257, Decoder::windows_code_page, "CP1257"},
    {Encoding::windows_1258, Decoder::windows_code_page, "CP1258"},
    {Encoding::x_mac_cyrillic, Decoder::single_byte, "MAC-CYRILLIC"},
    // Browsers read GBK with the GB18030 decoder, whose table holds all of GBK and GB2312.
    {Encoding::gbk, Decoder::multi_byte, "GB18030"},
    {Encoding::gb18030, Decoder::multi_byte, "GB18030"},
    // Big5 as browsers read it is Microsoft's code page 950 with the Hong Kong supplement
    // (HKSCS) in the ranges that code page leaves to private use; glibc's BIG5-HKSCS table
    // differs from code page 950 in the common range (the fullwidth slashes among others), so
    // each range goes to its own table (big5_uses_hkscs).
    {Encoding::big5, Decoder::multi_byte, "CP950"},
    // EUC-JP with Microsoft's mappings and NEC's row 13, as browsers read it (their JIS X 0208
    // table is code page 932's): the wave dash is U+FF5E as in Shift_JIS.
    {Encoding::euc_jp, Decoder::multi_byte, "EUC-JP-MS"},
    {Encoding::iso_2022_jp, Decoder::multi_byte, "ISO-2022-JP"},
    // Shift_JIS as Windows reads it (code page 932): backslash and tilde stay ASCII, NEC and IBM
    // extensions included; glibc's SHIFT_JIS would read 0x5C as a yen sign.
    {Encoding::shift_jis, Decoder::multi_byte, "CP932"},
    // EUC-KR as browsers read it is Windows' unified Hangul code (code page 949).
    {Encoding::euc_kr, Decoder::multi_byte, "CP949"},
    {Encoding::replacement, Decoder::replacement, nullptr},
    {Encoding::utf16be, Decoder::utf16be, nullptr},
    {Encoding::utf16le, Decoder::utf16le, nullptr},
    {Encoding::x_user_defined, Decoder::x_user_defined, nullptr},
};
constexpr std::size_t encoding_count = std::size(encodings);

constexpr bool in_enumeration_order()
{
    for (std::size_t i = 0; i < encoding_count; ++i) {
        if (static_cast<std::size_t>(encodings[i].encoding) != i) {
            return false;
        }
    }
    return static_cast<std::size_t>(Encoding::x_user_defined) + 1 == encoding_count;
}
static_assert(in_enumeration_order());

const EncodingInfo& info_of(Encoding encoding) noexcept
{
    return encodings[static_cast<std::size_t>(encoding)];
}

struct Label {
    std::string_view label;
    Encoding encoding;
};

// Every label of the WHATWG Encoding Standard, the table browsers resolve charset names with,
// grouped by encoding in the standard's order. A report holds what the page's author saw in a
// browser, so a label means what it means there: "iso-8859-1" and "us-ascii" are windows-1252,
// "gb2312" is GBK, "shift_jis" is Windows' Shift_JIS, "euc-kr" is Windows' code page 949,
// "iso-8859-9" is windows-1254, "tis-620" is windows-874, "utf-16" is UTF-16LE. A name that is not
// here is no charset at all, however many encodings the C library knows by it.
constexpr Label labels[] = {
    {"unicode-1-1-utf-8", Encoding::utf8},
    {"unicode11utf8", Encoding::utf8},
    {"unicode20utf8", Encoding::utf8},
    {"utf-8", Encoding::utf8},
    {"utf8", Encoding::utf8},
    {"x-unicode20utf8", Encoding::utf8},
    {"866", Encoding::ibm866},
    {"cp866", Encoding::ibm866},
    {"csibm866", Encoding::ibm866},
    {"ibm866", Encoding::ibm866},
    {"csisolatin2", Encoding::iso_8859_2},
    {"iso-8859-2", Encoding::iso_8859_2},
    {"iso-ir-101", Encoding::iso_8859_2},
    {"iso8859-2", Encoding::iso_8859_2},
    {"iso88592", Encoding::iso_8859_2},
    {"iso_8859-2", Encoding::iso_8859_2},
    {"iso_8859-2:1987", Encoding::iso_8859_2},
    {"l2", Encoding::iso_8859_2},
    {"latin2", Encoding::iso_8859_2},
    {"csisolatin3", Encoding::iso_8859_3},
    {"iso-8859-3", Encoding::iso_8859_3},
    {"iso-ir-109", Encoding::iso_8859_3},
    {"iso8859-3", Encoding::iso_8859_3},
    {"iso88593", Encoding::iso_8859_3},
    {"iso_8859-3", Encoding::iso_8859_3},
    {"iso_8859-3:1988", Encoding::iso_8859_3},
    {"l3", Encoding::iso_8859_3},
    {"latin3", Encoding::iso_8859_3},
    {"csisolatin4", Encoding::iso_8859_4},
    {"iso-8859-4", Encoding::iso_8859_4},
    {"iso-ir-110", Encoding::iso_8859_4},
    {"iso8859-4", Encoding::iso_8859_4},
    {"iso88594", Encoding::iso_8859_4},
    {"iso_8859-4", Encoding::iso_8859_4},
    {"iso_8859-4:1988", Encoding::iso_8859_4},
    {"l4", Encoding::iso_8859_4},
    {"latin4", Encoding::iso_8859_4},
    {"csisolatincyrillic", Encoding::iso_8859_5},
    {"cyrillic", Encoding::iso_8859_5},
    {"iso-8859-5", Encoding::iso_8859_5},
    {"iso-ir-144", Encoding::iso_8859_5},
    {"iso8859-5", Encoding::iso_8859_5},
    {"iso88595", Encoding::iso_8859_5},
    {"iso_8859-5", Encoding::iso_8859_5},
    {"iso_8859-5:1988", Encoding::iso_8859_5},
    {"arabic", Encoding::iso_8859_6},
    {"asmo-708", Encoding::iso_8859_6},
    {"csiso88596e", Encoding::iso_8859_6},
    {"csiso88596i", Encoding::iso_8859_6},
    {"csisolatinarabic", Encoding::iso_8859_6},
    {"ecma-114", Encoding::iso_8859_6},
    {"iso-8859-6", Encoding::iso_8859_6},
    {"iso-8859-6-e", Encoding::iso_8859_6},
    {"iso-8859-6-i", Encoding::iso_8859_6},
    {"iso-ir-127", Encoding::iso_8859_6},
    {"iso8859-6", Encoding::iso_8859_6},
    {"iso88596", Encoding::iso_8859_6},
    {"iso_8859-6", Encoding::iso_8859_6},
    {"iso_8859-6:1987", Encoding::iso_8859_6},
    {"csisolatingreek", Encoding::iso_8859_7},
    {"ecma-118", Encoding::iso_8859_7},
    {"elot_928", Encoding::iso_8859_7},
    {"greek", Encoding::iso_8859_7},
    {"greek8", Encoding::iso_8859_7},
    {"iso-8859-7", Encoding::iso_8859_7},
    {"iso-ir-126", Encoding::iso_8859_7},
    {"iso8859-7", Encoding::iso_8859_7},
    {"iso88597", Encoding::iso_8859_7},
    {"iso_8859-7", Encoding::iso_8859_7},
    {"iso_8859-7:1987", Encoding::iso_8859_7},
    {"sun_eu_greek", Encoding::iso_8859_7},
    {"csiso88598e", Encoding::iso_8859_8},
    {"csisolatinhebrew", Encoding::iso_8859_8},
    {"hebrew", Encoding::iso_8859_8},
    {"iso-8859-8", Encoding::iso_8859_8},
    {"iso-8859-8-e", Encoding::iso_8859_8},
    {"iso-ir-138", Encoding::iso_8859_8},
    {"iso8859-8", Encoding::iso_8859_8},
    {"iso88598", Encoding::iso_8859_8},
    {"iso_8859-8", Encoding::iso_8859_8},
    {"iso_8859-8:1988", Encoding::iso_8859_8},
    {"visual", Encoding::iso_8859_8},
    {"csiso88598i", Encoding::iso_8859_8_i},
    {"iso-8859-8-i", Encoding::iso_8859_8_i},
    {"logical", Encoding::iso_8859_8_i},
    {"csisolatin6", Encoding::iso_8859_10},
    {"iso-8859-10", Encoding::iso_8859_10},
    {"iso-ir-157", Encoding::iso_8859_10},
    {"iso8859-10", Encoding::iso_8859_10},
    {"iso885910", Encoding::iso_8859_10},
    {"l6", Encoding::iso_8859_10},
    {"latin6", Encoding::iso_8859_10},
    {"iso-8859-13", Encoding::iso_8859_13},
    {"iso8859-13", Encoding::iso_8859_13},
    {"iso885913", Encoding::iso_8859_13},
    {"iso-8859-14", Encoding::iso_8859_14},
    {"iso8859-14", Encoding::iso_8859_14},
    {"iso885914", Encoding::iso_8859_14},
    {"csisolatin9", Encoding::iso_8859_15},
    {"iso-8859-15", Encoding::iso_8859_15},
    {"iso8859-15", Encoding::iso_8859_15},
    {"iso885915", Encoding::iso_8859_15},
    {"iso_8859-15", Encoding::iso_8859_15},
    {"l9", Encoding::iso_8859_15},
    {"iso-8859-16", Encoding::iso_8859_16},
    {"cskoi8r", Encoding::koi8_r},
    {"koi", Encoding::koi8_r},
    {"koi8", Encoding::koi8_r},
    {"koi8-r", Encoding::koi8_r},
    {"koi8_r", Encoding::koi8_r},
    {"koi8-ru", Encoding::koi8_u},
    {"koi8-u", Encoding::koi8_u},
    {"csmacintosh", Encoding::macintosh},
    {"mac", Encoding::macintosh},
    {"macintosh", Encoding::macintosh},
    {"x-mac-roman", Encoding::macintosh},
    {"dos-874", Encoding::windows_874},
    {"iso-8859-11", Encoding::windows_874},
    {"iso8859-11", Encoding::windows_874},
    {"iso885911", Encoding::windows_874},
    {"tis-620", Encoding::windows_874},
    {"windows-874", Encoding::windows_874},
    {"cp1250", Encoding::windows_1250},
    {"windows-1250", Encoding::windows_1250},
    {"x-cp1250", Encoding::windows_1250},
    {"cp1251", Encoding::windows_1251},
    {"windows-1251", Encoding::windows_1251},
    {"x-cp1251", Encoding::windows_1251},
    {"ansi_x3.4-1968", Encoding::windows_1252},
    {"ascii", Encoding::windows_1252},
    {"cp1252", Encoding::windows_1252},
    {"cp819", Encoding::windows_1252},
    {"csisolatin1", Encoding::windows_1252},
    {"ibm819", Encoding::windows_1252},
    {"iso-8859-1", Encoding::windows_1252},
    {"iso-ir-100", Encoding::windows_1252},
    {"iso8859-1", Encoding::windows_1252},
    {"iso88591", Encoding::windows_1252},
    {"iso_8859-1", Encoding::windows_1252},
    {"iso_8859-1:1987", Encoding::windows_1252},
    {"l1", Encoding::windows_1252},
    {"latin1", Encoding::windows_1252},
    {"us-ascii", Encoding::windows_1252},
    {"windows-1252", Encoding::windows_1252},
    {"x-cp1252", Encoding::windows_1252},
    {"cp1253", Encoding::windows_1253},
    {"windows-1253", Encoding::windows_1253},
    {"x-cp1253", Encoding::windows_1253},
    {"cp1254", Encoding::windows_1254},
    {"csisolatin5", Encoding::windows_1254},
    {"iso-8859-9", Encoding::windows_1254},
    {"iso-ir-148", Encoding::windows_1254},
    {"iso8859-9", Encoding::windows_1254},
    {"iso88599", Encoding::windows_1254},
    {"iso_8859-9", Encoding::windows_1254},
    {"iso_8859-9:1989", Encoding::windows_1254},
    {"l5", Encoding::windows_1254},
    {"latin5", Encoding::windows_1254},
    {"windows-1254", Encoding::windows_1254},
    {"x-cp1254", Encoding::windows_1254},
    {"cp1255", Encoding::windows_1255},
    {"windows-1255", Encoding::windows_1255},
    {"x-cp1255", Encoding::windows_1255},
    {"cp1256", Encoding::windows_1256},
    {"windows-1256", Encoding::windows_1256},
    {"x-cp1256", Encoding::windows_1256},
    {"cp1257", Encoding::windows_1257},
    {"windows-1257", Encoding::windows_1257},
    {"x-cp1257", Encoding::windows_1257},
    {"cp1258", Encoding::windows_1258},
    {"windows-1258", Encoding::windows_1258},
    {"x-cp1258", Encoding::windows_1258},
    {"x-mac-cyrillic", Encoding::x_mac_cyrillic},
    {"x-mac-ukrainian", Encoding::x_mac_cyrillic},
    {"chinese", Encoding::gbk},
    {"csgb2312", Encoding::gbk},
    {"csiso58gb231280", Encoding::gbk},
    {"gb2312", Encoding::gbk},
    {"gb_2312", Encoding::gbk},
    {"gb_2312-80", Encoding::gbk},
    {"gbk", Encoding::gbk},
    {"iso-ir-58", Encoding::gbk},
    {"x-gbk", Encoding::gbk},
    {"gb18030", Encoding::gb18030},
    {"big5", Encoding::big5},
    {"big5-hkscs", Encoding::big5},
    {"cn-big5", Encoding::big5},
    {"csbig5", Encoding::big5},
    {"x-x-big5", Encoding::big5},
    {"cseucpkdfmtjapanese", Encoding::euc_jp},
    {"euc-jp", Encoding::euc_jp},
    {"x-euc-jp", Encoding::euc_jp},
    {"csiso2022jp", Encoding::iso_2022_jp},
    {"iso-2022-jp", Encoding::iso_2022_jp},
    {"csshiftjis", Encoding::shift_jis},
    {"ms932", Encoding::shift_jis},
    {"ms_kanji", Encoding::shift_jis},
    {"shift-jis", Encoding::shift_jis},
    {"shift_jis", Encoding::shift_jis},
    {"sjis", Encoding::shift_jis},
    {"windows-31j", Encoding::shift_jis},
    {"x-sjis", Encoding::shift_jis},
    {"cseuckr", Encoding::euc_kr},
    {"csksc56011987", Encoding::euc_kr},
    {"euc-kr", Encoding::euc_kr},
    {"iso-ir-149", Encoding::euc_kr},
    {"korean", Encoding::euc_kr},
    {"ks_c_5601-1987", Encoding::euc_kr},
    {"ks_c_5601-1989", Encoding::euc_kr},
    {"ksc5601", Encoding::euc_kr},
    {"ksc_5601", Encoding::euc_kr},
    {"windows-949", Encoding::euc_kr},
    // Encodings in which a page could smuggle markup past a filter: browsers show such a page
    // as one replacement character.
    {"csiso2022kr", Encoding::replacement},
    {"hz-gb-2312", Encoding::replacement},
    {"iso-2022-cn", Encoding::replacement},
    {"iso-2022-cn-ext", Encoding::replacement},
    {"iso-2022-kr", Encoding::replacement},
    {"replacement", Encoding::replacement},
    {"unicodefffe", Encoding::utf16be},
    {"utf-16be", Encoding::utf16be},
    {"csunicode", Encoding::utf16le},
    {"iso-10646-ucs-2", Encoding::utf16le},
    {"ucs-2", Encoding::utf16le},
    {"unicode", Encoding::utf16le},
    {"unicodefeff", Encoding::utf16le},
    {"utf-16", Encoding::utf16le},
    {"utf-16le", Encoding::utf16le},
    {"x-user-defined", Encoding::x_user_defined},
};

constexpr std::size_t longest_label()
{
    std::size_t longest = 0;
    for (const Label& entry : labels) {
        longest = std::max(longest, entry.label.size());
    }
    return longest;
}

// Where a byte reads differently in glibc's table and in the browsers': a byte glibc leaves
// undefined or maps elsewhere, and the code point browsers give it.
struct ByteCorrection {
    Encoding encoding;
    unsigned char byte;
    char32_t code_point;
};

constexpr ByteCorrection byte_corrections[] = {
    {Encoding::windows_1255, 0xCA, U'\u05BA'},    // a Hebrew point Windows added later
    {Encoding::koi8_u, 0xAE, U'\u045E'},          // KOI8-RU's Belarusian short u, where glibc's
    {Encoding::koi8_u, 0xBE, U'\u040E'},          // KOI8-U has box drawing
    {Encoding::macintosh, 0xC6, U'\u2206'},       // INCREMENT, not the Greek capital delta
    {Encoding::macintosh, 0xF0, U'\uF8FF'},       // the Apple logo, in Apple's private use slot
    {Encoding::x_mac_cyrillic, 0xFF, U'\u20AC'},  // the euro sign of Mac OS 8.5 and later
    {Encoding::gbk, 0x80, U'\u20AC'},             // the euro sign of Windows' code page 936
    {Encoding::gb18030, 0x80, U'\u20AC'},
    {Encoding::shift_jis, 0x80, U'\u0080'},       // a byte of its own in code page 932
};

std::optional<char32_t> byte_correction(Encoding encoding, unsigned char byte) noexcept
{
    for (const ByteCorrection& correction : byte_corrections) {
        if (correction.encoding == encoding && correction.byte == byte) {
            return correction.code_point;
        }
    }
    return std::nullopt;
}

// Whether none of the eight bytes at `at` is above 0x7F; runs of ASCII (most of any page's
// markup) are skipped a word at a time.
bool eight_ascii_bytes(const char* at) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return (word & 0x8080808080808080U) == 0;
}

// ---------------------------------------------------------------------------------------------
// UTF-8

// How many bytes at the start of `text` are well-formed UTF-8: the validation pass that a page
// in UTF-8 costs, and all it costs when it is valid.
std::size_t valid_utf8_prefix(std::string_view text) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        while (at + 8 <= size && eight_ascii_bytes(text.data() + at)) {
            at += 8;
        }
        if (at == size) {
            break;
        }
        const Utf8Sequence sequence = utf8_sequence(bytes + at, size - at);
        if (!sequence.valid) {
            return at;
        }
        at += sequence.length;
    }
    return size;
}

std::string decode_utf8(std::string bytes)
{
    const std::size_t valid = valid_utf8_prefix(bytes);
    if (valid == bytes.size()) {
        return bytes;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    text.append(bytes, 0, valid);
    for (std::size_t at = valid; at < bytes.size();) {
        const Utf8Sequence sequence = utf8_sequence(data + at, bytes.size() - at);
        if (sequence.valid) {
            text.append(bytes, at, sequence.length);
        } else {
            text += replacement_character;
        }
        at += sequence.length;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// UTF-16: a lone surrogate, and an odd byte or a lead surrogate at the end, are one U+FFFD each.

std::string decode_utf16(std::string_view bytes, bool big_endian)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    std::optional<char32_t> lead_surrogate;
    std::size_t at = 0;
    for (; at + 2 <= bytes.size(); at += 2) {
        const char32_t unit = big_endian ? (char32_t{data[at]} << 8) | data[at + 1]
                                         : (char32_t{data[at + 1]} << 8) | data[at];
        const bool is_lead = unit >= 0xD800 && unit <= 0xDBFF;
        const bool is_trail = unit >= 0xDC00 && unit <= 0xDFFF;
        if (lead_surrogate) {
            const char32_t lead = *lead_surrogate;
            lead_surrogate.reset();
            if (is_trail) {
                append_utf8(text, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            text += replacement_character;  // and the unit is read on its own below
        }
        if (is_lead) {
            lead_surrogate = unit;
        } else if (is_trail) {
            text += replacement_character;
        } else {
            append_utf8(text, unit);
        }
    }
    if (lead_surrogate || at < bytes.size()) {
        text += replacement_character;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// The C library's converters

using Converter = std::unique_ptr<void, Deleter<iconv_close>>;

Converter open_iconv(const char* name)
{
    const iconv_t converter = iconv_open("UTF-8", name);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        if (errno == ENOMEM) {
            exit_out_of_memory();
        }
        return nullptr;
    }
    return Converter{converter};
}

// glibc loads the module of a conversion when a converter first needs it, and unloads it a while
// after the last converter that uses it is closed: a dlopen and a dlclose each time, inside the
// dynamic loader, whose locks ThreadSanitizer cannot see. So the first converter of each kind is
// opened under one lock and held to the end of the run (after the workers are gone), keeping its
// module loaded; the converters a page opens then only take a reference to it. False when glibc
// has no such conversion.
bool conversion_available(const char* name)
{
    struct HeldConverter {
        const char* name;
        Converter converter;
    };
    static std::mutex lock;
    static std::vector<HeldConverter> held;
    const std::lock_guard guard{lock};
    for (const HeldConverter& converter : held) {
        if (std::strcmp(converter.name, name) == 0) {
            return converter.converter != nullptr;
        }
    }
    held.push_back({name, open_iconv(name)});
    return held.back().converter != nullptr;
}

// A converter from glibc's `name` to UTF-8 of its own; null when glibc has none (its conversion
// modules missing, say). Running out of memory on the way ends the run as anywhere else.
Converter open_converter(const char* name)
{
    return conversion_available(name) ? open_iconv(name) : nullptr;
}

// One byte's reading in a single-byte encoding, as UTF-8.
struct Utf8Char {
    std::array<char, 3> bytes;  // no single-byte encoding reaches beyond the BMP
    std::uint8_t size;
};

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
std::optional<SingleByteTable> build_single_byte_table(const EncodingInfo& info)
{
    const Converter converter = open_converter(info.iconv_name);
    if (!converter) {
        return std::nullopt;
    }
    SingleByteTable table{};
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        char in[1] = {static_cast<char>(byte)};
        char out[8];
        char* in_at = in;
        char* out_at = out;
        std::size_t in_left = 1;
        std::size_t out_left = sizeof out;
        iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
        constexpr auto failed = static_cast<std::size_t>(-1);
        const bool converted = iconv(converter.get(), &in_at, &in_left, &out_at, &out_left) != failed &&
                               iconv(converter.get(), nullptr, nullptr, &out_at, &out_left) != failed;
        const auto size = static_cast<std::size_t>(out_at - out);
        Utf8Char& entry = table[byte - 0x80];
        if (const auto correction = byte_correction(info.encoding, static_cast<unsigned char>(byte))) {
            entry = utf8_char(*correction);
        } else if (converted && size > 0 && size <= entry.bytes.size()) {
            std::copy(out, out_at, entry.bytes.begin());
            entry.size = static_cast<std::uint8_t>(size);
        } else if (info.decoder == Decoder::windows_code_page && byte <= 0x9F) {
            entry = utf8_char(byte);
        } else {
            entry = utf8_char(0xFFFD);
        }
    }
    return table;
}

// The table of a single-byte encoding, built on first use by whichever thread needs it first.
const SingleByteTable* single_byte_table(Encoding encoding)
{
    static std::array<std::once_flag, encoding_count> built;
    static std::array<std::optional<SingleByteTable>, encoding_count> tables;
    const auto index = static_cast<std::size_t>(encoding);
    std::call_once(built[index], [&] { tables[index] = build_single_byte_table(info_of(encoding)); });
    return tables[index] ? &*tables[index] : nullptr;
}

std::string decode_single_byte(std::string_view bytes, const SingleByteTable& table)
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

// How many bytes one U+FFFD stands for where glibc stops at an invalid sequence, as browsers'
// decoders count them: a lead byte and the byte after it when that byte is not ASCII, or else the
// lead alone, so that an ASCII byte after a broken lead (often the "<" of the next tag) is read
// as itself.
std::size_t invalid_sequence_length(Encoding encoding, const unsigned char* bytes, std::size_t available) noexcept
{
    const unsigned char lead = bytes[0];
    const auto non_ascii = [&](std::size_t at) { return at < available && bytes[at] >= 0x80; };
    const auto digit = [&](std::size_t at) { return at < available && bytes[at] >= 0x30 && bytes[at] <= 0x39; };
    switch (encoding) {
    case Encoding::gbk:
    case Encoding::gb18030:
        if (lead >= 0x81 && lead <= 0xFE && digit(1) && non_ascii(2) && bytes[2] != 0xFF && digit(3)) {
            return 4;  // a four-byte sequence that maps to nothing
        }
        return lead >= 0x81 && lead <= 0xFE && non_ascii(1) ? 2 : 1;
    case Encoding::shift_jis:
        return ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) && non_ascii(1) ? 2 : 1;
    case Encoding::euc_jp:
        if (lead == 0x8F && non_ascii(1)) {
            return bytes[1] >= 0xA1 && bytes[1] <= 0xFE && non_ascii(2) ? 3 : 2;  // JIS X 0212
        }
        return (lead == 0x8E || (lead >= 0xA1 && lead <= 0xFE)) && non_ascii(1) ? 2 : 1;
    case Encoding::big5:
    case Encoding::euc_kr:
        return lead >= 0x81 && lead <= 0xFE && non_ascii(1) ? 2 : 1;
    default:
        return 1;
    }
}

// Appends `bytes` converted to UTF-8, never stopping: each invalid sequence is one U+FFFD (or the
// code point browsers give a byte glibc rejects), an incomplete one at the end too.
void convert(iconv_t converter, Encoding encoding, std::string_view bytes, std::string& text)
{
    std::size_t used = text.size();
    // The string's own growth keeps appending linear; what is zeroed is only the room asked for.
    const auto make_room = [&](std::size_t at_least) {
        if (text.size() - used < at_least) {
            text.resize(used + at_least);
        }
    };
    make_room(bytes.size() + bytes.size() / 2 + 16);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    char* in = const_cast<char*>(bytes.data());  // iconv's interface; it only reads the input
    std::size_t in_left = bytes.size();
    bool flushed = false;
    while (!flushed) {
        char* out = text.data() + used;
        std::size_t out_left = text.size() - used;
        // With the input done, a last call ends any shift state and writes what it held back.
        const bool flushing = in_left == 0;
        const std::size_t result = flushing ? iconv(converter, nullptr, nullptr, &out, &out_left)
                                            : iconv(converter, &in, &in_left, &out, &out_left);
        const int error = errno;
        used = static_cast<std::size_t>(out - text.data());
        if (result != static_cast<std::size_t>(-1)) {
            flushed = flushing;
            continue;
        }
        if (error == E2BIG) {
            make_room(std::max<std::size_t>(in_left, 64));
            continue;
        }
        const std::size_t at = bytes.size() - in_left;
        std::size_t skipped = in_left;  // an incomplete sequence at the end (EINVAL)
        if (error == EILSEQ) {
            skipped = invalid_sequence_length(encoding, data + at, in_left);
        }
        make_room(4);
        std::string utf8;
        append_utf8(utf8, skipped == 1 ? byte_correction(encoding, data[at]).value_or(0xFFFD) : 0xFFFD);
        std::copy(utf8.begin(), utf8.end(), text.begin() + static_cast<std::ptrdiff_t>(used));
        used += utf8.size();
        in += skipped;
        in_left -= skipped;
    }
    text.resize(used);
}

// Whether a Big5 character (its two bytes) lies where code page 950 has only private use and
// browsers read the Hong Kong supplement: leads 0x87 to 0xA0, 0xC6A1 to 0xC8FE, leads from 0xFA.
bool big5_uses_hkscs(unsigned char lead, unsigned char trail) noexcept
{
    return (lead >= 0x87 && lead <= 0xA0) || (lead == 0xC6 && trail >= 0xA1) || lead == 0xC7 || lead == 0xC8 ||
           lead >= 0xFA;
}

std::optional<std::string> decode_big5(std::string_view bytes)
{
    const Converter common = open_converter("CP950");
    const Converter hong_kong = open_converter("BIG5-HKSCS");
    if (!common || !hong_kong) {
        return std::nullopt;
    }
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    // Runs of characters that one table reads go to it whole; characters are one byte (ASCII or
    // an invalid byte) or a lead and the byte after it.
    std::size_t run_start = 0;
    bool run_is_hong_kong = false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x81 || lead == 0xFF || at + 1 == bytes.size()) {
            ++at;
            continue;
        }
        const bool hong_kong_character = big5_uses_hkscs(lead, static_cast<unsigned char>(bytes[at + 1]));
        if (hong_kong_character != run_is_hong_kong) {
            convert(run_is_hong_kong ? hong_kong.get() : common.get(), Encoding::big5,
                    bytes.substr(run_start, at - run_start), text);
            run_start = at;
            run_is_hong_kong = hong_kong_character;
        }
        at += 2;
    }
    convert(run_is_hong_kong ? hong_kong.get() : common.get(), Encoding::big5, bytes.substr(run_start), text);
    return text;
}

std::optional<std::string> decode_multi_byte(std::string_view bytes, const EncodingInfo& info)
{
    if (info.encoding == Encoding::big5) {
        return decode_big5(bytes);
    }
    const Converter converter = open_converter(info.iconv_name);
    if (!converter) {
        return std::nullopt;
    }
    std::string text;
    convert(converter.get(), info.encoding, bytes, text);
    return text;
}

// ---------------------------------------------------------------------------------------------
// The scan for a <meta> declaration, in the way browsers scan a page's first bytes for one.

bool is_space(char c) noexcept
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

enum class Found : std::uint8_t { attribute, none, page_end };

// Reads the attribute at `at`, if any, into `name` and `value` (ASCII lower case) when they are
// given; `at` is left after it, or at the tag's closing ">" when there is none.
Found read_attribute(std::string_view page, std::size_t& at, std::string* name, std::string* value)
{
    const std::size_t size = page.size();
    while (at < size && (is_space(page[at]) || page[at] == '/')) {
        ++at;
    }
    if (at == size) {
        return Found::page_end;
    }
    if (page[at] == '>') {
        return Found::none;
    }
    const auto keep = [](std::string* into, char c) {
        if (into != nullptr) {
            *into += ascii_lower(c);
        }
    };
    // The name: up to "=", white space, "/" or ">"; its first byte may be "=".
    const std::size_t name_start = at;
    for (;; ++at) {
        if (at == size) {
            return Found::page_end;
        }
        const char c = page[at];
        if (c == '=' && at > name_start) {
            break;
        }
        if (is_space(c)) {
            while (at < size && is_space(page[at])) {
                ++at;
            }
            if (at == size) {
                return Found::page_end;
            }
            if (page[at] != '=') {
                return Found::attribute;  // a name without a value
            }
            break;
        }
        if (c == '/' || c == '>') {
            return Found::attribute;
        }
        keep(name, c);
    }
    ++at;  // past "="
    while (at < size && is_space(page[at])) {
        ++at;
    }
    if (at == size) {
        return Found::page_end;
    }
    const char first = page[at];
    if (first == '"' || first == '\'') {
        const std::size_t close = page.find(first, at + 1);
        if (close == std::string_view::npos) {
            return Found::page_end;
        }
        if (value != nullptr) {
            for (std::size_t i = at + 1; i < close; ++i) {
                keep(value, page[i]);
            }
        }
        at = close + 1;
        return Found::attribute;
    }
    if (first == '>') {
        return Found::attribute;  // an empty value
    }
    for (; at < size && !is_space(page[at]) && page[at] != '>'; ++at) {
        keep(value, page[at]);
    }
    return at == size ? Found::page_end : Found::attribute;
}

std::string_view trim_spaces(std::string_view text) noexcept
{
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The charset label in a meta element's content ("text/html; charset=gbk"): after the first
// "charset" that an "=" follows (white space between allowed), quoted or up to white space or ";".
std::optional<std::string_view> charset_in_content(std::string_view content)
{
    std::size_t at = 0;
    while ((at = content.find("charset", at)) != std::string_view::npos) {
        at += 7;
        while (at < content.size() && is_space(content[at])) {
            ++at;
        }
        if (at < content.size() && content[at] == '=') {
            break;
        }
    }
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    ++at;
    while (at < content.size() && is_space(content[at])) {
        ++at;
    }
    if (at == content.size()) {
        return std::nullopt;
    }
    const char first = content[at];
    if (first == '"' || first == '\'') {
        const std::size_t close = content.find(first, at + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        return content.substr(at + 1, close - at - 1);
    }
    const std::size_t end = std::min(content.find(';', at), content.find_first_of("\t\n\f\r ", at));
    return content.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// The encoding a <meta> declares, its attributes read from `at` on. It counts when it has a
// charset attribute, or a content with a charset together with http-equiv="content-type".
std::optional<Encoding> meta_encoding(std::string_view page, std::size_t& at)
{
    std::vector<std::string> seen;  // a repeated attribute counts the first time only
    bool got_pragma = false;
    std::optional<bool> need_pragma;
    bool charset_given = false;
    std::optional<Encoding> charset;
    std::string name;
    std::string value;
    for (;;) {
        name.clear();
        value.clear();
        const Found found = read_attribute(page, at, &name, &value);
        if (found == Found::page_end) {
            at = page.size();
            return std::nullopt;
        }
        if (found == Found::none) {
            break;
        }
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            continue;
        }
        seen.push_back(name);
        if (name == "http-equiv") {
            got_pragma = got_pragma || value == "content-type";
        } else if (name == "content") {
            if (const auto label = charset_in_content(value); label && !charset_given) {
                if (const auto encoding = encoding_for_label(*label)) {
                    charset = encoding;
                    charset_given = true;
                    need_pragma = true;
                }
            }
        } else if (name == "charset") {
            charset = encoding_for_label(value);
            charset_given = true;
            need_pragma = false;
        }
    }
    if (!need_pragma || (*need_pragma && !got_pragma) || !charset) {
        return std::nullopt;
    }
    if (*charset == Encoding::utf16be || *charset == Encoding::utf16le) {
        return Encoding::utf8;  // bytes that a scan for ASCII could read are not UTF-16
    }
    if (*charset == Encoding::x_user_defined) {
        return Encoding::windows_1252;
    }
    return charset;
}

inline bool starts_meta_tag(std::string_view rest) noexcept
{
    return rest.size() >= 6 && rest[0] == '<' && ascii_lower(rest[1]) == 'm' && iequals(rest.substr(2, 3), "eta") &&
           (is_space(rest[5]) || rest[5] == '/');
}

// The bytes of `word` that equal those of `pattern` have their high bit set (and, where a match
// precedes them, maybe some others: every candidate is checked again).
std::uint64_t equal_bytes(std::uint64_t word, std::uint64_t pattern) noexcept
{
    const std::uint64_t x = word ^ pattern;
    return (x - 0x0101010101010101U) & ~x & 0x8080808080808080U;
}

// Whether a "<meta" tag (any case) is anywhere in the page: eight bytes at a time, the places where
// a "<" comes before an "m" or "M" found at once, each then checked.
bool holds_meta_tag(std::string_view page) noexcept
{
    const char* const data = page.data();
    const std::size_t size = page.size();
    std::size_t at = 0;
    for (; at + 9 <= size; at += 8) {
        std::uint64_t word;
        std::uint64_t next;
        std::memcpy(&word, data + at, sizeof word);
        std::memcpy(&next, data + at + 1, sizeof next);
        std::uint64_t candidates =
            equal_bytes(word, 0x3C3C3C3C3C3C3C3CU) & equal_bytes(next | 0x2020202020202020U, 0x6D6D6D6D6D6D6D6DU);
        for (; candidates != 0; candidates &= candidates - 1) {
            const std::size_t byte = static_cast<std::size_t>(__builtin_ctzll(candidates)) / 8;
            if (starts_meta_tag(page.substr(at + byte))) {
                return true;
            }
        }
    }
    for (; at < size; ++at) {
        if (starts_meta_tag(page.substr(at))) {
            return true;
        }
    }
    return false;
}

std::optional<Encoding> byte_order_mark(std::string_view bytes) noexcept
{
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return Encoding::utf8;
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return Encoding::utf16be;
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return Encoding::utf16le;
    }
    return std::nullopt;
}

// Whether bytes that are valid UTF-8 throughout tell that a page labelled `encoding` is really
// UTF-8, given that they break in it. In an ASCII-compatible encoding they must hold a byte above
// 0x7F: ASCII is valid UTF-8 whatever it is, and all a page in ISO-2022-JP (7-bit, its escapes
// ASCII) ever holds. In UTF-16 they must hold no zero byte: each ASCII character of UTF-16 has
// one, so bytes without any have no markup in UTF-16, while UTF-16 markup is valid UTF-8 (the
// zero bytes included) often enough.
bool utf8_validity_is_evidence(std::string_view bytes, Encoding encoding) noexcept
{
    switch (info_of(encoding).decoder) {
    case Decoder::utf8:
    case Decoder::replacement:
        return false;
    case Decoder::utf16be:
    case Decoder::utf16le:
        return bytes.find('\0') == std::string_view::npos;
    default:
        return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    }
}

// decode(), taking `bytes` over only where that spares a copy (valid UTF-8 becomes the text as
// it stands) and that cannot fail, so that a failure leaves them as they were.
std::optional<std::string> decode_bytes(std::string& bytes, Encoding encoding)
{
    // The encoding's own byte order mark is not text (browsers drop it as they sniff it).
    const std::size_t mark = byte_order_mark(bytes) != encoding ? 0 : encoding == Encoding::utf8 ? 3 : 2;
    const std::string_view content = std::string_view{bytes}.substr(mark);
    const EncodingInfo& info = info_of(encoding);
    switch (info.decoder) {
    case Decoder::utf8:
        bytes.erase(0, mark);
        return decode_utf8(std::move(bytes));
    case Decoder::utf16be:
        return decode_utf16(content, true);
    case Decoder::utf16le:
        return decode_utf16(content, false);
    case Decoder::single_byte:
    case Decoder::windows_code_page:
        if (const SingleByteTable* table = single_byte_table(encoding)) {
            return decode_single_byte(content, *table);
        }
        return std::nullopt;
    case Decoder::multi_byte:
        return decode_multi_byte(content, info);
    case Decoder::replacement:
        return content.empty() ? std::string{} : std::string{replacement_character};
    case Decoder::x_user_defined: {
        std::string text;
        text.reserve(content.size() * 3);
        for (const char c : content) {
            const auto byte = static_cast<unsigned char>(c);
            append_utf8(text, byte < 0x80 ? char32_t{byte} : char32_t{0xF780} + (byte - 0x80));
        }
        return text;
    }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Encoding> encoding_for_label(std::string_view label) noexcept
{
    label = trim_spaces(label);
    std::array<char, longest_label()> folded{};
    if (label.size() > folded.size()) {
        return std::nullopt;
    }
    std::transform(label.begin(), label.end(), folded.begin(), ascii_lower);
    const std::string_view wanted{folded.data(), label.size()};
    for (const Label& entry : labels) {
        if (entry.label == wanted) {
            return entry.encoding;
        }
    }
    return std::nullopt;
}

std::optional<Encoding> declared_encoding(std::string_view page)
{
    // Most pages that declare a charset do it near their start, and the scan stops there; one that
    // holds no "<meta" tag at all is not read tag by tag.
    if (!holds_meta_tag(page)) {
        return std::nullopt;
    }
    const std::size_t size = page.size();
    std::size_t at = 0;
    while (at < size) {
        if (page[at] != '<') {  // markup is mostly one tag after another: often no search is needed
            const void* found = std::memchr(page.data() + at, '<', size - at);
            if (found == nullptr) {
                return std::nullopt;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(found) - page.data());
        }
        const std::string_view rest = page.substr(at);
        if (rest.starts_with("<!--")) {
            // Up to the first "-->", whose dashes may be those of "<!--" itself.
            const std::size_t end = page.find("-->", at + 2);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            at = end + 3;
        } else if (starts_meta_tag(rest)) {
            at += 5;
            if (const auto encoding = meta_encoding(page, at)) {
                return encoding;
            }
            ++at;
        } else if (rest.size() >= 2 &&
                   (is_ascii_letter(rest[1]) || (rest[1] == '/' && rest.size() >= 3 && is_ascii_letter(rest[2])))) {
            // Another tag, passed over. A ">" ends it anywhere but in a quoted value, so without a
            // quote before its first ">" it ends there; else its name, then its attributes.
            std::size_t end = at;
            while (end < size && page[end] != '>' && page[end] != '"' && page[end] != '\'') {
                ++end;
            }
            if (end == size) {
                return std::nullopt;
            }
            if (page[end] == '>') {
                at = end + 1;
                continue;
            }
            while (at < size && !is_space(page[at]) && page[at] != '>') {
                ++at;
            }
            Found attribute = Found::attribute;
            while ((attribute = read_attribute(page, at, nullptr, nullptr)) == Found::attribute) {
            }
            if (attribute == Found::page_end) {
                return std::nullopt;
            }
            ++at;
        } else if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
            const std::size_t end = page.find('>', at + 1);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            at = end + 1;
        } else {
            ++at;
        }
    }
    return std::nullopt;
}

std::optional<std::string> decode(std::string bytes, Encoding encoding)
{
    return decode_bytes(bytes, encoding);
}

PageText decode_page(std::string body, std::string_view server_charset)
{
    std::optional<Encoding> encoding = byte_order_mark(body);
    if (!encoding && !server_charset.empty()) {
        encoding = encoding_for_label(server_charset);
    }
    if (!encoding) {
        encoding = declared_encoding(body);
    }
    if (!encoding) {
        return {std::move(body), std::nullopt};
    }
    const bool valid_utf8 = utf8_validity_is_evidence(body, *encoding) && valid_utf8_prefix(body) == body.size();
    std::optional<std::string> text = decode_bytes(body, *encoding);
    if (!text) {
        return {std::move(body), std::nullopt};  // no converter: the page as it came
    }
    // A page saved or served as UTF-8 under the label of the charset it once had: its bytes are
    // all valid UTF-8 and break in that charset. Read as UTF-8, its text is the one its author
    // wrote; a page really in the charset is almost never valid UTF-8 throughout, where that
    // validity says anything (utf8_validity_is_evidence).
    if (valid_utf8 && text->find(replacement_character) != std::string::npos) {
        return {std::move(body), Encoding::utf8};
    }
    return {std::move(*text), encoding};
}
