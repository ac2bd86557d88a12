#include "decode.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "meta_prescan.h"
#include "multi_byte_decoder.h"
#include "single_byte_decoder.h"
#include "utf8.h"
#include "utf_decoders.h"

namespace {

std::optional<Encoding> byte_order_mark(std::string_view bytes) noexcept
{
    if (bytes.starts_with(utf8_byte_order_mark)) {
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
    switch (encoding) {
    case Encoding::utf8:
    case Encoding::replacement:
        return false;
    case Encoding::utf16be:
    case Encoding::utf16le:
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
    const std::size_t mark = byte_order_mark(bytes) != encoding ? 0
                             : encoding == Encoding::utf8   ? utf8_byte_order_mark.size()
                                                            : 2;
    const std::string_view content = std::string_view{bytes}.substr(mark);
    switch (encoding) {
    case Encoding::utf8:
        bytes.erase(0, mark);
        return decode_utf8(std::move(bytes));
    case Encoding::utf16be:
        return decode_utf16(content, true);
    case Encoding::utf16le:
        return decode_utf16(content, false);
    case Encoding::gbk:
    case Encoding::gb18030:
    case Encoding::big5:
    case Encoding::euc_jp:
    case Encoding::iso_2022_jp:
    case Encoding::shift_jis:
    case Encoding::euc_kr:
        return decode_multi_byte(content, encoding);
    // Encodings in which a page could smuggle markup past a filter: the page is one U+FFFD.
    case Encoding::replacement:
        return content.empty() ? std::string{} : std::string{replacement_character};
    // Bytes from 0x80 up as the private-use code points from U+F780 on.
    case Encoding::x_user_defined: {
        std::string text;
        text.reserve(content.size() * 3);
        for (const char c : content) {
            const auto byte = static_cast<unsigned char>(c);
            append_utf8(text, byte < 0x80 ? char32_t{byte} : char32_t{0xF780} + (byte - 0x80));
        }
        return text;
    }
    default:
        return decode_single_byte(content, encoding);
    }
}

}  // namespace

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
