// The step from the downloaded bytes to the page's text: which encoding a label names, how each
// encoding's bytes read (invalid ones included) and which <meta> declaration a page makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "decode.h"
#include "document.h"
#include "encoding_labels.h"
#include "meta_prescan.h"

using namespace std::string_literals;

// Guards against a label read as the C library reads it rather than as browsers do (gb2312 as
// plain GB2312, iso-8859-1 as Latin-1, a name iconv knows but browsers do not), against case or
// surrounding white space defeating a label, and against a name that merely starts like one.
TEST(Decode, LabelsMeanWhatTheyMeanInBrowsers)
{
    struct Case {
        const char* label;
        std::optional<Encoding> encoding;
    };
    const Case cases[] = {
        {"utf-8", Encoding::utf8},
        {" UTF8\t", Encoding::utf8},
        {"unicode-1-1-utf-8", Encoding::utf8},
        {"cp866", Encoding::ibm866},
        {"latin2", Encoding::iso_8859_2},
        {"ISO_8859-3:1988", Encoding::iso_8859_3},
        {"l4", Encoding::iso_8859_4},
        {"cyrillic", Encoding::iso_8859_5},
        {"asmo-708", Encoding::iso_8859_6},
        {"sun_eu_greek", Encoding::iso_8859_7},
        {"visual", Encoding::iso_8859_8},
        {"logical", Encoding::iso_8859_8_i},
        {"latin6", Encoding::iso_8859_10},
        {"iso885913", Encoding::iso_8859_13},
        {"iso8859-14", Encoding::iso_8859_14},
        {"l9", Encoding::iso_8859_15},
        {"iso-8859-16", Encoding::iso_8859_16},
        {"koi", Encoding::koi8_r},
        {"koi8-ru", Encoding::koi8_u},
        {"x-mac-roman", Encoding::macintosh},
        {"tis-620", Encoding::windows_874},
        {"iso-8859-11", Encoding::windows_874},
        {"x-cp1250", Encoding::windows_1250},
        {"windows-1251", Encoding::windows_1251},
        {"iso-8859-1", Encoding::windows_1252},
        {"Latin1", Encoding::windows_1252},
        {"us-ascii", Encoding::windows_1252},
        {"ansi_x3.4-1968", Encoding::windows_1252},
        {"cp1253", Encoding::windows_1253},
        {"iso-8859-9", Encoding::windows_1254},
        {"cp1255", Encoding::windows_1255},
        {"x-cp1256", Encoding::windows_1256},
        {"windows-1257", Encoding::windows_1257},
        {"cp1258", Encoding::windows_1258},
        {"x-mac-ukrainian", Encoding::x_mac_cyrillic},
        {"gb2312", Encoding::gbk},
        {"GBK", Encoding::gbk},
        {"x-gbk", Encoding::gbk},
        {"gb18030", Encoding::gb18030},
        {"big5-hkscs", Encoding::big5},
        {"x-euc-jp", Encoding::euc_jp},
        {"csiso2022jp", Encoding::iso_2022_jp},
        {"Shift_JIS", Encoding::shift_jis},
        {"ms_kanji", Encoding::shift_jis},
        {"windows-31j", Encoding::shift_jis},
        {"ks_c_5601-1987", Encoding::euc_kr},
        {"windows-949", Encoding::euc_kr},
        {"iso-2022-kr", Encoding::replacement},
        {"hz-gb-2312", Encoding::replacement},
        {"utf-16", Encoding::utf16le},
        {"ucs-2", Encoding::utf16le},
        {"utf-16be", Encoding::utf16be},
        {"x-user-defined", Encoding::x_user_defined},
        // Names the C library knows, browsers do not.
        {"cp932", std::nullopt},
        {"latin-1", std::nullopt},
        {"utf-32", std::nullopt},
        {"euc-jp-ms", std::nullopt},
        {"utf-8//translit", std::nullopt},
        {"utf-8 x", std::nullopt},
        {"", std::nullopt},
        {"cseucpkdfmtjapanese-and-more", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(encoding_for_label(c.label), c.encoding);
    }
}

// Guards against a decoder that stops at a bad byte (everything after it lost), one that swallows
// the ASCII byte after a broken lead (often the "<" of the next tag), one that reads a byte as
// glibc's table does where browsers read it otherwise, and against any invalid sequence (a byte
// an ISO-2022-JP escape does not allow, an escape browsers do not know) reaching the text as
// anything but U+FFFD.
TEST(Decode, EachEncodingReadsItsBytesAndReplacesOnlyTheBadOnes)
{
    struct Case {
        const char* name;
        Encoding encoding;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"UTF-8 kept byte for byte", Encoding::utf8, "caf\u00e9 \u65e5\u672c \U0001F600",
         "caf\u00e9 \u65e5\u672c \U0001F600"},
        {"UTF-8: one U+FFFD per maximal subpart (the Unicode standard's example)", Encoding::utf8,
         "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"UTF-8: overlong, surrogate, beyond U+10FFFF, cut at the end", Encoding::utf8,
         "\xC0\xAF|\xE0\x80\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xF0\x9F\x98",
         "\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD|\uFFFD"},
        {"UTF-8: its byte order mark dropped", Encoding::utf8, "\xEF\xBB\xBF<p>\xEF\xBB\xBF", "<p>\uFEFF"},
        {"windows-1252: 0x81 is U+0081, no error", Encoding::windows_1252, "caf\xE9 \x80 \x81\x8D\x8F\x90\x9D \x93q\x94",
         "caf\u00e9 \u20ac \u0081\u008D\u008F\u0090\u009D \u201cq\u201d"},
        {"windows-1251", Encoding::windows_1251, "\xCF\xF0\xE8\xE2\xE5\xF2 \x98",
         "\u041f\u0440\u0438\u0432\u0435\u0442 \u0098"},
        {"windows-1253: an undefined byte above 0x9F", Encoding::windows_1253, "\xE1\xAA\xE2", "\u03b1\uFFFD\u03b2"},
        {"windows-1255: 0xCA as Windows reads it", Encoding::windows_1255, "\xF9\xCA", "\u05e9\u05ba"},
        {"windows-874: an undefined byte", Encoding::windows_874, "\xA1\xDB\x81", "\u0e01\uFFFD\u0081"},
        {"KOI8-U as KOI8-RU", Encoding::koi8_u, "\xAE\xBE\xA4", "\u045e\u040e\u0454"},
        {"macintosh", Encoding::macintosh, "\x8E\xC6\xF0\xDB", "\u00e9\u2206\uF8FF\u20ac"},
        {"x-mac-cyrillic", Encoding::x_mac_cyrillic, "\x80\xFF", "\u0410\u20ac"},
        {"ISO-8859-8: a hole", Encoding::iso_8859_8, "\xE0\xA1\xFD", "\u05d0\uFFFD\u200e"},
        {"Shift_JIS: backslash and tilde stay ASCII, 0x80 is a byte of its own", Encoding::shift_jis,
         "\x93\xFA\x96\x7B \\~ \x81\x60 \x80", "\u65e5\u672c \\~ \uFF5E \u0080"},
        {"Shift_JIS: 0xFF, a broken lead before ASCII, a lead at the end", Encoding::shift_jis,
         "\x93\xFA\xFF\x96\x7B \x81<b> \x81\xFF! \xA0 \x93", "\u65e5\uFFFD\u672c \uFFFD<b> \uFFFD! \uFFFD \uFFFD"},
        {"GBK: common punctuation as GB18030 reads it, 0x80 the euro sign", Encoding::gbk,
         "\xD6\xD0\xA1\xA4\xCE\xC4\xA1\xAA \x80", "\u4e2d\u00b7\u6587\u2014 \u20ac"},
        {"GBK read from UTF-8 bytes: the text after the bad byte kept", Encoding::gbk, "\xE6\x96\xB0<h1>after</h1>\xFF",
         "\u93c2\uFFFD<h1>after</h1>\uFFFD"},
        {"gb18030: four-byte sequences, one that maps to nothing", Encoding::gb18030,
         "\x81\x30\x81\x30|\xE3\x32\x9A\x35|\x84\x32\xA4\x30|", "\u0080|\U0010FFFF|\uFFFD|"},
        {"EUC-KR as code page 949", Encoding::euc_kr, "\xC7\xD1\xB1\xB9 \x81\x41 \xC9\xA1 \xC7<",
         "\ud55c\uad6d \uac02 \uFFFD \uFFFD<"},
        {"Big5: code page 950's common range, the Hong Kong supplement", Encoding::big5,
         "\xA4\xA4\xA4\xE5\xA1\xFE\xA3\xE1 \x88\x62 \xC6\xA1 \xA4<", "\u4e2d\u6587\uff0f\u20ac \u00ca\u0304 \u2460 \uFFFD<"},
        {"EUC-JP", Encoding::euc_jp, "\xC6\xFC\xCB\xDC \x8E\xB1 \x8F\xB0\xA1 \xA1\xC1 \xAD\xA1 \xA1<",
         "\u65e5\u672c \uff71 \u4e02 \uff5e \u2460 \uFFFD<"},
        {"Big5: 0x80 is no character", Encoding::big5, "a\x80" "b \x88\x62\x80", "a\uFFFDb \u00ca\u0304\uFFFD"},
        {"ISO-2022-JP", Encoding::iso_2022_jp, "\x1B$B\x46\x7C\x4B\x5C\x1B(B! \x1B$B\x46", "\u65e5\u672c! \uFFFD"},
        {"ISO-2022-JP: JIS X 0208 as Shift_JIS reads it, pairs it leaves empty", Encoding::iso_2022_jp,
         "\x1B$B\x21\x41\x2D\x21\x79\x21\x29\x21\x75\x21\x7E\x7E\x1B$@\x46\x7C",
         "\uff5e\u2460\u7e8a\uFFFD\uFFFD\uFFFD\u65e5"},
        {"ISO-2022-JP: 0x7F, a line break and ESC in the two-byte state", Encoding::iso_2022_jp,
         "\x1B$B\x7F\x46\x7F\x46\x7C\n\x46\x1B(Bx", "\uFFFD\uFFFD\u65e5\uFFFD\uFFFDx"},
        {"ISO-2022-JP: an unknown escape is U+FFFD and its bytes are text", Encoding::iso_2022_jp,
         "a\x1B(Zb\x1B$Ac\x1B" "d\x1B", "a\uFFFD(Zb\uFFFD$Ac\uFFFDd\uFFFD"},
        {"ISO-2022-JP: an escape straight after another", Encoding::iso_2022_jp, "\x1B$B\x1B(Bx\x1B(J\x1B(B", "\uFFFDx\uFFFD"},
        {"ISO-2022-JP: katakana and Roman, shift bytes, bytes above 0x7F", Encoding::iso_2022_jp,
         "\x1B(I\x31\x5F\x60\x1B(J\\~\x1B(Ba\x0E\x0F\xC3\xA9", "\uff71\uff9f\uFFFD\u00a5\u203ea\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"UTF-16LE: a pair, lone surrogates, an odd byte at the end", Encoding::utf16le,
         "h\0\x3D\xD8\x00\xDE\x00\xD8" "A\0\x00\xDCz\0!"s, "h\U0001F600\uFFFDA\uFFFDz\uFFFD"},
        {"UTF-16LE: its byte order mark dropped", Encoding::utf16le, "\xFF\xFEh\0i\0"s, "hi"},
        {"UTF-16BE: a lead surrogate at the end", Encoding::utf16be, "\xFE\xFF\0h\0i\xD8\x00"s, "hi\uFFFD"},
        {"x-user-defined", Encoding::x_user_defined, "a\x80\xFF", "a\uF780\uF7FF"},
        {"replacement: the whole page is one U+FFFD", Encoding::replacement, "<title>x</title>", "\uFFFD"},
        {"replacement: an empty page stays empty", Encoding::replacement, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes, c.encoding), c.text);
    }
}

// Guards against a declaration missed (deep in the page, unquoted, in capitals, in http-equiv
// form in any attribute order) or taken from where browsers would not take it (a comment, an
// attribute value, a meta without http-equiv, an unknown label before a known one).
TEST(Decode, TheFirstMetaDeclarationWithAKnownLabelNamesThePage)
{
    struct Case {
        const char* name;
        std::string page;
        std::optional<Encoding> encoding;
    };
    const Case cases[] = {
        {"charset", R"(<html><head><meta charset="gb2312">)", Encoding::gbk},
        {"unquoted, in capitals, after a slash", "<META/CHARSET=Shift_JIS>", Encoding::shift_jis},
        {"white space around the value", "<meta charset = ' euc-jp '>", Encoding::euc_jp},
        {"http-equiv", R"(<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">)",
         Encoding::windows_1251},
        {"http-equiv after content, a quoted label", R"(<meta content="text/html;charset='big5'" http-equiv=content-type>)",
         Encoding::big5},
        {"content without http-equiv", R"(<meta content="text/html; charset=windows-1251">)", std::nullopt},
        {"a meta that names UTF-16 means UTF-8", R"(<meta charset="utf-16le">)", Encoding::utf8},
        {"x-user-defined means windows-1252", R"(<meta charset="x-user-defined">)", Encoding::windows_1252},
        {"an unknown label passed over", R"(<meta charset="bogus"><meta charset="koi8-r">)", Encoding::koi8_r},
        {"a repeated attribute counts once", R"(<meta charset="gbk" charset="big5">)", Encoding::gbk},
        {"in a comment", "<!-- <meta charset=\"gbk\"> --><meta charset=\"euc-kr\">", Encoding::euc_kr},
        {"after a comment that closes at once", "<!--><meta charset=gbk>-->", Encoding::gbk},
        {"in another tag's attribute value", R"(<a title='<meta charset="gbk">'>x</a>)", std::nullopt},
        {"after a doctype and a processing instruction", "<!DOCTYPE html><?xml version='1.0'?><meta charset=iso-8859-2>",
         Encoding::iso_8859_2},
        {"deep in the page", "<p>" + std::string(300000, 'x') + "</p><body><meta charset=\"koi8-u\">", Encoding::koi8_u},
        {"no space after meta", "<metacharset=gbk>", std::nullopt},
        {"cut by the page's end", "<meta charset=\"gbk", std::nullopt},
        {"none", "<title>caf\xE9</title>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(declared_encoding(c.page), c.encoding);
    }
}

// Guards the one place the page's text is not the declared charset's: bytes that are all valid
// UTF-8 and break in the charset named (a page saved as UTF-8 that kept its old declaration)
// read as UTF-8; a page whose bytes the charset reads cleanly, or that is not UTF-8 throughout,
// or that names the replacement decoder, keeps the charset's reading, as in browsers. Guards too
// against validity taken for evidence where it is none: an ISO-2022-JP page is all ASCII, and a
// UTF-16 page of ASCII text is valid UTF-8 with a zero byte in every character.
TEST(Decode, AValidUtf8PageThatBreaksInItsDeclaredCharsetIsReadAsUtf8)
{
    struct Case {
        const char* name;
        std::string body;
        std::string server_charset;
        std::string text;
        std::optional<Encoding> encoding;
    };
    // "新电脑" in UTF-8; GBK cannot read its last byte pair.
    const std::string chinese_utf8 = "\xE6\x96\xB0\xE7\x94\xB5\xE8\x84\x91";
    const std::string meta_gb2312 = R"(<meta charset="gb2312"><title>)";
    // "日本語のページ" in ISO-2022-JP.
    const std::string meta_iso_2022_jp = R"(<meta charset="iso-2022-jp">)";
    const std::string iso_2022_jp_page = meta_iso_2022_jp + "<title>\x1B$BF|K\\8l$N%Z!<%8\x1B(B</title><p>";
    const Case cases[] = {
        {"UTF-8 under a gb2312 meta", meta_gb2312 + chinese_utf8 + "</title>", "",
         meta_gb2312 + chinese_utf8 + "</title>", Encoding::utf8},
        {"UTF-8 under a Shift_JIS header", "<p>D\xC4\xA0</p>", "shift_jis", "<p>D\xC4\xA0</p>", Encoding::utf8},
        {"GBK under a gb2312 meta", meta_gb2312 + "\xD0\xC2\xB5\xE7\xC4\xD4</title>", "", meta_gb2312 + chinese_utf8 + "</title>",
         Encoding::gbk},
        {"UTF-8 that windows-1252 reads cleanly", "<p>caf\xC3\xA9</p>", "iso-8859-1", "<p>caf\xC3\x83\xC2\xA9</p>",
         Encoding::windows_1252},
        {"not UTF-8 throughout", meta_gb2312 + chinese_utf8 + "\xFF</title>", "",
         decode(meta_gb2312 + chinese_utf8 + "\xFF</title>", Encoding::gbk).value_or(""), Encoding::gbk},
        {"the replacement decoder", "<p>\xC3\xA9</p>", "iso-2022-kr", "\xEF\xBF\xBD", Encoding::replacement},
        // Bytes that are all ASCII are valid UTF-8 whatever they are: no evidence against a 7-bit charset.
        {"ISO-2022-JP with a bad pair", iso_2022_jp_page + "\x1B$B\x29\x21\x1B(B</p>", "",
         meta_iso_2022_jp + "<title>\u65e5\u672c\u8a9e\u306e\u30da\u30fc\u30b8</title><p>\uFFFD</p>",
         Encoding::iso_2022_jp},
        {"UTF-8 under an ISO-2022-JP meta", meta_iso_2022_jp + "<title>" + chinese_utf8 + "</title>", "",
         meta_iso_2022_jp + "<title>" + chinese_utf8 + "</title>", Encoding::utf8},
        // UTF-16 markup has a zero byte in every ASCII character; bytes without one hold no markup in it.
        {"UTF-16LE with an odd byte at the end", "<\0p\0>\0x\0\n"s, "utf-16le", "<p>x\uFFFD", Encoding::utf16le},
        {"UTF-16BE that is valid UTF-8", "\0<\0p\0>\xC3\xA9\n"s, "utf-16be", "<p>\uc3a9\uFFFD", Encoding::utf16be},
        {"UTF-8 with no zero byte under a UTF-16 header", "<p>" + chinese_utf8 + "</p>\n", "utf-16le",
         "<p>" + chinese_utf8 + "</p>\n", Encoding::utf8},
        {"ASCII with no zero byte under a UTF-16 header", "<p>x</p>\n", "utf-16be", "<p>x</p>\n", Encoding::utf8},
        {"UTF-8 under a windows-1253 header", "<p>\xD2\x92</p>", "windows-1253", "<p>\xD2\x92</p>", Encoding::utf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageText page = decode_page(c.body, c.server_charset);
        EXPECT_EQ(page.text, c.text);
        EXPECT_EQ(page.encoding, c.encoding);
    }
}

// Guards against the parser acting on a <meta> whose label browsers do not know (switching to
// UTF-7, UTF-32, EBCDIC or code page 932 by itself): such a page reads as one that declares
// nothing, its bytes UTF-8 until one is not, then ISO-8859-1.
TEST(Decode, APageWhoseMetaNamesNoKnownCharsetIsParsedAsOneThatDeclaresNone)
{
    struct Case {
        const char* name;
        std::string page;
        std::string title;
    };
    const Case cases[] = {
        {"utf-7", R"(<meta charset="utf-7"><title>+AGEAYgBj-</title>)", "+AGEAYgBj-"},
        {"utf-7 in http-equiv form", R"(<meta http-equiv="content-type" content="text/html; charset=utf-7">)"
                                     "<title>+AGEAYgBj-</title>", "+AGEAYgBj-"},
        {"utf-32", R"(<meta charset="utf-32"><title>abc</title>)", "abc"},
        {"IBM037", R"(<meta charset="IBM037"><title>abc</title>)", "abc"},
        {"cp932, Latin-1 bytes", "<meta charset=\"cp932\"><title>\x93\xFA caf\xE9</title>", "\u0093\u00fa caf\u00e9"},
        {"no meta, Latin-1 bytes", "<title>\x93\xFA caf\xE9</title>", "\u0093\u00fa caf\u00e9"},
        {"no meta, UTF-8", "<title>caf\xC3\xA9</title>", "caf\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageText text = decode_page(c.page);
        EXPECT_EQ(text.encoding, std::nullopt);
        const Document document = parse_page(text.text, PageCharset::undeclared);
        const auto title = std::find_if(document.elements.begin(), document.elements.end(),
                                        [](const xmlNode* element) { return is_element(element, "title"); });
        EXPECT_EQ(title == document.elements.end() ? std::nullopt : get_node_content(*title), c.title);
    }
}
