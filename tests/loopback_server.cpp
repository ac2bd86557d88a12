/*
 * Answers HTTP requests on a loopback port from inside the test process: one thread accepts, and
 * each connection gets a thread of its own. A request's head is read up to its blank line, logged
 * and matched to a stored reply under mutex_; the reply is then sent from a copy, with the mutex
 * released. The reply tables, logs and connection counters share that mutex, while the connection
 * list is left to the accepting thread until the destructor has joined it. Waits for incoming data
 * are polls with a timeout, so that stopping_ is noticed.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "test_bytes.h"

namespace {

const char* reason_phrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Whatever";
    }
}

// send may accept only part of the bytes, so the view is trimmed by what was taken until nothing
// is left. False means that the connection can take no more; an empty piece counts as sent.
bool send_all(int connection, std::string_view bytes)
{
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and by default end the whole test process.
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads until the end of the request head, the peer's close, or the server's stop; the first
// request of a connection is given two seconds of silence at most.
std::string read_request_head(int connection, const std::atomic<bool>& stopping, bool first)
{
    std::string head;
    char buffer[4096];
    int silent_ms = 0;
    while (head.find("\r\n\r\n") == std::string::npos && !stopping) {
        pollfd readable{connection, POLLIN, 0};
        const int ready = ::poll(&readable, 1, 20);
        if (ready < 0) {
            break;
        }
        if (ready == 0) {
            silent_ms += 20;
            // silent_ms is not reset when bytes arrive, so the limit is on the sum of silent
            // polls: 100 of them at 20 ms each.
            if (first && silent_ms >= 2000) {
                break;
            }
            continue;
        }
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0) {
            break;
        }
        head.append(buffer, static_cast<std::size_t>(received));
    }
    const auto end = head.find("\r\n\r\n");
    // An unfinished head comes back empty, which answer() takes as the end of the connection.
    // Bytes received after the blank line are dropped.
    return end == std::string::npos ? std::string{} : head.substr(0, end);
}

// "GET /path HTTP/1.1" gives "/path".
std::string request_target(const std::string& head)
{
    const auto start = head.find(' ');
    if (start == std::string::npos) {
        return {};
    }
    const auto end = head.find(' ', start + 1);
    // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so 6 - 3 - 1 = 2 characters are taken.
    return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// Leaves out the blank line that ends a head, so that callers can still add headers. extra_headers
// goes in unchanged, so each header in it must bring its own "\r\n".
std::string response_head(int status, std::size_t length, std::string_view extra_headers)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    head += "Content-Type: text/html\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += extra_headers;
    return head;
}

}  // namespace

std::string http_response(int status, std::string_view body, std::string_view extra_headers)
{
    std::string reply = response_head(status, body.size(), extra_headers);
    reply.insert(reply.size() - extra_headers.size(), "Connection: close\r\n");
    reply += "\r\n";
    reply += body;
    return reply;
}

CannedReply keep_alive_response(int status, std::string_view body, std::string_view extra_headers)
{
    std::string reply = response_head(status, body.size(), extra_headers);
    reply += "\r\n";
    reply += body;
    CannedReply canned{{std::move(reply)}, {}};
    // No Connection header is needed: HTTP/1.1 connections persist by default, and Content-Length
    // tells the client where the body ends.
    canned.keep_alive = true;
    return canned;
}

CannedReply chunked_delivery(std::string_view whole_reply, std::size_t piece_size, std::chrono::milliseconds pause)
{
    CannedReply reply{{}, pause};
    const auto head_end = whole_reply.find("\r\n\r\n");
    // A reply without a blank line has no head: the first piece is then empty and the whole text
    // is cut up. Otherwise a 10-byte body with piece_size 4 gives the head, then 4, 4 and 2 bytes.
    // piece_size must be above zero, since the loop advances by it.
    const std::size_t body_start = head_end == std::string_view::npos ? 0 : head_end + 4;
    reply.pieces.emplace_back(whole_reply.substr(0, body_start));
    for (std::size_t at = body_start; at < whole_reply.size(); at += piece_size) {
        reply.pieces.emplace_back(whole_reply.substr(at, piece_size));
    }
    return reply;
}

LoopbackServer::LoopbackServer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        throw std::runtime_error("socket: " + std::string{std::strerror(errno)});
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 512) != 0) {
        // The message is taken before close, which may overwrite errno.
        const std::string error = std::strerror(errno);
        ::close(listener_);
        throw std::runtime_error("bind/listen on 127.0.0.1: " + error);
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because run() uses the listening socket at once.
    thread_ = std::thread{[this] { run(); }};
}

LoopbackServer::~LoopbackServer()
{
    // The order matters: once the accepting thread is joined, connections_ can no longer change
    // and its threads can be joined in turn. The listener is closed after the thread that polls it
    // has ended.
    stopping_ = true;
    thread_.join();
    for (Connection& connection : connections_) {
        connection.thread.join();
    }
    ::close(listener_);
}

void LoopbackServer::serve(const std::string& path, CannedReply reply)
{
    serve_in_turn(path, {std::move(reply)});
}

void LoopbackServer::serve(const std::string& path, std::string whole_reply)
{
    serve(path, CannedReply{{std::move(whole_reply)}, {}});
}

void LoopbackServer::serve_prefix(const std::string& prefix, CannedReply reply)
{
    const std::lock_guard lock{mutex_};
    prefixes_[prefix] = std::move(reply);
}

void LoopbackServer::serve_in_turn(const std::string& path, std::vector<CannedReply> replies)
{
    const std::lock_guard lock{mutex_};
    replies_[path] = std::move(replies);
    // Replacing a path's replies starts again at the first one; both tables change under one lock.
    turns_[path] = 0;
}

std::string LoopbackServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string{path};
}

std::vector<std::string> LoopbackServer::requests() const
{
    const std::lock_guard lock{mutex_};
    return requests_;
}

std::vector<std::string> LoopbackServer::events() const
{
    const std::lock_guard lock{mutex_};
    return events_;
}

int LoopbackServer::most_connections_at_once() const
{
    const std::lock_guard lock{mutex_};
    return most_connections_;
}

CannedReply LoopbackServer::reply_for(const std::string& target)
{
    // Called with mutex_ held.
    if (const auto found = replies_.find(target); found != replies_.end() && !found->second.empty()) {
        std::size_t& turn = turns_[target];
        // With two replies, turns 0, 1, 2 pick indexes 0, 1, 1.
        const CannedReply& reply = found->second[std::min(turn, found->second.size() - 1)];
        ++turn;
        return reply;
    }
    const CannedReply* longest = nullptr;
    std::size_t longest_size = 0;
    for (const auto& [prefix, reply] : prefixes_) {
        // The null test lets an empty prefix match, whose size of 0 is not greater than
        // longest_size.
        if (target.starts_with(prefix) && (longest == nullptr || prefix.size() > longest_size)) {
            longest = &reply;
            longest_size = prefix.size();
        }
    }
    return longest != nullptr ? *longest : CannedReply{{http_response(404, "no such page")}, {}};
}

void LoopbackServer::run()
{
    while (!stopping_) {
        // Threads of connections that are over are joined as new ones come.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->finished) {
                it->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        pollfd readable{listener_, POLLIN, 0};
        if (::poll(&readable, 1, 20) <= 0) {
            continue;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        {
            const std::lock_guard lock{mutex_};
            most_connections_ = std::max(most_connections_, ++open_connections_);
        }
        // A std::list keeps its elements in place, so the reference held by the thread stays valid
        // while other connections are added or erased.
        Connection& slot = connections_.emplace_back();
        slot.thread = std::thread{[this, connection, &slot] {
            answer(connection);
            {
                const std::lock_guard lock{mutex_};
                --open_connections_;
            }
            // Must come last: once this is set, the accepting thread may join this thread and
            // erase the slot.
            slot.finished = true;
        }};
    }
}

// Owns the socket: each way out closes it.
void LoopbackServer::answer(int connection)
{
    bool first = true;
    CannedReply reply;
    while (!stopping_) {
        const std::string head = read_request_head(connection, stopping_, first);
        if (head.empty()) {
            break;
        }
        first = false;
        const std::string target = request_target(head);
        {
            const std::lock_guard lock{mutex_};
            // Logging and choosing under one lock keeps the order of requests_ the same as the
            // order in which turns are handed out.
            requests_.push_back(head);
            events_.push_back("request " + target);
            reply = reply_for(target);
        }
        bool sent = true;
        // The sum is capped at SIZE_MAX: two pieces with repeat_last at SIZE_MAX would otherwise
        // wrap round to a single send.
        const std::size_t count =
            reply.pieces.empty() ? 0 : reply.pieces.size() + std::min(reply.repeat_last, SIZE_MAX - reply.pieces.size());
        for (std::size_t i = 0; i < count && sent && !stopping_; ++i) {
            if (i > 0 && reply.pause.count() > 0) {
                std::this_thread::sleep_for(reply.pause);
            }
            sent = send_all(connection, reply.pieces[std::min(i, reply.pieces.size() - 1)]);
        }
        if (!sent) {
            ::close(connection);
            return;
        }
        {
            const std::lock_guard lock{mutex_};
            events_.push_back("replied " + target);
        }
        if (reply.hang) {
            // Silent until the client gives up.
            char ignored[256];
            while (!stopping_) {
                pollfd readable{connection, POLLIN, 0};
                if (::poll(&readable, 1, 20) > 0 && ::recv(connection, ignored, sizeof ignored, 0) <= 0) {
                    break;
                }
            }
            break;
        }
        if (reply.reset || !reply.keep_alive) {
            break;
        }
    }
    if (reply.reset) {
        // Lingering switched on with a time of zero makes close discard unsent data and send a
        // reset.
        linger abrupt{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        ::close(connection);
        return;
    }
    // Close gently: tell the client the reply is over, then wait for it to hang up, so that
    // unread request bytes cannot turn the close into a reset that loses the reply's end.
    ::shutdown(connection, SHUT_WR);
    char drain[256];
    pollfd readable{connection, POLLIN, 0};
    while (!stopping_ && ::poll(&readable, 1, 1000) > 0 && ::recv(connection, drain, sizeof drain, 0) > 0) {
    }
    ::close(connection);
}

// Each page adds two neighbouring URLs, but the pages come in directory order, which is
// unspecified.
std::vector<std::string> served_and_saved(LoopbackServer& server, const std::filesystem::path& folder)
{
    std::vector<std::string> urls;
    for (const auto& entry : std::filesystem::directory_iterator{folder}) {
        if (entry.path().extension() == ".html") {
            const std::string name = entry.path().filename().string();
            server.serve("/corpus/" + name, keep_alive_response(200, file_bytes(entry.path().string())));
            urls.push_back(server.url("/corpus/" + name));
            urls.push_back("file://" + entry.path().string());
        }
    }
    return urls;
}
