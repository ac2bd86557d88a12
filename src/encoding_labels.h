// The encodings browsers decode pages in, and the charset labels that name them, read as
// browsers read them.
#pragma once

#include <cstdint>
#include <optional>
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
