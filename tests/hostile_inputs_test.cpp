// Pages, servers and URLs built to break a line's JSON, cut a report, or hold or sink a run: bytes
// that are not UTF-8 under each way a charset is named, charsets a page's bytes break,
// compression bombs, a page whose parse needs more memory than its budget, a header line past
// libcurl's limit, file URLs that name no regular file, an overlong URL. Each is that URL's
// report, whole and valid UTF-8 JSON, or its failure with its reason, in one-URL mode (status 1)
// and in batch mode (its error line, the rest of the list reported), and no run waits for ever.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "report_check.h"
#include "run_process.h"
#include "test_bytes.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t mebibyte = std::size_t{1} << 20;

std::string little_endian32(std::uint32_t value)
{
    std::string bytes(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    return bytes;
}

// gzip of `count` MiB of zeros: one deflate piece of 1 MiB, which after a full flush decodes the
// same wherever it stands, repeated. 8 GiB take 8.5 MB.
std::string gzip_bomb(std::size_t count)
{
    const std::string zeros(mebibyte, '\0');
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const auto deflated = [&](std::string_view input, int flush) {
        std::string out(deflateBound(&stream, input.size()) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        EXPECT_NE(deflate(&stream, flush), Z_STREAM_ERROR);
        out.resize(out.size() - stream.avail_out);
        return out;
    };
    const std::string piece = deflated(zeros, Z_FULL_FLUSH);
    const std::string last = deflated("", Z_FINISH);
    deflateEnd(&stream);
    const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t i = 0; i < count; ++i) {
        crc = crc32_combine(crc, piece_crc, static_cast<z_off_t>(mebibyte));
    }
    std::string bomb{"\x1f\x8b\x08\0\0\0\0\0\x02\x03", 10};
    bomb += repeated(piece, count);
    bomb += last;
    bomb += little_endian32(static_cast<std::uint32_t>(crc));
    bomb += little_endian32(static_cast<std::uint32_t>(count * mebibyte));
    return bomb;
}

// brotli of `count` times 16 MiB of zeros. Once the encoder's window is full of zeros, the piece
// it makes of the next 16 MiB is the same every time; that piece is repeated. 8 GiB take 7 KB.
std::string brotli_bomb(std::size_t count)
{
    BrotliEncoderState* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, 4);
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_LGWIN, 24);
    const std::string zeros(16 * mebibyte, '\0');
    const auto encoded = [&](std::string_view input, BrotliEncoderOperation operation) {
        std::string out;
        std::size_t available_in = input.size();
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
        std::uint8_t buffer[65536];
        do {
            std::size_t available_out = sizeof buffer;
            std::uint8_t* next_out = buffer;
            EXPECT_TRUE(BrotliEncoderCompressStream(encoder, operation, &available_in, &next_in, &available_out,
                                                    &next_out, nullptr));
            out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        } while (available_in > 0 || BrotliEncoderHasMoreOutput(encoder));
        return out;
    };
    std::string bomb = encoded(zeros, BROTLI_OPERATION_FLUSH);
    bomb += encoded(zeros, BROTLI_OPERATION_FLUSH);
    const std::string steady = encoded(zeros, BROTLI_OPERATION_FLUSH);
    EXPECT_EQ(encoded(zeros, BROTLI_OPERATION_FLUSH), steady) << "the encoder's pieces do not repeat";
    bomb += repeated(steady, count - 2);
    bomb += encoded("", BROTLI_OPERATION_FINISH);
    BrotliEncoderDestroyInstance(encoder);
    return bomb;
}

struct ScratchDirectory {
    std::filesystem::path path;
    ScratchDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrum-hostile-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path = pattern;
    }
    ~ScratchDirectory() { std::filesystem::remove_all(path); }
};

// A socket file at `path`, as a server of the machine leaves one.
void make_socket_file(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

}  // namespace

// Guards against a line that is not UTF-8 JSON, a page cut at its first undecodable byte, a parse
// that takes the run's memory, a decompression bomb that grows until memory runs out, a header
// line past libcurl's limit taken for running out of memory (ending the run), a FIFO, a device or
// a directory read as a page (or read for ever), a redirect to a file URL followed, and an
// overlong URL repeated in its reason; in batch mode, against any of them costing another URL its
// line.
TEST(HostileInputs, EachIsItsUrlsReportOrFailureInBothModes)
{
    LoopbackServer server;
    const std::string good_body = "<title>Fine</title><h1>Fine page</h1>";
    server.serve("/good", http_response(200, good_body));
    const std::string compressed_html = "Content-Type: text/html\r\nContent-Encoding: ";
    server.serve("/gzip-bomb", http_response(200, gzip_bomb(8192), compressed_html + "gzip\r\n"));
    server.serve("/brotli-bomb", http_response(200, brotli_bomb(512), compressed_html + "br\r\n"));
    server.serve("/long-header", http_response(200, good_body,
                                               "X-Before: 1\r\nX-Long: " + std::string(200'000, 'a') +
                                                   "\r\nX-After: 2\r\n"));
    server.serve("/to-file", http_response(302, "", "Location: file:///etc/passwd\r\n"));
    // A bad byte in the middle of each page; the h1 after it must survive.
    const std::string after = "<h1>kept after the bad bytes</h1>";
    const auto with_charset = [](std::string_view charset) {
        return "Content-Type: text/html; charset=" + std::string{charset} + "\r\n";
    };
    const struct {
        const char* path;
        std::string headers;
        std::string body;
    } bad_bytes[] = {
        {"/utf8-header", with_charset("utf-8"), "<title>caf\xE9 \xFF</title>" + after},
        {"/utf8-meta", "", "<meta charset=\"utf-8\"><title>caf\xE9 \xFF</title>" + after},
        {"/undeclared", "", "<title>caf\xE9 \xFF</title>" + after},
        {"/gb2312-on-utf8", "", "<meta charset=\"gb2312\"><title>\xE6\x96\xB0\xE9\x97\xBB \xFF</title>" + after},
        {"/shift-jis", with_charset("shift_jis"), "<title>\x82\xB1\xFF\x82\xF1</title>" + after},
        {"/windows-1252", with_charset("windows-1252"), "<title>a\x81" "b</title>" + after},
        {"/us-ascii", "", "<meta charset=\"us-ascii\"><title>caf\xE9</title>" + after},
    };
    for (const auto& page : bad_bytes) {
        server.serve(page.path, http_response(200, page.body, page.headers));
    }
    server.serve("/dom-heavy", http_response(200, repeated("<p>", (std::size_t{8} << 20) / 3)));
    // One element with that many attributes: 100,000 would take the parser 15 s, 11,000 take
    // it a fifth of a second.
    const auto attributes = [](std::size_t count) {
        std::string names;
        for (std::size_t i = 0; i < count; ++i) {
            names += " a" + std::to_string(i);
        }
        return "<html><body><h1" + names + ">Many attributes</h1></body></html>";
    };
    server.serve("/many-attributes", http_response(200, attributes(100'000)));
    server.serve("/fewer-attributes", http_response(200, attributes(11'000)));

    const ScratchDirectory scratch;
    const std::string fifo = (scratch.path / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket_file = (scratch.path / "socket").string();
    make_socket_file(socket_file);
    const std::string zero_link = (scratch.path / "zero-link").string();
    std::filesystem::create_symlink("/dev/zero", zero_link);
    const std::string regular = "file://" KESTRUM_SOURCE_DIR "/examples/shop-listing.html";
    const std::string long_url = server.url("/" + std::string(70'000, 'x'));

    struct Case {
        std::string url;
        std::string reason;  // a part of the reason; empty: a report
        std::string kind;
        bool in_batch = true;
        std::string h1 = "";  // for a report: its h1, where the page has one
    };
    const std::string kept = "kept after the bad bytes";
    const Case cases[] = {
        {server.url("/utf8-header"), "", "", true, kept},
        {server.url("/utf8-meta"), "", "", true, kept},
        {server.url("/undeclared"), "", "", true, kept},
        {server.url("/gb2312-on-utf8"), "", "", true, kept},
        {server.url("/shift-jis"), "", "", true, kept},
        {server.url("/windows-1252"), "", "", true, kept},
        {server.url("/us-ascii"), "", "", true, kept},
        {server.url("/dom-heavy"), "the page needs more than 268435456 bytes of memory", "too_much_memory"},
        {server.url("/many-attributes"), "the page is too complex to parse", "too_complex"},
        {server.url("/fewer-attributes"), "", "", true, "Many attributes"},
        {server.url("/gzip-bomb"), "the page is larger than 16777216 bytes (--max-page-size)", "too_large"},
        {server.url("/brotli-bomb"), "the page is larger than 16777216 bytes (--max-page-size)", "too_large"},
        {server.url("/long-header"), "a response header is longer than libcurl's 100 KiB limit", "bad_reply"},
        {server.url("/to-file"), "kestrum follows redirects only to http and https URLs, not to file", "scheme"},
        {"file://" + fifo, "not a regular file: a FIFO (named pipe)", "not_a_file"},
        {"file:///dev/zero", "not a regular file: a character device", "not_a_file"},
        {"file://" + zero_link, "not a regular file: a character device", "not_a_file"},
        {"file://" + scratch.path.string(), "not a regular file: a directory", "not_a_file"},
        {"file://" + socket_file, "not a regular file: a socket", "not_a_file"},
        {"file://" + (scratch.path / "missing.html").string(), "Couldn't open file", "not_a_file"},
        {regular, "", ""},
        // In batch mode a line that long is the list reader's to refuse.
        {long_url, "the URL is longer than 65536 bytes", "bad_url", false},
    };
    const std::vector<std::string> bounds{"--max-page-size", "16M", "--max-page-memory", "256M"};
    ProcessOptions bounded;
    bounded.time_limit = 60s;

    std::string list;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 200));
        std::vector<std::string> args = bounds;
        args.push_back(c.url);
        const ProcessResult one = run_kestrum(args, bounded);
        EXPECT_FALSE(one.timed_out);
        if (c.reason.empty()) {
            EXPECT_EQ(one.status, 0) << one.err;
            ASSERT_EQ(report_problem(one.out, c.url), "");
            if (!c.h1.empty()) {
                EXPECT_EQ(nlohmann::json::parse(one.out).value("h1", ""), c.h1);
            }
        } else {
            EXPECT_EQ(one.status, 1);
            EXPECT_EQ(one.out, "");
            const std::string reason = fetch_failure_reason(one.err, c.url);
            EXPECT_NE(reason.find(c.reason), std::string::npos) << one.err.substr(0, 500);
            EXPECT_EQ(reason.find(c.url), std::string::npos) << "the reason repeats the URL";
        }
        if (c.in_batch) {
            list += server.url("/good") + "\n" + c.url + "\n";
        }
    }
    list += server.url("/good") + "\n";

    std::vector<std::string> args = bounds;
    args.insert(args.end(), {"-i", "-", "--allow-file"});
    ProcessOptions batch_options = bounded;
    batch_options.stdin_bytes = list;
    const ProcessResult batch = run_kestrum(args, batch_options);
    EXPECT_FALSE(batch.timed_out);
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.err, "");
    std::vector<nlohmann::json> lines;
    std::vector<std::string> texts;
    for (std::size_t at = 0, end; (end = batch.out.find('\n', at)) != std::string::npos; at = end + 1) {
        texts.push_back(batch.out.substr(at, end + 1 - at));
        lines.push_back(nlohmann::json::parse(batch.out.substr(at, end - at), nullptr, false));
    }
    std::size_t line = 0;
    const auto expect_report = [&](const std::string& url, const std::string& h1 = "") {
        ASSERT_LT(line, lines.size());
        EXPECT_EQ(report_problem(texts[line], url), "");
        if (!h1.empty()) {
            EXPECT_EQ(lines[line].value("h1", ""), h1);
        }
        ++line;
    };
    for (const Case& c : cases) {
        if (!c.in_batch) {
            continue;
        }
        SCOPED_TRACE(c.url);
        expect_report(server.url("/good"));
        if (c.reason.empty()) {
            expect_report(c.url, c.h1);
            continue;
        }
        ASSERT_LT(line, lines.size());
        EXPECT_EQ(lines[line].value("url", ""), c.url);
        EXPECT_NE(lines[line].value("error", "").find(c.reason), std::string::npos) << lines[line];
        EXPECT_EQ(lines[line].value("error_kind", ""), c.kind);
        ++line;
    }
    expect_report(server.url("/good"));
    EXPECT_EQ(line, lines.size());
}

// Guards against a list from the web reading the machine's files or holding the run on a FIFO:
// without --allow-file, batch mode reads no file URL, whatever it names, and says which option
// would let it.
TEST(HostileInputs, BatchModeReadsFileUrlsOnlyWhenAsked)
{
    const ScratchDirectory scratch;
    const std::string fifo = (scratch.path / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string regular = "file://" KESTRUM_SOURCE_DIR "/examples/shop-listing.html";
    const std::vector<std::string> urls{regular, "FILE://" + fifo, "file:///etc/passwd"};
    std::string list;
    for (const std::string& url : urls) {
        list += url + "\n";
    }
    ProcessOptions options;
    options.stdin_bytes = list;
    options.time_limit = 30s;
    const ProcessResult run = run_kestrum({"-i", "-"}, options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1);
    std::size_t at = 0;
    for (const std::string& url : urls) {
        const std::size_t end = run.out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(at, end - at),
                  nlohmann::ordered_json({{"url", url},
                                  {"error", "kestrum reads the file URLs of a list only with --allow-file"},
                                  {"error_kind", "scheme"}})
                      .dump());
        at = end + 1;
    }
    EXPECT_EQ(at, run.out.size());

    // With it, a regular file's line is its one-URL report.
    options.stdin_bytes = regular + "\n";
    const ProcessResult allowed = run_kestrum({"-i", "-", "--allow-file"}, options);
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(allowed.out, run_kestrum({regular}).out);
}

namespace {

// Each record as one gzip member, as crawlers write them.
std::string members_of(const std::vector<std::string>& records)
{
    std::string file;
    for (const std::string& record : records) {
        file += gzipped(record);
    }
    return file;
}

std::string flipped(std::string bytes, std::size_t from, std::size_t count)
{
    for (std::size_t i = from; i < from + count; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    }
    return bytes;
}

}  // namespace

// Guards against an archive that crashes or holds the run, a line that is not strict UTF-8 JSON
// or lacks where its record is, a damaged record that costs the records after it their lines,
// and one that goes untold: each archive gives the lines of its records in order (the damaged
// ones with their URIs, a report or an error line each), counts on standard error what has no
// URI to tell, and ends.
TEST(HostileInputs, EachArchiveIsItsRecordsLinesAndCounts)
{
    using namespace std::string_literals;
    const std::string page = "<title>Fine</title><h1>Fine record</h1>";
    const std::string one = archived_response("http://example.test/one", page);
    const std::string two = archived_response("http://example.test/two", page);
    // The record with a Content-Length that is `by` bytes off the block's true length.
    const auto length_off_by = [&](std::string_view uri, long long by) {
        const auto block = static_cast<long long>(("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"s + page).size());
        return archived_response(uri, page, "", "Content-Length: " + std::to_string(block + by) + "\r\n");
    };
    const std::string cut = archived_response("http://example.test/cut", repeated(page, 100));
    const std::string big_three = archived_response("http://example.test/three", repeated(page, 5000));
    std::string cut_stream = gzipped(one + two + big_three);
    cut_stream.resize(cut_stream.size() - 100);
    const std::string nul_uri = "http://example.test/a\0b"s;
    const std::string headless = gzipped(archived_response("http://example.test/headless", page));
    const std::string unreadable = gzipped(archived_response("http://example.test/unreadable", page));

    struct Line {
        std::string url;
        std::string kind;  // of an error line; empty: a report
    };
    struct Case {
        std::string name;
        std::string archive;
        std::vector<Line> lines;
        std::string counted = "";  // a part of standard error; empty: nothing there
        int status = 1;
    };
    const Line first{"http://example.test/one", ""};
    const Line last{"http://example.test/two", ""};
    const Case cases[] = {
        {"a record the file's end cuts", one + cut.substr(0, cut.size() - 400), {first, {"http://example.test/cut", "truncated"}}},
        {"a gzip stream the file's end cuts", cut_stream, {first, last, {"http://example.test/three", "truncated"}}},
        {"a Content-Length too long", one + length_off_by("http://example.test/long", 50) + two,
         {first, {"http://example.test/long", "bad_record"}, last}},
        {"a Content-Length too short", one + length_off_by("http://example.test/short", -50) + two,
         {first, {"http://example.test/short", "bad_record"}, last}},
        {"a Content-Length too long, gzip", members_of({one, length_off_by("http://example.test/long", 50), two}),
         {first, {"http://example.test/long", "bad_record"}, last}},
        {"a Content-Length too short, gzip", members_of({one, length_off_by("http://example.test/short", -50), two}),
         {first, {"http://example.test/short", "bad_record"}, last}},
        {"a Content-Length past the end of the file", members_of({one, length_off_by("http://example.test/far", 1LL << 40)}),
         {first, {"http://example.test/far", "truncated"}}},
        {"not a web archive", "<html><title>a page</title></html>\n", {}, "is not a web archive (WARC)", 2},
        {"a gzip file of something else", gzipped(repeated("not an archive\n", 1000)), {}, "is not a web archive (WARC)", 2},
        {"a record head line of 10 MB",
         one + archived_response("http://example.test/long-line", page, "", "X-Long: " + std::string(10'000'000, 'a') + "\r\n") + two,
         {first, {"http://example.test/long-line", "bad_record"}, last}},
        {"a record head that never ends",
         one + "WARC/1.0\r\nWARC-Type: response\r\nWARC-Target-URI: http://example.test/endless\r\n" + repeated("X: y\r\n", 5'000'000),
         {first, {"http://example.test/endless", "bad_record"}}},
        {"NUL bytes in a target URI, a payload and between records",
         one + archived_response(nul_uri, "<title>a\0b</title>"s) + std::string(64, '\0') + two,
         {first, {nul_uri, ""}, last}, "1 damaged without a target URI", 0},
        {"a target URI that is not UTF-8", one + archived_response("http://example.test/caf\xE9", page) + two,
         {first, {"http://example.test/caf\xE9", ""}, last}, "", 0},
        {"chunks that never end", one + archived_response("http://example.test/chunks", "ffffffffffff\r\n" + repeated(page, 1000),
                                                          "Transfer-Encoding: chunked\r\n") + two,
         {first, {"http://example.test/chunks", ""}, last}, "", 0},
        {"a gzip bomb as the payload's Content-Encoding",
         one + archived_response("http://example.test/bomb", gzip_bomb(8192), "Content-Encoding: gzip\r\n") + two,
         {first, {"http://example.test/bomb", "too_large"}, last}},
        {"a record larger than --max-page-size", one + archived_response("http://example.test/big", repeated(page, 500'000)) + two,
         {first, {"http://example.test/big", "too_large"}, last}},
        {"gzip members damaged from their start", gzipped(one) + flipped(headless, 0, 1) + flipped(unreadable, 12, 4) + gzipped(two),
         {first, {"http://example.test/headless", "bad_record"}, last}, "1 damaged without a target URI"},
    };
    const ScratchDirectory scratch;
    ProcessOptions bounded;
    bounded.time_limit = 60s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (scratch.path / "archive.warc").string();
        write_file(path, c.archive);
        for (const bool http_info : {false, true}) {
            SCOPED_TRACE(http_info ? "--http-info" : "");
            std::vector<std::string> args{"--warc", path, "--no-progress", "--max-page-size", "16M", "--max-page-memory", "256M"};
            if (http_info) {
                args.push_back("--http-info");
            }
            const ProcessResult run = run_kestrum(args, bounded);
            EXPECT_FALSE(run.timed_out);
            EXPECT_EQ(run.status, c.status) << run.err;
            if (c.counted.empty()) {
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_NE(run.err.find(c.counted), std::string::npos) << run.err;
            }
            // Each line in turn; the first that is wrong ends this run's checks.
            const auto check_lines = [&] {
                std::size_t at = 0;
                for (const Line& expected : c.lines) {
                    SCOPED_TRACE(expected.url.substr(0, 100));
                    const std::size_t end = run.out.find('\n', at);
                    ASSERT_NE(end, std::string::npos) << run.out.substr(0, 2000);
                    const std::string text = run.out.substr(at, end + 1 - at);
                    at = end + 1;
                    if (expected.kind.empty()) {
                        ASSERT_EQ(report_problem(text, expected.url), "") << text.substr(0, 500);
                    } else {
                        ASSERT_EQ(error_line_problem(text, expected.url), "") << text.substr(0, 500);
                        EXPECT_EQ(nlohmann::json::parse(text).at("error_kind"), expected.kind) << text.substr(0, 500);
                    }
                    EXPECT_EQ(nlohmann::json::parse(text).contains("warc"), http_info) << text.substr(0, 500);
                }
                EXPECT_EQ(at, run.out.size()) << run.out.substr(at, 500);
            };
            check_lines();
        }
    }
}
