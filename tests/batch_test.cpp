// Batch mode as a user runs it: a list of URLs in (a file or standard input), one line per URL
// out, against the loopback server with good pages and bad servers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "list.h"
#include "bounded_process.h"
#include "loopback_server.h"
#include "run_process.h"
#include "sanitizers.h"
#include "test_bytes.h"


namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// kestrum -i - ARGS with the list on standard input.
ProcessResult run_list(const std::string& list, std::vector<std::string> args = {}, ProcessOptions options = {})
{
    args.insert(args.begin(), {"-i", "-"});
    options.stdin_bytes = list;
    return run_kestrum(args, options);
}

// The lines of the output; a piece after the last newline is a line too (a cut one, which the
// checks then reject).
std::vector<std::string> lines_of(const std::string& out)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
        lines.push_back(out.substr(start, end + 1 - start));
        start = end + 1;
    }
    if (start < out.size()) {
        lines.push_back(out.substr(start));
    }
    return lines;
}

// The line as JSON, or a null value when it is not one whole JSON line.
json parsed(const std::string& line)
{
    if (!line.ends_with('\n')) {
        return nullptr;
    }
    return json::parse(line, nullptr, false);
}

// The rows a terminal shows once it has received these bytes: a carriage return goes back to the
// start of the row, "\x1b[K" clears the row from there on, a newline goes down a row.
std::vector<std::string> screen_rows(std::string_view received)
{
    std::vector<std::string> rows(1);
    std::size_t column = 0;
    while (!received.empty()) {
        if (received.starts_with("\x1b[K")) {
            rows.back().resize(std::min(column, rows.back().size()));
            received.remove_prefix(3);
            continue;
        }
        const char c = received.front();
        received.remove_prefix(1);
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows.emplace_back();
        } else {
            std::string& row = rows.back();
            row.resize(std::max(row.size(), column + 1), ' ');
            row[column++] = c;
        }
    }
    return rows;
}

// A server on 127.0.0.1 of one reply that is not sent before the test lets it go: it takes one
// connection, reads the request and holds the reply until release().
struct HeldReply {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    std::promise<void> let_go;
    bool released = false;
    std::thread thread;

    explicit HeldReply(std::string reply)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
        thread = std::thread{[this, reply = std::move(reply), go = let_go.get_future()] {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;  // the test ended without a request
            }
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(got));
            }
            go.wait();
            for (std::string_view left = reply; !left.empty();) {
                const ssize_t sent = ::send(connection, left.data(), left.size(), MSG_NOSIGNAL);
                if (sent <= 0) {
                    break;
                }
                left.remove_prefix(static_cast<std::size_t>(sent));
            }
            ::close(connection);
        }};
    }
    ~HeldReply()
    {
        release();
        ::shutdown(listener, SHUT_RDWR);  // an accept still waiting gives up
        thread.join();
        ::close(listener);
    }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;

    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port) + std::string{path}; }
    void release()
    {
        if (!released) {
            let_go.set_value();
            released = true;
        }
    }
};

// Waits until the server has had `count` requests (at most a minute); how many it has had.
std::size_t await_requests(const LoopbackServer& server, std::size_t count)
{
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    std::size_t seen = server.requests().size();
    while (seen < count && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
        seen = server.requests().size();
    }
    return seen;
}

}  // namespace

// Guards against a list line taken for a URL that is none, and a URL changed on the way in.
TEST(BatchList, EachLineIsAUrlAsWrittenOrNothing)
{
    struct Case {
        std::string line;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"http://a.example/", "http://a.example/"},
        {"http://a.example/\r", "http://a.example/"},
        {"http://a.example/\r\r", "http://a.example/\r"},
        {"  http://a.example/ ", "http://a.example/"},
        {"\t http://a.example/\t \r", "http://a.example/"},
        {"http://a.example/\r ", "http://a.example/\r"},
        {"http://a.example/#part", "http://a.example/#part"},
        {"", std::nullopt},
        {"\r", std::nullopt},
        {" \t \r", std::nullopt},
        {"\v\f", std::nullopt},
        {"# a comment", std::nullopt},
        {"#http://a.example/", std::nullopt},
        {" #not a comment", "#not a comment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto url = url_of_line(c.line);
        EXPECT_EQ(url ? std::optional<std::string>{std::string{*url}} : std::nullopt, c.url);
    }
}

// Guards against the reader taking a line otherwise than url_of_line does when the list comes in
// pieces (a byte order mark or a line split between reads), a line past the bound taken as a URL
// or one within it refused, a cut that splits a character, and the meter's count disagreeing.
TEST(BatchList, TheReaderTakesEveryLineAsUrlOfLineWhateverThePieces)
{
    const std::string marker = "\xE2\x80\xA6[cut]";
    const std::string at_bound = "http://a.example/" + std::string(max_url_length - 17, 'x');
    struct Expected {
        std::string url;
        bool too_long = false;
    };
    struct Case {
        const char* name;
        std::string list;
        std::vector<Expected> entries;
    };
    const Case cases[] = {
        {"a byte order mark, blanks, comments, no newline at the end",
         "\xEF\xBB\xBF# list\n \thttp://a/ \r\n\n#x\nhttp://b/", {{"http://a/"}, {"http://b/"}}},
        {"a byte order mark alone on the first line", "\xEF\xBB\xBF\nhttp://a/\n", {{"http://a/"}}},
        {"the start of a mark is no mark", "\xEF\xBBhttp://a/\n", {{"\xEF\xBBhttp://a/"}}},
        {"a mark after the start is kept", "http://a/\n\xEF\xBB\xBFhttp://b/\n", {{"http://a/"}, {"\xEF\xBB\xBFhttp://b/"}}},
        {"a URL of exactly the bound", at_bound + "\n", {{at_bound}}},
        {"blanks and a carriage return past the bound",
         "  " + at_bound + std::string(100000, ' ') + "\t\r\nhttp://b/\n", {{at_bound}, {"http://b/"}}},
        {"one byte past the bound", at_bound + "y\nhttp://b/\n", {{at_bound + marker, true}, {"http://b/"}}},
        {"a carriage return past the bound that does not end the line", at_bound + "\r \n",
         {{at_bound + marker, true}}},
        {"long blank lines and a long comment",
         std::string(200000, ' ') + "\n" + std::string(100000, '\v') + "\n#" + std::string(200000, 'x') + "\n", {}},
        {"a cut inside a two-byte character", "http://a/" + repeated("\xC3\xA9", 40000) + "\n",
         {{"http://a/" + repeated("\xC3\xA9", (max_url_length - 9) / 2) + marker, true}}},
    };
    const TestDirectory scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}, c.list.size()}) {
            SCOPED_TRACE("pieces of " + std::to_string(size));
            ListLines lines;
            std::vector<ListEntry> got;
            for (std::size_t at = 0; at < c.list.size() + size; at += size) {
                if (at >= c.list.size()) {
                    lines.end();
                } else {
                    lines.add(std::string_view{c.list}.substr(at, size));
                }
                while (auto entry = lines.next()) {
                    got.push_back(std::move(*entry));
                }
            }
            ASSERT_EQ(got.size(), c.entries.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_TRUE(got[i].url == c.entries[i].url) << got[i].url.size() << " bytes: " << got[i].url.substr(0, 40);
                ASSERT_EQ(got[i].failure.has_value(), c.entries[i].too_long);
                if (got[i].failure) {
                    EXPECT_EQ(got[i].failure->kind, ErrorKind::bad_url);
                    EXPECT_EQ(got[i].failure->reason, "URL longer than 65536 bytes");
                }
            }
        }
        const std::string path = (scratch.path / "list.txt").string();
        write_file(path, c.list);
        const int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        EXPECT_EQ(count_urls(input, -1), c.entries.size());
        ::close(input);
    }
}

// Guards against a batch line that differs by a byte from the report of the same page in one-URL
// mode (charset, options, http info), against lines out of input order, and against a page lost
// or given twice with --unordered.
TEST(BatchCorpus, EveryPageGivesItsOneUrlReportInInputOrderAndUnordered)
{
    const std::filesystem::path corpus = KESTRUM_SOURCE_DIR "/../shared/corpus";
    if (!std::filesystem::is_directory(corpus)) {
        GTEST_SKIP() << "no page corpus at " << corpus << " (the shared folder beside the checkout)";
    }
    LoopbackServer server;
    const std::vector<std::string> urls = served_and_saved(server, corpus);
    ASSERT_GE(urls.size(), 2U);
    // Every URL twice, in an order unlike the directory's.
    std::vector<std::string> list = urls;
    list.insert(list.end(), urls.rbegin(), urls.rend());
    std::shuffle(list.begin(), list.end(), std::mt19937{14});

    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{}, {"--http-info"}, {"--products=auto", "--http-info"}}) {
        SCOPED_TRACE(flags.empty() ? "no options" : flags.front());
        std::map<std::string, std::string> report;
        for (const std::string& url : urls) {
            std::vector<std::string> args = flags;
            args.push_back(url);
            const ProcessResult one = run_kestrum(args);
            ASSERT_EQ(one.status, 0) << url << "\n" << one.err;
            report[url] = one.out;
        }
        std::string expected;
        std::vector<std::string> expected_lines;
        for (const std::string& url : list) {
            expected += report[url];
            expected_lines.push_back(report[url]);
        }

        // The list holds file URLs, which batch mode reads only when asked.
        std::vector<std::string> batch_flags = flags;
        batch_flags.push_back("--allow-file");
        const ProcessResult ordered = run_list(list_of(list), batch_flags);
        EXPECT_EQ(ordered.status, 0) << ordered.err;
        EXPECT_EQ(ordered.err, "");
        EXPECT_TRUE(ordered.out == expected) << "the batch output differs from the one-URL reports in list order";

        std::vector<std::string> unordered_flags = batch_flags;
        unordered_flags.push_back("--unordered");
        const ProcessResult unordered = run_list(list_of(list), unordered_flags);
        EXPECT_EQ(unordered.status, 0) << unordered.err;
        std::vector<std::string> got = lines_of(unordered.out);
        std::ranges::sort(got);
        std::ranges::sort(expected_lines);
        EXPECT_TRUE(got == expected_lines) << "the --unordered lines are not the one-URL reports";
    }
}

// Guards against a line missing, added, cut or wrong for a bad list or a bad server, a failure
// that is not an error line, an error line without its reason, and a wrong exit status; each run
// must end well within its time limit.
TEST(BatchFaults, EveryUrlOfABadListOrServerGetsTheRightLine)
{
    LoopbackServer server;
    const std::string page_body = "<title>Fine</title><h1>Fine page</h1>";
    server.serve("/page", keep_alive_response(200, page_body));
    server.serve("/missing", keep_alive_response(404, "<title>Not here</title>"));
    CannedReply never;
    never.hang = true;
    server.serve("/never", never);
    CannedReply reset{{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", repeated("<p>part</p>", 500)}};
    reset.reset = true;
    server.serve("/reset", reset);
    server.serve("/loop", http_response(302, "", "Location: /loop\r\n"));
    CannedReply endless{{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", repeated("<p>more</p>", 6000)}};
    endless.repeat_last = std::numeric_limits<std::size_t>::max();
    server.serve("/endless", endless);
    // 1 GiB: a 64 KiB piece 16,384 times.
    CannedReply huge{{"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", std::string(65536, 'x')}};
    huge.repeat_last = 16383;
    server.serve("/huge", huge);
    const std::string port = std::to_string(server.port());
    server.serve("/to-gopher", http_response(302, "", "Location: gopher://127.0.0.1:" + port + "/x\r\n"));
    server.serve("/to-dict", http_response(302, "", "Location: dict://127.0.0.1:" + port + "/d:word\r\n"));
    server.serve("/gzip", http_response(200, gzipped(page_body), "Content-Encoding: gzip\r\n"));
    server.serve("/bad-gzip",
                 http_response(200, "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + repeated("garbage", 20),
                               "Content-Encoding: gzip\r\n"));
    const std::string page = server.url("/page");

    struct Expected {
        std::string url;
        std::string error;  // a part of the error line's reason; empty: a report of the page
        std::string kind = "";  // the error line's error_kind
    };
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> args;
        std::vector<Expected> lines;
        int status;
        bool bounded_memory = false;
    };
    const std::string long_line = server.url("/") + std::string(std::size_t{1} << 20, 'x');
    const std::string gopher = "gopher://127.0.0.1:" + port;
    const std::string dict = "dict://127.0.0.1:" + port;
    const Case cases[] = {
        {"empty input", "", {}, {}, 0},
        {"only comments and blank lines", "# pages\n\n   \n\t\r\n#" + page + "\n", {}, {}, 0},
        {"CRLF line ends, no newline at the end", page + "\r\n" + server.url("/missing") + "\r\n" + page,
         {}, {{page, ""}, {server.url("/missing"), ""}, {page, ""}}, 0},
        {"a byte order mark, and spaces and tabs around the URLs", "\xEF\xBB\xBF  " + page + " \t\r\n\t" + page + "\n", {},
         {{page, ""}, {page, ""}}, 0},
        {"a line with a NUL byte", server.url("/a") + std::string{"\0b\n", 3} + page + "\n", {},
         {{server.url("/a") + std::string{"\0b", 2},
           "the control byte \\x00 at byte " + std::to_string(server.url("/a").size() + 1), "bad_url"},
          {page, ""}},
         1},
        {"a 1 MB line", long_line + "\n" + page + "\n", {},
         {{long_line.substr(0, 65536) + "\xE2\x80\xA6[cut]", "URL longer than 65536 bytes", "bad_url"}, {page, ""}}, 1},
        {"a URL with a space", server.url("/a page") + "\n" + page + "\n", {},
         {{server.url("/a page"), "URL", "bad_url"}, {page, ""}}, 1},
        {"a URL with a control byte", server.url("/a\x01page") + "\n" + page + "\n", {},
         {{server.url("/a\x01page"), "the control byte \\x01 at byte 25", "bad_url"}, {page, ""}}, 1},
        {"a URL whose bytes are not UTF-8 (a report, then an error line)",
         server.url("/caf\xe9") + "\n" + gopher + "/caf\xe9\n", {},
         {{server.url("/caf%E9"), ""}, {gopher + "/caf%E9", "only http, https and file URLs, not gopher", "scheme"}},
         1},
        {"a server that never answers", page + "\n" + server.url("/never") + "\n" + page + "\n", {"--timeout", "0.5"},
         {{page, ""}, {server.url("/never"), "timed out", "timeout"}, {page, ""}}, 1},
        {"a reset in the middle of the body", server.url("/reset") + "\n" + page + "\n", {},
         {{server.url("/reset"), "reset", "cut"}, {page, ""}}, 1},
        {"a redirect loop", server.url("/loop") + "\n" + page + "\n", {},
         {{server.url("/loop"), "Maximum (30) redirects followed", "too_many_redirects"}, {page, ""}}, 1},
        {"an endless body", server.url("/endless") + "\n" + page + "\n", {"--max-page-size", "1000000"},
         {{server.url("/endless"), "the page is larger than 1000000 bytes", "too_large"}, {page, ""}}, 1},
        {"gopher and dict URLs, and redirects to them",
         gopher + "/x\n" + dict + "/d:word\n" + server.url("/to-gopher") + "\n" + server.url("/to-dict") + "\n",
         {},
         {{gopher + "/x", "kestrum fetches only http, https and file URLs, not gopher", "scheme"},
          {dict + "/d:word", "kestrum fetches only http, https and file URLs, not dict", "scheme"},
          {server.url("/to-gopher"), "kestrum follows redirects only to http and https URLs, not to gopher", "scheme"},
          {server.url("/to-dict"), "kestrum follows redirects only to http and https URLs, not to dict", "scheme"}},
         1},
        {"a gzip-encoded page and a broken gzip stream", server.url("/gzip") + "\n" + server.url("/bad-gzip") + "\n",
         {}, {{server.url("/gzip"), ""}, {server.url("/bad-gzip"), "unencoding", "bad_reply"}}, 1},
        {"a 1 GiB page among small ones", page + "\n" + server.url("/huge") + "\n" + page + "\n", {},
         {{page, ""}, {server.url("/huge"), "the page is larger than 67108864 bytes", "too_large"}, {page, ""}}, 1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.time_limit = 60s;
        const ProcessResult run = run_list(c.list, c.args, options);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), c.lines.size()) << run.out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            const json line = parsed(lines[i]);
            ASSERT_TRUE(line.is_object());
            EXPECT_EQ(line.value("url", ""), c.lines[i].url);
            if (c.lines[i].error.empty()) {
                EXPECT_FALSE(line.contains("error"));
                EXPECT_TRUE(line.contains("title"));
            } else {
                // Exactly the three members, in that order.
                EXPECT_TRUE(lines[i].starts_with("{\"url\":")) << lines[i];
                EXPECT_NE(lines[i].find("\",\"error\":"), std::string::npos) << lines[i];
                EXPECT_TRUE(lines[i].ends_with(",\"error_kind\":\"" + c.lines[i].kind + "\"}\n")) << lines[i];
                EXPECT_EQ(line.size(), 3U);
                EXPECT_NE(line.value("error", "").find(c.lines[i].error), std::string::npos);
            }
        }
#ifndef KESTRUM_UNDER_SANITIZER
        if (c.bounded_memory) {
            EXPECT_LT(run.peak_rss_kib, 400 * 1024) << "the huge page was held in memory";
        }
#endif
    }
    // The gzip page's report is that of the same page sent plain.
    const ProcessResult gzip_one = run_kestrum({server.url("/gzip")});
    const ProcessResult plain_one = run_kestrum({page});
    EXPECT_EQ(parsed(gzip_one.out).value("h1", ""), "Fine page");
    EXPECT_EQ(gzip_one.out.substr(gzip_one.out.find(",\"title\"")), plain_one.out.substr(plain_one.out.find(",\"title\"")));
}

// Guards against an input file that is missing or unreadable being taken for an empty list, and
// against a usage error that says nothing of which file.
TEST(BatchFaults, AnInputFileThatCannotBeReadIsAUsageError)
{
    const TestDirectory scratch;
    struct Case {
        const char* name;
        std::string path;
        std::string complaint;
    };
    const Case cases[] = {
        {"a missing file", (scratch.path / "missing.txt").string(), "No such file or directory"},
        {"a directory", scratch.path.string(), "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult run = run_kestrum({"-i", c.path});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "kestrum: cannot read the input file '" + c.path + "': " + c.complaint + "\n");
    }
    // A file is read as standard input is.
    LoopbackServer server;
    server.serve("/page", keep_alive_response(200, "<title>T</title>"));
    const std::string list = (scratch.path / "urls.txt").string();
    write_file(list, "# two pages\n" + server.url("/page") + "\n" + server.url("/page") + "\n");
    const ProcessResult run = run_kestrum({"--input-file", list});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(lines_of(run.out).size(), 2U);
    EXPECT_EQ(parsed(lines_of(run.out)[1]).value("title", ""), "T");
}

// Guards against a long list that opens more connections to one host than --parallel-host
// allows, loses or reorders a line, or needs memory in proportion to its length.
TEST(BatchScale, TenThousandUrlsToOneHostOverOneConnection)
{
    LoopbackServer server;
    server.serve_prefix("/n/", keep_alive_response(200, "<title>Numbered</title>" + repeated("<p>text</p>", 100)));
    const auto numbered = [&](std::size_t count) {
        std::vector<std::string> urls;
        for (std::size_t i = 0; i < count; ++i) {
            urls.push_back(server.url("/n/" + std::to_string(i)));
        }
        return urls;
    };
    const std::vector<std::string> thousand = numbered(1000);
    const std::vector<std::string> ten_thousand = numbered(10000);
    ProcessOptions options;
    options.time_limit = 300s;
    const ProcessResult small = run_list(list_of(thousand), {"--parallel-host", "1"}, options);
    const ProcessResult large = run_list(list_of(ten_thousand), {"--parallel-host", "1"}, options);
    EXPECT_EQ(server.most_connections_at_once(), 1);
    EXPECT_EQ(server.requests().size(), 11000U);
    for (const auto* run : {&small, &large}) {
        EXPECT_FALSE(run->timed_out);
        EXPECT_EQ(run->status, 0) << run->err;
    }
    const std::vector<std::string> lines = lines_of(large.out);
    ASSERT_EQ(lines.size(), ten_thousand.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json line = parsed(lines[i]);
        ASSERT_TRUE(line.is_object()) << lines[i];
        ASSERT_EQ(line.value("url", ""), ten_thousand[i]);
        ASSERT_EQ(line.value("title", ""), "Numbered");
    }
#ifndef KESTRUM_UNDER_SANITIZER
    EXPECT_LT(large.peak_rss_kib, small.peak_rss_kib * 5 / 4 + 4096)
        << "10,000 URLs took " << large.peak_rss_kib << " KiB, 1,000 took " << small.peak_rss_kib << " KiB";
#endif
}

// What a run with KESTRUM_BATCH_STATS said of its held lines on standard error.
struct HeldReport {
    std::size_t most_held = 0;
    std::size_t spilled = 0;
    std::string spill_error;
};

std::optional<HeldReport> held_report(const std::string& err)
{
    static const std::regex line{"kestrum batch: most_held=([0-9]+) spilled=([0-9]+) spill_error=([^\n]*)\n"};
    std::smatch found;
    if (!std::regex_search(err, found, line)) {
        return std::nullopt;
    }
    return HeldReport{std::stoul(found[1].str()), std::stoul(found[2].str()), found[3].str()};
}

// Guards against a slow page at the head of the list holding back the transfers behind it in
// list order, lines written out of order once it comes, lines past the memory bound kept in
// memory rather than set aside in the temporary file (or that file left behind with a name), and
// a temporary file that cannot be made or written failing the run or losing a line. The slow reply
// is held until the test lets it go, so whatever the server sees meanwhile was asked for while
// the first line could not be written; and with --parallel 2 (16 URLs per transfer in the work
// at once) the last of the fast requests means at least fast_count - 30 lines were made and held.
TEST(BatchOrder, ASlowPageHoldsBackTheOutputButNotTheWork)
{
    const std::size_t fast_count = 200;
    const std::size_t window = 32;
    const std::size_t least_held = fast_count + 1 - (window - 1);
    struct Case {
        const char* name;
        bool ordered;
        std::string held_memory;  // KESTRUM_HELD_MEMORY; empty: the default
        bool unmakeable_file;      // TMPDIR names no directory
        std::optional<std::uint64_t> file_size_limit;
        std::size_t requests_while_held;
        std::string spill_error;  // empty: the file was usable or not needed
    };
    const Case cases[] = {
        {"in list order, held in memory", true, "", false, std::nullopt, fast_count, ""},
        {"in list order, past a 2000-byte bound", true, "2000", false, std::nullopt, fast_count, ""},
        {"--unordered", false, "0", false, std::nullopt, fast_count, ""},
        // Once the file fails the lines ahead fall to twice the window: at least one line past
        // the window is asked for, and that needs a line held, which the bound sends to the file.
        {"a temporary directory that does not exist", true, "0", true, std::nullopt, window, "No such file or directory"},
        // A line part-written, then no more room (one byte: ThreadSanitizer writes a file of its
        // own at the start and stands a short write, not none).
        {"a file size limit of one byte", true, "0", false, std::uint64_t{1}, window, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.serve_prefix("/fast/", keep_alive_response(200, "<title>Fast</title>"));
        HeldReply slow{http_response(200, "<title>Slow</title>")};
        std::vector<std::string> list{slow.url("/slow")};
        for (std::size_t i = 0; i < fast_count; ++i) {
            list.push_back(server.url("/fast/" + std::to_string(i)));
        }
        const TestDirectory scratch;
        const std::string list_path = (scratch.path / "urls.txt").string();
        write_file(list_path, list_of(list));
        // A time-out far past the test's wait, so that only the test ends the slow reply.
        BoundedRun bounded{
            {"kestrum", "-i", list_path, "--parallel", "2", "--timeout", "600"}, {"KESTRUM_BATCH_STATS=1"}, std::nullopt};
        if (!c.ordered) {
            bounded.argv.push_back("--unordered");
        }
        if (!c.held_memory.empty()) {
            bounded.environment.push_back("KESTRUM_HELD_MEMORY=" + c.held_memory);
        }
        bounded.environment.push_back("TMPDIR=" + (scratch.path / (c.unmakeable_file ? "missing" : "")).string());
        bounded.file_size_limit = c.file_size_limit;
        bounded.time_limit = 300s;
        auto run = std::async(std::launch::async, [&] { return run_bounded(KESTRUM_BINARY, bounded); });
        EXPECT_GE(await_requests(server, c.requests_while_held), c.requests_while_held)
            << "the transfers behind the slow page waited for it";
        // Whatever the run has set aside meanwhile has no name in the directory.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator{scratch.path}, {}), 1);
        slow.release();
        const BoundedResult result = run.get();
        EXPECT_FALSE(result.timed_out) << describe(result);
        EXPECT_EQ(result.status, 0) << describe(result);
        const std::vector<std::string> lines = lines_of(result.out);
        ASSERT_EQ(lines.size(), list.size());
        std::size_t shortest = std::numeric_limits<std::size_t>::max();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            shortest = std::min(shortest, lines[i].size());
            if (c.ordered) {
                ASSERT_EQ(parsed(lines[i]).value("url", ""), list[i]);
            }
        }
        const std::optional<HeldReport> report = held_report(result.err);
        ASSERT_TRUE(report) << result.err;
        EXPECT_EQ(std::ranges::count(lines, true, [](const std::string& line) { return parsed(line).contains("error"); }), 0);
        if (!c.ordered) {
            EXPECT_EQ(parsed(lines.front()).value("title", ""), "Fast");
            EXPECT_EQ(report->most_held, 0U);
            EXPECT_EQ(report->spilled, 0U);
        } else if (c.spill_error.empty()) {
            EXPECT_GE(report->most_held, least_held);
            // In memory at once: at most as many lines as the bound has room for.
            const std::size_t fit = c.held_memory.empty() ? least_held : std::stoul(c.held_memory) / shortest;
            EXPECT_GE(report->spilled + fit, least_held) << "lines past the memory bound stayed in memory";
            EXPECT_EQ(report->spilled == 0, c.held_memory.empty()) << "lines went to the file within the bound";
        } else {
            EXPECT_EQ(report->spilled, 0U);
            EXPECT_NE(result.err.find("kestrum: warning: cannot set lines aside in a temporary file (" + c.spill_error),
                      std::string::npos)
                << result.err;
        }
        EXPECT_EQ(report->spill_error, c.spill_error.empty() ? "none" : c.spill_error);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator{scratch.path}, {}), 1);
    }
}

// Guards against --retry that retries an HTTP answer, gives up before its count, or does not
// retry a transfer that was cut or refused an answer; in one-URL mode and batch mode alike, as
// both take the same rules.
TEST(Retry, OnlyTransfersThatBrokeAreTriedAgainInBothModes)
{
    LoopbackServer server;
    CannedReply reset{{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "<title>cut"}};
    reset.reset = true;
    const CannedReply nothing{{}, {}};
    const CannedReply good{{http_response(200, "<title>At last</title>")}, {}};
    struct Case {
        const char* name;
        std::vector<CannedReply> replies;
        std::string retry;
        std::size_t requests;
        std::string title;  // empty: a failed download
    };
    const Case cases[] = {
        {"broken twice, two retries", {nothing, reset, good}, "2", 3, "At last"},
        {"broken twice, one retry", {nothing, reset, good}, "1", 2, ""},
        {"broken once, no retry", {reset, good}, "0", 1, ""},
        {"an HTTP error answer", {{{http_response(500, "<title>Oops</title>")}, {}}, good}, "3", 1, "Oops"},
    };
    int serial = 0;
    for (const bool batch : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string{c.name} + (batch ? ", batch mode" : ", one URL"));
            const std::string path = "/flaky" + std::to_string(serial++);
            server.serve_in_turn(path, c.replies);
            const std::string url = server.url(path);
            const ProcessResult run =
                batch ? run_list(url + "\n", {"--retry", c.retry}) : run_kestrum({"--retry", c.retry, url});
            EXPECT_EQ(run.status, c.title.empty() ? 1 : 0) << run.err;
            if (batch || !c.title.empty()) {
                const json line = parsed(run.out);
                ASSERT_TRUE(line.is_object()) << run.out;
                EXPECT_EQ(line.contains("error"), c.title.empty());
                EXPECT_EQ(line.value("title", ""), c.title);
            } else {
                EXPECT_NE(fetch_failure_reason(run.err, url), "") << run.err;
            }
            const auto requests = server.requests();
            EXPECT_EQ(std::ranges::count_if(requests, [&](const std::string& head) {
                          return head.starts_with("GET " + path + " ");
                      }),
                      static_cast<std::ptrdiff_t>(c.requests));
        }
    }
}

// Guards against a host at its --parallel-host limit holding back the URLs of other hosts behind
// its own, and against more transfers to one host than the limit allows.
TEST(BatchHosts, AFullHostHoldsBackNoOtherHost)
{
    LoopbackServer slow_host;
    // Over one kept connection, so that the connections the server counts are the transfers.
    CannedReply slow = chunked_delivery(
        keep_alive_response(200, "<title>Slow</title>" + repeated(" ", 100)).pieces.front(), 60, 300ms);
    slow.keep_alive = true;
    slow_host.serve_prefix("/slow/", slow);
    LoopbackServer fast_host;
    fast_host.serve("/fast", http_response(200, "<title>Fast</title>"));
    std::vector<std::string> list;
    for (int i = 0; i < 4; ++i) {
        list.push_back(slow_host.url("/slow/" + std::to_string(i)));
    }
    list.push_back(fast_host.url("/fast"));
    const ProcessResult run = run_list(list_of(list), {"--parallel-host", "1", "--unordered"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), list.size());
    EXPECT_EQ(parsed(lines.front()).value("url", ""), fast_host.url("/fast"))
        << "the other host's page waited for the slow host's";
    EXPECT_EQ(slow_host.most_connections_at_once(), 1);
}

// Guards against a batch that cannot be stopped while a transfer hangs, a cut line, lines that
// are not a prefix of the list, and the wrong status for SIGINT and SIGTERM.
TEST(BatchSignals, AStopSignalEndsTheRunWithAPrefixOfWholeLines)
{
    LoopbackServer server;
    server.serve_prefix("/p/", keep_alive_response(200, "<title>P</title>"));
    CannedReply never;
    never.hang = true;
    server.serve("/never", never);
    const std::vector<std::string> list{server.url("/p/1"), server.url("/p/2"), server.url("/never"),
                                        server.url("/p/3")};
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // The signal comes once the two lines before the silent server's are out.
        ProcessOptions options;
        options.signal_after_lines = 2;
        options.signal = signal;
        options.time_limit = 20s;
        const ProcessResult run = run_list(list_of(list), {}, options);
        EXPECT_FALSE(run.timed_out) << "the run did not stop at the signal";
        EXPECT_EQ(run.status, 128 + signal);
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), 2U) << run.out;
        EXPECT_EQ(parsed(lines[0]).value("url", ""), list[0]);
        EXPECT_EQ(parsed(lines[1]).value("url", ""), list[1]);
    }
}

// Guards against a signal at an unlucky moment leaving a cut line, a line out of order or one
// missing before a later one: 30 runs of 300 URLs, each ended by SIGTERM at a random moment.
TEST(BatchSignals, RandomStopsLeaveWholeLinesInListOrder)
{
    LoopbackServer server;
    // Pages that arrive in pieces, so that a run lasts long enough to be cut anywhere.
    server.serve_prefix("/p/", chunked_delivery(http_response(200, "<title>Piece by piece</title>" +
                                                                       repeated("<p>filler text</p>", 300)),
                                                1500, 2ms));
    std::vector<std::string> list;
    for (int i = 0; i < 300; ++i) {
        list.push_back(server.url("/p/" + std::to_string(i)));
    }
    std::mt19937 random{20261222};
    std::uniform_int_distribution<int> moment_ms{0, 600};
    int stopped = 0;
    for (int run_number = 0; run_number < 30; ++run_number) {
        const int moment = moment_ms(random);
        SCOPED_TRACE("SIGTERM after " + std::to_string(moment) + " ms");
        ProcessOptions options;
        options.signal_after = std::chrono::milliseconds{moment};
        options.time_limit = 60s;
        const ProcessResult run = run_list(list_of(list), {"--parallel", "8"}, options);
        ASSERT_FALSE(run.timed_out);
        ASSERT_TRUE(run.status == 143 || run.status == 0) << run.status << run.err;
        stopped += run.status == 143 ? 1 : 0;
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_LE(lines.size(), list.size());
        if (run.status == 0) {
            ASSERT_EQ(lines.size(), list.size());
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const json line = parsed(lines[i]);
            ASSERT_TRUE(line.is_object()) << "line " << i << " is not whole: " << lines[i];
            ASSERT_EQ(line.value("url", ""), list[i]);
        }
    }
    EXPECT_GT(stopped, 0) << "no run was stopped by the signal, so nothing was tested";
}

// Guards against a write failure that goes unnoticed or unsaid, and a reader that went away
// ending the run any other way than SIGPIPE does.
TEST(BatchOutput, StandardOutputClosedOrGoneEndsTheRun)
{
    LoopbackServer server;
    server.serve_prefix("/p/", keep_alive_response(200, "<title>" + repeated("long title ", 100) + "</title>"));
    std::vector<std::string> list;
    for (int i = 0; i < 500; ++i) {
        list.push_back(server.url("/p/" + std::to_string(i)));
    }
    ProcessOptions closed;
    closed.close_stdout = true;
    const ProcessResult unwritable = run_list(list_of(list), {}, closed);
    EXPECT_EQ(unwritable.status, 3);
    EXPECT_EQ(unwritable.err, "Failed to write report\nBad file descriptor\n");

    // 500 lines of 1 KiB do not fit in a pipe: the reader is gone before the last of them.
    ProcessOptions gone;
    gone.stdout_limit = 1;
    const ProcessResult broken_pipe = run_list(list_of(list), {}, gone);
    EXPECT_EQ(broken_pipe.status, 128 + SIGPIPE);
    EXPECT_EQ(broken_pipe.err, "");
}

// Guards against a stop signal that waits for a reader of standard output that has stalled (a
// pipe or a socket full), a line cut when the reader takes it again after the signal, and lines
// out of list order before the one the stall cut.
TEST(BatchSignals, AStopIsObeyedWhileStandardOutputIsFull)
{
    LoopbackServer server;
    // Lines of about 10 KB: more than a pipe takes in one piece, so a full pipe holds part of one.
    server.serve_prefix("/p/", keep_alive_response(200, "<title>" + repeated("a long title ", 800) + "</title>"));
    std::vector<std::string> list;
    for (int i = 0; i < 300; ++i) {
        list.push_back(server.url("/p/" + std::to_string(i)));
    }
    struct Case {
        const char* name;
        bool socket;
        bool resume;  // the reader takes the output again after the signal
        int signal;
    };
    const Case cases[] = {
        {"a pipe whose reader has stalled", false, false, SIGTERM},
        {"a pipe read again after the signal", false, true, SIGINT},
        {"a socket whose reader has stalled", true, false, SIGINT},
        {"a socket read again after the signal", true, true, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.stdout_socket = c.socket;
        options.signal_when_stdout_full = true;
        options.resume_after_signal = c.resume;
        options.signal = c.signal;
        // Only to turn a hang into a failure: the run ends within two seconds of the signal.
        options.time_limit = 20s;
        const ProcessResult run = run_list(list_of(list), {}, options);
        EXPECT_FALSE(run.timed_out) << "the signal was not obeyed";
        EXPECT_EQ(run.status, 128 + c.signal);
        EXPECT_EQ(run.err, "");
        std::vector<std::string> lines = lines_of(run.out);
        ASSERT_LT(lines.size(), list.size());
        if (!c.resume && !lines.empty() && !lines.back().ends_with('\n')) {
            lines.pop_back();  // the line the stall cut, as the manual says
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(parsed(lines[i]).value("url", ""), list[i]) << "line " << i << " is not whole";
        }
    }
}

// Guards against the writer making the pipe it shares with the shell and the other programs on
// it non-blocking: a program after kestrum on the same standard output would then fail with
// EAGAIN where it waited before.
TEST(BatchOutput, ThePipeIsLeftBlockingForTheOthersOnIt)
{
    LoopbackServer server;
    server.serve_prefix("/p/", keep_alive_response(200, "<title>P</title>"));
    const TestDirectory scratch;
    const std::string file = (scratch.path / "urls.txt").string();
    write_file(file, list_of({server.url("/p/1"), server.url("/p/2")}));
    const ProcessResult run = run_process(
        "/bin/sh", {"sh", "-c", "\"$0\" -i \"$1\" && sed -n 's/^flags:[[:space:]]*//p' /proc/self/fdinfo/1",
                    KESTRUM_BINARY, file});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3U) << run.out;
    EXPECT_EQ(parsed(lines[1]).value("title", ""), "P");
    const long flags = std::stol(lines[2], nullptr, 8);
    EXPECT_EQ(flags & O_NONBLOCK, 0) << lines[2];
}

// Guards against a list line held whole however long it is (a line of 200 MiB once took five
// times that), a long line that ends the run or hides the URLs after it, and a meter whose total
// counts the list otherwise than the run does.
TEST(BatchList, AHugeLineIsOneErrorLineInBoundedMemory)
{
    LoopbackServer server;
    server.serve_prefix("/p/", keep_alive_response(200, "<title>P</title>"));
    const TestDirectory scratch;
    const std::string file = (scratch.path / "urls.txt").string();
    {
        std::ofstream list{file, std::ios::binary};
        list << server.url("/p/1") << "\n" << server.url("/p/");
        const std::string piece(std::size_t{1} << 20, 'x');
        for (int i = 0; i < 200; ++i) {
            list << piece;
        }
        list << "\n" << server.url("/p/2") << "\n";
    }
    ProcessOptions terminal;
    terminal.stderr_terminal = true;
    terminal.time_limit = 60s;
    const ProcessResult run = run_kestrum({"-i", file}, terminal);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(parsed(lines[0]).value("title", ""), "P");
    EXPECT_EQ(parsed(lines[1]).value("error_kind", ""), "bad_url");
    EXPECT_EQ(parsed(lines[1]).value("url", "").size(), max_url_length + 3 + 5);  // "…" and "[cut]"
    EXPECT_EQ(parsed(lines[2]).value("title", ""), "P");
    EXPECT_NE(run.terminal.find("/3 URLs done, "), std::string::npos) << run.terminal;
#ifndef KESTRUM_UNDER_SANITIZER
    EXPECT_LT(run.peak_rss_kib, 100 * 1024) << "the long line was held";
#endif
}

// Guards against a progress meter that shows where nobody watches (a pipe, --no-progress), shows
// nothing on a terminal, is left on the terminal at the end, or shares a row with a line: drawn
// on the terminal that shows the lines, or beside lines that a program they are piped through
// prints there.
TEST(BatchProgress, AMeterOnATerminalThatShowsNoLine)
{
    LoopbackServer server;
    server.serve_prefix("/p/", keep_alive_response(200, "<title>P</title>"));
    std::vector<std::string> list;
    for (int i = 0; i < 50; ++i) {
        list.push_back(server.url("/p/" + std::to_string(i)));
    }
    const TestDirectory scratch;
    const std::string file = (scratch.path / "urls.txt").string();
    write_file(file, "# fifty pages\n" + list_of(list));

    // Standard error alone a terminal: the meter, cleared at the end.
    ProcessOptions terminal;
    terminal.stderr_terminal = true;
    const ProcessResult from_file = run_kestrum({"-i", file}, terminal);
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(lines_of(from_file.out).size(), 50U);
    EXPECT_NE(from_file.terminal.find("/50 URLs done, 0 failed, "), std::string::npos) << from_file.terminal;
    EXPECT_NE(from_file.terminal.find(" pages/s, "), std::string::npos) << from_file.terminal;
    EXPECT_TRUE(from_file.terminal.starts_with("\r")) << from_file.terminal;
    for (const std::string& row : screen_rows(from_file.terminal)) {
        EXPECT_EQ(row, "") << "the meter is left on the terminal";
    }

    const ProcessResult from_pipe = run_list(list_of(list), {}, terminal);
    EXPECT_NE(from_pipe.terminal.find(" URLs done, 0 failed, "), std::string::npos) << from_pipe.terminal;
    EXPECT_EQ(from_pipe.terminal.find("/50"), std::string::npos) << "a total for a list still being read";

    // Standard output and standard error the same terminal: the lines alone, a row each.
    ProcessOptions shared = terminal;
    shared.stdout_terminal = true;
    const ProcessResult on_screen = run_kestrum({"-i", file}, shared);
    EXPECT_EQ(on_screen.status, 0);
    EXPECT_EQ(on_screen.terminal.find("URLs done"), std::string::npos) << "a meter beside the lines";
    std::vector<std::string> rows = screen_rows(on_screen.terminal);
    while (!rows.empty() && rows.back().empty()) {
        rows.pop_back();
    }
    ASSERT_EQ(rows.size(), list.size()) << on_screen.terminal;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(parsed(rows[i] + "\n").value("url", ""), list[i]) << rows[i];
    }

    // The lines piped through another program onto the terminal that shows the meter (as tee
    // or less would): a row is a line or the meter, never both. The pages come slowly, so that
    // the meter is drawn while lines go by.
    server.serve_prefix("/slow/", chunked_delivery(http_response(200, "<title>S</title>" + repeated("<p>s</p>", 100)), 200,
                                                   std::chrono::milliseconds{4}));
    std::vector<std::string> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(server.url("/slow/" + std::to_string(i)));
    }
    const std::string slow_file = (scratch.path / "slow.txt").string();
    write_file(slow_file, list_of(slow));
    const ProcessResult piped =
        run_process("/bin/sh", {"sh", "-c", "\"$0\" -i \"$1\" --parallel 2 | cat", KESTRUM_BINARY, slow_file}, shared);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.terminal.find("URLs done"), std::string::npos) << "no meter drawn: the case is not made";
    std::size_t line_rows = 0;
    for (const std::string& row : screen_rows(piped.terminal)) {
        if (row.starts_with("{")) {
            ++line_rows;
            EXPECT_EQ(parsed(row + "\n").value("title", ""), "S") << row;
        } else {
            EXPECT_EQ(row.find('{'), std::string::npos) << "a line beside the meter: " << row;
        }
    }
    EXPECT_EQ(line_rows, slow.size()) << piped.terminal;

    const ProcessResult switched_off = run_kestrum({"-i", file, "--no-progress"}, terminal);
    EXPECT_EQ(switched_off.terminal, "");
    const ProcessResult not_a_terminal = run_kestrum({"-i", file});
    EXPECT_EQ(not_a_terminal.err, "");
    EXPECT_EQ(not_a_terminal.out, from_file.out);
}

// Guards against the resume recipe of the manual and the README being off by a line: a run
// stopped by SIGTERM, then resumed on the rest of the list as they say (byte order mark, comments
// and blank lines dropped, `tail -n +$((K + 1))`), gives exactly the lines of a run never stopped.
TEST(BatchSignals, TheResumeRecipeGivesTheWholeListOnce)
{
    LoopbackServer server;
    server.serve_prefix("/p/", chunked_delivery(http_response(200, "<title>Resumed</title>" +
                                                                       repeated("<p>filler</p>", 200)),
                                                300, 5ms));
    std::string list = "\xEF\xBB\xBF# a list with comments\n\n";
    for (int i = 0; i < 200; ++i) {
        list += server.url("/p/" + std::to_string(i)) + (i % 7 == 0 ? "\r\n" : "\n");
        if (i % 50 == 0) {
            list += "# another comment\n   \n";
        }
    }
    const TestDirectory scratch;
    const std::string urls = (scratch.path / "urls.txt").string();
    const std::string reports = (scratch.path / "reports.jsonl").string();
    write_file(urls, list);

    const ProcessResult whole = run_kestrum({"-i", urls, "--parallel", "4"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(lines_of(whole.out).size(), 200U);

    ProcessOptions stopped_early;
    stopped_early.signal_after_lines = 10;
    const ProcessResult stopped = run_kestrum({"-i", urls, "--parallel", "4"}, stopped_early);
    ASSERT_EQ(stopped.status, 143) << "the run ended before the signal, so nothing is resumed";
    write_file(reports, stopped.out);
    const std::size_t written = lines_of(stopped.out).size();
    EXPECT_GE(written, 10U);
    EXPECT_LT(written, 200U);

    const ProcessResult resumed = run_process(
        "/bin/bash",
        {"bash", "-euo", "pipefail", "-c",
         "cd \"$0\"; K=$(wc -l < reports.jsonl); "
         "sed -e '1s/^\\xEF\\xBB\\xBF//' -e '/^#/d' -e '/^[[:space:]]*$/d' urls.txt | tail -n +$((K + 1)) | "
         "\"$1\" -i - --parallel 4 >> reports.jsonl",
         scratch.path.string(), KESTRUM_BINARY});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(file_bytes(reports) == whole.out) << "the stopped and resumed run differs from the whole run";
}

// Guards against a body that the system will not let grow ending the run (or aborting it): the
// URL whose body it is gets its error line, and every other URL its report, in list order.
TEST(BatchMemory, ABodyThatRunsOutOfMemoryIsItsURLsErrorLine)
{
#ifdef KESTRUM_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers reserve far more address space than the limit this test sets";
#endif
    LoopbackServer server;
    server.serve_prefix("/p/", keep_alive_response(200, "<title>Small</title>"));
    // An endless body, let grow without a page size limit, under a 2 GiB address space.
    CannedReply endless{{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", std::string(65536, 'x')}};
    endless.repeat_last = std::numeric_limits<std::size_t>::max();
    server.serve("/endless", endless);
    const TestDirectory scratch;
    const std::string list = (scratch.path / "urls.txt").string();
    std::string urls;
    for (int i = 0; i < 20; ++i) {
        urls += server.url("/p/" + std::to_string(i)) + "\n";
    }
    urls += server.url("/endless") + "\n";
    write_file(list, urls);
    const BoundedResult run =
        run_bounded(KESTRUM_BINARY, {{"kestrum", "-i", list, "--max-page-size", "100000000000", "--parallel", "1"},
                                     {},
                                     std::uint64_t{2} << 30,
                                     std::chrono::milliseconds{60000}});
    EXPECT_FALSE(run.timed_out) << describe(run);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.err, "") << describe(run);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 21U) << describe(run);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(parsed(lines[i]).value("url", ""), server.url("/p/" + std::to_string(i))) << lines[i];
        EXPECT_EQ(parsed(lines[i]).value("title", ""), "Small") << lines[i];
    }
    const json endless_line = parsed(lines[20]);
    EXPECT_EQ(endless_line.value("url", ""), server.url("/endless")) << lines[20];
    EXPECT_EQ(endless_line.value("error_kind", ""), "too_much_memory") << lines[20];
    EXPECT_EQ(endless_line.value("error", ""), "memory ran out while the page's body was stored") << lines[20];
}
