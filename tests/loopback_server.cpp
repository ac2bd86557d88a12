#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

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

bool send_all(int connection, std::string_view bytes)
{
    while (!bytes.empty()) {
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

// Reads until the end of the request head, the peer's close, or two seconds of silence.
std::string read_request_head(int connection)
{
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) {
            break;
        }
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0) {
            break;
        }
        head.append(buffer, static_cast<std::size_t>(received));
    }
    return head.substr(0, head.find("\r\n\r\n"));
}

// "GET /path HTTP/1.1" gives "/path".
std::string request_target(const std::string& head)
{
    const auto start = head.find(' ');
    if (start == std::string::npos) {
        return {};
    }
    const auto end = head.find(' ', start + 1);
    return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

}  // namespace

std::string http_response(int status, std::string_view body, std::string_view extra_headers)
{
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    reply += "Content-Type: text/html\r\n";
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += "Connection: close\r\n";
    reply += extra_headers;
    reply += "\r\n";
    reply += body;
    return reply;
}

CannedReply chunked_delivery(std::string_view whole_reply, std::size_t piece_size, std::chrono::milliseconds pause)
{
    CannedReply reply{{}, pause};
    const auto head_end = whole_reply.find("\r\n\r\n");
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
        ::listen(listener_, 64) != 0) {
        const std::string error = std::strerror(errno);
        ::close(listener_);
        throw std::runtime_error("bind/listen on 127.0.0.1: " + error);
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread{[this] { run(); }};
}

LoopbackServer::~LoopbackServer()
{
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void LoopbackServer::serve(const std::string& path, CannedReply reply)
{
    const std::lock_guard lock{mutex_};
    replies_[path] = std::move(reply);
}

void LoopbackServer::serve(const std::string& path, std::string whole_reply)
{
    serve(path, CannedReply{{std::move(whole_reply)}, {}});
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

void LoopbackServer::run()
{
    while (!stopping_) {
        pollfd readable{listener_, POLLIN, 0};
        if (::poll(&readable, 1, 20) <= 0) {
            continue;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        answer(connection);
        ::close(connection);
    }
}

void LoopbackServer::answer(int connection)
{
    const std::string head = read_request_head(connection);
    CannedReply reply;
    {
        const std::lock_guard lock{mutex_};
        requests_.push_back(head);
        const auto found = replies_.find(request_target(head));
        reply = found != replies_.end() ? found->second : CannedReply{{http_response(404, "no such page")}, {}};
    }
    for (std::size_t i = 0; i < reply.pieces.size() && !stopping_; ++i) {
        if (i > 0 && reply.pause.count() > 0) {
            std::this_thread::sleep_for(reply.pause);
        }
        if (!send_all(connection, reply.pieces[i])) {
            return;
        }
    }
    // Close gently: tell the client the reply is over, then wait for it to hang up, so that
    // unread request bytes cannot turn the close into a reset that loses the reply's end.
    ::shutdown(connection, SHUT_WR);
    char drain[256];
    pollfd readable{connection, POLLIN, 0};
    while (::poll(&readable, 1, 1000) > 0 && ::recv(connection, drain, sizeof drain, 0) > 0) {
    }
}
