// fetch_url against a server on the loopback interface: the body as it arrived, or nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <string_view>

#include "loopback_server.h"
#include "fetch.h"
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

}  // namespace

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

// Guards against a partial or broken answer passed on as a page, and against a URL that libcurl
// cannot use at all being taken for an empty page.
TEST(Fetch, AnyTransferErrorGivesNothing)
{
    struct Case {
        const char* name;
        std::string reply;  // what the server sends for /page
        std::string url;    // empty: the server's /page
    };
    const Case cases[] = {
        {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part", ""},
        {"not HTTP at all", "hello there\r\n", ""},
        {"closed without an answer", "", ""},
        {"malformed URL", "", "http://[::1"},
        {"unknown scheme", "", "nosuchscheme://127.0.0.1/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.serve("/page", CannedReply{{c.reply}, {}});
        const std::string url = c.url.empty() ? server.url("/page") : c.url;
        EXPECT_EQ(body_of(fetch_url(url)), std::nullopt);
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
