#include "address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

struct Ipv4Range {
    std::uint32_t first;
    int bits;
    std::string_view what;
};

constexpr std::uint32_t ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) noexcept
{
    return a << 24 | b << 16 | c << 8 | d;
}

// The IPv4 addresses that are not public, from IANA's special-purpose registry: no server on the
// internet is reached at them, and each can lead to a machine inside the caller's network or the
// caller itself. The first range that holds an address names it.
constexpr Ipv4Range non_public_ipv4[] = {
    {ipv4(0, 0, 0, 0), 32, "the unspecified address"},                       // Linux connects it to itself
    {ipv4(0, 0, 0, 0), 8, "an address of this network (0.0.0.0/8)"},          // RFC 1122
    {ipv4(10, 0, 0, 0), 8, "a private address (10.0.0.0/8)"},                // RFC 1918
    {ipv4(100, 64, 0, 0), 10, "a carrier-grade NAT address (100.64.0.0/10)"},  // RFC 6598, shared by ISPs
    {ipv4(127, 0, 0, 0), 8, "a loopback address"},                           // the machine itself
    {ipv4(169, 254, 0, 0), 16, "a link-local address"},                      // cloud metadata services live here
    {ipv4(172, 16, 0, 0), 12, "a private address (172.16.0.0/12)"},           // RFC 1918
    {ipv4(192, 0, 0, 0), 24, "an address of IETF protocol assignments (192.0.0.0/24)"},  // RFC 6890
    {ipv4(192, 0, 2, 0), 24, "a documentation address (192.0.2.0/24)"},       // RFC 5737
    {ipv4(192, 88, 99, 0), 24, "a 6to4 relay address (192.88.99.0/24)"},      // RFC 7526, withdrawn
    {ipv4(192, 168, 0, 0), 16, "a private address (192.168.0.0/16)"},        // RFC 1918
    {ipv4(198, 18, 0, 0), 15, "a benchmarking address (198.18.0.0/15)"},      // RFC 2544, for test networks
    {ipv4(198, 51, 100, 0), 24, "a documentation address (198.51.100.0/24)"},  // RFC 5737
    {ipv4(203, 0, 113, 0), 24, "a documentation address (203.0.113.0/24)"},   // RFC 5737
    {ipv4(224, 0, 0, 0), 4, "a multicast address"},                          // no one server
    {ipv4(255, 255, 255, 255), 32, "the broadcast address"},                 // every machine of the link
    {ipv4(240, 0, 0, 0), 4, "a reserved address (240.0.0.0/4)"},              // RFC 1112, never assigned
};

struct Ipv6Range {
    std::array<std::uint16_t, 8> first;  // the eight groups of the address
    int bits;
    std::string_view what;
    // Where an IPv4 address inside it starts (in bytes), for the forms that lead to one: those
    // are as public as that address. -1 for the others, which are never public.
    int ipv4_at = -1;
};

// The IPv6 addresses that are not public, and those that stand for an IPv4 address, from IANA's
// special-purpose registry. Only global unicast (2000::/3) is public, less the ranges carved out
// of it; the first range that holds an address names it, so the narrow ones come first.
constexpr Ipv6Range non_public_ipv6[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0}, 128, "the unspecified address"},
    {{0, 0, 0, 0, 0, 0, 0, 1}, 128, "a loopback address"},
    // The socket then speaks IPv4 to the address in the last four bytes.
    {{0, 0, 0, 0, 0, 0xffff, 0, 0}, 96, "the IPv4-mapped form of", 12},
    {{0, 0, 0, 0, 0, 0, 0, 0}, 96, "the IPv4-compatible form of", 12},  // RFC 4291, deprecated
    // A NAT64 gateway connects to the IPv4 address in the last four bytes (RFC 6052).
    {{0x64, 0xff9b, 0, 0, 0, 0, 0, 0}, 96, "the NAT64 form of", 12},
    {{0x64, 0xff9b, 1, 0, 0, 0, 0, 0}, 48, "a local-use NAT64 address (64:ff9b:1::/48)"},  // RFC 8215
    {{0x100, 0, 0, 0, 0, 0, 0, 0}, 64, "a discard-only address (100::/64)"},              // RFC 6666
    {{0x2001, 0, 0, 0, 0, 0, 0, 0}, 32, "a Teredo address (2001::/32)"},  // tunnels to a hidden IPv4 host
    {{0x2001, 2, 0, 0, 0, 0, 0, 0}, 48, "a benchmarking address (2001:2::/48)"},          // RFC 5180
    {{0x2001, 0x10, 0, 0, 0, 0, 0, 0}, 28, "an ORCHID address (2001:10::/28)"},          // RFC 4843, withdrawn
    {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, 32, "a documentation address (2001:db8::/32)"},  // RFC 3849
    // A 6to4 relay forwards to the IPv4 address in bytes 2 to 5 (RFC 3056).
    {{0x2002, 0, 0, 0, 0, 0, 0, 0}, 16, "the 6to4 form of", 2},
    {{0x3fff, 0, 0, 0, 0, 0, 0, 0}, 20, "a documentation address (3fff::/20)"},  // RFC 9637
    {{0x5f00, 0, 0, 0, 0, 0, 0, 0}, 16, "a segment routing address (5f00::/16)"},  // RFC 9602
    {{0xfc00, 0, 0, 0, 0, 0, 0, 0}, 7, "a unique-local address (fc00::/7)"},       // RFC 4193, private
    {{0xfe80, 0, 0, 0, 0, 0, 0, 0}, 10, "a link-local address"},
    {{0xfec0, 0, 0, 0, 0, 0, 0, 0}, 10, "a site-local address (fec0::/10)"},  // RFC 3879, private
    {{0xff00, 0, 0, 0, 0, 0, 0, 0}, 8, "a multicast address"},
    // All but global unicast (2000::/3) is reserved or unassigned.
    {{0, 0, 0, 0, 0, 0, 0, 0}, 3, "a reserved address (outside 2000::/3)"},
    {{0x4000, 0, 0, 0, 0, 0, 0, 0}, 2, "a reserved address (outside 2000::/3)"},
    {{0x8000, 0, 0, 0, 0, 0, 0, 0}, 1, "a reserved address (outside 2000::/3)"},
};

std::uint32_t host_order(const in_addr& address) noexcept
{
    return ntohl(address.s_addr);
}

bool holds(const Ipv4Range& range, std::uint32_t address) noexcept
{
    const std::uint32_t mask = range.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - range.bits);
    return (address & mask) == range.first;
}

bool holds(const Ipv6Range& range, const in6_addr& address) noexcept
{
    for (int bit = 0; bit < range.bits; bit += 8) {
        const auto group = range.first[static_cast<std::size_t>(bit / 16)];
        const auto expected = static_cast<std::uint8_t>(bit % 16 == 0 ? group >> 8 : group & 0xff);
        const int width = range.bits - bit < 8 ? range.bits - bit : 8;
        const auto mask = static_cast<std::uint8_t>(0xff << (8 - width));
        if ((address.s6_addr[bit / 8] & mask) != (expected & mask)) {
            return false;
        }
    }
    return true;
}

std::string text_of(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string text_of(const in6_addr& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

}  // namespace

std::optional<std::string> not_public(const in_addr& address)
{
    const std::uint32_t value = host_order(address);
    for (const Ipv4Range& range : non_public_ipv4) {
        if (holds(range, value)) {
            return std::string{range.what};
        }
    }
    return std::nullopt;
}

std::optional<std::string> not_public(const in6_addr& address)
{
    for (const Ipv6Range& range : non_public_ipv6) {
        if (!holds(range, address)) {
            continue;
        }
        if (range.ipv4_at < 0) {
            return std::string{range.what};
        }
        in_addr inner{};
        std::memcpy(&inner.s_addr, &address.s6_addr[range.ipv4_at], sizeof inner.s_addr);
        if (const auto what = not_public(inner)) {
            return std::string{range.what} + " " + text_of(inner) + ", " + *what;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> non_public_address(const sockaddr* address, socklen_t length)
{
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in ipv4_address{};
        std::memcpy(&ipv4_address, address, sizeof ipv4_address);
        if (const auto what = not_public(ipv4_address.sin_addr)) {
            return text_of(ipv4_address.sin_addr) + ", " + *what;
        }
        return std::nullopt;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 ipv6_address{};
        std::memcpy(&ipv6_address, address, sizeof ipv6_address);
        if (const auto what = not_public(ipv6_address.sin6_addr)) {
            return text_of(ipv6_address.sin6_addr) + ", " + *what;
        }
        return std::nullopt;
    }
    return "an address of family " + std::to_string(address->sa_family) + ", neither IPv4 nor IPv6";
}
