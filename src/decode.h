// From the downloaded bytes to the page's text: the character set found as browsers find it (a
// byte order mark, else the charset the server names, else the page's own <meta> declaration),
// and the page decoded from it to UTF-8, each byte sequence that is invalid in it read as U+FFFD,
// so that no byte can cut the page short. Runs on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The encodings browsers decode pages in, each label they accept resolving to one of them.
enum class Encoding : std::uint8_t {
    utf8,
    ibm866,
    iso_8859_2,
    iso_8859_3,
    iso_8859_4,
    iso_8859_5,
    iso_8859_6,
    iso_8859_7,
    iso_8859_8,
    iso_8859_8_i,
    iso_8859_10,
    iso_8859_13,
    iso_8859_14,
    iso_8859_15,
    iso_8859_16,
    koi8_r,
    koi8_u,
    macintosh,
    windows_874,
    windows_1250,
    windows_1251,
    windows_1252,
    windows_1253,
    windows_1254,
    windows_1255,
    windows_1256,
    windows_1257,
    windows_1258,
    x_mac_cyrillic,
    gbk,
    gb18030,
    big5,
    euc_jp,
    iso_2022_jp,
    shift_jis,
    euc_kr,
    replacement,  // stands for encodings a page could hide markup in (ISO-2022-KR and the like)
    utf16be,
    utf16le,
    x_user_defined,
};

// The encoding a charset label names, as browsers read labels: surrounding ASCII white space and
// ASCII case ignored ("  Shift_JIS " is shift_jis, "latin1" and "us-ascii" are windows-1252);
// nullopt for a label browsers do not know.
std::optional<Encoding> encoding_for_label(std::string_view label) noexcept;

// The encoding that the first <meta charset="..."> or <meta http-equiv="content-type"
// content="...; charset=..."> of the page names with a known label, found by a scan of the bytes
// in the way browsers scan a page's start (comments skipped, attributes read properly, other
// tags passed over), here over the whole page. A meta that names UTF-16 means UTF-8, and one
// that names x-user-defined means windows-1252, as in browsers.
std::optional<Encoding> declared_encoding(std::string_view page);

// The bytes decoded from `encoding` to UTF-8. Every invalid byte sequence becomes U+FFFD and the
// decoding goes on after it: in UTF-8 one U+FFFD per maximal invalid subpart (the Unicode
// standard's recommendation), valid text kept byte for byte. The encoding's own byte order mark
// at the start is not part of the text. Nullopt when the C library cannot convert from that encoding.
std::optional<std::string> decode(std::string bytes, Encoding encoding);

// The page's text, ready for the parser.
struct PageText {
    // UTF-8 when `encoding` is set; otherwise the bytes exactly as they arrived.
    std::string text;
    // What the text was decoded from; nullopt when the page declares no charset anywhere (nor
    // one the C library can convert), which leaves guessing it to the parser.
    std::optional<Encoding> encoding;
};

// The page decoded from the encoding a browser would read it in: its byte order mark's, else the
// one `server_charset` (the Content-Type's charset parameter; empty when it has none) names,
// else the one the page declares (declared_encoding). A label browsers do not know counts as
// none. Unlike a browser, a body that is valid UTF-8 throughout and breaks in that encoding is
// read as UTF-8, where that is evidence: when it holds a byte above 0x7F (ASCII is valid UTF-8
// in any encoding, ISO-2022-JP included), or, for UTF-16, no zero byte. The text may be longer than the body (one byte of windows-1252 can take three of UTF-8):
// the caller holds it to the parser's limit.
PageText decode_page(std::string body, std::string_view server_charset = {});
