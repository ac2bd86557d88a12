// Servers that break off, lie about lengths or do not speak HTTP, and a very large body in many
// pieces: a broken transfer is a failed download, never a report of half a page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "loopback_server.h"
#include "report_check.h"
#include "run_process.h"
#include "fetch.h"
#include "test_bytes.h"

using namespace std::chrono_literals;

namespace {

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

// The body in HTTP/1.1 chunked transfer encoding, `chunk_size` bytes a chunk.
std::string chunked_encoding(std::string_view body, std::size_t chunk_size)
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

// Guards against a transfer that broke off, or an answer that is no HTTP response, being taken for
// a page: the program must report a failed download, print nothing on standard output, and (in
// the sanitizer build, where leaks end the program with another status) leave nothing behind.
TEST(Faults, BrokenTransfersAreFailedDownloads)
{
    const std::string page = "<html><head><title>Half a page</title></head><body><h1>Cut</h1>";
    struct Case {
        const char* name;
        CannedReply reply;
    };
    const Case cases[] = {
        {"closed mid-body, Content-Length larger than what was sent",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n", page.substr(0, 30), page.substr(30)},
          10ms}},
        {"truncated chunked body",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "40\r\n" + page.substr(0, 20)}, 10ms}},
        {"chunked body that ends without its last chunk",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n<title>T</title>\r\n"}}},
        {"malformed chunk size",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + page + "\r\n0\r\n\r\n"}}},
        {"not HTTP at all: a text protocol greeting", {{"SSH-2.0-OpenSSH_9.2p1\r\n"}}},
        {"not HTTP at all: binary bytes", {{std::string{"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\0\0\xff", 14}}}},
        {"closed without answering", {{}}},
        {"closed inside the head, within a header line", {{"HTTP/1.1 200 OK\r\nContent-Le"}}},
        {"closed inside the head, after a header line", {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"}}},
        {"closed right after the status line", {{"HTTP/1.1 200 OK\r\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.serve("/page", c.reply);
        const std::string url = server.url("/page");
        EXPECT_EQ(body_of(fetch_url(url)), std::nullopt);
        const ProcessResult run = run_kestrum({url});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(fetch_failure_reason(run.err, url), "") << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// Guards against a large body that loses, repeats or reorders pieces, or stops early, when it
// arrives as thousands of small reads.
TEST(Faults, A50MegabyteBodyInSmallPiecesArrivesWhole)
{
    const std::string body = pseudo_random_bytes(50'000'000);
    struct Case {
        const char* name;
        CannedReply reply;
    };
    const Case cases[] = {
        {"Content-Length, sent 4 KiB at a time", chunked_delivery(http_response(200, body), 4096, 0ms)},
        {"chunked encoding of 1000-byte chunks", chunked_delivery(chunked_encoding(body, 1000), 65536, 0ms)},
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
