// The character set a server names in its Content-Type: the page is read with it, as a browser
// reads it, unless the page itself starts with a byte order mark; a name that is empty, unknown
// or not a plain token changes nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fetch.h"
#include "loopback_server.h"
#include "run_process.h"

using namespace std::string_literals;

namespace {

// "Привет" in windows-1251 and "こんにちは" in Shift_JIS, and both in UTF-8.
const std::string cyrillic_1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::string cyrillic_utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
const std::string japanese_sjis = "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD";
const std::string japanese_utf8 = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";

}  // namespace

// Guards against the header's charset being ignored (mojibake where a browser shows text), a
// byte order mark overruled by the header, a later <meta charset> overruling the header, and an
// empty or unknown name making the parser fall back on the caller's locale or on nothing.
TEST(HttpCharset, TheServersCharsetReadsThePage)
{
    struct Case {
        const char* name;
        std::string content_type;
        std::string body;
        std::string title;  // as the report gives it, UTF-8
    };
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
        {"no charset: read as today", "text/html", "<title>" + cyrillic_1251 + "</title>", latin1_reading_of_1251},
        {"empty charset ignored", "text/html; charset=", "<title>" + cyrillic_1251 + "</title>", latin1_reading_of_1251},
        {"unknown charset ignored", "text/html; charset=no-such-set", "<title>" + cyrillic_1251 + "</title>",
         latin1_reading_of_1251},
        {"a name that is no token ignored", "text/html; charset=\"UTF-8//IGNORE\"", "<title>" + cyrillic_1251 + "</title>",
         latin1_reading_of_1251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.serve("/", http_response(200, c.body, "Content-Type: " + c.content_type + "\r\n"));
        const ProcessResult run = run_kestrum({server.url("/")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const auto report = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << run.out;
        EXPECT_EQ(report["title"], c.title);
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
