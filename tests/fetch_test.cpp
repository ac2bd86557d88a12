// fetch_url against a server on the loopback interface: the body exactly as it arrived, or
// nothing. A broken transfer, or an answer that is no HTTP response, is a failed download, for
// fetch_url and for the program alike; a very large body in many pieces arrives whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fetch.h"
#include "loopback_server.h"
#include "report_check.h"
#include "run_process.h"
#include "test_bytes.h"

using namespace std::chrono_literals;
using namespace std::string_view_literals;

namespace {

// A body whose every piece differs, so that a lost, doubled or reordered chunk shows.
std::string numbered_lines(int count)
{
    std::string body;
    for (int line = 1; line <= count; ++line) {
        body += "<p>line " + std::to_string(line) + "</p>\n";
    }
    return body;
}

// Bytes of every value in no repeating pattern, so that a lost, doubled or reordered piece of a
// long body cannot go unnoticed.
std::string pseudo_random_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The body as a whole HTTP/1.1 reply in chunked transfer encoding, `chunk_size` bytes a chunk.
std::string chunked_reply(std::string_view body, std::size_t chunk_size)
{
    char size_line[32];
    std::string encoded = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += chunk_size) {
        const std::string_view chunk = body.substr(at, chunk_size);
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
        encoded += size_line;
        encoded += chunk;
        encoded += "\r\n";
    }
    return encoded + "0\r\n\r\n";
}

}  // namespace

// Guards against replies that mislead taken at their word: a gzip body that the connection's
// close cuts short is a cut transfer, tried again as one, not a page of its first part; a chunk
// size that is not hexadecimal is a reply libcurl cannot take, never tried again, not a cut. A
// whole gzip body that the close ends is a page, whichever pieces it arrives in.
TEST(Fetch, RepliesThatMisleadAreTakenForWhatTheyAre)
{
    const std::string page = "<html><head><title>Whole</title></head><body>" + numbered_lines(2000) + "</body></html>";
    const std::string body = gzipped(page);
    const std::string gzip_head = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        CannedReply reply;
        std::optional<ErrorKind> kind;  // std::nullopt: the page
        std::size_t requests;           // with one retry allowed
    };
    const Case cases[] = {
        {"gzip cut mid-member", {{gzip_head + body.substr(0, body.size() / 2)}}, ErrorKind::cut, 2},
        {"gzip cut inside its trailer", {{gzip_head + body.substr(0, body.size() - 3)}}, ErrorKind::cut, 2},
        {"gzip whole", {{gzip_head + body}}, std::nullopt, 1},
        {"gzip whole, in small pieces", chunked_delivery(gzip_head + body, 512, 2ms), std::nullopt, 1},
        {"gzip whole, with its length", {{http_response(200, body, "Content-Encoding: gzip\r\n")}}, std::nullopt, 1},
        {"chunk size not hexadecimal",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + page + "\r\n0\r\n\r\n"}},
         ErrorKind::bad_reply, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.serve("/page", c.reply);
        const FetchResult result = fetch_url(server.url("/page"), FetchLimits{.retries = 1});
        const auto* failure = std::get_if<Failure>(&result);
        EXPECT_EQ(failure != nullptr ? name_of(failure->kind) : "a page", c.kind ? name_of(*c.kind) : "a page")
            << (failure != nullptr ? failure->reason : "");
        if (!c.kind) {
            EXPECT_EQ(body_of(result), page);
        }
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

// Guards against a body cut at a NUL byte, at a chunk boundary, or dropped for an HTTP error
// status, and against an empty body taken for a failure.
TEST(Fetch, ReturnsTheBodyExactlyAsSent)
{
    const std::string many_lines = numbered_lines(200);
    const std::string with_nuls{"\0<title>a\0b</title>\0\0tail\0"sv};
    const std::string chunked_encoding =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "6\r\n<html>\r\n"
        "10\r\n<title>T</title>\r\n"
        "0\r\n\r\n";
    struct Case {
        const char* name;
        CannedReply reply;
        std::string body;
    };
    const Case cases[] = {
        {"status 200", {{http_response(200, "<title>Hi</title>")}}, "<title>Hi</title>"},
        {"status 404 with a body", {{http_response(404, "<h1>Not found</h1>")}}, "<h1>Not found</h1>"},
        {"status 500 with a body", {{http_response(500, "oops")}}, "oops"},
        {"empty body", {{http_response(200, "")}}, ""},
        {"NUL bytes", {{http_response(200, with_nuls)}}, with_nuls},
        {"several pieces with pauses", chunked_delivery(http_response(200, many_lines), 1000, 20ms), many_lines},
        {"NUL bytes across pieces", chunked_delivery(http_response(200, with_nuls), 3, 10ms), with_nuls},
        {"chunked transfer encoding", chunked_delivery(chunked_encoding, 8, 10ms), "<html><title>T</title>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.serve("/page", c.reply);
        const auto body = body_of(fetch_url(server.url("/page")));
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(body->size(), c.body.size());
        EXPECT_EQ(*body, c.body);
    }
}

// Guards against a transfer that broke off, an answer that is no HTTP response, or a URL that
// libcurl cannot use at all being taken for a page (an empty one, or half of one): fetch_url must
// give nothing, and the program must report a failed download, print nothing on standard output,
// and (in the sanitizer build, where leaks end the program with another status) leave nothing
// behind.
TEST(Fetch, BrokenTransfersAreFailedDownloads)
{
    const std::string page = "<html><head><title>Half a page</title></head><body><h1>Cut</h1>";
    struct Case {
        const char* name;
        CannedReply reply;  // what the server sends for /page
        std::string url;    // empty: the server's /page
    };
    const Case cases[] = {
        {"closed mid-body, Content-Length larger than what was sent",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n", page.substr(0, 30), page.substr(30)},
          10ms},
         ""},
        {"body shorter than its length", {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part"}}, ""},
        {"truncated chunked body",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "40\r\n" + page.substr(0, 20)}, 10ms},
         ""},
        {"chunked body that ends without its last chunk",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n<title>T</title>\r\n"}},
         ""},
        {"malformed chunk size",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + page + "\r\n0\r\n\r\n"}},
         ""},
        {"not HTTP at all: a line of text", {{"hello there\r\n"}}, ""},
        {"not HTTP at all: a text protocol greeting", {{"SSH-2.0-OpenSSH_9.2p1\r\n"}}, ""},
        {"not HTTP at all: binary bytes",
         {{std::string{"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\0\0\xff", 14}}},
         ""},
        {"closed without answering", {{}}, ""},
        {"closed after sending an empty piece", {{""}}, ""},
        {"closed inside the head, within a header line", {{"HTTP/1.1 200 OK\r\nContent-Le"}}, ""},
        {"closed inside the head, after a header line", {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"}}, ""},
        {"closed right after the status line", {{"HTTP/1.1 200 OK\r\n"}}, ""},
        {"malformed URL", {{""}}, "http://[::1"},
        {"unknown scheme", {{""}}, "nosuchscheme://127.0.0.1/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.serve("/page", c.reply);
        const std::string url = c.url.empty() ? server.url("/page") : c.url;
        EXPECT_EQ(body_of(fetch_url(url)), std::nullopt);
        const ProcessResult run = run_kestrum({url});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(fetch_failure_reason(run.err, url), "") << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// Guards against a large body that loses, repeats or reorders pieces, or stops early, when it
// arrives as thousands of small reads.
TEST(Fetch, A50MegabyteBodyInSmallPiecesArrivesWhole)
{
    const std::string body = pseudo_random_bytes(50'000'000);
    struct Case {
        const char* name;
        CannedReply reply;
    };
    const Case cases[] = {
        {"Content-Length, sent 4 KiB at a time", chunked_delivery(http_response(200, body), 4096, 0ms)},
        {"chunked encoding of 1000-byte chunks", chunked_delivery(chunked_reply(body, 1000), 65536, 0ms)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.serve("/big", c.reply);
        const auto received = body_of(fetch_url(server.url("/big")));
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(first_difference(*received, body), "");
    }
}

// Guards against a missing or misspelt User-Agent header, which some shops answer with an error
// page.
TEST(Fetch, IdentifiesItselfAsKestrum)
{
    LoopbackServer server;
    server.serve("/", http_response(200, "<title>Hi</title>"));
    ASSERT_TRUE(body_of(fetch_url(server.url("/"))).has_value());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::istringstream head{requests.front()};
    int user_agents = 0;
    for (std::string line; std::getline(head, line);) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        if (line.starts_with("User-Agent:")) {
            ++user_agents;
            EXPECT_EQ(line, "User-Agent: kestrum/0.1");
        }
    }
    EXPECT_EQ(user_agents, 1);
}
