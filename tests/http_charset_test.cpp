// The character set a page is read in, as a browser finds it: the page's byte order mark, else
// the charset its server names in the Content-Type, else its own <meta> declaration; a name that
// is empty, unknown to browsers or not a plain token counts as none. A byte invalid in that
// charset is one U+FFFD, and the page goes on after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_charset.h"
#include "loopback_server.h"
#include "run_process.h"
#include "test_bytes.h"

using namespace std::string_literals;

namespace {

// "Привет" in windows-1251 and "こんにちは" in Shift_JIS, and both in UTF-8.
const std::string cyrillic_1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::string cyrillic_utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
const std::string japanese_sjis = "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD";
const std::string japanese_utf8 = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";

// Each byte as the code point of the same number: what libxml2 makes of bytes that are not UTF-8
// when nothing names their charset.
std::string latin1_reading(const std::string& bytes)
{
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// The report kestrum prints for the page served with that Content-Type, parsed as strict UTF-8
// JSON (a byte that is not UTF-8 fails the parse); null when it does not parse.
nlohmann::json served_report(const std::string& content_type, const std::string& body)
{
    LoopbackServer server;
    server.serve("/", http_response(200, body, "Content-Type: " + content_type + "\r\n"));
    const ProcessResult run = run_kestrum({server.url("/")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto report = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << run.out;
    return report.is_discarded() ? nlohmann::json{} : report;
}

}  // namespace

// Guards against the header's charset being ignored (mojibake where a browser shows text), a
// byte order mark overruled by the header or a meta, a later <meta charset> overruling the
// header, a meta ignored when the header names no charset a browser knows, a label looked up in
// the C library's names instead of the browsers', and an empty or unknown name making the parser
// fall back on the caller's locale or on nothing.
TEST(HttpCharset, TheByteOrderMarkThenTheServerThenTheMetaNameTheCharset)
{
    struct Case {
        const char* name;
        std::string content_type;
        std::string body;
        nlohmann::json title;  // as the report gives it, UTF-8
    };
    // "한국" in EUC-KR and in UTF-8.
    const std::string korean_euc = "\xC7\xD1\xB1\xB9";
    const std::string korean_utf8 = "\xED\x95\x9C\xEA\xB5\xAD";
    const std::string cyrillic_utf16le = "\x1F\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42\x04";
    const std::string latin1_reading_of_1251 = "\xC3\x8F\xC3\xB0\xC3\xA8\xC3\xA2\xC3\xA5\xC3\xB2";
    const Case cases[] = {
        {"windows-1251", "text/html; charset=windows-1251", "<title>" + cyrillic_1251 + "</title>", cyrillic_utf8},
        {"quoted, upper case, other parameters", "text/html;Charset=\"WINDOWS-1251\"; q=1",
         "<title>" + cyrillic_1251 + "</title>", cyrillic_utf8},
        {"Shift_JIS", "text/html; charset=Shift_JIS", "<html><head><title>" + japanese_sjis + "</title></head></html>",
         japanese_utf8},
        {"the header wins over a meta charset", "text/html; charset=windows-1251",
         "<meta charset=\"iso-8859-1\"><!--" + std::string(20000, '-') + "--><title>" + cyrillic_1251 + "</title>",
         cyrillic_utf8},
        {"a byte order mark wins over the header", "text/html; charset=windows-1251",
         "\xEF\xBB\xBF<title>" + cyrillic_utf8 + "</title>", cyrillic_utf8},
        {"a byte order mark wins over a meta", "text/html",
         "\xEF\xBB\xBF<meta charset=\"windows-1251\"><title>" + cyrillic_utf8 + "</title>", cyrillic_utf8},
        {"the meta when the server names no charset", "text/html",
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=windows-1251\"><title>" + cyrillic_1251 +
             "</title>",
         cyrillic_utf8},
        {"the meta when the server names one browsers do not know", "text/html; charset=no-such-set",
         "<meta charset=\"windows-1251\"><title>" + cyrillic_1251 + "</title>", cyrillic_utf8},
        {"UTF-16 named by the server", "text/html; charset=utf-16le",
         "<\0t\0i\0t\0l\0e\0>\0"s + cyrillic_utf16le + "<\0/\0t\0i\0t\0l\0e\0>\0"s, cyrillic_utf8},
        {"UTF-16 named by a meta means UTF-8", "text/html", "<meta charset=\"utf-16\"><title>" + cyrillic_utf8 + "</title>",
         cyrillic_utf8},
        {"a label browsers know and glibc does not", "text/html; charset=ks_c_5601-1987",
         "<title>" + korean_euc + "</title>", korean_utf8},
        {"a label glibc knows and browsers do not", "text/html; charset=cp932", "<title>" + japanese_sjis + "</title>",
         latin1_reading(japanese_sjis)},
        {"a label that hides markup: the page is one U+FFFD", "text/html; charset=iso-2022-kr",
         "<title>" + cyrillic_1251 + "</title>", nullptr},
        {"no charset: read as today", "text/html", "<title>" + cyrillic_1251 + "</title>", latin1_reading_of_1251},
        {"empty charset ignored", "text/html; charset=", "<title>" + cyrillic_1251 + "</title>", latin1_reading_of_1251},
        {"unknown charset ignored", "text/html; charset=no-such-set", "<title>" + cyrillic_1251 + "</title>",
         latin1_reading_of_1251},
        {"a name that is no token ignored", "text/html; charset=\"UTF-8//IGNORE\"", "<title>" + cyrillic_1251 + "</title>",
         latin1_reading_of_1251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(served_report(c.content_type, c.body)["title"], c.title);
    }
}

// Guards against a parameter read from the wrong place (another parameter's value, a longer name
// ending in "charset") and a name that could steer iconv ("//TRANSLIT") or the locale ("").
TEST(HttpCharset, CharsetOfReadsOnlyAPlainToken)
{
    struct Case {
        const char* content_type;
        std::optional<std::string> charset;
    };
    const Case cases[] = {
        {"text/html; charset=UTF-8", "UTF-8"},
        {"text/html;charset=utf-8", "utf-8"},
        {"text/html; CHARSET = \"Shift_JIS\"", "Shift_JIS"},
        {"text/html; q=1; charset=koi8-r; x=y", "koi8-r"},
        {"text/html", std::nullopt},
        {"text/html; charset=", std::nullopt},
        {"text/html; charset=\"\"", std::nullopt},
        {"text/html; foocharset=latin1", std::nullopt},
        {"text/html; charset=utf-8//TRANSLIT", std::nullopt},
        {"text/html; charset=\"a b\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content_type);
        EXPECT_EQ(charset_of(c.content_type), c.charset);
    }
}

// Guards against a page cut at its first byte that is invalid in its charset (everything after
// it lost, the report looking whole), wherever the charset came from, and against such a byte
// reaching the report as anything but U+FFFD.
TEST(HttpCharset, ABadByteIsOneReplacementAndThePageGoesOn)
{
    struct Case {
        const char* charset;
        std::string title_bytes;
        std::string title;
        std::string h1_bytes;
        std::string h1;
    };
    const Case cases[] = {
        {"shift_jis", "\x93\xFA\xFF\x96\x7B", "\u65e5\uFFFD\u672c", "after", "after"},
        {"windows-1252", "a\x81" "b", "a\u0081b", "\x93q\x94", "\u201cq\u201d"},
        {"us-ascii", "caf\xE9", "caf\u00e9", "after", "after"},
        {"utf-8", "caf\xE9 \xFF", "caf\uFFFD \uFFFD", "after", "after"},
        // UTF-8 bytes declared gb2312, as real pages do: read as GBK, up to the "<" after the last lead.
        {"gb2312", "\xE6\x96\xB0\xE7\x94\xB5\xE8\x84\x91", "\u93c2\u626e\u6578\u9474\uFFFD", "\xC4\xE3", "\u4f60"},
        {"euc-kr", "\xC7\xD1\xC9\xA1", "\ud55c\uFFFD", "\xB1\xB9", "\uad6d"},
    };
    for (const Case& c : cases) {
        const std::string body = "<title>" + c.title_bytes + "</title><h1>" + c.h1_bytes + "</h1>";
        const std::string meta = std::string{"<meta charset=\""} + c.charset + "\">";
        for (const bool in_header : {true, false}) {
            SCOPED_TRACE(std::string{c.charset} + (in_header ? " in the header" : " in a meta"));
            const nlohmann::json report = in_header ? served_report(std::string{"text/html; charset="} + c.charset, body)
                                                    : served_report("text/html", meta + body);
            EXPECT_EQ(report["title"], c.title);
            EXPECT_EQ(report["h1"], c.h1);
        }
    }
}

// Guards against any page, served with any charset (a wrong one included), giving a line that is
// not strict UTF-8 JSON, and against a page that gives no line or two.
TEST(HttpCharset, EveryPageUnderEveryCharsetGivesOneValidLine)
{
    std::vector<std::filesystem::path> pages;
    for (const char* directory : {"/tests/golden", "/tests/data", "/examples", "/../shared/corpus"}) {
        const std::filesystem::path path = KESTRUM_SOURCE_DIR + std::string{directory};
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator{path}) {
                if (entry.path().extension() == ".html") {
                    pages.push_back(entry.path());
                }
            }
        }
    }
    const char* const charsets[] = {"utf-8", "iso-8859-1", "windows-1251", "shift_jis", "gb2312", "euc-kr",
                                    "big5",  "utf-16le",   "koi8-r",       "iso-2022-kr", "bogus"};
    LoopbackServer server;
    std::vector<std::string> urls;
    for (const auto& page : pages) {
        const std::string bytes = file_bytes(page.string());
        for (const char* charset : charsets) {
            const std::string path = "/" + std::string{charset} + "/" + page.filename().string();
            const std::string header = std::string{"Content-Type: text/html; charset="} + charset + "\r\n";
            server.serve(path, keep_alive_response(200, bytes, header));
            urls.push_back(server.url(path));
        }
    }
    std::string list;
    for (const std::string& url : urls) {
        list += url + "\n";
    }
    for (const char* products : {"--products=classic", "--products=auto"}) {
        SCOPED_TRACE(products);
        ProcessOptions options;
        options.stdin_bytes = list;
        const ProcessResult run = run_kestrum({"-i", "-", products}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        std::size_t lines = 0;
        for (std::size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = run.out.substr(start, end - start);
            const auto report = nlohmann::json::parse(line, nullptr, false);
            ASSERT_TRUE(report.is_object()) << "line " << lines + 1 << " is not strict UTF-8 JSON";
            EXPECT_EQ(report["url"], urls.at(lines));
            ++lines;
        }
        EXPECT_EQ(lines, urls.size());
        EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
    }
}
