// A fuzz input as a page a server sends: its first byte picks the charset the Content-Type
// names (or none), the rest is the body. So every fuzzer drives the decoding of each way a
// charset is named, the header's included, before the parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decode.h"
#include "document.h"
#include "fetch.h"
#include "http_charset.h"

struct ServedPage {
    std::optional<std::string> content_type;  // std::nullopt: the page names its charset, or none does
    std::string_view body;
};

inline ServedPage served_page(const std::uint8_t* data, std::size_t size)
{
    // Each kind of decoder, labels that mean another encoding than they say, one that means the
    // replacement decoder, and one no table knows.
    static constexpr std::string_view charsets[] = {
        "",           "utf-8",        "iso-8859-1", "us-ascii",   "windows-1251", "shift_jis",
        "euc-jp",     "iso-2022-jp",  "gb2312",     "gb18030",    "big5",         "euc-kr",
        "utf-16le",   "utf-16be",     "koi8-u",     "iso-8859-8", "x-user-defined", "iso-2022-kr",
        "no-such-set",
    };
    if (size == 0) {
        return {};
    }
    const std::string_view charset = charsets[data[0] % std::size(charsets)];
    ServedPage page{std::nullopt, {reinterpret_cast<const char*>(data) + 1, size - 1}};
    if (!charset.empty()) {
        page.content_type = "text/html; charset=" + std::string{charset};
    }
    return page;
}

// The served page decoded as kestrum decodes it.
inline PageText decoded(const ServedPage& page)
{
    const std::optional<std::string> charset = page.content_type ? charset_of(*page.content_type) : std::nullopt;
    return decode_page(std::string{page.body}, charset.value_or(std::string{}));
}

// A decoded page parsed as kestrum parses it.
inline Document parsed(const PageText& text)
{
    return parse_page(text.text, text.encoding ? PageCharset::utf8 : PageCharset::undeclared);
}

inline Document parsed(const ServedPage& page)
{
    return parsed(decoded(page));
}
