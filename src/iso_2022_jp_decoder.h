// The decoder of ISO-2022-JP, the 7-bit Japanese encoding whose escapes switch between ASCII,
// JIS X 0201 (Roman letters and half-width katakana) and the two-byte JIS X 0208, read as
// browsers read it: every byte an escape does not allow is one U+FFFD, an escape browsers do not
// know is U+FFFD and its bytes text, and no escape reaches the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The bytes read as ISO-2022-JP, in UTF-8; nullopt when glibc cannot convert from code page 932,
// whose table the two-byte characters are read with.
std::optional<std::string> decode_iso_2022_jp(std::string_view bytes);
