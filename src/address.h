// Which addresses are public: what --public-only decides for every address kestrum is about to
// connect to, after name resolution and on every redirect.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>

// What the address is when it is not public ("a loopback address"); std::nullopt when it is.
std::optional<std::string> not_public(const in_addr& address);
std::optional<std::string> not_public(const in6_addr& address);

// The address as text with what it is ("127.0.0.1, a loopback address"), when it is not public
// or of neither IP family; std::nullopt for a public IPv4 or IPv6 address.
std::optional<std::string> non_public_address(const sockaddr* address, socklen_t length);
