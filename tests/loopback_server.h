// A tiny HTTP server for the tests: it listens on 127.0.0.1 on a port the system picks, answers
// each request with canned bytes chosen by the request's path, and records every request head.
// The replies are raw bytes, so a test can send broken HTTP as easily as good HTTP.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What the server sends for one path: the pieces one after another, with `pause` between them,
// then the connection is closed.
struct CannedReply {
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
};

// A complete HTTP/1.1 response with Content-Length and "Connection: close".
std::string http_response(int status, std::string_view body, std::string_view extra_headers = {});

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

    int port() const noexcept { return port_; }
    // "http://127.0.0.1:PORT" followed by the path.
    std::string url(std::string_view path) const;
    // The request heads received so far, in arrival order.
    std::vector<std::string> requests() const;

private:
    void run();
    void answer(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, CannedReply> replies_;
    std::vector<std::string> requests_;
    std::thread thread_;
};
