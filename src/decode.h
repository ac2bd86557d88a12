// From the downloaded bytes to the page's text: the character set found as browsers find it (a
// byte order mark, else the charset the server names, else the page's own <meta> declaration),
// and the page decoded from it to UTF-8, each byte sequence that is invalid in it read as U+FFFD,
// so that no byte can cut the page short. Runs on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "encoding_labels.h"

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
// in any encoding, ISO-2022-JP included), or, for UTF-16, no zero byte. The text may be longer
// than the body (one byte of windows-1252 can take three of UTF-8): the caller holds it to the
// parser's limit.
PageText decode_page(std::string body, std::string_view server_charset = {});
