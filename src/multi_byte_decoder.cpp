#include "multi_byte_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "glibc_converters.h"
#include "iso_2022_jp_decoder.h"
#include "utf8.h"

namespace {

struct MultiByteEncoding {
    Encoding encoding;
    // glibc's name for the nearest table it has; the rows below say where it parts from the
    // browsers' and what is done about it.
    const char* iconv_name;
};

// Big5 takes two of glibc's tables (decode_big5), ISO-2022-JP a decoder of its own.
constexpr MultiByteEncoding multi_byte_encodings[] = {
    // Browsers read GBK with the GB18030 decoder, whose table holds all of GBK and GB2312.
    {Encoding::gbk, "GB18030"},
    {Encoding::gb18030, "GB18030"},
    // EUC-JP with Microsoft's mappings and NEC's row 13, as browsers read it (their JIS X 0208
    // table is code page 932's): the wave dash is U+FF5E as in Shift_JIS.
    {Encoding::euc_jp, "EUC-JP-MS"},
    // Shift_JIS as Windows reads it (code page 932): backslash and tilde stay ASCII, NEC and IBM
    // extensions included; glibc's SHIFT_JIS would read 0x5C as a yen sign.
    {Encoding::shift_jis, "CP932"},
    // EUC-KR as browsers read it is Windows' unified Hangul code (code page 949).
    {Encoding::euc_kr, "CP949"},
};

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

// Big5 as browsers read it is Microsoft's code page 950 with the Hong Kong supplement (HKSCS) in
// the ranges that code page leaves to private use; glibc's BIG5-HKSCS table differs from code
// page 950 in the common range (the fullwidth slashes among others), so each range goes to its
// own table.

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
        if (lead == 0x80) {
            // No character, though code page 950 reads it as U+0080.
            convert(run_is_hong_kong ? hong_kong.get() : common.get(), Encoding::big5,
                    bytes.substr(run_start, at - run_start), text);
            text += replacement_character;
            run_start = ++at;
            continue;
        }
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

}  // namespace

std::optional<std::string> decode_multi_byte(std::string_view bytes, Encoding encoding)
{
    if (encoding == Encoding::big5) {
        return decode_big5(bytes);
    }
    if (encoding == Encoding::iso_2022_jp) {
        return decode_iso_2022_jp(bytes);
    }
    const auto row = std::find_if(std::begin(multi_byte_encodings), std::end(multi_byte_encodings),
                                  [&](const MultiByteEncoding& entry) { return entry.encoding == encoding; });
    if (row == std::end(multi_byte_encodings)) {
        return std::nullopt;
    }
    const Converter converter = open_converter(row->iconv_name);
    if (!converter) {
        return std::nullopt;
    }
    std::string text;
    convert(converter.get(), encoding, bytes, text);
    return text;
}
