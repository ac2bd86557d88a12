// A tiny HTTP server for the tests: it listens on 127.0.0.1 on a port the system picks, answers
// each request with canned bytes chosen by the request's path, and records every request head.
// The replies are raw bytes, so a test can send broken HTTP as easily as good HTTP. Each
// connection is answered on a thread of its own, so a reply that stalls holds up no other.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What the server sends for one path: the pieces one after another, with `pause` between them,
// then the connection is closed (or kept for the next request).
struct CannedReply {
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
    // The last piece is sent this many more times: a huge body out of one small piece; an
    // endless one with SIZE_MAX (until the client hangs up).
    std::size_t repeat_last = 0;
    // After the pieces, say nothing more and keep the connection open until the client hangs up
    // or the server stops: a server that never answers, or never finishes.
    bool hang = false;
    // End the connection with a reset instead of a close.
    bool reset = false;
    // Read the next request on the same connection afterwards (the reply must say how long its
    // body is, see keep_alive_response).
    bool keep_alive = false;
};

// A complete HTTP/1.1 response with Content-Length and "Connection: close".
std::string http_response(int status, std::string_view body, std::string_view extra_headers = {});

// A complete HTTP/1.1 response with Content-Length, for a connection that stays open, as a reply.
CannedReply keep_alive_response(int status, std::string_view body, std::string_view extra_headers = {});

// The same reply split into a head and body pieces of at most `piece_size` bytes each, sent
// with a pause between them so that the client receives them as separate chunks.
CannedReply chunked_delivery(std::string_view whole_reply, std::size_t piece_size,
                             std::chrono::milliseconds pause);

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Answers requests for `path` (the request target, query included) with `reply`.
    void serve(const std::string& path, CannedReply reply);
    void serve(const std::string& path, std::string whole_reply);
    // Answers every request whose target starts with `prefix` and has no reply of its own; the
    // longest such prefix wins.
    void serve_prefix(const std::string& prefix, CannedReply reply);
    // Answers the requests for `path` with the replies in turn, the last one from then on.
    void serve_in_turn(const std::string& path, std::vector<CannedReply> replies);

    int port() const noexcept { return port_; }
    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(std::string_view path) const;
    // The request heads received so far, in arrival order.
    std::vector<std::string> requests() const;
    // What happened, in order: "request TARGET" when a request head arrived, "replied TARGET"
    // when its reply was sent whole.
    std::vector<std::string> events() const;
    // The most connections that were open at once.
    int most_connections_at_once() const;

private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void run();
    void answer(int connection);
    CannedReply reply_for(const std::string& target);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<CannedReply>> replies_;
    std::map<std::string, std::size_t> turns_;
    std::map<std::string, CannedReply> prefixes_;
    std::vector<std::string> requests_;
    std::vector<std::string> events_;
    int open_connections_ = 0;
    int most_connections_ = 0;
    std::list<Connection> connections_;  // touched by the accepting thread only
    std::thread thread_;
};

// Every .html page of the folder twice over: served by the server (under /corpus/) and as its
// file:// URL.
std::vector<std::string> served_and_saved(LoopbackServer& server, const std::filesystem::path& folder);
